// Load and fault tests of the page bridge in Chromium: many calls in flight answered in any
// order, a long channel with inline and fetched messages, and a reload while commands run.
// The figures are printed for the record; they are not pass marks.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";

import {
  HostedNativeSide, NativeSide, PLAIN_PAGE, launchBrowser, openHostedPage, openPage, renderScript, testKey,
} from "../page/harness.mjs";

const hostPath = process.env.BRIDGE_PAGE_HOST;
const CALLS = 10000;
const CHANNEL_MESSAGES = 100000;
const BLOCKED = { body: PLAIN_PAGE, headers: { "Content-Security-Policy": "connect-src 'none'" } };

async function until(condition, what, timeoutMs = 300000) {
  const start = Date.now();
  while (!(await condition())) {
    if (Date.now() - start > timeoutMs) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

function shuffle(items) {
  for (let i = items.length - 1; i > 0; i--) {
    const j = Math.floor(Math.random() * (i + 1));
    [items[i], items[j]] = [items[j], items[i]];
  }
  return items;
}

// In the page: starts `count` calls at once and records how each settles. Every seventh
// call is answered with a failure. Answers the number of registered callbacks.
function startCalls({ count, command }) {
  window.settled = new Array(count).fill(null);
  window.settleCount = new Array(count).fill(0);
  const bridge = window.__BREVANTO_BRIDGE__;
  for (let i = 0; i < count; i++) {
    bridge.invoke(command, { i }).then(
      (v) => { window.settleCount[i]++; window.settled[i] = { ok: v }; },
      (e) => { window.settleCount[i]++; window.settled[i] = { err: e }; });
  }
  return bridge.callbacks.size;
}

function settledState() {
  return {
    pending: window.settled.filter((s) => s === null).length,
    settleCounts: [...new Set(window.settleCount)],
    callbacks: window.__BREVANTO_BRIDGE__.callbacks.size,
    wrong: window.settled.filter((s, i) =>
      s !== null && (i % 7 === 0 ? s.err !== `failed ${i}` : s.ok !== i)).length,
  };
}

describe("page bridge under load", () => {
  let browser;

  before(async () => {
    browser = await launchBrowser();
  });

  after(async () => {
    await browser.close();
  });

  test(`${CALLS} calls in flight, answered in a shuffled order, each settles once`, async () => {
    const native = await new NativeSide(testKey()).start();
    native.commands.set("plugin:test|load", ({ payload }) =>
      payload.i % 7 === 0 ? { ok: false, value: `failed ${payload.i}` } : { ok: true, value: payload.i });
    native.pages.set("/blocked.html", BLOCKED);
    const script = renderScript({ key: native.key, bridgeUrl: `${native.origin}/` });
    const { page, console, errors, close } = await openPage(browser, native, { script });
    try {
      await page.goto(`${native.origin}/blocked.html`);
      // One call first moves the document to the message channel, which has no limit on the
      // number of calls in flight.
      await page.evaluate(() => window.__BREVANTO_BRIDGE__.invoke("plugin:test|load", { i: 1 }));
      native.holdSecondary = true;
      native.held = [];
      const start = Date.now();
      const registered = await page.evaluate(startCalls, { count: CALLS, command: "plugin:test|load" });
      assert.equal(registered, 2 * CALLS);  // a success and a failure callback per call
      await until(() => native.held.length === CALLS, "every call to reach the native side");

      // Every answer once, in a random order, and a tenth of them a second time.
      const answers = shuffle([...native.held, ...native.held.slice(0, CALLS / 10)]);
      for (let at = 0; at < answers.length; at += 500) {
        await page.evaluate(answers.slice(at, at + 500).join("\n"));
      }
      const state = await page.evaluate(settledState);
      const seconds = (Date.now() - start) / 1000;
      assert.deepEqual(state, { pending: 0, settleCounts: [1], callbacks: 0, wrong: 0 });
      const warnings = console.filter((m) => m.type === "warning" && /callback id \d+ was not found/.test(m.text));
      assert.equal(warnings.length, CALLS / 10);  // the repeated answers only warn
      assert.deepEqual(errors, []);
      console.length = 0;
      process.stdout.write(`# load: ${CALLS} calls in flight answered in a shuffled order in ${seconds.toFixed(1)} s\n`);
    } finally {
      native.holdSecondary = false;
      await close();
      await native.stop();
    }
  });

  describe("against the real native side", { skip: hostPath ? false : "BRIDGE_PAGE_HOST is not set" }, () => {
    let native;
    let script;

    before(async () => {
      native = await new HostedNativeSide(hostPath, testKey(), { batchScripts: true }).start();
      script = renderScript({ key: native.key, bridgeUrl: `${native.origin}/` });
      native.pages.set("/page.html", { body: PLAIN_PAGE, headers: {} });
      native.pages.set("/blocked.html", BLOCKED);
    });

    after(async () => {
      await native.stop();
    });

    for (const [path, document] of [["primary", "/page.html"], ["secondary", "/blocked.html"]]) {
      test(`${path} path: ${CALLS} calls in flight through the worker pool, each settles once`, async () => {
        const { page, errors, close } = await openHostedPage(browser, native, script);
        try {
          await page.goto(`${native.origin}${document}`);
          await page.evaluate(() => window.__BREVANTO_BRIDGE__.invoke("plugin:test|echo", {}));
          const carried = { ...native.carried };
          const start = Date.now();
          // echo answers every call; the failures come from a command the grant refuses.
          await page.evaluate(({ count }) => {
            window.settled = new Array(count).fill(null);
            window.settleCount = new Array(count).fill(0);
            const bridge = window.__BREVANTO_BRIDGE__;
            for (let i = 0; i < count; i++) {
              const command = i % 7 === 0 ? "plugin:test|secret" : "plugin:test|echo";
              bridge.invoke(command, { i }).then(
                (v) => { window.settleCount[i]++; window.settled[i] = { ok: v.i }; },
                (e) => { window.settleCount[i]++; window.settled[i] = { err: e }; });
            }
          }, { count: CALLS });
          await until(() => page.evaluate(() => window.settled.every((s) => s !== null)), "every call to settle");
          const seconds = (Date.now() - start) / 1000;
          const state = await page.evaluate(() => ({
            settleCounts: [...new Set(window.settleCount)],
            callbacks: window.__BREVANTO_BRIDGE__.callbacks.size,
            wrong: window.settled.filter((s, i) => (i % 7 === 0
              ? s.err !== "Command plugin:test|secret not allowed by ACL" : s.ok !== i)).length,
          }));
          assert.deepEqual(state, { settleCounts: [1], callbacks: 0, wrong: 0 });
          assert.deepEqual(errors, []);
          // Chromium refuses a page's requests beyond its limit of outstanding ones (and keeps
          // six connections to one HTTP/1.1 host): the page script then takes the local path
          // for blocked and carries the refused call, and all later ones, on the message
          // channel. A shell's own scheme has neither limit. Which path carried the calls:
          const primary = native.carried.primary - carried.primary;
          const secondary = native.carried.secondary - carried.secondary;
          process.stdout.write(`# load: ${CALLS} calls through the native bridge, ${path} path: ` +
                               `${seconds.toFixed(1)} s, ${Math.round(CALLS / seconds)} calls/s ` +
                               `(${primary} carried as requests, ${secondary} as messages)\n`);
        } finally {
          await close();
        }
      });
    }

    test(`a channel of ${CHANNEL_MESSAGES} messages, inline and fetched, arrives complete and in order`, async () => {
      const { page, errors, close } = await openHostedPage(browser, native, script);
      try {
        await page.goto(`${native.origin}/page.html`);
        const start = Date.now();
        await page.evaluate(async ({ count }) => {
          // Every 1000th message is a 9000-character text and every 1000th (offset 500) 2000
          // bytes: both are fetched. Every tenth is 100 bytes, the rest small objects: inline.
          const messages = [];
          for (let i = 0; i < count; i++) {
            if (i % 1000 === 0) messages.push(`${i}:` + "x".repeat(9000));
            else if (i % 1000 === 500) messages.push({ bytes: 2000 });
            else if (i % 10 === 5) messages.push({ bytes: 100 });
            else messages.push({ n: i });
          }
          const bridge = window.__BREVANTO_BRIDGE__;
          window.received = [];
          window.inlineOrder = true;
          let lastInline = -1;
          const id = bridge.transformCallback((m) => {
            window.received.push(m);
            const fetched = m.index % 1000 === 0 || m.index % 1000 === 500;
            if (!fetched && m.end !== true) {
              if (m.index < lastInline) window.inlineOrder = false;
              lastInline = m.index;
            }
          }, false);
          await bridge.invoke("plugin:test|stream", { onMessage: { __toNative__: () => `__CHANNEL__:${id}` }, messages });
        }, { count: CHANNEL_MESSAGES });
        await until(() => page.evaluate((n) => window.received.length === n + 1, CHANNEL_MESSAGES),
                    "every channel message");
        const seconds = (Date.now() - start) / 1000;
        const check = await page.evaluate((count) => {
          const byIndex = new Array(count + 1).fill(null);
          let repeated = 0;
          for (const m of window.received) {
            if (byIndex[m.index] !== null) repeated++;
            byIndex[m.index] = m;
          }
          let wrong = 0;
          for (let i = 0; i < count; i++) {
            const m = byIndex[i];
            const message = m && m.message;
            const ok = i % 1000 === 0 ? typeof message === "string" && message.startsWith(`${i}:`) && message.length > 9000
              : i % 1000 === 500 ? message instanceof ArrayBuffer && message.byteLength === 2000
              : i % 10 === 5 ? message instanceof ArrayBuffer && message.byteLength === 100
              : message && message.n === i;
            if (!ok) wrong++;
          }
          return { repeated, wrong, end: byIndex[count] && byIndex[count].end === true, inlineOrder: window.inlineOrder };
        }, CHANNEL_MESSAGES);
        assert.deepEqual(check, { repeated: 0, wrong: 0, end: true, inlineOrder: true });
        assert.deepEqual(errors, []);
        process.stdout.write(`# load: a channel of ${CHANNEL_MESSAGES} messages (200 fetched) in ${seconds.toFixed(1)} s\n`);
      } finally {
        await close();
      }
    });
  });
});
