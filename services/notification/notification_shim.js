// The page's Notification, replaced by one that raises desktop toasts through the shell's
// "notification" service. Placed at document start in every top-level document, after the
// bridge. The shell writes the literal true over the system flag below before placing it.
// Frames get nothing. What the shim calls later is taken now: page code may replace globals.
(function () {
  if (window.top !== window) return;
  var bridge = window.__BREVANTO_BRIDGE__;
  if (!bridge) return;
  var bridgeInvoke = bridge.invoke;
  var freeze = Object.freeze;
  var defineProperty = Object.defineProperty;
  var then = Function.prototype.call.bind(Promise.prototype.then);
  var systemFlag = __TEMPLATE_windows__;
  var permission = 'default';

  function invoke(command, args) {
    return bridgeInvoke('plugin:notification|' + command, args);
  }

  function storePermission(answer) {
    permission = answer === 'prompt' || answer === 'prompt-with-rationale' ? 'default' : answer;
  }

  // Returns at once: the toast is raised afterwards, and a failure reaches the page only as an
  // unhandled rejection. The object built here has none of a browser notification's members.
  function Notification(title, options) {
    var settings = options || {};
    settings.title = title;
    freeze(settings);
    invoke('notify', { options: settings });
  }

  defineProperty(Notification, 'permission', {
    enumerable: true,
    configurable: false,
    get: function () {
      return permission;
    },
    set: function () {
      throw new Error('Readonly property');
    },
  });

  defineProperty(Notification, 'requestPermission', {
    enumerable: true,
    writable: true,
    configurable: true,
    value: function requestPermission() {
      return then(invoke('request_permission', {}), function (answer) {
        storePermission(answer);
        return answer;
      });
    },
  });

  defineProperty(window, 'Notification', {
    value: Notification,
    writable: true,
    configurable: true,
    enumerable: false,
  });

  // Settle the permission once per document.
  if (permission === 'default') {
    if (systemFlag) {
      permission = 'granted';
    } else {
      then(invoke('is_permission_granted', {}), function (granted) {
        permission = granted === null ? 'default' : granted ? 'granted' : 'denied';
      });
    }
  }
})();
