// The page bridge, placed by the shell at document start in every top-level document, before
// any other script. Page code calls native commands with
//   window.__BREVANTO_BRIDGE__.invoke("plugin:<service>|<command>", args, options)
// and gets a promise of the answer.
//
// Read-only globals:
//   __BREVANTO_BRIDGE__          the bridge object
//   __BREVANTO_SHELL__           true: the page runs inside the Brevanto shell
//   __BREVANTO_EVENTS__          { unregisterListener(event, eventId) }
//   __BREVANTO_BRIDGE_PATTERN__  { pattern: "brownfield" }: messages go straight to the transport
//
// The file has two parts, run one after the other: the core (callbacks, invoke and its queue)
// and the transport. Calls made before the transport is installed wait in a queue that is
// checked every 50 ms and sent in call order once it is there.

// ---- Core ------------------------------------------------------------------------------------
(function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__BREVANTO_BRIDGE__")) return;

  function define(target, name, value) {
    Object.defineProperty(target, name, { value: value, enumerable: true });
  }

  var getRandomValues = window.crypto.getRandomValues.bind(window.crypto);
  var callbacks = new Map();
  var bridge = {};

  function transformCallback(callback, once) {
    var buffer = new Uint32Array(1);
    var id;
    do {
      getRandomValues(buffer);
      id = buffer[0];
    } while (callbacks.has(id));
    callbacks.set(id, function (data) {
      if (once) callbacks.delete(id);
      return callback && callback(data);
    });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, data) {
    var callback = callbacks.get(id);
    if (callback) {
      callback(data);
    } else {
      console.warn("[Brevanto] callback id " + id + " was not found: the page was probably reloaded " +
                   "while native code was still working on one of its calls");
    }
  }

  var queue = [];
  var timer = null;

  function transportReady() {
    return typeof bridge.ipc === "function";
  }

  function flushQueue() {
    if (!transportReady()) return;
    clearInterval(timer);
    timer = null;
    var pending = queue;
    queue = [];
    for (var i = 0; i < pending.length; i++) bridge.ipc(pending[i]);
  }

  function invoke(cmd, payload, options) {
    return new Promise(function (resolve, reject) {
      var callback = transformCallback(function (answer) {
        unregisterCallback(error);
        resolve(answer);
      }, true);
      var error = transformCallback(function (failure) {
        unregisterCallback(callback);
        reject(failure);
      }, true);
      var message = {
        cmd: cmd,
        callback: callback,
        error: error,
        payload: payload === undefined ? {} : payload,
        options: options,
      };
      if (transportReady() && queue.length === 0) {
        bridge.ipc(message);
      } else {
        queue.push(message);
        if (timer === null) timer = setInterval(flushQueue, 50);
      }
    });
  }

  function convertFileSrc(filePath, protocol) {
    return (protocol || "asset") + "://localhost/" + encodeURIComponent(filePath);
  }

  function unregisterListener(event, eventId) {
    var tables = window["__internal_unstable_listeners_object_id__"];
    var table = tables && tables[event];
    var entry = table && table[eventId];
    if (!entry) return;
    delete table[eventId];
    unregisterCallback(entry.handlerId);
  }

  define(bridge, "invoke", invoke);
  define(bridge, "transformCallback", transformCallback);
  define(bridge, "unregisterCallback", unregisterCallback);
  define(bridge, "runCallback", runCallback);
  define(bridge, "callbacks", callbacks);
  define(bridge, "convertFileSrc", convertFileSrc);
  define(bridge, "plugins", Object.freeze({
    path: Object.freeze({ sep: "__BREVANTO_PATH_SEP__", delimiter: "__BREVANTO_PATH_DELIMITER__" }),
  }));

  define(window, "__BREVANTO_BRIDGE__", bridge);
  define(window, "__BREVANTO_SHELL__", true);
  define(window, "__BREVANTO_EVENTS__", Object.freeze({ unregisterListener: unregisterListener }));
  define(window, "__BREVANTO_BRIDGE_PATTERN__", Object.freeze({ pattern: "brownfield" }));
})();

// ---- Transport -------------------------------------------------------------------------------
(function () {
  "use strict";
  var bridge = window.__BREVANTO_BRIDGE__;
  if (!bridge || bridge.ipc) return;

  // The invoke key lives in this closure only; every message carries it.
  var INVOKE_KEY = "__BREVANTO_INVOKE_KEY__";
  var BRIDGE_URL = "__BREVANTO_BRIDGE_URL__";
  var TO_NATIVE = "__toNative__";

  // Taken now, before page scripts run, so that later page code cannot see the key by
  // replacing them.
  var nativeFetch = window.fetch.bind(window);
  var stringify = JSON.stringify;
  var nativePost = null;
  if (window.chrome && window.chrome.webview && typeof window.chrome.webview.postMessage === "function") {
    var webview = window.chrome.webview;
    var webviewPost = webview.postMessage;
    nativePost = function (text) { webviewPost.call(webview, text); };
  } else if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.brevantoBridge) {
    var handler = window.webkit.messageHandlers.brevantoBridge;
    var handlerPost = handler.postMessage;
    nativePost = function (text) { handlerPost.call(handler, text); };
  }

  var primaryBlocked = false;

  function toNativeValue(key, value) {
    if (value instanceof Map) return Object.fromEntries(value);
    if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
    if (value instanceof Uint8Array) return Array.from(value);
    if (value !== null && typeof value === "object" && typeof value[TO_NATIVE] === "function") {
      return value[TO_NATIVE]();
    }
    return value;
  }

  function isRaw(payload) {
    return payload instanceof ArrayBuffer || ArrayBuffer.isView(payload) || Array.isArray(payload);
  }

  function rawBytes(payload) {
    if (payload instanceof ArrayBuffer) return new Uint8Array(payload);
    if (ArrayBuffer.isView(payload)) return new Uint8Array(payload.buffer, payload.byteOffset, payload.byteLength);
    return Uint8Array.from(payload);
  }

  function headerObject(headers) {
    if (!headers) return {};
    if (typeof headers.entries === "function" && !Array.isArray(headers)) return Object.fromEntries(headers.entries());
    return Object.assign({}, headers);
  }

  function fail(message, reason) {
    bridge.runCallback(message.error, String(reason));
  }

  // Secondary path: one JSON text on the web view's native message channel; the native side
  // answers by running runCallback in this document.
  function sendSecondary(message) {
    if (!nativePost) {
      fail(message, "the native message channel is not available");
      return;
    }
    var options = Object.assign({}, message.options, { customProtocolIpcBlocked: true });
    if (message.options && message.options.headers) options.headers = headerObject(message.options.headers);
    var text;
    try {
      text = stringify({
        cmd: message.cmd,
        callback: message.callback,
        error: message.error,
        payload: isRaw(message.payload) ? Array.from(rawBytes(message.payload)) : message.payload,
        options: options,
        invokeKey: INVOKE_KEY,
      }, toNativeValue);
    } catch (e) {
      fail(message, e);
      return;
    }
    nativePost(text);
  }

  function readAnswer(message, response) {
    var success = response.headers.get("Brevanto-Outcome") === "success";
    var type = (response.headers.get("Content-Type") || "").split(";")[0].trim().toLowerCase();
    var body = type === "application/json" ? response.json()
             : type === "application/octet-stream" ? response.arrayBuffer()
             : response.text();
    body.then(function (data) {
      bridge.runCallback(success ? message.callback : message.error, data);
    }, function (e) {
      fail(message, e);
    });
  }

  // Primary path: a POST on the shell's local scheme. When the path itself fails (the scheme
  // is blocked by the web view, a content-security rule or mixed-content rules), this document
  // switches to the secondary path for good and sends the message again there.
  function sendPrimary(message) {
    var headers = {};
    var given = headerObject(message.options && message.options.headers);
    Object.keys(given).forEach(function (name) {
      // The bridge's own headers are not the page's to set.
      if (!/^(content-type|brevanto-callback|brevanto-error|brevanto-invoke-key)$/i.test(name)) headers[name] = given[name];
    });
    var body;
    try {
      if (isRaw(message.payload)) {
        body = rawBytes(message.payload);
        headers["Content-Type"] = "application/octet-stream";
      } else {
        body = stringify(message.payload, toNativeValue);
        headers["Content-Type"] = "application/json";
      }
    } catch (e) {
      fail(message, e);
      return;
    }
    headers["Brevanto-Callback"] = String(message.callback);
    headers["Brevanto-Error"] = String(message.error);
    headers["Brevanto-Invoke-Key"] = INVOKE_KEY;
    nativeFetch(BRIDGE_URL + encodeURIComponent(message.cmd), { method: "POST", body: body, headers: headers })
      .then(function (response) {
        readAnswer(message, response);
      }, function (reason) {
        if (!primaryBlocked) {
          primaryBlocked = true;
          console.warn("[Brevanto] the bridge's local-scheme path failed (" + reason +
                       "); this document now uses the native message channel");
        }
        sendSecondary(message);
      });
  }

  function postMessage(message) {
    if (primaryBlocked) sendSecondary(message);
    else sendPrimary(message);
  }

  Object.defineProperty(bridge, "postMessage", { value: postMessage, enumerable: true });
  Object.defineProperty(bridge, "ipc", { value: function (message) { postMessage(message); }, enumerable: true });
  Object.freeze(bridge);
})();
