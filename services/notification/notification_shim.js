// The page's Notification, replaced by one that raises desktop toasts through the shell's
// "notification" service. Placed at document start in every top-level document, after the
// bridge. The shell writes the literal true over the system flag below before placing it.
(function () {
  var systemFlag = __TEMPLATE_windows__;
  var permission = 'default';

  function invoke(command, args) {
    return window.__BREVANTO_BRIDGE__.invoke('plugin:notification|' + command, args);
  }

  function storePermission(answer) {
    permission = answer === 'prompt' || answer === 'prompt-with-rationale' ? 'default' : answer;
  }

  // Returns at once: the toast is raised afterwards, and a failure reaches the page only as an
  // unhandled rejection. The object built here has none of a browser notification's members.
  function Notification(title, options) {
    var settings = options || {};
    settings.title = title;
    Object.freeze(settings);
    invoke('notify', { options: settings });
  }

  Object.defineProperty(Notification, 'permission', {
    enumerable: true,
    configurable: false,
    get: function () {
      return permission;
    },
    set: function () {
      throw new Error('Readonly property');
    },
  });

  Object.defineProperty(Notification, 'requestPermission', {
    enumerable: true,
    writable: true,
    configurable: true,
    value: function requestPermission() {
      return invoke('request_permission', {}).then(function (answer) {
        storePermission(answer);
        return answer;
      });
    },
  });

  Object.defineProperty(window, 'Notification', {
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
      invoke('is_permission_granted', {}).then(function (granted) {
        permission = granted === null ? 'default' : granted ? 'granted' : 'denied';
      });
    }
  }
})();
