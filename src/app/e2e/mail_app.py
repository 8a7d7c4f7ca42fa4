#!/usr/bin/python3
"""End-to-end cases of what a real web mail application relies on: the browsing profile kept
across restarts (the sign-in's session cookie, local storage, IndexedDB), whichever way the
program ended, and notifications written to the web standard (the permission asked with a
callback, close(), a click that reaches the page and brings the window forward). One case a
run, in the D-Bus session and X server that ctest starts, with the helpers of e2e.py. Exit
status 0 passes, anything else fails."""

import glob
import os
import signal
import subprocess
import sys

from e2e import Failure, NotificationDaemon, check, run_suite, wait_for
from restart_cycles import HERE, client, gdbus, mock_log
from with_xvfb import start_xvfb


# ---- The browsing profile -------------------------------------------------------------------

def own_display(s):
    """An X server of the case's own, which the case may take away; returns its process."""
    xvfb, s.env["DISPLAY"] = start_xvfb("1920x1080x24", env=s.env)
    s.processes.append(xvfb)
    return xvfb


def click_sign_in(s):
    """The sign-in form's one button sits where the inbox's first control does."""
    window = wait_for(s.main_window, 10, "the main window")
    c = client(s, window)
    s.xdotool("mousemove", "--sync", str(c["x"] + 130), str(c["y"] + 30), "click", "1")


def kept_data(s, visit):
    return wait_for(lambda: s.events("kept-data")[visit - 1:], 30,
                    f"the page's data at visit {visit}")[0]["detail"]


def sign_in_and_end(s, end):
    """Signs in on the first start (the inbox then keeps a draft in local storage and a record
    in IndexedDB), ends the program the way `end` says, starts it again: the inbox comes back
    signed in, without the sign-in form, with the same draft and record."""
    xvfb = own_display(s)
    if end == "close":
        s.start_window_manager()
    if end == "session_manager":
        log = os.path.join(s.root, "session-manager.log")
        s.spawn([sys.executable, "-m", "dbusmock", "--session", "--template",
                 os.path.join(HERE, "session_manager_mock.py"), "-l", log],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: gdbus(s, "--session", "--dest", "org.gnome.SessionManager",
                               "--object-path", "/org/gnome/SessionManager", "--method",
                               "org.freedesktop.DBus.Peer.Ping") is not None, 15,
                 "the session manager")
    s.start_demo(extra=["--sign-in"])
    s.start_program()
    wait_for(lambda: s.events("sign-in-page"), 30, "the sign-in form")
    click_sign_in(s)
    wait_for(lambda: s.events("signed-in"), 15, "the sign-in")
    s.wait_loaded()
    first = kept_data(s, 1)
    check(first["local"] is None and first["indexed"] is None, f"a new profile held {first}")
    check("local" in first["made"] and "indexed" in first["made"], f"the page kept {first}")
    cookies = glob.glob(os.path.join(s.env["XDG_DATA_HOME"], "**", "cookies.sqlite"),
                        recursive=True)
    check(len(cookies) == 1, f"cookie stores: {cookies}")

    if end == "close":
        window = wait_for(s.main_window, 10, "the main window")
        s.xdotool("windowactivate", "--sync", window)
        s.xdotool("key", "--clearmodifiers", "alt+F4")
    elif end == "display":
        xvfb.kill()
    elif end == "session_manager":
        wait_for(lambda: "RegisterClient" in mock_log(log), 20, "the program to register")
        check(gdbus(s, "--session", "--dest", "org.gnome.SessionManager", "--object-path",
                    "/org/gnome/SessionManager/Client_com_brevanto_desktop", "--method",
                    "org.freedesktop.DBus.Mock.EmitSignal",
                    "org.gnome.SessionManager.ClientPrivate", "EndSession", "u", "[<uint32 0>]")
              is not None, "the end was not raised")
    else:
        s.program.send_signal(end)
    status = s.exit_status(60)
    check(status == 0, f"exit status {status}")
    if end == "display":
        xvfb.wait(10)
        own_display(s)

    s.start_program()
    s.wait_loaded(2)
    second = kept_data(s, 2)
    check(len(s.events("sign-in-page")) == 1, "the sign-in form came back")
    check(len(s.events("inbox-with-session")) == 2 and len(s.events("inbox-without-session")) == 1,
          f"inbox requests: {[e['event'] for e in s.events() if e['event'].startswith('inbox')]}")
    check(second["local"] == first["made"]["local"],
          f"local storage: {second['local']!r}, was {first['made']['local']!r}")
    check(second["indexed"] == first["made"]["indexed"],
          f"IndexedDB: {second['indexed']!r}, was {first['made']['indexed']!r}")
    s.program.send_signal(signal.SIGTERM)
    check(s.exit_status() == 0, "exit status after the restart")


def case_signed_in_after_close(s):
    sign_in_and_end(s, "close")


def case_signed_in_after_signal(s):
    sign_in_and_end(s, signal.SIGTERM)


def case_signed_in_after_session_manager(s):
    sign_in_and_end(s, "session_manager")


def case_signed_in_after_display_lost(s):
    sign_in_and_end(s, "display")


# ---- Notifications written to the web standard ---------------------------------------------

def standard_notification(s, daemon, autorun):
    """Starts the inbox with `autorun` and waits for its one notification on the session bus."""
    s.start_demo(autorun=autorun)
    s.start_program()
    s.wait_loaded()
    calls = wait_for(daemon.notify_calls, 20, "the daemon to be notified")
    check(len(calls) == 1, f"{len(calls)} notifications")
    summary, body = str(calls[0][3]), str(calls[0][4])
    check((summary, body) == ("New mail from Grace", "The quarterly report"),
          f"notified {summary!r} {body!r}")
    permission = wait_for(lambda: s.events("standard-permission"), 10, "the callback")
    check(permission[0]["detail"] == "granted", f"permission {permission[0]['detail']!r}")
    wait_for(lambda: s.events("standard-shown"), 10, "the show event")


def case_notification_callback(s):
    """A page that asks with a callback and shows its notification inside it reaches the
    session bus; nothing fails on the way."""
    daemon = NotificationDaemon(s)
    standard_notification(s, daemon, "notifyStandard();")
    check(not s.events("standard-error"), "an error event")
    check(s.program.poll() is None, "the program ended")


def case_notification_close(s):
    """close() takes the notification off the desktop and fires the page's close event."""
    daemon = NotificationDaemon(s)
    standard_notification(s, daemon, "notifyStandard(300);")
    closes = wait_for(lambda: daemon.mock.GetMethodCalls("CloseNotification"), 15,
                      "CloseNotification")
    check([int(c[1][0]) for c in closes] == [1], f"closed {[list(c[1]) for c in closes]}")
    wait_for(lambda: s.events("standard-closed"), 10, "the close event")
    check(len(s.events("standard-closed")) == 1, "more than one close event")


def case_notification_click(s):
    """A click on the notification reaches the page's handler and brings the minimised window
    forward, focused."""
    s.start_window_manager()
    daemon = NotificationDaemon(s)
    standard_notification(s, daemon, "notifyStandard();")
    window = wait_for(s.main_window, 10, "the main window")
    s.xdotool("windowminimize", "--sync", window)
    wait_for(lambda: s.main_window() == "", 5, "the window to be minimised")
    daemon.click(1, "default")
    wait_for(lambda: s.events("standard-clicked"), 15, "the page's click handler")
    wait_for(lambda: s.main_window() == window, 10, "the window to come back")
    wait_for(lambda: s.xdotool("getactivewindow") == window, 10, "the window to be focused")
    check(len(s.events("loaded")) == 1, "the inbox was reloaded")


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    return run_suite(CASES, "mail_", bad_origin=False)


if __name__ == "__main__":
    sys.exit(main())
