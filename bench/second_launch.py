#!/usr/bin/python3
"""Second launch: spawn to exit of a launch while the first instance runs.

The first instance runs on the demo mail service's inbox; each second launch is started without
a display (DISPLAY and WAYLAND_DISPLAY removed), must end with status 0, and is timed from
spawning it to its exit. For scale, the same is measured for /bin/true (the machine's cost of
starting any process) and for the dynamic loader alone on the program
(LD_TRACE_LOADED_OBJECTS=1: the libraries are mapped, no code of the program runs). Without a
display the script re-runs itself under dbus-run-session and xvfb-run.

  bench/second_launch.py --build build/release [--runs 40]
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_support import rerun_under_display, start_demo  # noqa: E402

PORT = 18543


def timed_runs(command, env, runs, expect_status=0):
    times = []
    for _ in range(runs):
        start = time.monotonic()
        status = subprocess.run(command, env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL).returncode
        times.append((time.monotonic() - start) * 1000)
        if expect_status is not None and status != expect_status:
            raise RuntimeError(f"{command[0]} ended with status {status}")
    return times


def count_loaded(log):
    try:
        with open(log, encoding="utf-8") as f:
            return sum(1 for line in f if '"loaded"' in line)
    except FileNotFoundError:
        return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--runs", type=int, default=40)
    parser.add_argument("--program", help="the program (default: the build's brevanto-bench)")
    parser.add_argument("--port", type=int, default=PORT, help="the port the program is built for")
    parser.add_argument("--cert-dir", help="the certificate folder the program is built for")
    args = parser.parse_args()
    rerun_under_display()

    build = os.path.abspath(args.build)
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    program = os.path.abspath(args.program or f"{build}/bench/brevanto-bench")
    cert_dir = args.cert_dir or f"{build}/bench/cert"
    work = tempfile.mkdtemp(prefix="brevanto-second-launch-")
    env = dict(os.environ)
    home = f"{work}/home"
    env.update(HOME=home, XDG_CONFIG_HOME=f"{home}/.config",
               XDG_DATA_HOME=f"{home}/.local/share", XDG_CACHE_HOME=f"{home}/.cache",
               XDG_RUNTIME_DIR=f"{work}/runtime", NO_AT_BRIDGE="1")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    log = f"{work}/demo.log"
    ready = f"{work}/ready"
    demo = start_demo(source, args.port, cert_dir, log, ready)
    first = None
    try:
        first = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        end = time.monotonic() + 60
        while count_loaded(log) < 1:
            if time.monotonic() > end or first.poll() is not None:
                raise RuntimeError("the first instance did not load the inbox")
            time.sleep(0.05)

        headless = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        timed_runs([program], headless, 3)  # warm the page cache
        rows = {
            "second launch": timed_runs([program], headless, args.runs),
            "/bin/true": timed_runs(["/bin/true"], headless, args.runs),
            "loader only": timed_runs([program], dict(headless, LD_TRACE_LOADED_OBJECTS="1"),
                                      args.runs),
        }
        if first.poll() is not None:
            raise RuntimeError("the first instance ended during the runs")
    finally:
        if first is not None and first.poll() is None:
            first.send_signal(signal.SIGTERM)
            first.wait(20)
        demo.terminate()
        demo.wait()
        shutil.rmtree(work, ignore_errors=True)

    print(f"{'':16}{'median':>9}{'min':>9}{'p90':>9}   ({args.runs} runs)")
    for name, times in rows.items():
        p90 = statistics.quantiles(times, n=10)[-1]
        print(f"{name:16}{statistics.median(times):6.1f} ms{min(times):6.1f} ms{p90:6.1f} ms")


if __name__ == "__main__":
    main()
