#!/usr/bin/python3
"""End-to-end cases for the program: one case a run, inside the D-Bus session and X server that
ctest starts (dbus-run-session, with_xvfb.py). Exit status 0 passes, 77 skips (a piece the case
needs is not in this build), anything else fails."""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import time

SKIP = 77
CONTROL_ROWS = ["external", "mailto", "blank", "popup", "signin", "notify", "bridge", "answering"]


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


# Every wait is for an event, and its time is only a bound for a case that fails: a loaded
# machine (the sanitizers, other builds beside the tests) may take several times as long.
TIMEOUT_SCALE = 3


def wait_for(predicate, timeout, what, interval=0.1):
    """The predicate's first true value, asked every `interval` seconds (0: without a pause)."""
    end = time.monotonic() + timeout * TIMEOUT_SCALE
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(interval)


class Session:
    # The schemes the fake default handler takes.
    HANDLED_SCHEMES = ("http", "https", "mailto")

    def __init__(self, args, case):
        self.args = args
        self.root = os.path.join(args.work, case)
        shutil.rmtree(self.root, ignore_errors=True)
        os.makedirs(self.root)
        self.home = os.path.join(self.root, "home")
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_STATE_HOME": os.path.join(self.home, ".local/state"),
            "XDG_RUNTIME_DIR": os.path.join(self.root, "runtime"),
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
        })
        if "ASAN_OPTIONS" in self.env:
            # GTK, fontconfig and WebKit keep allocations until the process ends; the leak report
            # at exit would be theirs, not the program's.
            self.env["ASAN_OPTIONS"] += ":detect_leaks=0"
        for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                    "XDG_RUNTIME_DIR"):
            os.makedirs(self.env[key], mode=0o700, exist_ok=True)
        self.processes = []
        self.demo_log = os.path.join(self.root, "demo.log")
        self.handler_log = os.path.join(self.root, "handler.log")
        self.daemon_log = os.path.join(self.root, "notifications.log")
        self.program = None
        self.install_fake_handler()

    # ---- Fixtures --------------------------------------------------------------------------

    def install_fake_handler(self):
        """A default handler for web and mail addresses that only logs what it is given."""
        script = os.path.join(self.root, "fake-handler")
        with open(script, "w", encoding="utf-8") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{self.handler_log}'\n")
        os.chmod(script, 0o755)
        applications = os.path.join(self.env["XDG_DATA_HOME"], "applications")
        os.makedirs(applications, exist_ok=True)
        schemes = self.HANDLED_SCHEMES
        with open(os.path.join(applications, "fake-handler.desktop"), "w", encoding="utf-8") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Fake handler\nNoDisplay=true\n"
                    f"Exec={script} %u\nMimeType="
                    + "".join(f"x-scheme-handler/{s};" for s in schemes) + "\n")
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w",
                  encoding="utf-8") as f:
            f.write("[Default Applications]\n"
                    + "".join(f"x-scheme-handler/{s}=fake-handler.desktop\n" for s in schemes))

    def spawn(self, command, **kwargs):
        process = subprocess.Popen(command, env=self.env, **kwargs)
        self.processes.append(process)
        return process

    def start_demo(self, csp="none", autorun="", extra=()):
        ready = os.path.join(self.root, "demo.ready")
        if os.path.exists(ready):
            os.remove(ready)
        self.demo = self.spawn([sys.executable, self.args.demo, "--port", str(self.args.port),
                    "--cert-dir", self.args.cert_dir, "--log", self.demo_log, "--csp", csp,
                    "--autorun", autorun, "--ready-file", ready, *extra],
                   stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(ready), 20, "the demo service")

    def stop_demo(self):
        """Ends the demo service (its log stays), so that it can start again with other options."""
        self.demo.terminate()
        self.demo.wait(10 * TIMEOUT_SCALE)

    def start_window_manager(self):
        self.spawn(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Managing the screen: it names its check window on the root window once it has taken
        # over (windows mapped before would stay unmanaged, without a frame).
        wait_for(lambda: "window id #" in self.xprop("-root", "_NET_SUPPORTING_WM_CHECK"), 20,
                 "the window manager")

    def start_program(self, program=None):
        self.stderr_path = os.path.join(self.root, "program.stderr")
        stderr = open(self.stderr_path, "wb")
        self.program = self.spawn([program or self.args.program], stderr=stderr,
                                  stdout=subprocess.DEVNULL)
        return self.program

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()

    # ---- Observations ----------------------------------------------------------------------

    def events(self, name=None):
        try:
            with open(self.demo_log, encoding="utf-8") as f:
                records = [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []
        return [r for r in records if name is None or r.get("event") == name]

    def requests(self, path_prefix):
        return [r["detail"] for r in self.events("request")
                if r["detail"]["path"].startswith(path_prefix)]

    def handler_lines(self):
        try:
            with open(self.handler_log, encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def stderr_text(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def xdotool(self, *arguments):
        result = subprocess.run(["xdotool", *arguments], env=self.env, capture_output=True,
                                text=True)
        return result.stdout.strip() if result.returncode == 0 else ""

    def xprop(self, window, name):
        """One X property of a window ("-root": the root window) as xprop prints it; empty if it
        cannot be read."""
        where = ["-root"] if window == "-root" else ["-id", window]
        result = subprocess.run(["xprop", *where, name], env=self.env, capture_output=True,
                                text=True)
        return result.stdout.strip() if result.returncode == 0 else ""

    def visible_windows(self):
        """The program's visible top-level windows, by their class (a window manager's frames
        have none), without GTK's 1 x 1 helper window."""
        root = self.xdotool("search", "--maxdepth", "0", ".*").split()
        found = self.xdotool("search", "--onlyvisible", "--pid", str(self.program.pid), "--class",
                             os.path.basename(self.program.args[0]))
        windows = []
        for window in found.split():
            g = self.geometry(window)
            if window in root or (g.get("WIDTH", 0) <= 1 and g.get("HEIGHT", 0) <= 1):
                continue
            windows.append(window)
        return windows

    def main_window(self):
        found = self.xdotool("search", "--onlyvisible", "--name", "^Brevanto$")
        return found.split()[0] if found else ""

    def wait_loaded(self, count=1):
        wait_for(lambda: len(self.events("loaded")) >= count, 30, "the inbox to load")
        return self.events("loaded")[count - 1]

    def geometry(self, window):
        values = {}
        for line in self.xdotool("getwindowgeometry", "--shell", window).splitlines():
            key, _, value = line.partition("=")
            values[key] = int(value) if value.lstrip("-").isdigit() else value
        return values

    def click(self, control):
        window = wait_for(self.main_window, 10, "the main window")
        g = self.geometry(window)
        row = CONTROL_ROWS.index(control)
        x = g["X"] + 130
        y = g["Y"] + 10 + row * 50 + 20
        self.xdotool("mousemove", "--sync", str(x), str(y), "click", "1")

    def exit_status(self, timeout=20):
        try:
            return self.program.wait(timeout * TIMEOUT_SCALE)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not exit")

    def state_files(self):
        found = []
        for folder, _, files in os.walk(self.home):
            found += [os.path.join(folder, f) for f in files if f == ".window-state.json"]
        return found


# ---- Cases -----------------------------------------------------------------------------------

def case_start_page(s):
    s.start_demo()
    s.start_program()
    loaded = s.wait_loaded()
    check(loaded["page"] == f"https://127.0.0.1:{s.args.port}/mail/INBOX",
          f"first page: {loaded['page']}")
    check(loaded["detail"]["secure"] is True, "the inbox is not a secure context")
    check(s.requests("/mail/INBOX")[0]["host"] == "127.0.0.1", "start URL host")
    window = wait_for(s.main_window, 10, "a window titled Brevanto")
    g = s.geometry(window)
    check((g["WIDTH"], g["HEIGHT"]) == (1280, 820), f"client area {g['WIDTH']}x{g['HEIGHT']}")
    # Centred in the 1920 x 1080 screen (no panels under Xvfb).
    check((g["X"], g["Y"]) == ((1920 - 1280) // 2, (1080 - 820) // 2), f"position {g['X']},{g['Y']}")
    # The page keeps changing its document title; the window's stays.
    time.sleep(1.5)
    check(s.xdotool("getwindowname", window) == "Brevanto", "the window title followed the page")
    check(len(s.visible_windows()) == 1, "more than one window")
    check(s.handler_lines() == [], f"handler got {s.handler_lines()}")


def case_external_links(s):
    s.start_demo()
    s.start_program()
    s.wait_loaded()
    s.click("external")
    wait_for(lambda: len(s.handler_lines()) >= 1, 10, "the handler to get the link")
    s.click("mailto")
    wait_for(lambda: len(s.handler_lines()) >= 2, 10, "the handler to get the mail link")
    # A site that answers (its request reaches it) is refused at its response.
    s.click("answering")
    wait_for(lambda: len(s.handler_lines()) >= 3, 10, "the handler to get the answering site")
    check(s.handler_lines() == ["https://example.org/news?x=1#top",
                                "mailto:ada@example.org?subject=Hello%20there",
                                f"https://localhost:{s.args.port}/elsewhere?from=inbox"],
          f"handler got {s.handler_lines()}")
    time.sleep(1)
    check(len(s.events("loaded")) == 1, "the inbox was left or reloaded")
    check(s.program.poll() is None, "the program ended")
    # The inbox is still on screen and still runs: a further click still reaches the handler.
    s.click("external")
    wait_for(lambda: len(s.handler_lines()) >= 4, 10, "the handler to get the link again")


def case_new_windows(s):
    s.start_demo()
    s.start_program()
    s.wait_loaded()
    s.click("blank")
    wait_for(lambda: len(s.handler_lines()) >= 1, 10, "the handler to get the new-tab link")
    s.click("popup")
    wait_for(lambda: len(s.handler_lines()) >= 2, 10, "the handler to get window.open's address")
    check(s.handler_lines() == ["https://example.net/blank?from=inbox",
                                "https://example.com/popup?size=small"],
          f"handler got {s.handler_lines()}")
    time.sleep(1)
    check(len(s.visible_windows()) == 1, f"windows: {s.visible_windows()}")
    check(len(s.events("loaded")) == 1, "the inbox was left or reloaded")


def case_frame_and_sign_in(s):
    s.start_demo(extra=["--hostile-frame"])
    s.start_program()
    s.wait_loaded()
    # The frame from the other host loads, navigates itself once, and opens nothing.
    wait_for(lambda: any(e["detail"] == 2 for e in s.events("frame-loaded")), 15,
             "the frame's own navigation")
    wait_for(lambda: s.events("frame-bridge"), 10, "the frame's call on the local scheme")
    for refusal in s.events("frame-bridge"):
        check("Load failed" in refusal["detail"], f"the frame read an answer: {refusal['detail']}")
    # A flood of 200 calls and a 40 MiB payload from the frame: all refused, the shell stays up.
    flood = wait_for(lambda: s.events("frame-flood"), 30, "the frame's flood of calls")[0]
    check(flood["detail"] == 201, f"{flood['detail']} of 201 flooded calls refused")
    check(s.program.poll() is None, "the program ended under the flood")
    time.sleep(0.5)
    check(s.handler_lines() == [], f"the frame opened {s.handler_lines()}")
    check(len(s.events("loaded")) == 1, "the frame moved the window's page")
    # The sign-in hop: an /adfs/ page on another host stays in the window and comes back.
    s.click("signin")
    wait_for(lambda: s.requests("/adfs/ls/"), 10, "the sign-in page")
    check(s.requests("/adfs/ls/")[0]["host"] == "127.0.0.2", "sign-in host")
    back = s.wait_loaded(2)
    check(back["page"].endswith("/mail/INBOX?signed-in=1"), f"back on {back['page']}")
    check(s.handler_lines() == [], f"handler got {s.handler_lines()}")


EXPECTED_BRIDGE_ANSWERS = [
    ("plugin:app|version", "answer", "1.0.0"),
    ("plugin:app|name", "answer", "Brevanto"),
    ("plugin:opener|open_url", "error", "Command plugin:opener|open_url not allowed by ACL"),
    ("plugin:window|set_title", "error", "Command plugin:window|set_title not allowed by ACL"),
    ("plugin:tray|new", "error", "plugin tray not found"),
    ("plugin:notification|show", "error", "Command show not found"),
]


def check_bridge_calls(s):
    """The inbox's bridge calls, made from the remote page: answers, refusal texts, an event."""
    wait_for(lambda: s.events("bridge-done"), 20, "the page's bridge calls")
    outcomes = {}
    for record in s.events("bridge-answer"):
        outcomes[record["detail"]["cmd"]] = ("answer", record["detail"].get("answer"))
    for record in s.events("bridge-refusal"):
        outcomes[record["detail"]["cmd"]] = ("error", record["detail"]["error"])
    check(not s.events("bridge-missing"), "the page has no bridge")
    for cmd, kind, value in EXPECTED_BRIDGE_ANSWERS:
        check(outcomes.get(cmd) == (kind, value), f"{cmd}: {outcomes.get(cmd)}")
    granted = outcomes.get("plugin:notification|is_permission_granted")
    check(granted is not None and granted[0] == "answer" and isinstance(granted[1], bool),
          f"is_permission_granted: {granted}")
    heard = wait_for(lambda: s.events("bridge-event"), 10, "the emitted event")
    check(isinstance(heard[0]["detail"].get("unread"), int), f"event payload {heard[0]}")
    keyless = s.events("keyless-call")[0]["detail"]
    check("1.0.0" not in json.dumps(keyless), f"a call without the key was answered: {keyless}")
    check(s.handler_lines() == [], f"the page opened {s.handler_lines()}")
    check(s.program.poll() is None, "the program ended")


def case_bridge_calls(s):
    s.start_demo(autorun="bridgeCalls();")
    s.start_program()
    s.wait_loaded()
    check_bridge_calls(s)
    check(not s.events("csp-violation"), f"CSP violations: {s.events('csp-violation')}")


def case_bridge_secondary(s):
    """A page whose policy keeps it from the local scheme reaches the bridge by message."""
    s.start_demo(csp="strict", autorun="bridgeCalls();")
    s.start_program()
    loaded = s.wait_loaded()
    check(loaded["detail"]["csp"] is True, "the inbox was served without its policy")
    check_bridge_calls(s)
    blocked = [e["detail"] for e in s.events("csp-violation")]
    check(any(str(uri).startswith("local") for uri in blocked),
          f"the local scheme was not blocked: {blocked}")


class NotificationDaemon:
    """python3-dbusmock's notification daemon on the session bus, driven over D-Bus."""

    def __init__(self, s):
        s.spawn([sys.executable, "-m", "dbusmock", "--template", "notification_daemon", "-p",
                 '{"capabilities":"body body-markup actions"}'],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["gdbus", "wait", "--session", "--timeout", "30",
                        "org.freedesktop.Notifications"], check=True, env=s.env)
        import dbus  # python3-dbus comes with python3-dbusmock
        bus = dbus.SessionBus()
        self.dbus = dbus
        self.mock = dbus.Interface(
            bus.get_object("org.freedesktop.Notifications", "/org/freedesktop/Notifications"),
            "org.freedesktop.DBus.Mock")

    def notify_calls(self):
        return [call[1] for call in self.mock.GetMethodCalls("Notify")]

    def click(self, notification_id, action):
        self.mock.EmitSignal("org.freedesktop.Notifications", "ActionInvoked", "us",
                             [self.dbus.UInt32(notification_id), action])


def case_notification(s):
    """new Notification(...) reaches the daemon with its text and buttons; a click on a button
    reaches the page's listener."""
    daemon = NotificationDaemon(s)
    s.start_demo(autorun="notifyNow();")
    s.start_program()
    s.wait_loaded()
    wait_for(lambda: s.events("notification-sent"), 15, "the page's notification")
    calls = wait_for(daemon.notify_calls, 15, "the daemon to be notified")
    app_name, _, _, summary, body, actions = [calls[0][i] for i in range(6)]
    check(summary == "New mail from Ada", f"summary {summary!r}")
    check(body == "Lunch on Thursday?", f"body {body!r}")
    labels = [str(a) for a in actions]
    check("Reply" in labels and "Archive" in labels, f"actions {labels}")
    permission = s.events("notification-permission")[0]["detail"]
    check(permission == "granted", f"permission {permission!r}")
    # The daemon numbers its notifications from 1; the reply button's key is the first action.
    daemon.click(1, str(actions[0]))
    performed = wait_for(lambda: s.events("action-performed"), 15, "the page's listener")
    detail = performed[0]["detail"]
    check(detail["notification"]["body"] == "Lunch on Thursday?", f"payload {detail}")
    check(detail["actionId"] == "reply", f"action {detail['actionId']!r}")
    check(s.handler_lines() == [], f"handler got {s.handler_lines()}")


def state_record(s):
    files = s.state_files()
    check(len(files) == 1, f"window-state files: {files}")
    check(files[0] == os.path.join(s.env["XDG_CONFIG_HOME"], "com.brevanto.desktop",
                                   ".window-state.json"), f"state file at {files[0]}")
    with open(files[0], encoding="utf-8") as f:
        return json.load(f)["main"]


def case_close_and_restore(s):
    """Resize and move, close: exit 0 with the geometry saved; the next start restores it."""
    s.start_window_manager()
    s.start_demo()
    s.start_program()
    s.wait_loaded()
    window = wait_for(s.main_window, 10, "the main window")
    s.xdotool("windowsize", "--sync", window, "1000", "700")
    s.xdotool("windowmove", "--sync", window, "150", "90")
    before = wait_for(lambda: (s.geometry(window).get("WIDTH"), s.geometry(window).get("HEIGHT"))
                      == (1000, 700) and s.geometry(window), 10, "the window to be resized")
    s.xdotool("windowactivate", "--sync", window)
    s.xdotool("key", "--clearmodifiers", "alt+F4")
    status = s.exit_status()
    check(status == 0, f"exit status {status}")
    record = state_record(s)
    check((record["width"], record["height"]) == (1000, 700), f"saved {record}")
    check(record["maximized"] is False and record["visible"] is True, f"saved {record}")

    s.start_program()
    s.wait_loaded(2)
    window = wait_for(s.main_window, 10, "the main window again")
    placed = lambda: {k: s.geometry(window).get(k) for k in ("X", "Y", "WIDTH", "HEIGHT")}
    wanted = {k: before[k] for k in ("X", "Y", "WIDTH", "HEIGHT")}
    wait_for(lambda: placed() == wanted, 10, f"the window restored to {wanted}")
    s.program.send_signal(signal.SIGTERM)
    check(s.exit_status() == 0, "exit status after the restart")


# Asks whether the window is maximised until it is (the window manager answers a maximise in its
# own time), then reports it.
POLL_MAXIMIZED = ("const untilMaximized = (tries) => call('plugin:window|is_maximized').then((m) =>"
                  " m ? report('maximized', true)"
                  " : tries > 0 && setTimeout(() => untilMaximized(tries - 1), 200));")


def case_maximize_and_restore(s):
    """The page maximizes the window through the bridge; the state file keeps it and the next
    start opens maximized without being asked."""
    s.start_window_manager()
    s.start_demo(autorun=POLL_MAXIMIZED +
                 "call('plugin:window|is_maximized').then((m) => {"
                 " report('maximized-at-load', m);"
                 " if (m === false) call('plugin:window|internal_toggle_maximize')"
                 "   .then(() => untilMaximized(300)); });")
    s.start_program()
    s.wait_loaded()
    wait_for(lambda: s.events("maximized"), 60, "the window to be maximized")
    s.program.send_signal(signal.SIGTERM)
    check(s.exit_status() == 0, "exit status")
    record = state_record(s)
    check(record["maximized"] is True, f"saved {record}")

    # The second start's page only watches: whatever it finds at load, it asks for nothing.
    s.stop_demo()
    s.start_demo(autorun=POLL_MAXIMIZED + "untilMaximized(300);")
    s.start_program()
    s.wait_loaded(2)
    wait_for(lambda: s.events("maximized")[1:], 60, "the second start to be maximized")
    window = wait_for(s.main_window, 10, "the main window")
    wait_for(lambda: s.geometry(window).get("WIDTH") == 1920, 15, "the maximized width")
    check(len([e for e in s.events("bridge-answer")
               if e["detail"]["cmd"] == "plugin:window|internal_toggle_maximize"]) == 1,
          "the window was toggled again")
    s.program.send_signal(signal.SIGTERM)
    check(s.exit_status() == 0, "exit status after the restart")


def case_second_launch(s):
    """A second launch hands over to the running instance, which brings its window back."""
    s.start_window_manager()
    s.start_demo()
    first = s.start_program()
    s.wait_loaded()
    window = wait_for(s.main_window, 10, "the main window")
    s.xdotool("windowminimize", "--sync", window)
    wait_for(lambda: s.main_window() == "", 5, "the window to be minimized")
    second = s.start_program()
    status = s.exit_status()
    check(status == 0, f"the second launch ended with {status}")
    s.program = first
    wait_for(lambda: s.main_window() == window, 10, "the window to come back")
    wait_for(lambda: s.xdotool("getactivewindow") == window, 10, "the window to be focused")
    check(len(s.events("loaded")) == 1, "a second page load")
    check(len(s.visible_windows()) == 1, f"windows: {s.visible_windows()}")
    check(s.state_files() == [], "the second launch wrote the window-state file")
    check(first.poll() is None and second.returncode == 0, "the first instance ended")


def case_session_end(s):
    """The session ending (SIGTERM, SIGHUP, SIGINT) takes the normal exit path: status 0."""
    s.start_demo()
    for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        loaded = len(s.events("loaded"))
        s.start_program()
        s.wait_loaded(loaded + 1)
        for stale in s.state_files():
            os.remove(stale)
        s.program.send_signal(number)
        status = s.exit_status()
        check(status == 0, f"exit status {status} after {signal.Signals(number).name}")
        # The exit hooks ran: the window-state file holds the window.
        record = state_record(s)
        check((record["width"], record["height"]) == (1280, 820), f"saved {record}")


def case_setup_failure(s):
    s.start_program(s.args.bad_origin_program)
    status = s.exit_status()
    check(status != 0, "a failing setup step ended with status 0")
    text = s.stderr_text()
    check("Failed to setup app: error encountered during setup hook: " in text,
          f"stderr: {text!r}")
    check("thread 'main'" in text or "thread '" in text, f"no thread in the report: {text!r}")
    check(s.main_window() == "", "a window was shown")
    check(s.state_files() == [], "a window-state file was written")


def case_local_page(s):
    offline = os.path.join(os.path.dirname(s.args.demo), "..", "offline", "index.html")
    if not os.path.exists(offline):
        print("skipped: this build has no offline page")
        return SKIP
    with open(offline, "rb") as f:
        expected = list(f.read())
    s.start_demo(autorun="fetch('local://localhost/index').then(r => r.arrayBuffer())"
                         ".then(b => report('local-page', Array.from(new Uint8Array(b))))"
                         ".catch(e => report('local-page', String(e)));")
    s.start_program()
    s.wait_loaded()
    got = wait_for(lambda: s.events("local-page"), 10, "the local page")[0]["detail"]
    check(got == expected, f"local page bytes differ: {str(got)[:200]}")


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


def run_suite(cases, prefix="", session_class=None, bad_origin=True):
    """Runs the case named on the command line; the suites share this and Session."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    if bad_origin:
        parser.add_argument("--bad-origin-program", required=True)
    parser.add_argument("--demo", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cert-dir", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("case", choices=sorted(cases))
    args = parser.parse_args()
    session = (session_class or Session)(args, prefix + args.case)
    try:
        result = cases[args.case](session)
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        if session.program is not None and os.path.exists(session.stderr_path):
            sys.stderr.write(session.stderr_text()[-3000:])
        return 1
    finally:
        session.stop()
    return SKIP if result == SKIP else 0


def main():
    return run_suite(CASES)


if __name__ == "__main__":
    sys.exit(main())
