"""What the benchmarks that drive the real program share: a display and a bus of their own, and
the demo mail service started and ready."""

import os
import subprocess
import sys
import time


def rerun_under_display():
    """Without a display, runs this script again under dbus-run-session and xvfb-run."""
    if not os.environ.get("DISPLAY") and not os.environ.get("BENCH_NESTED"):
        os.environ["BENCH_NESTED"] = "1"
        os.execvp("dbus-run-session", ["dbus-run-session", "--", "xvfb-run", "-a", "-s",
                                       "-screen 0 1920x1080x24", sys.executable, *sys.argv])


def start_demo(source, port, cert_dir, log, ready, extra=()):
    """The demo mail service on `port`, once it is ready; stops at once if it cannot start."""
    demo = subprocess.Popen([sys.executable, f"{source}/demo/server.py", "--port", str(port),
                             "--cert-dir", cert_dir, "--log", log, "--ready-file", ready, *extra],
                            stderr=subprocess.DEVNULL)
    while not os.path.exists(ready):
        if demo.poll() is not None:
            raise RuntimeError(f"the demo service ended (is port {port} taken?)")
        time.sleep(0.05)
    return demo
