// A Chromium page and a loopback endpoint that plays the shell's native side on both bridge
// paths: POST requests on the primary path, and a stand-in for the web view's native message
// channel (window.chrome.webview.postMessage) on the secondary path, answered by running
// script in the page as the shell does.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { randomBytes } from "node:crypto";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const scriptPath = join(here, "..", "..", "page_script.js");
const TRANSPORT_MARKER = "// ---- Transport ";

// Z85 alphabet, so the test key looks like a real one (quotes and backslashes never occur).
const Z85 = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
export function testKey() {
  return Array.from(randomBytes(20), (b) => Z85[b % 85]).join("");
}

// The page script with its placeholders filled in as the native side fills them.
export function renderScript({ key, bridgeUrl, windows = false }) {
  return readFileSync(scriptPath, "utf8")
    .replaceAll("__BREVANTO_INVOKE_KEY__", key)
    .replaceAll("__BREVANTO_BRIDGE_URL__", bridgeUrl)
    .replaceAll("__BREVANTO_PATH_SEP__", windows ? "\\\\" : "/")
    .replaceAll("__BREVANTO_PATH_DELIMITER__", windows ? ";" : ":");
}

export function splitScript(script) {
  const at = script.indexOf(TRANSPORT_MARKER);
  if (at < 0) throw new Error("the page script has no transport part");
  return { core: script.slice(0, at), transport: script.slice(at) };
}

function outcomeHeaders(origin, success, contentType) {
  return {
    "Content-Type": contentType,
    "Access-Control-Allow-Origin": origin || "*",
    "Access-Control-Expose-Headers": "Brevanto-Outcome",
    "Brevanto-Outcome": success ? "success" : "failure",
  };
}

// The native side. `commands` maps a command address to a handler that gets
// { payload (parsed JSON or a Buffer), headers, path: "primary" | "secondary" } and returns
// { ok, value } or { ok, bytes } or a promise of one; `hold` keeps the answer back.
export class NativeSide {
  constructor(key) {
    this.key = key;
    this.calls = [];          // every dispatched call, in arrival order
    this.refusals = [];       // messages refused for a missing or wrong key
    this.pages = new Map();   // path -> { body, headers }
    this.commands = new Map();
  }

  async start() {
    this.server = createServer((req, res) => this.#serve(req, res));
    await new Promise((resolve) => this.server.listen(0, "127.0.0.1", resolve));
    this.origin = `http://127.0.0.1:${this.server.address().port}`;
    return this;
  }

  stop() {
    return new Promise((resolve) => this.server.close(resolve));
  }

  #serve(req, res) {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", async () => {
      const body = Buffer.concat(chunks);
      if (req.method === "GET") {
        const page = this.pages.get(req.url);
        if (!page) {
          res.writeHead(404).end();
          return;
        }
        res.writeHead(200, { "Content-Type": "text/html", ...page.headers }).end(page.body);
        return;
      }
      const origin = req.headers.origin;
      if (req.headers["brevanto-invoke-key"] !== this.key) {
        this.refusals.push(req.url);
        res.writeHead(403, outcomeHeaders(origin, false, "text/plain")).end("the invoke key is missing or wrong");
        return;
      }
      const type = (req.headers["content-type"] || "").split(";")[0];
      const payload = type === "application/json" ? JSON.parse(body.toString("utf8")) : body;
      const cmd = decodeURIComponent(req.url.slice(1));
      const answer = await this.#run({ cmd, payload, contentType: type, headers: req.headers, path: "primary" });
      if (answer.bytes) {
        res.writeHead(200, outcomeHeaders(origin, true, "application/octet-stream")).end(Buffer.from(answer.bytes));
      } else if (answer.ok) {
        res.writeHead(200, outcomeHeaders(origin, true, "application/json")).end(JSON.stringify(answer.value));
      } else {
        res.writeHead(200, outcomeHeaders(origin, false, "text/plain; charset=utf-8")).end(answer.value);
      }
    });
  }

  async #run(call) {
    this.calls.push(call);
    const handler = this.commands.get(call.cmd);
    if (!handler) return { ok: false, value: `plugin ${call.cmd} not found` };
    return handler(call);
  }

  // The secondary path: a JSON text from the page; the answer runs as script in the page.
  async message(page, text) {
    const message = JSON.parse(text);
    if (message.invokeKey !== this.key) {
      this.refusals.push(message.cmd);
      return;
    }
    const answer = await this.#run({
      cmd: message.cmd, payload: message.payload,
      headers: Object.fromEntries(Object.entries(message.options?.headers || {}).map(([k, v]) => [k.toLowerCase(), v])),
      options: message.options, path: "secondary",
    });
    const script = answerScript(message, answer);
    if (this.holdSecondary) {
      this.held.push(script);
      return;
    }
    await page.evaluate(script).catch(() => {});
  }
}

export function answerScript(message, answer) {
  const id = answer.ok || answer.bytes ? message.callback : message.error;
  const value = answer.bytes ? `new Uint8Array(${JSON.stringify(Array.from(answer.bytes))}).buffer`
                             : JSON.stringify(answer.value);
  return `window.__BREVANTO_BRIDGE__.runCallback(${id}, ${value});`;
}

export const CHROMIUM_FLAGS = [
  "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
];

// Chromium with a fresh profile, shared by the tests of one file.
export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), "brevanto-page-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_FLAGS,
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A new page wired to the native side. `script` is injected at document start.
export async function openPage(browser, native, { script } = {}) {
  const page = await browser.context.newPage();
  const console = [];
  const errors = [];
  page.on("console", (m) => console.push({ type: m.type(), text: m.text() }));
  page.on("pageerror", (e) => errors.push(String(e)));
  native.held = [];
  await page.exposeBinding("__testNativeMessage", (_source, text) => {
    native.message(page, text);
  });
  // The stand-in for WebView2's native message channel; the bridge takes it at document start.
  await page.addInitScript(() => {
    window.chrome = window.chrome || {};
    window.chrome.webview = { postMessage: (text) => window.__testNativeMessage(text) };
  });
  if (script) await page.addInitScript(script);
  return { page, console, errors, close: () => page.close() };
}

export const PLAIN_PAGE = "<!doctype html><html><head><title>bridge test</title></head><body>test</body></html>";

// The real native side: the bridge_page_host program (the portable bridge behind a pipe), with
// this endpoint carrying bytes the way a shell does. Responses and scripts are applied in the
// order the bridge issued them, on one queue, as the shells do.
export class HostedNativeSide {
  // `batchScripts`: scripts that follow each other without a response in between run in one
  // evaluation, in order (for load tests that stream many thousands of them).
  constructor(hostPath, key, { batchScripts = false } = {}) {
    this.hostPath = hostPath;
    this.key = key;
    this.batchScripts = batchScripts;
    this.batch = null;
    this.pages = new Map();
    this.pending = new Map();
    this.nextId = 1;
    this.queue = Promise.resolve();
    this.page = null;
    this.documentUrl = "about:blank";
    // Calls that reached this side on each path.
    this.carried = { primary: 0, secondary: 0 };
  }

  async start() {
    const { spawn } = await import("node:child_process");
    const { createInterface } = await import("node:readline");
    this.host = spawn(this.hostPath, [this.key], { stdio: ["pipe", "pipe", "inherit"] });
    createInterface({ input: this.host.stdout }).on("line", (line) => this.#fromHost(JSON.parse(line)));
    this.server = createServer((req, res) => this.#serve(req, res));
    await new Promise((resolve) => this.server.listen(0, "127.0.0.1", resolve));
    this.origin = `http://127.0.0.1:${this.server.address().port}`;
    return this;
  }

  async stop() {
    this.host.stdin.end();
    await new Promise((resolve) => this.host.once("exit", resolve));
    await new Promise((resolve) => this.server.close(resolve));
  }

  // The page whose top-level documents this side serves (one at a time).
  attach(page) {
    this.page = page;
    page.on("framenavigated", (frame) => {
      if (frame !== page.mainFrame()) return;
      this.documentUrl = frame.url();
      this.#toHost({ kind: "document_started", webview: "main" });
    });
    return page.exposeBinding("__testNativeMessage", (_source, text) => {
      this.carried.secondary++;
      this.#toHost({ kind: "message", text, caller: this.#caller() });
    });
  }

  emit(event, payload) {
    this.#toHost({ kind: "emit", event, payload });
  }

  #caller() {
    return { window: "main", webview: "main", url: this.documentUrl };
  }

  #toHost(line) {
    this.host.stdin.write(JSON.stringify(line) + "\n");
  }

  #fromHost(line) {
    if (line.kind === "script" && this.batchScripts) {
      if (!this.batch) {
        const batch = (this.batch = []);
        const page = this.page;
        this.queue = this.queue.then(() => {
          if (this.batch === batch) this.batch = null;
          return page && page.evaluate((scripts) => {
            for (const s of scripts) {
              try { (0, eval)(s); } catch (e) { /* as a failed evaluation of one script */ }
            }
          }, batch).catch(() => {});
        });
      }
      this.batch.push(line.script);
    } else if (line.kind === "script") {
      const page = this.page;
      // Run without waiting for what the script yields (a fetch's promise would wait on a
      // response queued behind it), as a shell's script evaluation does.
      this.queue = this.queue.then(() => page && page.evaluate((s) => { (0, eval)(s); }, line.script).catch(() => {}));
    } else if (line.kind === "response") {
      this.batch = null;
      const res = this.pending.get(line.id);
      this.pending.delete(line.id);
      this.queue = this.queue.then(() => {
        res.writeHead(line.status, Object.fromEntries(line.headers)).end(Buffer.from(line.body, "hex"));
      });
    }
  }

  #serve(req, res) {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      if (req.method === "GET") {
        const page = this.pages.get(req.url);
        if (!page) {
          res.writeHead(404).end();
          return;
        }
        res.writeHead(200, { "Content-Type": "text/html", ...page.headers }).end(page.body);
        return;
      }
      const id = this.nextId++;
      this.pending.set(id, res);
      this.carried.primary++;
      const headers = [];
      for (let i = 0; i < req.rawHeaders.length; i += 2) headers.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
      this.#toHost({
        id, kind: "request", method: req.method, path: req.url, headers,
        body: Buffer.concat(chunks).toString("hex"), caller: this.#caller(),
      });
    });
  }
}

export async function openHostedPage(browser, native, script) {
  const page = await browser.context.newPage();
  const console = [];
  const errors = [];
  page.on("console", (m) => console.push({ type: m.type(), text: m.text() }));
  page.on("pageerror", (e) => errors.push(String(e)));
  await native.attach(page);
  await page.addInitScript(() => {
    window.chrome = window.chrome || {};
    window.chrome.webview = { postMessage: (text) => window.__testNativeMessage(text) };
  });
  await page.addInitScript(script);
  return { page, console, errors, close: () => page.close() };
}
