#!/usr/bin/python3
"""End-to-end restart cycles of the window state: the real program is started, used, ended in
one of the ways a session ends, and started again; each time the window must come back as the
user left it. One case a run, in the D-Bus session and X server that ctest starts, with the
helpers of e2e.py. Exit status 0 passes, anything else fails."""

import json
import os
import signal
import subprocess
import sys
import time

from e2e import TIMEOUT_SCALE, Failure, check, run_suite, wait_for
from with_xvfb import start_xvfb

SCREEN = (1920, 1080)
# The pause a user makes between two actions. The shell reads the window system's events of one
# moment together (a window manager answers one change with several), so that two actions are
# two only once the program has heard the first before the second comes; nothing outside the
# program tells when it has. The cases that need it say so in their names.
USER_PAUSE = 2.0 * TIMEOUT_SCALE
HERE = os.path.dirname(os.path.abspath(__file__))


# ---- Helpers -------------------------------------------------------------------------------

def state_path(s):
    return os.path.join(s.env["XDG_CONFIG_HOME"], "com.brevanto.desktop", ".window-state.json")


def seed(s, record):
    os.makedirs(os.path.dirname(state_path(s)), exist_ok=True)
    with open(state_path(s), "w", encoding="utf-8") as f:
        json.dump({"main": record}, f)


def saved(s):
    with open(state_path(s), encoding="utf-8") as f:
        return json.load(f)["main"]


def record(width, height, x, y, prev_x, prev_y, maximized, visible=True):
    return {"width": width, "height": height, "x": x, "y": y, "prev_x": prev_x, "prev_y": prev_y,
            "maximized": maximized, "visible": visible, "decorated": True, "fullscreen": False}


def frame_extents(s, window):
    """left, right, top, bottom of the window manager's frame."""
    text = wait_for(lambda: "=" in s.xprop(window, "_NET_FRAME_EXTENTS")
                    and s.xprop(window, "_NET_FRAME_EXTENTS"), 10, "the frame extents")
    return [int(v) for v in text.split("=")[1].split(",")]


def client(s, window):
    """The client area on the screen. (xdotool's getwindowgeometry counts a window manager's
    frame offset twice: xwininfo's absolute corner is the client's.)"""
    result = subprocess.run(["xwininfo", "-id", window], env=s.env, capture_output=True,
                            text=True)
    values = {}
    for line in result.stdout.splitlines():
        key, _, value = line.strip().partition(":")
        values[key] = value.strip()
    try:
        return {"x": int(values["Absolute upper-left X"]), "y": int(values["Absolute upper-left Y"]),
                "width": int(values["Width"]), "height": int(values["Height"])}
    except (KeyError, ValueError):
        raise Failure(f"xwininfo: {result.stdout!r} {result.stderr!r}")


def frame(s, window):
    """The frame's top-left corner and the client area's size, as the user sees them."""
    c = client(s, window)
    left, _, top, _ = frame_extents(s, window)
    return {"x": c["x"] - left, "y": c["y"] - top, "width": c["width"], "height": c["height"]}


def maximized(s, window):
    return "_NET_WM_STATE_MAXIMIZED_VERT" in s.xprop(window, "_NET_WM_STATE")


def toggle_maximize(s, window):
    """What a user does: a double click on the title bar."""
    c = client(s, window)
    _, _, top, _ = frame_extents(s, window)
    s.xdotool("mousemove", "--sync", str(c["x"] + 300), str(c["y"] - top // 2),
              "click", "--repeat", "2", "--delay", "120", "1")


def start(s, count):
    """Starts the program and waits for its page and, if it is shown, its window."""
    s.start_program()
    s.wait_loaded(count)
    return s.main_window()


def stop_with(s, how):
    if how == "close":
        window = wait_for(s.main_window, 10, "the main window")
        s.xdotool("windowactivate", "--sync", window)
        s.xdotool("key", "--clearmodifiers", "alt+F4")
    else:
        s.program.send_signal(how)
    status = s.exit_status(60)
    check(status == 0, f"exit status {status}")


# ---- Cases ---------------------------------------------------------------------------------

def case_maximized_twice(s):
    """Closed maximised with its normal place at 200,150: it comes back maximised start after
    start, and un-maximising still returns to 200,150."""
    s.start_window_manager()
    s.start_demo()
    closed = record(1000, 700, 0, 0, 200, 150, True)
    seed(s, closed)
    for run in (1, 2):
        window = wait_for(lambda: start(s, run), 20, "the main window")
        wait_for(lambda: maximized(s, window), 15, f"start {run} to be maximised")
        wait_for(lambda: client(s, window)["width"] == SCREEN[0], 15,
                 f"start {run} to be maximised to the screen's width")
        stop_with(s, signal.SIGTERM if run == 1 else "close")
        now = saved(s)
        check(now["maximized"] is True, f"start {run} saved {now}")
        check((now["prev_x"], now["prev_y"]) == (200, 150), f"start {run} saved {now}")
        check((now["width"], now["height"]) == (1000, 700), f"start {run} saved {now}")

    window = wait_for(lambda: start(s, 3), 20, "the main window")
    wait_for(lambda: maximized(s, window), 15, "the third start to be maximised")
    wait_for(lambda: client(s, window)["width"] == SCREEN[0], 15, "the maximised width")
    toggle_maximize(s, window)
    wait_for(lambda: not maximized(s, window), 15, "the window to be un-maximised")
    wait_for(lambda: frame(s, window) == {"x": 200, "y": 150, "width": 1000, "height": 700}, 15,
             "the window back at its normal place")
    stop_with(s, signal.SIGTERM)
    now = saved(s)
    check(now["maximized"] is False and (now["x"], now["y"]) == (200, 150)
          and (now["width"], now["height"]) == (1000, 700), f"saved {now}")


def case_moved_while_busy_then_maximized_after_a_pause(s):
    """First start: centred, frame included. Moved the moment it shows, while the program is
    too busy to hear of it (stopped, as on a loaded machine: it then hears of the show and the
    move together), maximised after a user's pause, closed: it comes back maximised, and
    un-maximising returns it to where it was moved."""
    s.start_window_manager()
    s.start_demo()
    s.start_program()
    # Stopped within moments of the show: long before it could have heard the show's answer.
    window = wait_for(s.main_window, 20, "the main window", interval=0)
    s.program.send_signal(signal.SIGSTOP)
    try:
        left, right, top, bottom = frame_extents(s, window)
        placed = frame(s, window)
        centre = ((SCREEN[0] - (1280 + left + right)) // 2,
                  (SCREEN[1] - (820 + top + bottom)) // 2)
        check((placed["width"], placed["height"]) == (1280, 820)
              and abs(placed["x"] - centre[0]) <= 1 and abs(placed["y"] - centre[1]) <= 1,
              f"frame at {placed}, centred would be {centre}")
        s.xdotool("windowmove", "--sync", window, "300", "200")
        moved_to = wait_for(lambda: frame(s, window)["x"] != placed["x"] and frame(s, window),
                            10, "the move")
    finally:
        s.program.send_signal(signal.SIGCONT)
    s.wait_loaded(1)
    time.sleep(USER_PAUSE)
    toggle_maximize(s, window)
    wait_for(lambda: maximized(s, window), 15, "the window to be maximised")
    stop_with(s, "close")
    now = saved(s)
    check(now["maximized"] is True, f"saved {now}")
    check((now["prev_x"], now["prev_y"]) == (moved_to["x"], moved_to["y"]),
          f"saved {now}, moved to {moved_to}")

    window = wait_for(lambda: start(s, 2), 20, "the main window again")
    wait_for(lambda: maximized(s, window), 15, "the second start to be maximised")
    wait_for(lambda: client(s, window)["width"] == SCREEN[0], 15, "the maximised width")
    toggle_maximize(s, window)
    wait_for(lambda: not maximized(s, window), 15, "the window to be un-maximised")
    wait_for(lambda: frame(s, window) == moved_to, 15, f"the window back at {moved_to}")
    stop_with(s, signal.SIGTERM)


def case_hidden(s):
    """Closed hidden: the next start keeps the window hidden and the file as it was; a second
    launch then brings it forward at its saved place."""
    s.start_window_manager()
    s.start_demo()
    closed = record(1000, 700, 200, 150, 0, 0, False, visible=False)
    seed(s, closed)
    first = s.start_program()
    s.wait_loaded(1)
    time.sleep(1)
    check(s.main_window() == "", "the hidden window was shown")
    s.program.send_signal(signal.SIGTERM)
    check(s.exit_status(60) == 0, "exit status")
    check(saved(s) == closed, f"saved {saved(s)}")

    first = s.start_program()
    s.wait_loaded(2)
    s.start_program()  # a second launch hands over and ends
    check(s.exit_status(30) == 0, "the second launch's exit status")
    s.program = first
    window = wait_for(s.main_window, 15, "the window to be brought forward")
    wait_for(lambda: frame(s, window) == {"x": 200, "y": 150, "width": 1000, "height": 700}, 15,
             "the window at its saved place")
    s.program.send_signal(signal.SIGTERM)
    check(s.exit_status(60) == 0, "exit status")
    now = saved(s)
    check(now["visible"] is True and (now["x"], now["y"]) == (200, 150), f"saved {now}")


def case_display_killed_after_a_pause(s):
    """The X server goes away under the running program, a user's pause after the window was
    moved: the state is written with the last place the program heard of, and the exit status
    is 0."""
    xvfb, s.env["DISPLAY"] = start_xvfb(f"{SCREEN[0]}x{SCREEN[1]}x24", env=s.env)
    s.processes.append(xvfb)
    s.start_demo()
    window = wait_for(lambda: start(s, 1), 20, "the main window")
    s.xdotool("windowmove", "--sync", window, "222", "111")
    wait_for(lambda: (client(s, window)["x"], client(s, window)["y"]) == (222, 111), 10,
             "the move")
    time.sleep(USER_PAUSE)  # for the program to hear of it
    xvfb.kill()
    status = s.exit_status(60)
    check(status == 0, f"exit status {status}: {s.stderr_text()[-500:]}")
    now = saved(s)
    check((now["x"], now["y"]) == (222, 111) and (now["width"], now["height"]) == (1280, 820),
          f"saved {now}")


def gdbus(s, bus, *arguments):
    result = subprocess.run(["gdbus", "call", bus, *arguments], env=s.env, capture_output=True,
                            text=True)
    return result.stdout.strip() if result.returncode == 0 else None


def mock_log(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def case_session_manager(s):
    """The session manager ends the session: the program takes part in its protocol (register,
    answer the query, save, answer the end) and exits 0 with the state written."""
    log = os.path.join(s.root, "session-manager.log")
    s.spawn([sys.executable, "-m", "dbusmock", "--session", "--template",
             os.path.join(HERE, "session_manager_mock.py"), "-l", log],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(lambda: gdbus(s, "--session", "--dest", "org.gnome.SessionManager", "--object-path",
                           "/org/gnome/SessionManager", "--method",
                           "org.freedesktop.DBus.Peer.Ping") is not None, 15,
             "the session manager")
    s.start_demo()
    start(s, 1)
    wait_for(lambda: "RegisterClient" in mock_log(log), 20, "the program to register")
    check('"com.brevanto.desktop"' in mock_log(log), f"registered as: {mock_log(log)}")
    client = ["--dest", "org.gnome.SessionManager", "--object-path",
              "/org/gnome/SessionManager/Client_com_brevanto_desktop", "--method",
              "org.freedesktop.DBus.Mock.EmitSignal", "org.gnome.SessionManager.ClientPrivate"]
    check(gdbus(s, "--session", *client, "QueryEndSession", "u", "[<uint32 0>]") is not None,
          "the query was not raised")
    wait_for(lambda: "EndSessionResponse True" in mock_log(log), 15, "the answer to the query")
    check(s.program.poll() is None, "the program ended at the query")
    check(not os.path.exists(state_path(s)), "the state was written before the session ended")
    check(gdbus(s, "--session", *client, "EndSession", "u", "[<uint32 0>]") is not None,
          "the end was not raised")
    status = s.exit_status(60)
    check(status == 0, f"exit status {status}")
    check(mock_log(log).count("EndSessionResponse True") == 2, f"calls: {mock_log(log)}")
    check((saved(s)["width"], saved(s)["height"]) == (1280, 820), f"saved {saved(s)}")


def case_logind_shutdown(s):
    """logind announces a shutdown: the program, holding a delay lock, saves, exits 0 and gives
    the lock back."""
    bus = s.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                  stdout=subprocess.PIPE, text=True)
    address = bus.stdout.readline().strip()
    check(address.startswith("unix:"), f"bus address {address!r}")
    s.env["DBUS_SYSTEM_BUS_ADDRESS"] = address
    s.spawn([sys.executable, "-m", "dbusmock", "--system", "--template", "logind"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    manager = ["--dest", "org.freedesktop.login1", "--object-path", "/org/freedesktop/login1",
               "--method"]
    wait_for(lambda: gdbus(s, "--system", *manager, "org.freedesktop.DBus.Peer.Ping") is not None,
             15, "logind")
    s.start_demo()
    start(s, 1)
    inhibitors = lambda: gdbus(s, "--system", *manager,
                               "org.freedesktop.login1.Manager.ListInhibitors") or ""
    wait_for(lambda: "com.brevanto.desktop" in inhibitors(), 20, "the delay lock")
    check("'delay'" in inhibitors(), f"inhibitors: {inhibitors()}")
    check(gdbus(s, "--system", *manager, "org.freedesktop.DBus.Mock.EmitSignal",
                "org.freedesktop.login1.Manager", "PrepareForShutdown", "b", "[<true>]")
          is not None, "the signal was not raised")
    status = s.exit_status(60)
    check(status == 0, f"exit status {status}")
    check((saved(s)["width"], saved(s)["height"]) == (1280, 820), f"saved {saved(s)}")
    wait_for(lambda: "com.brevanto.desktop" not in inhibitors(), 15, "the lock to be given back")


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    return run_suite(CASES, "restart_", bad_origin=False)


if __name__ == "__main__":
    sys.exit(main())
