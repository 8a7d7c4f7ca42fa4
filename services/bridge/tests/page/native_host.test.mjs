// The page script against the real native bridge (bridge_page_host), in Chromium: failure
// texts, channels with parked messages, events, and both paths.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";

import { HostedNativeSide, PLAIN_PAGE, launchBrowser, openHostedPage, renderScript, testKey } from "./harness.mjs";

const hostPath = process.env.BRIDGE_PAGE_HOST;

async function until(condition, what, timeoutMs = 30000) {
  const start = Date.now();
  while (!(await condition())) {
    if (Date.now() - start > timeoutMs) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

describe("page bridge against the native side", { skip: hostPath ? false : "BRIDGE_PAGE_HOST is not set" }, () => {
  let native;
  let browser;
  let script;

  before(async () => {
    browser = await launchBrowser();
    native = await new HostedNativeSide(hostPath, testKey()).start();
    script = renderScript({ key: native.key, bridgeUrl: `${native.origin}/` });
    native.pages.set("/page.html", { body: PLAIN_PAGE, headers: {} });
    native.pages.set("/blocked.html", { body: PLAIN_PAGE, headers: { "Content-Security-Policy": "connect-src 'none'" } });
  });

  after(async () => {
    await browser.close();
    await native.stop();
  });

  for (const [path, document] of [["primary", "/page.html"], ["secondary", "/blocked.html"]]) {
    test(`${path} path: answers and every dispatch failure text reach the page`, async () => {
      const { page, errors, close } = await openHostedPage(browser, native, script);
      try {
        await page.goto(`${native.origin}${document}`);
        const results = await page.evaluate(async () => {
          const bridge = window.__BREVANTO_BRIDGE__;
          const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
          return {
            echo: await settle(bridge.invoke("plugin:test|echo", { a: [1, "ü"], m: new Map([["k", null]]) })),
            acl: await settle(bridge.invoke("plugin:test|secret")),
            tray: await settle(bridge.invoke("plugin:tray|new")),
            show: await settle(bridge.invoke("plugin:test|show")),
            own: await settle(bridge.invoke("hello")),
            fail: await settle(bridge.invoke("plugin:test|fail")),
            args: await settle(bridge.invoke("plugin:window|inner_size", { label: 5 })),
            notObject: await settle(bridge.invoke("plugin:event|emit", "text")),
            channel: await settle(bridge.invoke("plugin:test|stream", { onMessage: "__CHANNEL__:x", messages: [] })),
            size: await settle(bridge.invoke("plugin:window|inner_size")),
            eventName: await settle(bridge.invoke("plugin:event|emit", { event: "new mail" })),
          };
        });
        assert.deepEqual(results.echo, { ok: { a: [1, "ü"], m: { k: null } } });
        assert.deepEqual(results.acl, { err: "Command plugin:test|secret not allowed by ACL" });
        assert.deepEqual(results.tray, { err: "plugin tray not found" });
        assert.deepEqual(results.show, { err: "Command show not found" });
        assert.deepEqual(results.own, { err: "Command hello not allowed by ACL" });
        assert.deepEqual(results.fail, { err: "it failed" });
        assert.match(results.args.err, /^invalid args `label` for command `inner_size`: /);
        assert.equal(results.notObject.err, "command emit expected a value for key event");
        assert.match(results.channel.err, /^invalid args `onMessage` for command `stream`: invalid channel value `"__CHANNEL__:x"`/);
        assert.deepEqual(results.size, { ok: { width: 1280, height: 820 } });
        assert.deepEqual(results.eventName, { err: "only alphanumeric, '-', '/', ':', '_' permitted for event names: new mail" });
        assert.deepEqual(errors, []);
      } finally {
        await close();
      }
    });

    test(`${path} path: channel messages, large ones fetched, arrive with their indexes`, async () => {
      const { page, errors, close } = await openHostedPage(browser, native, script);
      try {
        await page.goto(`${native.origin}${document}`);
        await page.evaluate(async () => {
          const bridge = window.__BREVANTO_BRIDGE__;
          window.received = [];
          const id = bridge.transformCallback((m) => window.received.push(m), false);
          const channel = { __toNative__: () => `__CHANNEL__:${id}` };
          await bridge.invoke("plugin:test|stream", {
            onMessage: channel,
            messages: ["small", "x".repeat(9998), { bytes: 1023 }, { bytes: 2000 }, { n: 3 }],
          });
        });
        await until(() => page.evaluate(() => window.received.length === 6), "six channel deliveries");
        const received = await page.evaluate(() => window.received
          .map((m) => ({
            index: m.index,
            end: m.end === true,
            kind: m.message instanceof ArrayBuffer ? "bytes" : typeof m.message,
            size: m.message instanceof ArrayBuffer ? m.message.byteLength
                : typeof m.message === "string" ? m.message.length : undefined,
            last: m.message instanceof ArrayBuffer ? new Uint8Array(m.message).at(-1) : undefined,
            n: m.message && m.message.n,
          }))
          .sort((a, b) => a.index - b.index));
        assert.deepEqual(received.map((m) => m.index), [0, 1, 2, 3, 4, 5]);
        assert.deepEqual(received[0], { index: 0, end: false, kind: "string", size: 5, last: undefined, n: undefined });
        assert.deepEqual(received[1], { index: 1, end: false, kind: "string", size: 9998, last: undefined, n: undefined });
        assert.deepEqual([received[2].kind, received[2].size, received[2].last], ["bytes", 1023, 1022 % 256]);
        assert.deepEqual([received[3].kind, received[3].size, received[3].last], ["bytes", 2000, 1999 % 256]);
        assert.equal(received[4].n, 3);
        assert.equal(received[5].end, true);
        assert.deepEqual(errors, []);
      } finally {
        await close();
      }
    });
  }

  test("events: listen, native and page emits reach the handler, unlisten stops them", async () => {
    const { page, errors, close } = await openHostedPage(browser, native, script);
    try {
      await page.goto(`${native.origin}/page.html`);
      const eventId = await page.evaluate(async () => {
        const bridge = window.__BREVANTO_BRIDGE__;
        window.heard = [];
        const handler = bridge.transformCallback((e) => window.heard.push(e), false);
        window.eventId = await bridge.invoke("plugin:event|listen", { event: "mail-arrived", target: { kind: "Any" }, handler });
        return window.eventId;
      });
      native.emit("mail-arrived", { folder: "INBOX" });
      await until(() => page.evaluate(() => window.heard.length === 1), "the native event");
      await page.evaluate(() => window.__BREVANTO_BRIDGE__.invoke("plugin:event|emit_to", {
        target: { kind: "Window", label: "main" }, event: "mail-arrived", payload: 2,
      }));
      await until(() => page.evaluate(() => window.heard.length === 2), "the page's event");
      const heard = await page.evaluate(() => window.heard);
      assert.deepEqual(heard, [
        { event: "mail-arrived", payload: { folder: "INBOX" }, id: eventId },
        { event: "mail-arrived", payload: 2, id: eventId },
      ]);
      const table = await page.evaluate(() => {
        const entry = window.__internal_unstable_listeners_object_id__["mail-arrived"][window.eventId];
        return { target: entry.target, handlerIsNumber: typeof entry.handlerId === "number" };
      });
      assert.deepEqual(table, { target: { kind: "Any" }, handlerIsNumber: true });

      await page.evaluate(async () => {
        await window.__BREVANTO_BRIDGE__.invoke("plugin:event|unlisten", { event: "mail-arrived", eventId: window.eventId });
        window.__BREVANTO_EVENTS__.unregisterListener("mail-arrived", window.eventId);
        await window.__BREVANTO_BRIDGE__.invoke("plugin:event|emit", { event: "mail-arrived", payload: 3 });
      });
      native.emit("mail-arrived", 4);
      await new Promise((r) => setTimeout(r, 200));
      assert.equal(await page.evaluate(() => window.heard.length), 2);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  test("invoke round trips per second through the native bridge (benchmark figure)", async () => {
    const { page, close } = await openHostedPage(browser, native, script);
    try {
      await page.goto(`${native.origin}/page.html`);
      const rate = await page.evaluate(async () => {
        const bridge = window.__BREVANTO_BRIDGE__;
        for (let i = 0; i < 20; i++) await bridge.invoke("plugin:test|echo", { i });
        const calls = 200;
        const start = performance.now();
        for (let i = 0; i < calls; i++) await bridge.invoke("plugin:test|echo", { i });
        return Math.round(calls / ((performance.now() - start) / 1000));
      });
      console.log(`invoke round trips per second (primary path, real native bridge behind a pipe): ${rate}`);
    } finally {
      await close();
    }
  });
});
