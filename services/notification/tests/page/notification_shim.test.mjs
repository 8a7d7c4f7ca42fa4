// The notification shim in a real Chromium engine, after the bridge's page script, against the
// bridge's loopback stand-in for the native side.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import {
  NativeSide, PLAIN_PAGE, launchBrowser, openPage, renderScript, testKey,
} from "../../../bridge/tests/page/harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
// As the service prepares it: the system flag becomes the literal true.
const shim = readFileSync(join(here, "..", "..", "notification_shim.js"), "utf8")
  .replaceAll("__TEMPLATE_windows__", "true");

async function until(condition, what, timeoutMs = 30000) {
  const start = Date.now();
  while (!(await condition())) {
    if (Date.now() - start > timeoutMs) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

describe("notification shim", () => {
  let native;
  let browser;
  let permissionAnswer = "granted";

  before(async () => {
    browser = await launchBrowser();
    native = await new NativeSide(testKey()).start();
    native.pages.set("/page.html", { body: PLAIN_PAGE, headers: {} });
    native.commands.set("plugin:notification|notify", () => ({ ok: true, value: null }));
    native.commands.set("plugin:notification|request_permission", () => ({ ok: true, value: permissionAnswer }));
    native.commands.set("plugin:notification|is_permission_granted", () => ({ ok: true, value: true }));
  });

  after(async () => {
    await browser.close();
    await native.stop();
  });

  async function open() {
    const bridge = renderScript({ key: native.key, bridgeUrl: `${native.origin}/` });
    const opened = await openPage(browser, native, { script: bridge + "\n" + shim });
    await opened.page.goto(`${native.origin}/page.html`);
    return opened;
  }

  const notifyCalls = () => native.calls.filter((c) => c.cmd === "plugin:notification|notify");

  test("permission is granted after load, without a native call, and is read-only", async () => {
    native.calls.length = 0;
    const { page, errors, close } = await open();
    try {
      const facts = await page.evaluate(() => {
        const before = Notification.permission;
        let message = null;
        try {
          Notification.permission = "denied";
        } catch (e) {
          message = e instanceof Error ? e.message : String(e);
        }
        return { before, message, after: Notification.permission };
      });
      assert.deepEqual(facts, { before: "granted", message: "Readonly property", after: "granted" });
      assert.equal(native.calls.length, 0);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  test("a notification writes its title into the caller's options, freezes them and calls notify", async () => {
    native.calls.length = 0;
    const { page, close } = await open();
    try {
      const facts = await page.evaluate(() => {
        const options = { body: "B", sound: "Default", title: "ignored", tag: "t1" };
        const n = new Notification("A", options);
        new Notification("Hi");
        return {
          title: options.title,
          frozen: Object.isFrozen(options),
          members: typeof n.close + typeof n.onclick + typeof n.addEventListener,
        };
      });
      assert.deepEqual(facts, { title: "A", frozen: true, members: "undefinedundefinedundefined" });
      await until(() => notifyCalls().length === 2, "two notify calls");
      const payloads = notifyCalls().map((c) => c.payload).sort((a, b) => a.options.title.localeCompare(b.options.title));
      assert.deepEqual(payloads, [
        { options: { body: "B", sound: "Default", title: "A", tag: "t1" } },
        { options: { title: "Hi" } },
      ]);
    } finally {
      await close();
    }
  });

  test("requestPermission resolves with the answer and stores a prompt answer as default", async () => {
    const { page, close } = await open();
    try {
      for (const [answer, stored] of [["prompt", "default"], ["prompt-with-rationale", "default"],
                                      ["denied", "denied"], ["granted", "granted"]]) {
        permissionAnswer = answer;
        const facts = await page.evaluate(async () => {
          const resolved = await Notification.requestPermission();
          return { resolved, stored: Notification.permission };
        });
        assert.deepEqual(facts, { resolved: answer, stored }, answer);
      }
    } finally {
      permissionAnswer = "granted";
      await close();
    }
  });
});
