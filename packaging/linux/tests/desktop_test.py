#!/usr/bin/env python3
"""The installed Linux program as the desktop sees it. Each case installs the build into a
temporary prefix with `cmake --install` and runs in its own D-Bus session and X server (the
caller wraps it in dbus-run-session and an X server of its own).

  desktop_test.py --build DIR --work DIR installed-tree
      the layout, the desktop entry and the AppStream metadata (each valid by Debian's
      validators), the icons at their sizes; then the installed program's window: its class is
      the application identifier and it carries every icon size from the theme.
  desktop_test.py --build DIR --work DIR --probe PROGRAM notification
      a notification of the program's notifier through a real notification server (dunst):
      the server names the sender Brevanto and finds the installed icon, and a screenshot shows
      both (the icon's violet, the name read back by OCR).
"""
import argparse
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

APP_ID = "com.brevanto.desktop"
PRODUCT = "Brevanto"
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256, 512]
# The window is given every size; GDK's X11 backend stops adding images to _NET_WM_ICON at its
# request-size limit, which the 512-pixel image passes (1 MiB on its own).
WINDOW_ICON_SIZES = ICON_SIZES[:-1]
PATIENCE = 90  # seconds; the machine may be busy


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def run(*command, **kwargs):
    return subprocess.run(command, check=True, text=True, capture_output=True, **kwargs).stdout


def wait_for(what, probe, patience=PATIENCE):
    deadline = time.monotonic() + patience
    while time.monotonic() < deadline:
        value = probe()
        if value:
            return value
        time.sleep(0.25)
    fail("timed out waiting for " + what)


def install(build, work):
    prefix = os.path.join(work, "prefix")
    shutil.rmtree(prefix, ignore_errors=True)
    run("cmake", "--install", build, "--prefix", prefix)
    return prefix


def png_size(path):
    with open(path, "rb") as f:
        header = f.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n" or header[12:16] != b"IHDR":
        fail(path + " is not a PNG file")
    return struct.unpack(">II", header[16:24])


def desktop_entry(path):
    entry = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if "=" in line and not line.startswith("#"):
                key, value = line.rstrip("\n").split("=", 1)
                entry[key] = value
    return entry


def session_env(work, prefix):
    env = dict(os.environ)
    for name in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
        folder = os.path.join(work, name.lower())
        os.makedirs(folder, exist_ok=True)
        env[name] = folder
    env["XDG_DATA_DIRS"] = os.path.join(prefix, "share") + ":/usr/local/share:/usr/share"
    env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
    return env


def check_installed_tree(prefix):
    share = os.path.join(prefix, "share")
    program = os.path.join(prefix, "bin", "brevanto")
    if not os.access(program, os.X_OK):
        fail("no executable bin/brevanto")
    desktop = os.path.join(share, "applications", APP_ID + ".desktop")
    metainfo = os.path.join(share, "metainfo", APP_ID + ".metainfo.xml")
    for path in (desktop, metainfo):
        if not os.path.isfile(path):
            fail("not installed: " + os.path.relpath(path, prefix))
    result = subprocess.run(["desktop-file-validate", desktop], capture_output=True, text=True)
    if result.returncode != 0 or result.stdout.strip():
        fail("desktop-file-validate: " + result.stdout + result.stderr)
    result = subprocess.run(["appstreamcli", "validate", "--no-net", "--pedantic", metainfo],
                            capture_output=True, text=True)
    if result.returncode != 0:
        fail("appstreamcli validate: " + result.stdout + result.stderr)

    entry = desktop_entry(desktop)
    expected = {"Name": PRODUCT, "Exec": "brevanto", "Icon": APP_ID, "StartupWMClass": APP_ID,
                "Type": "Application"}
    for key, value in expected.items():
        if entry.get(key) != value:
            fail(f"desktop entry {key}={entry.get(key)!r}, expected {value!r}")
    with open(metainfo, encoding="utf-8") as f:
        text = f.read()
    for needle in (f"<id>{APP_ID}</id>",
                   f'<launchable type="desktop-id">{APP_ID}.desktop</launchable>',
                   "<binary>brevanto</binary>"):
        if needle not in text:
            fail("metainfo lacks " + needle)

    hicolor = os.path.join(share, "icons", "hicolor")
    for size in ICON_SIZES:
        path = os.path.join(hicolor, f"{size}x{size}", "apps", APP_ID + ".png")
        if not os.path.isfile(path):
            fail(f"no {size}x{size} icon")
        if png_size(path) != (size, size):
            fail(f"the {size}x{size} icon is {png_size(path)}")
    if not os.path.isfile(os.path.join(hicolor, "scalable", "apps", APP_ID + ".svg")):
        fail("no scalable icon")
    return program


def visible_window(name):
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"],
                            capture_output=True, text=True)
    ids = result.stdout.split()
    return ids[0] if ids else None


def window_icon_sizes(window):
    text = run("xprop", "-len", "67108864", "-id", window, "_NET_WM_ICON")
    return sorted({int(w) for w, h in re.findall(r"Icon \((\d+) x (\d+)\)", text) if w == h})


def case_installed_tree(args):
    prefix = install(args.build, args.work)
    program = check_installed_tree(prefix)
    env = session_env(args.work, prefix)
    process = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                               stderr=open(os.path.join(args.work, "program.log"), "w"))
    try:
        window = wait_for("the program's window", lambda: visible_window(PRODUCT))
        wm_class = run("xprop", "-id", window, "WM_CLASS").strip()
        if wm_class != f'WM_CLASS(STRING) = "{APP_ID}", "{APP_ID}"':
            fail("window class: " + wm_class)
        sizes = wait_for("the window's icons", lambda: window_icon_sizes(window), 20)
        if sizes != WINDOW_ICON_SIZES:
            fail(f"the window carries the icon sizes {sizes}, expected {WINDOW_ICON_SIZES}")
    finally:
        process.send_signal(signal.SIGTERM)
        try:
            status = process.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            process.kill()
            fail("the program did not end on SIGTERM")
    if status != 0:
        fail(f"the program ended with status {status}")
    print("installed-tree: all checks passed")


def screenshot_pixels(path):
    """The screenshot as (width, height, RGB bytes), through ImageMagick."""
    geometry = run("identify", "-format", "%w %h", path).split()
    width, height = int(geometry[0]), int(geometry[1])
    raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True,
                         capture_output=True).stdout
    return width, height, raw


def violet_pixels(raw):
    """Pixels of the icon's violet gradient (#8a5cf0 to #3a168c)."""
    count = 0
    for i in range(0, len(raw) - 2, 3):
        r, g, b = raw[i], raw[i + 1], raw[i + 2]
        if b >= 120 and 40 <= r <= 160 and g <= 110 and b - r >= 60 and r - g >= 20:
            count += 1
    return count


def case_notification(args):
    prefix = install(args.build, args.work)
    env = session_env(args.work, prefix)
    # The program's icon lies in the installed tree's hicolor theme, which dunst reads from the
    # data folders; the tree gets the theme's description, as /usr/share has it.
    shutil.copy("/usr/share/icons/hicolor/index.theme",
                os.path.join(prefix, "share", "icons", "hicolor", "index.theme"))
    config = os.path.join(args.work, "dunstrc")
    with open(config, "w") as f:
        f.write("""[global]
    font = DejaVu Sans 16
    format = "<b>%a</b>\\n%s\\n%b"
    markup = full
    width = 700
    height = 300
    origin = top-left
    offset = 40x40
    frame_width = 0
    background = "#ffffff"
    foreground = "#000000"
    icon_position = left
    min_icon_size = 96
    max_icon_size = 96
    enable_recursive_icon_lookup = true
    icon_theme = hicolor
[urgency_low]
    background = "#ffffff"
    foreground = "#000000"
    timeout = 0
[urgency_normal]
    background = "#ffffff"
    foreground = "#000000"
    timeout = 0
[urgency_critical]
    background = "#ffffff"
    foreground = "#000000"
    timeout = 0
""")
    dunst = subprocess.Popen(["dunst", "-config", config], env=env, stdout=subprocess.DEVNULL,
                             stderr=open(os.path.join(args.work, "dunst.log"), "w"))
    try:
        def server_up():
            result = subprocess.run(
                ["gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications",
                 "--object-path", "/org/freedesktop/Notifications", "--method",
                 "org.freedesktop.Notifications.GetServerInformation"],
                capture_output=True, text=True, env=env)
            return "dunst" in result.stdout
        wait_for("dunst on the session bus", server_up)
        run(args.probe, "New message", "Lunch at noon?", env=env)

        def shown():
            history = json.loads(run("dunstctl", "history", env=env))
            items = history.get("data", [[]])[0]
            return items[0] if items else None
        # dunstctl history lists closed notifications; the open one is found with count.
        def displayed():
            return int(run("dunstctl", "count", "displayed", env=env).strip() or 0) >= 1
        wait_for("the notification on screen", displayed)
        time.sleep(1)  # drawn
        shot = os.path.join(args.work, "notification.png")
        run("import", "-window", "root", shot)
        # Close it into the history, which records how dunst resolved the sender and the icon.
        run("dunstctl", "close-all", env=env)
        item = wait_for("the notification in dunst's history", shown)
        appname = item.get("appname", {}).get("data")
        icon_path = item.get("icon_path", {}).get("data", "")
        if appname != PRODUCT:
            fail(f"dunst names the sender {appname!r}")
        if not re.search(r"/share/icons/hicolor/[^/]+/apps/" + re.escape(APP_ID) + r"\.(png|svg)$",
                         icon_path):
            fail(f"dunst's icon is {icon_path!r}, not the installed application icon")
        if not icon_path.startswith(prefix):
            fail(f"dunst's icon {icon_path!r} is not the installed one")

        width, height, raw = screenshot_pixels(shot)
        if violet_pixels(raw) < 2000:
            fail(f"no application icon on the screenshot ({violet_pixels(raw)} violet pixels; "
                 f"see {shot})")
        text = run("tesseract", shot, "-", "--psm", "3")
        if PRODUCT not in text:
            fail(f"the screenshot does not read {PRODUCT}: {text!r} (see {shot})")
    finally:
        dunst.terminate()
        try:
            dunst.wait(timeout=10)
        except subprocess.TimeoutExpired:
            dunst.kill()
    print(f"notification: all checks passed (screenshot {shot})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--probe")
    parser.add_argument("case", choices=["installed-tree", "notification"])
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    args.work = tempfile.mkdtemp(prefix=args.case + ".", dir=args.work)
    if args.case == "installed-tree":
        case_installed_tree(args)
    else:
        case_notification(args)
    shutil.rmtree(os.path.join(args.work, "prefix"), ignore_errors=True)


if __name__ == "__main__":
    main()
