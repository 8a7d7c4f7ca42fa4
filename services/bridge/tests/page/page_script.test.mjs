// The bridge's page script in a real Chromium engine, against a loopback stand-in for the
// native side.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";

import { NativeSide, PLAIN_PAGE, launchBrowser, openPage, renderScript, splitScript, testKey } from "./harness.mjs";

const CSP_BLOCKING_THE_PRIMARY_PATH = { "Content-Security-Policy": "connect-src 'none'" };

async function until(condition, what, timeoutMs = 30000) {
  const start = Date.now();
  while (!(await condition())) {
    if (Date.now() - start > timeoutMs) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

describe("page bridge", () => {
  let native;
  let script;
  let browser;

  before(async () => {
    browser = await launchBrowser();
    native = await new NativeSide(testKey()).start();
    script = renderScript({ key: native.key, bridgeUrl: `${native.origin}/` });
    native.pages.set("/page.html", { body: PLAIN_PAGE, headers: {} });
    native.pages.set("/blocked.html", { body: PLAIN_PAGE, headers: CSP_BLOCKING_THE_PRIMARY_PATH });
    native.commands.set("plugin:test|echo", ({ payload }) => ({ ok: true, value: payload }));
    native.commands.set("plugin:test|bytes", () => ({ bytes: [1, 2, 3, 250] }));
    native.commands.set("plugin:test|fail", () => ({ ok: false, value: "it failed" }));
    native.commands.set("plugin:test|order", ({ payload }) => ({ ok: true, value: payload.n }));
    native.commands.set("plugin:test|headers", ({ headers }) => ({ ok: true, value: headers["x-extra"] ?? null }));
    native.commands.set("plugin:test|raw", ({ payload, contentType }) => ({
      ok: true, value: { type: contentType ?? "json", bytes: Array.from(payload) },
    }));
  });

  after(async () => {
    await browser.close();
    await native.stop();
  });

  test("globals are read-only, the key stays in its closure, members are all there", async () => {
    const windowsScript = renderScript({ key: native.key, bridgeUrl: `${native.origin}/`, windows: true });
    for (const [rendered, sep, delimiter] of [[script, "/", ":"], [windowsScript, "\\", ";"]]) {
      const { page, errors, close } = await openPage(browser, native, { script: rendered });
      try {
        await page.goto(`${native.origin}/page.html`);
        const facts = await page.evaluate((key) => {
          const bridge = window.__BREVANTO_BRIDGE__;
          const before = bridge.invoke;
          window.__BREVANTO_BRIDGE__ = null;
          try { bridge.invoke = null; } catch (e) { /* frozen */ }
          const id = bridge.transformCallback(() => {}, false);
          const seen = JSON.stringify(Object.entries(Object.getOwnPropertyDescriptors(bridge)).map(([k, d]) => [k, String(d.value)]));
          return {
            members: Object.keys(bridge).sort(),
            same: window.__BREVANTO_BRIDGE__ === bridge && bridge.invoke === before,
            frozen: Object.isFrozen(bridge),
            shell: window.__BREVANTO_SHELL__,
            pattern: window.__BREVANTO_BRIDGE_PATTERN__.pattern,
            patternFrozen: Object.isFrozen(window.__BREVANTO_BRIDGE_PATTERN__),
            unregister: typeof window.__BREVANTO_EVENTS__.unregisterListener,
            sep: bridge.plugins.path.sep,
            delimiter: bridge.plugins.path.delimiter,
            callbacksIsMap: bridge.callbacks instanceof Map && bridge.callbacks.has(id),
            idIsU32: Number.isInteger(id) && id >= 0 && id <= 0xffffffff,
            asset: bridge.convertFileSrc("C:\\mail\\a b.png"),
            custom: bridge.convertFileSrc("/tmp/x", "media"),
            keyVisible: seen.includes(key) || document.documentElement.outerHTML.includes(key),
          };
        }, native.key);
        assert.deepEqual(facts.members, ["callbacks", "convertFileSrc", "invoke", "ipc", "plugins", "postMessage",
                                         "runCallback", "transformCallback", "unregisterCallback"]);
        assert.equal(facts.same, true);
        assert.equal(facts.frozen, true);
        assert.equal(facts.shell, true);
        assert.equal(facts.pattern, "brownfield");
        assert.equal(facts.patternFrozen, true);
        assert.equal(facts.unregister, "function");
        assert.equal(facts.sep, sep);
        assert.equal(facts.delimiter, delimiter);
        assert.equal(facts.callbacksIsMap, true);
        assert.equal(facts.idIsU32, true);
        assert.equal(facts.asset, "asset://localhost/C%3A%5Cmail%5Ca%20b.png");
        assert.equal(facts.custom, "media://localhost/%2Ftmp%2Fx");
        assert.equal(facts.keyVisible, false);
        assert.deepEqual(errors, []);
      } finally {
        await close();
      }
    }
  });

  test("calls made before the transport exists are sent once it appears, in call order", async () => {
    const { core, transport } = splitScript(script);
    const { page, close } = await openPage(browser, native, { script: core });
    try {
      await page.goto(`${native.origin}/page.html`);
      native.calls.length = 0;
      await page.evaluate(() => {
        window.answers = [];
        for (let n = 1; n <= 5; n++) {
          window.__BREVANTO_BRIDGE__.invoke("plugin:test|order", { n }).then((v) => window.answers.push(v));
        }
      });
      await new Promise((r) => setTimeout(r, 150));
      assert.equal(native.calls.length, 0, "nothing is sent without a transport");
      // Each call is its own request, so requests and answers may overtake each other on the
      // way; the order that matters is the order in which the page sends them.
      await page.evaluate(() => {
        window.sent = [];
        const fetch = window.fetch;
        window.fetch = (url, init) => {
          window.sent.push(JSON.parse(init.body).n);
          return fetch(url, init);
        };
      });
      await page.evaluate(transport);
      await until(() => page.evaluate(() => window.answers.length === 5), "the queued answers");
      assert.deepEqual(await page.evaluate(() => window.sent), [1, 2, 3, 4, 5]);
      assert.deepEqual(native.calls.map((c) => c.payload.n).sort(), [1, 2, 3, 4, 5]);
      assert.deepEqual((await page.evaluate(() => window.answers)).sort(), [1, 2, 3, 4, 5]);
      // Once the queue is empty, calls go straight out, still in order.
      native.calls.length = 0;
      await page.evaluate(() => Promise.all([6, 7, 8].map((n) => window.__BREVANTO_BRIDGE__.invoke("plugin:test|order", { n }))));
      assert.deepEqual(native.calls.map((c) => c.payload.n).sort(), [6, 7, 8]);
    } finally {
      await close();
    }
  });

  test("primary path: payload encoding, answers by content type, failures reject with their text", async () => {
    const { page, errors, close } = await openPage(browser, native, { script });
    try {
      await page.goto(`${native.origin}/page.html`);
      native.calls.length = 0;
      const results = await page.evaluate(async () => {
        const bridge = window.__BREVANTO_BRIDGE__;
        const channel = { id: 42, __toNative__() { return `__CHANNEL__:${this.id}`; } };
        const out = {};
        out.converted = await bridge.invoke("plugin:test|echo", {
          map: new Map([["a", 1]]), bytes: new Uint8Array([1, 2]), buffer: new Uint8Array([3]).buffer, onEvent: channel,
        });
        out.omitted = await bridge.invoke("plugin:test|echo");
        out.raw = await bridge.invoke("plugin:test|raw", new Uint16Array([0x0201]));
        out.rawList = await bridge.invoke("plugin:test|raw", [7, 8, 9]);
        const bytes = await bridge.invoke("plugin:test|bytes");
        out.bytes = bytes instanceof ArrayBuffer ? Array.from(new Uint8Array(bytes)) : "not an ArrayBuffer";
        out.header = await bridge.invoke("plugin:test|headers", {}, { headers: { "X-Extra": "yes", "Brevanto-Callback": "1" } });
        out.failure = await bridge.invoke("plugin:test|fail").then(() => "resolved", (e) => e);
        out.unknown = await bridge.invoke("plugin:nothing|here").then(() => "resolved", (e) => e);
        out.leftover = bridge.callbacks.size;
        return out;
      });
      assert.deepEqual(results.converted, { map: { a: 1 }, bytes: [1, 2], buffer: [3], onEvent: "__CHANNEL__:42" });
      assert.deepEqual(results.omitted, {});
      assert.deepEqual(results.raw, { type: "application/octet-stream", bytes: [1, 2] });
      assert.deepEqual(results.rawList, { type: "application/octet-stream", bytes: [7, 8, 9] });
      assert.deepEqual(results.bytes, [1, 2, 3, 250]);
      assert.equal(results.header, "yes");
      assert.equal(results.failure, "it failed");
      assert.equal(results.unknown, "plugin plugin:nothing|here not found");
      assert.equal(results.leftover, 0, "both callbacks of every call are gone");
      const headersCall = native.calls.find((c) => c.cmd === "plugin:test|headers");
      assert.match(headersCall.headers["brevanto-callback"], /^\d+$/);
      assert.notEqual(headersCall.headers["brevanto-callback"], "1", "the page cannot set the bridge's own headers");
      assert.equal(native.calls.every((c) => c.path === "primary"), true);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  test("a blocked primary path switches the document to the secondary path for good", async () => {
    const { page, console, errors, close } = await openPage(browser, native, { script });
    try {
      await page.goto(`${native.origin}/blocked.html`);
      native.calls.length = 0;
      const results = await page.evaluate(async () => {
        const bridge = window.__BREVANTO_BRIDGE__;
        const first = await bridge.invoke("plugin:test|echo", { a: [1] }, { headers: { "X-Extra": "yes" } });
        const second = await bridge.invoke("plugin:test|headers", {}, { headers: { "X-Extra": "again" } });
        const failure = await bridge.invoke("plugin:test|fail").then(() => "resolved", (e) => e);
        const bytes = await bridge.invoke("plugin:test|bytes");
        const raw = await bridge.invoke("plugin:test|echo", new Uint8Array([5, 6]));
        return { first, second, failure, bytes: Array.from(new Uint8Array(bytes)), raw };
      });
      assert.deepEqual(results, { first: { a: [1] }, second: "again", failure: "it failed", bytes: [1, 2, 3, 250], raw: [5, 6] });
      assert.equal(native.calls.length, 5);
      for (const call of native.calls) {
        assert.equal(call.path, "secondary");
        assert.equal(call.options.customProtocolIpcBlocked, true);
      }
      const switches = console.filter((m) => m.type === "warning" && m.text.includes("now uses the native message channel"));
      assert.equal(switches.length, 1, "one warning, at the switch");
      assert.deepEqual(native.refusals, []);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  test("a late answer after a reload only logs a warning", async () => {
    const { page, console, errors, close } = await openPage(browser, native, { script });
    try {
      await page.goto(`${native.origin}/blocked.html`);
      native.holdSecondary = true;
      native.held = [];
      await page.evaluate(() => { window.__BREVANTO_BRIDGE__.invoke("plugin:test|order", { n: 1 }); });
      await until(() => native.held.length === 1, "the held answer");
      native.holdSecondary = false;
      await page.reload();
      await page.evaluate(() => { window.marker = "new document"; });
      await page.evaluate(native.held[0]);
      const state = await page.evaluate(() => ({ marker: window.marker, callbacks: window.__BREVANTO_BRIDGE__.callbacks.size }));
      assert.deepEqual(state, { marker: "new document", callbacks: 0 });
      const warnings = console.filter((m) => m.type === "warning" && /callback id \d+ was not found/.test(m.text));
      assert.equal(warnings.length, 1);
      assert.deepEqual(errors, []);
    } finally {
      native.holdSecondary = false;
      await close();
    }
  });

  test("event listeners: the page-side unregisterListener removes the entry and its callback", async () => {
    const { page, close } = await openPage(browser, native, { script });
    try {
      await page.goto(`${native.origin}/page.html`);
      const state = await page.evaluate(() => {
        const bridge = window.__BREVANTO_BRIDGE__;
        const handlerId = bridge.transformCallback(() => {}, false);
        const tables = Object.create(null);
        Object.defineProperty(window, "__internal_unstable_listeners_object_id__", { value: tables });
        tables["mail-arrived"] = Object.create(null);
        tables["mail-arrived"][7] = { target: { kind: "Any" }, handlerId };
        window.__BREVANTO_EVENTS__.unregisterListener("mail-arrived", 7);
        window.__BREVANTO_EVENTS__.unregisterListener("never-listened", 1);
        return { entry: 7 in tables["mail-arrived"], callback: bridge.callbacks.has(handlerId) };
      });
      assert.deepEqual(state, { entry: false, callback: false });
    } finally {
      await close();
    }
  });

  test("invoke round trips per second (benchmark figure, not a pass mark)", async () => {
    const { page, close } = await openPage(browser, native, { script });
    try {
      await page.goto(`${native.origin}/page.html`);
      const figures = await page.evaluate(async () => {
        const bridge = window.__BREVANTO_BRIDGE__;
        const calls = 300;
        for (let i = 0; i < 50; i++) await bridge.invoke("plugin:test|order", { n: i });
        let start = performance.now();
        for (let i = 0; i < calls; i++) await bridge.invoke("plugin:test|order", { n: i });
        const sequential = calls / ((performance.now() - start) / 1000);
        start = performance.now();
        const batch = [];
        for (let i = 0; i < calls; i++) batch.push(bridge.invoke("plugin:test|order", { n: i }));
        await Promise.all(batch);
        const concurrent = calls / ((performance.now() - start) / 1000);
        return { sequential: Math.round(sequential), concurrent: Math.round(concurrent) };
      });
      console.log(`invoke round trips per second (primary path, loopback endpoint): ` +
                  `${figures.sequential} sequential, ${figures.concurrent} with 300 in flight`);
    } finally {
      await close();
    }
  });
});
