#!/usr/bin/python3
"""End-to-end cases for what the Linux shell adds so that it behaves like a native mail window:
a second launch that needs no display and forwards its activation token, downloads a user can
see, zoom keys, spell checking, the engine's cache folder, a quiet fatal end, and an offline
start that recovers by itself. Same harness and exit statuses as e2e.py, whose helpers these
cases reuse."""

import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e import (Failure, NotificationDaemon, check, check_bridge_calls, run_suite,  # noqa: E402
                 wait_for)

IDENTIFIER = "com.brevanto.desktop"
FATAL_STATUS = 70


def install_folder_handler(s):
    """A default handler for folders that logs what it is given, beside e2e.py's for links."""
    script = os.path.join(s.root, "fake-handler")
    applications = os.path.join(s.env["XDG_DATA_HOME"], "applications")
    with open(os.path.join(applications, "fake-folder.desktop"), "w", encoding="utf-8") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Fake folder handler\nNoDisplay=true\n"
                f"Exec={script} %u\nMimeType=inode/directory;\n")
    with open(os.path.join(s.env["XDG_CONFIG_HOME"], "mimeapps.list"), "a",
              encoding="utf-8") as f:
        f.write("inode/directory=fake-folder.desktop\n")


def count_pixels(s, window, condition, crop=None):
    """How many pixels of the window's screenshot meet a condition on r, g and b (from 0 to 1,
    terms joined by &&). Counted here: ImageMagick's -fx takes most of a minute for one
    screenshot on a loaded machine."""
    shot = os.path.join(s.root, "shot.rgb")
    subprocess.run(["import", "-window", window, *(["-crop", crop] if crop else []), "-depth",
                    "8", f"rgb:{shot}"], env=s.env, check=True)
    with open(shot, "rb") as f:
        data = f.read()
    meets = eval("lambda r, g, b: " + condition.replace("&&", " and "))  # the cases' own text
    return sum(1 for i in range(0, len(data) - 2, 3)
               if meets(data[i] / 255, data[i + 1] / 255, data[i + 2] / 255))


def page_events(s, name):
    return [e["detail"] for e in s.events(name)]


# ---- Cases -----------------------------------------------------------------------------------

def case_headless_second_launch(s):
    """A second launch without any display hands over, exits 0 and brings the window forward
    with its startup id, which the first instance puts on its window."""
    s.start_window_manager()
    s.start_demo()
    first = s.start_program()
    s.wait_loaded()
    window = wait_for(s.main_window, 10, "the main window")
    s.xdotool("windowminimize", "--sync", window)
    wait_for(lambda: s.main_window() == "", 5, "the window to be minimized")

    env = {k: v for k, v in s.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    # As a launcher makes it: its "_TIME" stamp is the X server time of the launch, which counts
    # milliseconds of CLOCK_MONOTONIC (as Python's monotonic clock does).
    startup_id = f"e2e-launch-1_TIME{int(time.monotonic() * 1000) & 0xFFFFFFFF}"
    env["DESKTOP_STARTUP_ID"] = startup_id
    second = subprocess.run([s.args.program], env=env, capture_output=True, text=True,
                            timeout=60)
    check(second.returncode == 0, f"the second launch ended with {second.returncode}: "
                                  f"{second.stderr[-2000:]!r}")
    check(second.stderr == "", f"the second launch wrote {second.stderr[-2000:]!r}")
    s.program = first
    wait_for(lambda: s.main_window() == window, 10, "the window to come back")
    wait_for(lambda: f'"{startup_id}"' in s.xprop(window, "_NET_STARTUP_ID"), 10,
             "the startup id on the window")
    check(len(s.events("loaded")) == 1, "a second page load")
    check(first.poll() is None, "the first instance ended")


def case_launch_context(s):
    """A link handed to the browser starts it with a startup id stamped with the click, so that
    the browser may come forward."""
    log = os.path.join(s.root, "startup.log")
    script = os.path.join(s.root, "startup-handler")
    with open(script, "w", encoding="utf-8") as f:
        f.write(f"#!/bin/sh\nprintf '%s %s\\n' \"$1\" \"$DESKTOP_STARTUP_ID\" >> '{log}'\n")
    os.chmod(script, 0o755)
    applications = os.path.join(s.env["XDG_DATA_HOME"], "applications")
    with open(os.path.join(applications, "startup-handler.desktop"), "w", encoding="utf-8") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Browser\nStartupNotify=true\n"
                f"Exec={script} %u\nMimeType=x-scheme-handler/https;\n")
    with open(os.path.join(s.env["XDG_CONFIG_HOME"], "mimeapps.list"), "a",
              encoding="utf-8") as f:
        f.write("x-scheme-handler/https=startup-handler.desktop\n")
    s.start_demo()
    s.start_program()
    s.wait_loaded()
    s.click("external")

    def logged():
        try:
            with open(log, encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    line = wait_for(logged, 15, "the browser to be started")[0]
    address, _, startup_id = line.partition(" ")
    check(address == "https://example.org/news?x=1#top", f"address {address!r}")
    check("_TIME" in startup_id and not startup_id.endswith("_TIME0"),
          f"startup id {startup_id!r}")


def case_downloads(s):
    """An attachment goes to the user's download folder beside an existing file of the same
    name, a notification says so, and its button shows the folder; a broken download says it
    failed."""
    install_folder_handler(s)
    downloads = os.path.join(s.home, "Incoming")
    os.makedirs(downloads)
    with open(os.path.join(s.env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w",
              encoding="utf-8") as f:
        f.write('XDG_DOWNLOAD_DIR="$HOME/Incoming"\n')
    existing = os.path.join(downloads, "quarterly report.txt")
    with open(existing, "w", encoding="utf-8") as f:
        f.write("mine\n")
    daemon = NotificationDaemon(s)
    s.start_demo(autorun="const a = document.createElement('a');"
                         " a.href = '/download/quarterly%20report.txt'; a.download = '';"
                         " document.body.append(a); a.click();")
    s.start_program()
    s.wait_loaded()
    saved = os.path.join(downloads, "quarterly report (1).txt")
    wait_for(lambda: os.path.exists(saved) and os.path.getsize(saved) > 0, 20, "the download")
    with open(existing, encoding="utf-8") as f:
        check(f.read() == "mine\n", "the existing file was overwritten")
    with open(saved, encoding="utf-8") as f:
        check(f.read().startswith("Quarterly report\n"), "the saved file's content")
    calls = wait_for(daemon.notify_calls, 20, "the download's notification")
    _, _, _, summary, body, actions = [calls[0][i] for i in range(6)]
    check(summary == "Download complete", f"summary {summary!r}")
    check("quarterly report (1).txt" in body, f"body {body!r}")
    check("show-in-folder" in [str(a) for a in actions], f"actions {actions}")

    daemon.click(1, "show-in-folder")
    # GIO hands a local folder to the handler as its path.
    wait_for(lambda: {downloads, "file://" + downloads} & set(s.handler_lines()), 15,
             "the folder to be opened")

    # A download that breaks off midway: the user hears that it failed.
    s.stop()
    s.processes = []
    daemon = NotificationDaemon(s)
    s.start_demo(autorun="const a = document.createElement('a');"
                         " a.href = '/download/broken.bin?broken=1'; a.download = '';"
                         " document.body.append(a); a.click();")
    s.start_program()
    calls = wait_for(daemon.notify_calls, 30, "the failed download's notification")
    _, _, _, summary, body, _ = [calls[0][i] for i in range(6)]
    check(summary == "Download failed", f"summary {summary!r}")
    check("broken.bin" in body, f"body {body!r}")
    check(s.program.poll() is None, "the program ended")


def case_zoom(s):
    """Ctrl+plus, Ctrl+0, Ctrl+minus and Ctrl with the wheel zoom the page; the page's own
    viewport shows it (CSS width = window width / zoom)."""
    s.start_window_manager()
    s.start_demo(autorun="addEventListener('resize', () => report('width', innerWidth));"
                         " report('width', innerWidth);")
    s.start_program()
    s.wait_loaded()
    window = wait_for(s.main_window, 10, "the main window")
    base = wait_for(lambda: page_events(s, "width"), 10, "the page's width")[0]

    def press_and_read(*xdotool_args):
        count = len(page_events(s, "width"))
        s.xdotool("windowactivate", "--sync", window)
        s.xdotool(*xdotool_args)
        return wait_for(lambda: page_events(s, "width")[count:], 10,
                        f"the page to resize after {xdotool_args}")[-1]

    zoomed_in = press_and_read("key", "--clearmodifiers", "ctrl+plus")
    check(abs(zoomed_in - base / 1.1) <= 2, f"Ctrl+plus: width {zoomed_in}, was {base}")
    reset = press_and_read("key", "--clearmodifiers", "ctrl+0")
    check(reset == base, f"Ctrl+0: width {reset}, was {base}")
    zoomed_out = press_and_read("key", "--clearmodifiers", "ctrl+minus")
    check(abs(zoomed_out - base / 0.9) <= 2, f"Ctrl+minus: width {zoomed_out}, was {base}")
    g = s.geometry(window)
    s.xdotool("mousemove", "--sync", str(g["X"] + 600), str(g["Y"] + 400))
    wheel = press_and_read("keydown", "ctrl", "click", "4", "keyup", "ctrl")
    check(wheel == base, f"Ctrl+wheel up from 90 %: width {wheel}, was {base}")


def case_spelling(s):
    """A misspelt word typed into a text field is marked: the engine draws its red underline."""
    s.start_window_manager()
    s.start_demo(autorun="const t = document.createElement('textarea');"
                         " t.style = 'position:fixed;left:400px;top:300px;width:500px;"
                         "height:80px;font-size:28px;background:#fff;color:#000';"
                         " document.body.append(t); t.focus(); report('field-ready');")
    s.start_program()
    s.wait_loaded()
    wait_for(lambda: s.events("field-ready"), 10, "the text field")
    window = wait_for(s.main_window, 10, "the main window")
    s.xdotool("windowactivate", "--sync", window)
    s.xdotool("type", "--delay", "60", "Thiss sentense iz wrnog ")
    wait_for(lambda: count_pixels(s, window, "r>0.6 && g<0.4 && b<0.4", "500x80+400+300") >= 10,
             15, "the misspelling to be underlined")


def web_processes(s):
    """The pids of the program's web processes (children of the shell)."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{entry}/comm", encoding="utf-8") as f:
                name = f.read().strip()
            # A killed process stays a zombie until the shell reaps it.
            if int(fields[1]) == s.program.pid and name.startswith("WebKitWebProces") \
                    and fields[0] != "Z":
                found.append(int(entry))
        except (OSError, ValueError, IndexError):
            continue
    return found


def web_process_environment(s):
    """The environment of the program's web process (a child of the shell)."""
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            with open(f"/proc/{entry}/comm", encoding="utf-8") as f:
                name = f.read().strip()
            if parent == s.program.pid and name.startswith("WebKitWebProces"):
                with open(f"/proc/{entry}/environ", "rb") as f:
                    return dict(item.decode("utf-8", "replace").split("=", 1)
                                for item in f.read().split(b"\0") if b"=" in item)
        except (OSError, ValueError, IndexError):
            continue
    return None


def case_cache_folder(s):
    """The web engine's cache lives under XDG_CACHE_HOME, not among the user's data; and its
    painting choice reaches the web process: on the CPU where the machine has no GPU render
    node, the engine's own choice where it has one; either way the page sees the same engine
    (composited 3D transforms, WebGL)."""
    s.start_demo(autorun="report('features', {t3d: matchMedia('(-webkit-transform-3d)').matches,"
                         " webgl: !!document.createElement('canvas').getContext('webgl')});")
    # The suite runs the engine without compositing; this case runs it as users get it.
    s.env.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
    s.start_program()
    s.wait_loaded()
    cache = os.path.join(s.env["XDG_CACHE_HOME"], IDENTIFIER)
    wait_for(lambda: os.path.isdir(cache) and os.listdir(cache), 15, "the engine's cache")
    check(not os.path.exists(os.path.join(s.env["XDG_DATA_HOME"], IDENTIFIER, "cache")),
          "a cache folder among the data")
    environment = wait_for(lambda: web_process_environment(s), 10, "the web process")
    gpu = os.path.isdir("/dev/dri") and any(n.startswith("renderD") for n in os.listdir("/dev/dri"))
    painting = environment.get("WEBKIT_SKIA_ENABLE_CPU_RENDERING")
    check(painting == (None if gpu else "1"), f"CPU painting {painting!r} with a GPU: {gpu}")
    features = wait_for(lambda: s.events("features"), 10, "the page's report of its features")
    check(features[0]["detail"] == {"t3d": True, "webgl": True}, f"the page sees {features[0]}")


def case_quiet_fatal(s):
    """A fatal start-up error: the report, then status 70; no signal, so no core dump and no
    crash reporter."""
    s.start_program(s.args.bad_origin_program)
    status = s.exit_status()
    check(status == FATAL_STATUS, f"exit status {status}")
    check("Failed to setup app: error encountered during setup hook: " in s.stderr_text(),
          f"stderr: {s.stderr_text()!r}")
    check(not any(name.startswith("core") for name in os.listdir(os.getcwd())), "a core file")


def case_offline_start(s):
    """Started with the service down, the window says so with a Retry button and loads the
    inbox by itself once the service is up; the local page is never shown."""
    s.start_window_manager()
    s.start_program()
    window = wait_for(s.main_window, 20, "the main window")
    # The failure page, not the engine's line of text: its heading and Retry button are violet.
    # (Screenshots a second apart: each one holds the X server for a while.)
    wait_for(lambda: count_pixels(s, window,
                                  "abs(r-0.196)<0.05 && g<0.15 && abs(b-0.435)<0.05") > 200,
             20, "the failure page", interval=1)
    check(s.program.poll() is None, "the program ended")
    s.start_demo()
    # The next try comes at most a minute later.
    wait_for(lambda: s.events("loaded"), 90, "the inbox to load by itself")
    loaded = s.events("loaded")[0]
    check(loaded["page"] == f"https://127.0.0.1:{s.args.port}/mail/INBOX",
          f"loaded {loaded['page']}")
    check(s.main_window() == window, "the window changed")
    check(not s.requests("/index"), "the local page was requested")
    time.sleep(2)
    check(len(s.events("loaded")) == 1, "the inbox loaded again after it was up")
    s.program.send_signal(signal.SIGTERM)
    check(s.exit_status() == 0, "exit status")


def case_web_process_crash(s):
    """The web process killed under a working inbox: the window reloads the inbox in a new
    process and the bridge answers again. Killed over and over, the window stops reloading and
    shows its page with a Retry button, which brings the inbox back."""
    s.start_window_manager()
    s.start_demo(autorun="bridgeCalls();")
    s.start_program()
    s.wait_loaded()
    wait_for(lambda: s.events("bridge-done"), 20, "the page's bridge calls")
    first = wait_for(lambda: web_processes(s), 10, "the web process")
    for pid in first:  # the engine may keep a spare one beside the page's
        os.kill(pid, signal.SIGKILL)
    loaded = s.wait_loaded(2)
    check(loaded["page"] == f"https://127.0.0.1:{s.args.port}/mail/INBOX", f"loaded {loaded}")
    wait_for(lambda: len(s.events("bridge-done")) >= 2, 20, "the bridge calls after the crash")
    check_bridge_calls(s)
    second = web_processes(s)
    check(second and not set(first) & set(second), f"web processes {first} then {second}")

    # A page that takes the engine down each time it has loaded: its web processes are killed
    # after each load. The window reloads a few times, each after a longer wait, then stops and
    # shows its page, which stays.
    window = wait_for(s.main_window, 10, "the main window")
    violet = "abs(r-0.196)<0.05 && g<0.15 && abs(b-0.435)<0.05"
    loads = 2
    for _ in range(10):
        for pid in web_processes(s):
            os.kill(pid, signal.SIGKILL)
        # (A screenshot holds the X server for a while: one every few seconds.)
        last_shot = [time.monotonic()]

        def reloaded_or_stopped():
            if len(s.events("loaded")) > loads:
                return "load"
            if time.monotonic() - last_shot[0] > 3:
                last_shot[0] = time.monotonic()
                if count_pixels(s, window, violet) > 200:
                    return "page"
            return None
        outcome = wait_for(reloaded_or_stopped, 90, "a reload or the failure page")
        if outcome == "page":
            break
        loads += 1
    else:
        raise Failure("the window did not stop reloading")
    loads = len(s.events("loaded"))
    check(loads == 2 + 4, f"{loads} loads")  # five recoveries in a row; the sixth end stops
    time.sleep(3)
    check(len(s.events("loaded")) == loads, "the window reloaded after it stopped")
    check(s.program.poll() is None, "the program ended")
    # The user's Retry (the page's first control) brings the inbox back.
    s.xdotool("windowactivate", "--sync", window)
    s.xdotool("key", "--clearmodifiers", "Tab", "Return")
    s.wait_loaded(loads + 1)
    check(s.program.poll() is None, "the program ended")


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    return run_suite(CASES, "native_")


if __name__ == "__main__":
    sys.exit(main())
