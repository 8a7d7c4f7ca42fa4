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
  let notifyAnswer = () => ({ ok: true, value: null });

  before(async () => {
    browser = await launchBrowser();
    native = await new NativeSide(testKey()).start();
    native.pages.set("/page.html", { body: PLAIN_PAGE, headers: {} });
    native.commands.set("plugin:notification|notify", () => notifyAnswer());
    native.commands.set("plugin:notification|register_listener", () => ({ ok: true, value: null }));
    native.commands.set("plugin:notification|remove_active", () => ({ ok: true, value: null }));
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

  const callsOf = (command) => native.calls.filter((c) => c.cmd === `plugin:notification|${command}`);
  const notifyCalls = () => callsOf("notify");
  // The id the shim gave the notification of this title (calls may arrive in any order).
  const idOf = (title) => notifyCalls().find((c) => c.payload.options.title === title).payload.options.id;

  // Plays the service: sends a message on the channel the shim registered for `event`.
  async function report(page, event, message) {
    const registration = callsOf("register_listener").find((c) => c.payload.event === event);
    assert.ok(registration, `no listener for ${event}`);
    const channel = Number(registration.payload.handler.slice("__CHANNEL__:".length));
    await page.evaluate(([id, m]) => window.__BREVANTO_BRIDGE__.runCallback(id, { message: m, index: 0 }),
                        [channel, message]);
  }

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
          keys: Object.keys(options),
          seen: [n.title, n.body, n.tag, n.onclick, n instanceof EventTarget, typeof n.close],
        };
      });
      assert.deepEqual(facts, {
        title: "A", frozen: true, keys: ["body", "sound", "title", "tag"],
        seen: ["A", "B", "t1", null, true, "function"],
      });
      await until(() => notifyCalls().length === 2, "two notify calls");
      const payloads = notifyCalls().map((c) => c.payload).sort((a, b) => a.options.title.localeCompare(b.options.title));
      // The service gets the options as given, with the notification's id.
      const ids = payloads.map((p) => p.options.id);
      assert.ok(ids.every((id) => Number.isInteger(id) && id === (id | 0)), `ids ${ids}`);
      assert.notEqual(ids[0], ids[1]);
      assert.deepEqual(payloads, [
        { options: { body: "B", sound: "Default", title: "A", tag: "t1", id: ids[0] } },
        { options: { title: "Hi", id: ids[1] } },
      ]);
      // Every channel was registered before the first notify went out.
      const events = callsOf("register_listener").map((c) => c.payload.event).sort();
      assert.deepEqual(events, ["actionPerformed", "notificationClosed", "notificationFailed", "notificationShown"]);
      const firstNotify = native.calls.indexOf(notifyCalls()[0]);
      assert.ok(native.calls.findIndex((c) => c.cmd.endsWith("|register_listener")) < firstNotify);
    } finally {
      await close();
    }
  });

  test("requestPermission resolves with the answer, calls a callback with it, and stores a prompt answer as default", async () => {
    const { page, close } = await open();
    try {
      for (const [answer, stored] of [["prompt", "default"], ["prompt-with-rationale", "default"],
                                      ["denied", "denied"], ["granted", "granted"]]) {
        permissionAnswer = answer;
        const facts = await page.evaluate(async () => {
          const resolved = await Notification.requestPermission();
          // The older form, as mail applications still write it: the callback sees the stored
          // permission, and the promise is there as well.
          const called = await new Promise((resolve) => {
            const promise = Notification.requestPermission((given) => resolve({ given, stored: Notification.permission }));
            if (!(promise instanceof Promise)) resolve("no promise");
          });
          return { resolved, stored: Notification.permission, called };
        });
        assert.deepEqual(facts, { resolved: answer, stored, called: { given: answer, stored } }, answer);
      }
    } finally {
      permissionAnswer = "granted";
      await close();
    }
  });

  test("the toast's life reaches the object's handlers and listeners, in order", async () => {
    native.calls.length = 0;
    const { page, errors, close } = await open();
    try {
      await page.evaluate(() => {
        window.seen = [];
        window.n = new Notification("New mail", { body: "From Ada", data: { uid: 7 } });
        for (const type of ["show", "click", "close", "error"]) {
          n["on" + type] = (e) => seen.push(`on${type}:${e.type}:${e.target === n}`);
          n.addEventListener(type, (e) => seen.push(`${type}:${e.type}`));
        }
        window.other = new Notification("Other");
        other.onshow = () => seen.push("other shown");
      });
      await until(() => notifyCalls().length === 2, "notify calls");
      const [id, otherId] = [idOf("New mail"), idOf("Other")];
      await report(page, "notificationShown", { id });
      await report(page, "actionPerformed", { actionId: "tap", inputValue: null,
                                               notification: { id, title: "New mail" } });
      await report(page, "notificationShown", { id: 12345 });  // somebody else's
      await report(page, "notificationClosed", { id });
      await report(page, "notificationClosed", { id });  // a toast ends once
      await report(page, "actionPerformed", { actionId: "tap", notification: { id } });  // ended
      await until(() => page.evaluate(() => seen.length >= 6), "the events");
      await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));  // room for a stray one
      assert.deepEqual(await page.evaluate(() => seen), [
        "onshow:show:true", "show:show", "onclick:click:true", "click:click", "onclose:close:true", "close:close",
      ]);
      assert.deepEqual(await page.evaluate(() => [n.data, n.onclick === null, typeof n.timestamp]),
                       [{ uid: 7 }, false, "number"]);
      assert.ok(otherId !== id);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  test("close() fires close and withdraws the toast once it is on the screen", async () => {
    native.calls.length = 0;
    const { page, close } = await open();
    try {
      await page.evaluate(() => {
        window.seen = [];
        window.early = new Notification("Closed before it was shown");
        window.late = new Notification("Closed while shown");
        for (const n of [early, late]) n.onclose = () => seen.push(n.title);
        early.close();
        early.close();
      });
      await until(() => notifyCalls().length === 2, "notify calls");
      const ids = [idOf("Closed before it was shown"), idOf("Closed while shown")];
      await until(() => page.evaluate(() => seen.length === 1), "the early close event");
      assert.equal(callsOf("remove_active").length, 0, "withdrawn before the toast was there");
      await report(page, "notificationShown", { id: ids[0] });
      await report(page, "notificationShown", { id: ids[1] });
      await page.evaluate(() => late.close());
      await until(() => callsOf("remove_active").length === 2, "two withdrawals");
      assert.deepEqual(callsOf("remove_active").map((c) => c.payload),
                       ids.map((id) => ({ notifications: [{ id }] })));
      await report(page, "notificationClosed", { id: ids[1] });  // the server's own word after it
      await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
      assert.deepEqual(await page.evaluate(() => seen), ["Closed before it was shown", "Closed while shown"]);
    } finally {
      await close();
    }
  });

  test("a notification with the tag of one still showing replaces it, without a close event", async () => {
    native.calls.length = 0;
    const { page, close } = await open();
    try {
      await page.evaluate(() => {
        window.seen = [];
        window.first = new Notification("3 new messages", { tag: "inbox" });
        window.other = new Notification("Meeting at 10", { tag: "calendar" });
        for (const n of [first, other]) n.onclose = () => seen.push("closed " + n.title);
      });
      await until(() => notifyCalls().length === 2, "notify calls");
      const firstId = idOf("3 new messages");
      await report(page, "notificationShown", { id: firstId });
      await page.evaluate(() => {
        window.second = new Notification("4 new messages", { tag: "inbox" });
        first.close();  // already replaced: nothing more happens
      });
      await until(() => callsOf("remove_active").length === 1, "the older toast's withdrawal");
      assert.deepEqual(callsOf("remove_active")[0].payload, { notifications: [{ id: firstId }] });
      await until(() => notifyCalls().length === 3, "the newer notify");
      await page.evaluate(() => second.close());
      await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
      assert.deepEqual(await page.evaluate(() => seen), []);
      assert.equal(callsOf("remove_active").length, 1, "the newer one is not on the screen yet");
    } finally {
      await close();
    }
  });

  test("a toast that fails, or a notify the service refuses, fires error", async () => {
    native.calls.length = 0;
    const { page, errors, close } = await open();
    try {
      await page.evaluate(() => {
        window.seen = [];
        window.failing = new Notification("Fails on the desktop");
        failing.onerror = (e) => seen.push("failed:" + e.type);
      });
      await until(() => notifyCalls().length === 1, "notify");
      await report(page, "notificationFailed", { id: idOf("Fails on the desktop"), error: "no server" });
      notifyAnswer = () => ({ ok: false, value: "invalid args `options` for command `notify`" });
      await page.evaluate(() => {
        const refused = new Notification("Refused");
        refused.addEventListener("error", () => seen.push("refused"));
      });
      await until(() => page.evaluate(() => seen.length === 2), "both error events");
      assert.deepEqual((await page.evaluate(() => seen)).sort(), ["failed:error", "refused"]);
      assert.deepEqual(errors, []);
    } finally {
      notifyAnswer = () => ({ ok: true, value: null });
      await close();
    }
  });
});
