// The page's Notification, replaced by one that raises desktop toasts through the shell's
// "notification" service. Placed at document start in every top-level document, after the
// bridge. The shell writes the literal true over the system flag below before placing it.
// Frames get nothing. What the shim calls later is taken now: page code may replace globals.
//
// It speaks the web standard as pages use it: requestPermission takes a callback as well as
// answering with a promise, and each notification is an EventTarget with close(), onclick,
// onshow, onclose and onerror. The toast's life comes back from the service on four channels,
// which the shim opens with the document's first notification; the notification's id (a random
// 32-bit integer) ties the service's messages and close() to the object. A notification with
// the tag of one still showing replaces it, as the standard asks: the older toast is taken away
// without a close event.
(function () {
  "use strict";
  if (window.top !== window) return;
  var bridge = window.__BREVANTO_BRIDGE__;
  if (!bridge) return;
  var bridgeInvoke = bridge.invoke;
  var transformCallback = bridge.transformCallback;
  var uncurry = Function.prototype.bind.bind(Function.prototype.call);
  var freeze = Object.freeze;
  var defineProperty = Object.defineProperty;
  var create = Object.create;
  var objectKeys = Object.keys;
  var then = uncurry(Promise.prototype.then);
  var PromiseCtor = Promise;
  var promiseAll = Promise.all.bind(Promise);
  var resolved = Promise.resolve.bind(Promise);
  var EventTargetCtor = EventTarget;
  var EventCtor = Event;
  var addEventListener = uncurry(EventTarget.prototype.addEventListener);
  var dispatchEvent = uncurry(EventTarget.prototype.dispatchEvent);
  var call = uncurry(Function.prototype.call);
  var setTimeoutFn = setTimeout;
  var now = Date.now;
  var WeakMapCtor = WeakMap;
  var MapCtor = Map;
  var getRandomValues = uncurry(window.crypto.getRandomValues);
  var cryptoObject = window.crypto;
  var Int32ArrayCtor = Int32Array;
  var systemFlag = __TEMPLATE_windows__;
  var permission = "default";

  function invoke(command, args) {
    return bridgeInvoke("plugin:notification|" + command, args);
  }

  function storePermission(answer) {
    permission = answer === "prompt" || answer === "prompt-with-rationale" ? "default" : answer;
  }

  // Each notification's own state, out of the page's reach.
  var records = new WeakMapCtor();
  var recordOf = uncurry(WeakMap.prototype.get);
  var recordSet = uncurry(WeakMap.prototype.set);
  // Notifications whose toast may still report, by id.
  var live = new MapCtor();
  var liveGet = uncurry(Map.prototype.get);
  var liveSet = uncurry(Map.prototype.set);
  var liveHas = uncurry(Map.prototype.has);
  var liveDelete = uncurry(Map.prototype.delete);
  // The latest notification of each tag (the live map's methods serve this map too).
  var tags = new MapCtor();

  var idSource = new Int32ArrayCtor(1);
  function newId() {
    var id;
    do {
      getRandomValues(cryptoObject, idSource);
      id = idSource[0];
    } while (liveHas(live, id));
    return id;
  }

  var EVENTS = ["click", "show", "close", "error"];

  // Runs in a task of its own, as the standard's events are queued.
  function fire(notification, type) {
    setTimeoutFn(function () {
      dispatchEvent(notification, new EventCtor(type));
    }, 0);
  }

  function untag(notification, record) {
    if (record.tag && liveGet(tags, record.tag) === notification) liveDelete(tags, record.tag);
  }

  // The toast has gone (closed, failed): nothing more is heard of it.
  function end(notification, type) {
    var record = recordOf(records, notification);
    liveDelete(live, record.id);
    untag(notification, record);
    if (record.ended) return;
    record.ended = true;
    fire(notification, type);
  }

  // The page is done with the notification: its toast goes at once when it is on the screen,
  // else as soon as it is reported there (or, without the service's reports, once notify was
  // answered).
  function takeAway(notification, record) {
    record.ended = true;
    record.closing = true;
    untag(notification, record);
    if (record.shown) {
      withdraw(record);
    } else {
      then(record.sent, function () {
        if (!listened && !record.withdrawn) withdraw(record);
      });
    }
  }

  // Takes the toast off the screen; a close() before the toast was reported there waits for
  // the report.
  function withdraw(record) {
    record.withdrawn = true;
    liveDelete(live, record.id);
    invoke("remove_active", { notifications: [{ id: record.id }] });
  }

  function lookup(message) {
    var payload = message && message.message;
    if (!payload) return null;
    var id = payload.notification ? payload.notification.id : payload.id;
    return typeof id === "number" ? liveGet(live, id) || null : null;
  }

  var toastEvents = {
    actionPerformed: function (notification) {
      if (!recordOf(records, notification).ended) fire(notification, "click");
    },
    notificationShown: function (notification) {
      var record = recordOf(records, notification);
      record.shown = true;
      if (record.closing) {
        if (!record.withdrawn) withdraw(record);
        return;
      }
      fire(notification, "show");
    },
    notificationClosed: function (notification) {
      end(notification, "close");
    },
    notificationFailed: function (notification) {
      end(notification, "error");
    },
  };

  // The service's channels, opened once per document, before its first notify: notify only
  // follows a toast when somebody listens.
  var listening = null;
  var listened = false;  // every channel was registered: the toast's reports will come
  function listen() {
    if (listening) return listening;
    var registrations = [];
    var names = objectKeys(toastEvents);
    for (var i = 0; i < names.length; i++) {
      var react = toastEvents[names[i]];
      var channel = transformCallback(
        (function (react) {
          return function (message) {
            var notification = lookup(message);
            if (notification) react(notification);
          };
        })(react),
      );
      registrations[i] = invoke("register_listener", {
        event: names[i],
        handler: "__CHANNEL__:" + channel,
      });
    }
    listening = then(
      promiseAll(registrations),
      function () {
        listened = true;
      },
      function () {},
    );
    return listening;
  }

  class Notification extends EventTargetCtor {
    // Returns at once: the toast is raised afterwards. The options object gets the title and
    // is frozen, as it always has been; the service gets a copy that also carries the id.
    constructor(title, options) {
      super();
      var settings = options || {};
      settings.title = title;
      freeze(settings);
      var id = newId();
      var tag = typeof settings.tag === "string" ? settings.tag : "";
      var record = {
        id: id,
        tag: tag,
        options: settings,
        timestamp: now(),
        shown: false,
        closing: false,
        withdrawn: false,
        ended: false,
        handlers: create(null),
      };
      recordSet(records, this, record);
      liveSet(live, id, this);
      if (tag) {
        var replaced = liveGet(tags, tag);
        if (replaced) takeAway(replaced, recordOf(records, replaced));
        liveSet(tags, tag, this);
      }
      var self = this;
      for (var i = 0; i < EVENTS.length; i++) {
        (function (type) {
          addEventListener(self, type, function (event) {
            var handler = record.handlers[type];
            if (typeof handler === "function") call(handler, self, event);
          });
        })(EVENTS[i]);
      }
      var copy = create(null);
      var keys = objectKeys(settings);
      for (var k = 0; k < keys.length; k++) copy[keys[k]] = settings[keys[k]];
      copy.id = id;
      record.sent = then(listen(), function () {
        return invoke("notify", { options: copy });
      });
      then(record.sent, null, function () {
        end(self, "error");  // the service refused the toast
      });
    }

    // Fires close and takes the toast away.
    close() {
      var record = recordOf(records, this);
      if (!record || record.ended) return;
      takeAway(this, record);
      fire(this, "close");
    }
  }

  function option(name, fallback) {
    return function () {
      var record = recordOf(records, this);
      if (!record) return undefined;
      var value = record.options[name];
      return value === undefined ? fallback : value;
    };
  }

  var readOnly = {
    title: option("title", ""),
    dir: option("dir", "auto"),
    lang: option("lang", ""),
    body: option("body", ""),
    tag: option("tag", ""),
    icon: option("icon", ""),
    image: option("image", ""),
    badge: option("badge", ""),
    data: option("data", null),
    silent: option("silent", null),
    requireInteraction: option("requireInteraction", false),
    renotify: option("renotify", false),
    timestamp: function () {
      var record = recordOf(records, this);
      return record ? record.timestamp : undefined;
    },
  };
  var names = objectKeys(readOnly);
  for (var n = 0; n < names.length; n++) {
    defineProperty(Notification.prototype, names[n], {
      enumerable: true,
      configurable: true,
      get: readOnly[names[n]],
    });
  }
  for (var e = 0; e < EVENTS.length; e++) {
    (function (type) {
      defineProperty(Notification.prototype, "on" + type, {
        enumerable: true,
        configurable: true,
        get: function () {
          var record = recordOf(records, this);
          return record && typeof record.handlers[type] === "function" ? record.handlers[type] : null;
        },
        set: function (handler) {
          var record = recordOf(records, this);
          if (record) record.handlers[type] = typeof handler === "function" ? handler : null;
        },
      });
    })(EVENTS[e]);
  }

  defineProperty(Notification, "permission", {
    enumerable: true,
    configurable: false,
    get: function () {
      return permission;
    },
    set: function () {
      throw new Error("Readonly property");
    },
  });

  defineProperty(Notification, "maxActions", {
    enumerable: true,
    configurable: true,
    get: function () {
      return 0;
    },
  });

  // The promise resolves with the service's answer; a callback, the standard's older form, is
  // called with the same answer, after the permission is stored.
  defineProperty(Notification, "requestPermission", {
    enumerable: true,
    writable: true,
    configurable: true,
    value: function requestPermission(callback) {
      var answered = then(invoke("request_permission", {}), function (answer) {
        storePermission(answer);
        return answer;
      });
      if (typeof callback === "function") {
        then(answered, function (answer) {
          callback(answer);
        });
      }
      return answered;
    },
  });

  defineProperty(window, "Notification", {
    value: Notification,
    writable: true,
    configurable: true,
    enumerable: false,
  });

  // Settle the permission once per document.
  if (permission === "default") {
    if (systemFlag) {
      permission = "granted";
    } else {
      then(invoke("is_permission_granted", {}), function (granted) {
        permission = granted === null ? "default" : granted ? "granted" : "denied";
      });
    }
  }
})();
