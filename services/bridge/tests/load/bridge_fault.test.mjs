// Fault: the page is reloaded while its commands are still running. Answers and channel
// messages meant for the old document reach the new one late; they only log warnings, and the
// new document's own calls work.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";

import { HostedNativeSide, PLAIN_PAGE, launchBrowser, openHostedPage, renderScript, testKey } from "../page/harness.mjs";

const hostPath = process.env.BRIDGE_PAGE_HOST;

async function until(condition, what, timeoutMs = 60000) {
  const start = Date.now();
  while (!(await condition())) {
    if (Date.now() - start > timeoutMs) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

test("a reload while commands run: late answers only warn", { skip: hostPath ? false : "BRIDGE_PAGE_HOST is not set" }, async () => {
  const browser = await launchBrowser();
  const native = await new HostedNativeSide(hostPath, testKey(), { batchScripts: true }).start();
  try {
    const script = renderScript({ key: native.key, bridgeUrl: `${native.origin}/` });
    // The message channel: there the answers come back as script, which can outlive the page.
    native.pages.set("/blocked.html", {
      body: PLAIN_PAGE, headers: { "Content-Security-Policy": "connect-src 'none'" },
    });
    const { page, console, errors, close } = await openHostedPage(browser, native, script);
    try {
      await page.goto(`${native.origin}/blocked.html`);
      await page.evaluate(() => window.__BREVANTO_BRIDGE__.invoke("plugin:test|echo", {}));

      // Hold back what the native side sends until the page has been reloaded.
      let open;
      const gate = new Promise((resolve) => { open = resolve; });
      native.queue = native.queue.then(() => gate);
      await page.evaluate(() => {
        const bridge = window.__BREVANTO_BRIDGE__;
        for (let i = 0; i < 20; i++) bridge.invoke("plugin:test|echo", { i });
        const id = bridge.transformCallback(() => {}, false);
        bridge.invoke("plugin:test|stream", {
          onMessage: { __toNative__: () => `__CHANNEL__:${id}` }, messages: ["small", "y".repeat(9000)],
        });
      });
      // 21 answers, and the channel's inline message, fetch script and end marker.
      await until(() => native.batch && native.batch.length === 24, "the answers of the old document");
      await page.reload();
      open();

      await until(async () => console.filter((m) => m.type === "warning").length >= 24, "the late answers' warnings");
      const state = await page.evaluate(async () => ({
        answer: await window.__BREVANTO_BRIDGE__.invoke("plugin:test|echo", { fresh: true }),
        callbacks: window.__BREVANTO_BRIDGE__.callbacks.size,
      }));
      assert.deepEqual(state, { answer: { fresh: true }, callbacks: 0 });
      const warnings = console.filter((m) => m.type === "warning").map((m) => m.text);
      const late = warnings.filter((t) => /callback id \d+ was not found/.test(t));
      const unfetched = warnings.filter((t) => t.startsWith("channel message could not be fetched"));
      assert.equal(late.length, 23);  // 20 echoes, the stream call, the inline message, the end marker
      assert.equal(unfetched.length, 1);  // the parked message went with the old document
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  } finally {
    await native.stop();
    await browser.close();
  }
});
