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
//
// Page code may replace any global, prototype or method once this script has run. Both parts
// therefore take every function they use now, at document start, and call them in forms that
// look nothing up later; the objects they build have no prototype, so that no setter, getter or
// toJSON of the page's runs on them. The invoke key touches nothing but string concatenation and
// the functions taken here, and only top-level documents get the bridge at all.

// ---- Core ------------------------------------------------------------------------------------
(function () {
  "use strict";
  if (window.top !== window) return;
  if (Object.prototype.hasOwnProperty.call(window, "__BREVANTO_BRIDGE__")) return;

  var uncurry = Function.prototype.bind.bind(Function.prototype.call);
  var defineProperty = Object.defineProperty;
  var create = Object.create;
  var freeze = Object.freeze;
  var PromiseCtor = Promise;
  var Uint32ArrayCtor = Uint32Array;
  var MapCtor = Map;
  var bind = uncurry(Function.prototype.bind);
  var setIntervalFn = setInterval;
  var clearIntervalFn = clearInterval;
  var warn = uncurry(console.warn);
  var consoleObject = console;
  var getRandomValues = uncurry(window.crypto.getRandomValues);
  var cryptoObject = window.crypto;
  var encodeComponent = encodeURIComponent;
  var parseJson = JSON.parse;
  var bufferOfView = uncurry(Object.getOwnPropertyDescriptor(
      Object.getPrototypeOf(Uint8Array.prototype), "buffer").get);
  var Uint8ArrayCtorCore = Uint8Array;

  function define(target, name, value) {
    var descriptor = create(null);
    descriptor.value = value;
    descriptor.enumerable = true;
    defineProperty(target, name, descriptor);
  }

  var callbacks = new MapCtor();
  // The map's methods bound to it now (a bound method costs less per call than an uncurried one).
  var callbacksHas = bind(Map.prototype.has, callbacks);
  var callbacksGet = bind(Map.prototype.get, callbacks);
  var callbacksSet = bind(Map.prototype.set, callbacks);
  var callbacksDelete = bind(Map.prototype.delete, callbacks);
  var bridge = {};
  var ipc = null;

  // Callback ids come from the cryptographic random source, drawn a batch at a time.
  var kRandomIds = 64;
  var randomIds = new Uint32ArrayCtor(kRandomIds);
  var randomIdsLeft = 0;
  function randomId() {
    if (randomIdsLeft === 0) {
      getRandomValues(cryptoObject, randomIds);
      randomIdsLeft = kRandomIds;
    }
    return randomIds[--randomIdsLeft];
  }

  function transformCallback(callback, once) {
    var id;
    do {
      id = randomId();
    } while (callbacksHas(id));
    callbacksSet(id, function (data) {
      if (once) callbacksDelete(id);
      return callback && callback(data);
    });
    return id;
  }

  function unregisterCallback(id) {
    callbacksDelete(id);
  }

  function runCallback(id, data) {
    var callback = callbacksGet(id);
    if (callback) {
      callback(data);
    } else {
      warn(consoleObject, "[Brevanto] callback id " + id + " was not found: the page was probably " +
           "reloaded while native code was still working on one of its calls");
    }
  }

  var queue = create(null);
  var queued = 0;
  var timer = null;

  function flushQueue() {
    if (ipc === null) return;
    clearIntervalFn(timer);
    timer = null;
    var pending = queue;
    var count = queued;
    queue = create(null);
    queued = 0;
    for (var i = 0; i < count; i++) ipc(pending[i]);
  }

  function invoke(cmd, payload, options) {
    return new PromiseCtor(function (resolve, reject) {
      var callback = transformCallback(function (answer) {
        unregisterCallback(error);
        resolve(answer);
      }, true);
      var error = transformCallback(function (failure) {
        unregisterCallback(callback);
        reject(failure);
      }, true);
      var message = create(null);
      message.cmd = cmd;
      message.callback = callback;
      message.error = error;
      message.payload = payload === undefined ? {} : payload;
      message.options = options;
      if (ipc !== null && queued === 0) {
        ipc(message);
      } else {
        queue[queued++] = message;
        if (timer === null) timer = setIntervalFn(flushQueue, 50);
      }
    });
  }

  function convertFileSrc(filePath, protocol) {
    return (protocol || "asset") + "://localhost/" + encodeComponent(filePath);
  }

  function unregisterListener(event, eventId) {
    var tables = window["__internal_unstable_listeners_object_id__"];
    var table = tables && tables[event];
    var entry = table && table[eventId];
    if (!entry) return;
    delete table[eventId];
    unregisterCallback(entry.handlerId);
  }

  // The transport installs itself once, through this function, which it deletes.
  function installTransport(send) {
    if (ipc !== null || typeof send !== "function") return;
    ipc = send;
    define(bridge, "postMessage", send);
    define(bridge, "ipc", function (message) { send(message); });
    freeze(bridge);
  }

  // What the native side's scripts (answers, channel messages, events) use to rebuild values,
  // taken now: by the time they run, page code may have replaced JSON.parse or Uint8Array.
  function fromNativeJson(text) {
    return parseJson(text);
  }
  function fromNativeBytes(list) {
    return bufferOfView(new Uint8ArrayCtorCore(list));
  }

  define(bridge, "invoke", invoke);
  // Not enumerated: they belong to the native side's scripts, not to page code.
  var hidden = create(null);
  hidden.value = fromNativeJson;
  defineProperty(bridge, "fromNativeJson", hidden);
  hidden = create(null);
  hidden.value = fromNativeBytes;
  defineProperty(bridge, "fromNativeBytes", hidden);
  define(bridge, "transformCallback", transformCallback);
  define(bridge, "unregisterCallback", unregisterCallback);
  define(bridge, "runCallback", runCallback);
  define(bridge, "callbacks", callbacks);
  define(bridge, "convertFileSrc", convertFileSrc);
  define(bridge, "plugins", freeze({
    path: freeze({ sep: "__BREVANTO_PATH_SEP__", delimiter: "__BREVANTO_PATH_DELIMITER__" }),
  }));

  define(window, "__BREVANTO_BRIDGE__", bridge);
  define(window, "__BREVANTO_SHELL__", true);
  define(window, "__BREVANTO_EVENTS__", freeze({ unregisterListener: unregisterListener }));
  define(window, "__BREVANTO_BRIDGE_PATTERN__", freeze({ pattern: "brownfield" }));
  var hook = create(null);
  hook.value = installTransport;
  hook.configurable = true;
  defineProperty(window, "__BREVANTO_INSTALL_TRANSPORT__", hook);
})();

// ---- Transport -------------------------------------------------------------------------------
(function () {
  "use strict";
  if (window.top !== window) return;
  var install = window.__BREVANTO_INSTALL_TRANSPORT__;
  delete window.__BREVANTO_INSTALL_TRANSPORT__;
  if (typeof install !== "function") return;

  // The invoke key lives in this closure only. It is never stored in an object: it is joined
  // into the message text, or set as a header on an object without a prototype.
  var INVOKE_KEY = "__BREVANTO_INVOKE_KEY__";
  var BRIDGE_URL = "__BREVANTO_BRIDGE_URL__";
  var TO_NATIVE = "__toNative__";

  var uncurry = Function.prototype.bind.bind(Function.prototype.call);
  var bind = uncurry(Function.prototype.bind);
  var create = Object.create;
  var defineProperty = Object.defineProperty;
  var keys = Object.keys;
  var fromEntries = Object.fromEntries;
  var arrayFrom = Array.from;
  var isArray = Array.isArray;
  var stringify = JSON.stringify;
  var encodeComponent = encodeURIComponent;
  var MapCtor = Map;
  var ArrayBufferCtor = ArrayBuffer;
  var Uint8ArrayCtor = Uint8Array;
  var isView = ArrayBuffer.isView;
  var uint8From = bind(Uint8Array.from, Uint8Array);
  var bufferOf = uncurry(Object.getOwnPropertyDescriptor(
      Object.getPrototypeOf(Uint8Array.prototype), "buffer").get);
  var byteOffsetOf = uncurry(Object.getOwnPropertyDescriptor(
      Object.getPrototypeOf(Uint8Array.prototype), "byteOffset").get);
  var byteLengthOf = uncurry(Object.getOwnPropertyDescriptor(
      Object.getPrototypeOf(Uint8Array.prototype), "byteLength").get);
  var toLowerCase = uncurry(String.prototype.toLowerCase);
  var split = uncurry(String.prototype.split);
  var trim = uncurry(String.prototype.trim);
  var then = uncurry(Promise.prototype.then);
  var responseHeaders = uncurry(Object.getOwnPropertyDescriptor(Response.prototype, "headers").get);
  var headersGet = uncurry(Headers.prototype.get);
  var responseJson = uncurry(Response.prototype.json);
  var responseArrayBuffer = uncurry(Response.prototype.arrayBuffer);
  var responseText = uncurry(Response.prototype.text);
  var warn = uncurry(console.warn);
  var consoleObject = console;
  var HeadersCtor = Headers;
  var headersEntries = uncurry(Headers.prototype.entries);
  var nativeFetch = bind(window.fetch, window);
  var runCallback = window.__BREVANTO_BRIDGE__.runCallback;

  // The secondary path's native post function: the web view's message channel where the engine
  // offers one to top-level documents only (WebView2), or the one the shell's web-process
  // extension places in top-level documents for this script to take (WebKitGTK).
  var nativePost = null;
  if (typeof window.__brevantoNativePost__ === "function") {
    nativePost = window.__brevantoNativePost__;
    delete window.__brevantoNativePost__;
  } else if (window.chrome && window.chrome.webview &&
             typeof window.chrome.webview.postMessage === "function") {
    nativePost = bind(window.chrome.webview.postMessage, window.chrome.webview);
  }

  var primaryBlocked = false;

  function toNativeValue(key, value) {
    if (value instanceof MapCtor) return fromEntries(value);
    if (value instanceof ArrayBufferCtor) return arrayFrom(new Uint8ArrayCtor(value));
    if (value instanceof Uint8ArrayCtor) return arrayFrom(value);
    if (value !== null && typeof value === "object" && typeof value[TO_NATIVE] === "function") {
      return value[TO_NATIVE]();
    }
    return value;
  }

  function isRaw(payload) {
    return payload instanceof ArrayBufferCtor || isView(payload) || isArray(payload);
  }

  function rawBytes(payload) {
    if (payload instanceof ArrayBufferCtor) return new Uint8ArrayCtor(payload);
    if (isView(payload)) {
      return new Uint8ArrayCtor(bufferOf(payload), byteOffsetOf(payload), byteLengthOf(payload));
    }
    return uint8From(payload);
  }

  // The page's own headers, as a record without a prototype.
  function headerRecord(headers) {
    var record = create(null);
    if (!headers) return record;
    var list = headers instanceof HeadersCtor ? fromEntries(headersEntries(headers)) : headers;
    var names = keys(list);
    for (var i = 0; i < names.length; i++) record[names[i]] = "" + list[names[i]];
    return record;
  }

  function setHeader(record, name, value) {
    var descriptor = create(null);
    descriptor.value = value;
    descriptor.enumerable = true;
    defineProperty(record, name, descriptor);
  }

  function fail(message, reason) {
    runCallback(message.error, "" + reason);
  }

  // Secondary path: one JSON text on the web view's native message channel; the native side
  // answers by running runCallback in this document.
  function sendSecondary(message) {
    if (!nativePost) {
      fail(message, "the native message channel is not available");
      return;
    }
    var text;
    try {
      var options = create(null);
      var given = message.options;
      if (given !== null && typeof given === "object") {
        var names = keys(given);
        for (var i = 0; i < names.length; i++) options[names[i]] = given[names[i]];
        if (given.headers) options.headers = headerRecord(given.headers);
      }
      options.customProtocolIpcBlocked = true;
      var payload = isRaw(message.payload) ? arrayFrom(rawBytes(message.payload)) : message.payload;
      var parts = [stringify(message.cmd), stringify(payload, toNativeValue),
                   stringify(options, toNativeValue)];
      for (var j = 0; j < 3; j++) {
        if (typeof parts[j] !== "string") throw new TypeError("the message cannot be sent as JSON");
      }
      text = "{\"cmd\":" + parts[0] + ",\"callback\":" + message.callback + ",\"error\":" +
             message.error + ",\"payload\":" + parts[1] + ",\"options\":" + parts[2] +
             ",\"invokeKey\":\"" + INVOKE_KEY + "\"}";
    } catch (e) {
      fail(message, e);
      return;
    }
    nativePost(text);
  }

  function readAnswer(message, response) {
    var headers = responseHeaders(response);
    var success = headersGet(headers, "Brevanto-Outcome") === "success";
    var type = headersGet(headers, "Content-Type") || "";
    // The shell names JSON and bytes exactly so; any other form is taken apart.
    if (type !== "application/json" && type !== "application/octet-stream") {
      type = trim(toLowerCase(split(type, ";")[0]));
    }
    var body = type === "application/json" ? responseJson(response)
             : type === "application/octet-stream" ? responseArrayBuffer(response)
             : responseText(response);
    then(body, function (data) {
      runCallback(success ? message.callback : message.error, data);
    }, function (e) {
      fail(message, e);
    });
  }

  function isOwnHeader(name) {
    var lower = toLowerCase(name);
    return lower === "content-type" || lower === "brevanto-callback" || lower === "brevanto-error" ||
           lower === "brevanto-invoke-key";
  }

  // Primary path: a POST on the shell's local scheme. When the path itself fails (the scheme
  // is blocked by the web view, a content-security rule or mixed-content rules), this document
  // switches to the secondary path for good and sends the message again there.
  function sendPrimary(message) {
    var headers = create(null);
    var body;
    try {
      var given = headerRecord(message.options && message.options.headers);
      var names = keys(given);
      for (var i = 0; i < names.length; i++) {
        // The bridge's own headers are not the page's to set.
        if (!isOwnHeader(names[i])) setHeader(headers, names[i], given[names[i]]);
      }
      if (isRaw(message.payload)) {
        body = rawBytes(message.payload);
        setHeader(headers, "Content-Type", "application/octet-stream");
      } else {
        body = stringify(message.payload, toNativeValue);
        setHeader(headers, "Content-Type", "application/json");
      }
    } catch (e) {
      fail(message, e);
      return;
    }
    setHeader(headers, "Brevanto-Callback", "" + message.callback);
    setHeader(headers, "Brevanto-Error", "" + message.error);
    setHeader(headers, "Brevanto-Invoke-Key", INVOKE_KEY);
    var init = create(null);
    init.method = "POST";
    init.body = body;
    init.headers = headers;
    then(nativeFetch(BRIDGE_URL + encodeComponent(message.cmd), init), function (response) {
      readAnswer(message, response);
    }, function (reason) {
      if (!primaryBlocked) {
        primaryBlocked = true;
        warn(consoleObject, "[Brevanto] the bridge's local-scheme path failed (" + reason +
             "); this document now uses the native message channel");
      }
      sendSecondary(message);
    });
  }

  install(function postMessage(message) {
    if (primaryBlocked) sendSecondary(message);
    else sendPrimary(message);
  });
})();
