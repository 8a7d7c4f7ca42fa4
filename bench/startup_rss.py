#!/usr/bin/python3
"""Startup time and memory: the program beside a minimal WebKitGTK window of our own.

Both load the demo mail service's inbox. Startup is the time from spawning the process to the
inbox's first report to the service (its script runs after the load has committed); memory is
the summed resident set of the UI process and its web engine processes two seconds later.
Runs alternate between the two, in fresh HOME and XDG folders each time. Without a display the
script re-runs itself under dbus-run-session and xvfb-run.

  bench/startup_rss.py --build build/release [--runs 5]
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

PORT = 18543
HOSTS = ["127.0.0.1", "127.0.0.2", "localhost"]


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except (OSError, IndexError):
            continue
    found, queue = [], [pid]
    while queue:
        current = queue.pop()
        found.append(current)
        queue.extend(children.get(current, []))
    return found


def rss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/status", encoding="utf-8") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def count_loaded(log):
    try:
        with open(log, encoding="utf-8") as f:
            return sum(1 for line in f if json.loads(line).get("event") == "loaded")
    except FileNotFoundError:
        return 0


def measure(command, log, work):
    env = dict(os.environ)
    home = tempfile.mkdtemp(dir=work)
    env.update(HOME=home, XDG_CONFIG_HOME=f"{home}/.config", XDG_DATA_HOME=f"{home}/.local/share",
               XDG_CACHE_HOME=f"{home}/.cache", NO_AT_BRIDGE="1")
    before = count_loaded(log)
    start = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    while count_loaded(log) <= before:
        if time.monotonic() - start > 60 or process.poll() is not None:
            process.kill()
            raise RuntimeError(f"{command[0]} did not load the page")
        time.sleep(0.005)
    startup = time.monotonic() - start
    time.sleep(2)
    memory = rss_kib(descendants(process.pid))
    process.send_signal(signal.SIGTERM)
    process.wait(20)
    shutil.rmtree(home, ignore_errors=True)
    return startup, memory


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--program", help="the program (default: the build's brevanto-bench)")
    parser.add_argument("--minimal", help="the baseline (default: the build's minimal-webview)")
    parser.add_argument("--port", type=int, default=PORT, help="the port the program is built for")
    parser.add_argument("--cert-dir", help="the certificate folder the program is built for")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY") and not os.environ.get("BENCH_NESTED"):
        os.environ["BENCH_NESTED"] = "1"
        os.execvp("dbus-run-session", ["dbus-run-session", "--", "xvfb-run", "-a", "-s",
                                       "-screen 0 1920x1080x24", sys.executable, *sys.argv])

    build = os.path.abspath(args.build)
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    program = args.program or f"{build}/bench/brevanto-bench"
    minimal = args.minimal or f"{build}/bench/minimal-webview"
    cert_dir = args.cert_dir or f"{build}/bench/cert"
    work = tempfile.mkdtemp(prefix="brevanto-bench-")
    log = f"{work}/demo.log"
    ready = f"{work}/ready"
    demo = subprocess.Popen([sys.executable, f"{source}/demo/server.py", "--port", str(args.port),
                             "--cert-dir", cert_dir, "--log", log, "--ready-file", ready],
                            stderr=subprocess.DEVNULL)
    try:
        while not os.path.exists(ready):
            time.sleep(0.05)
        url = f"https://127.0.0.1:{args.port}/mail/INBOX"
        commands = {
            "program": [program],
            "minimal": [minimal, url, f"{work}/minimal-data", f"{cert_dir}/cert.pem", *HOSTS],
        }
        results = {name: [] for name in commands}
        for _ in range(args.runs):
            for name, command in commands.items():
                results[name].append(measure(command, log, work))
    finally:
        demo.terminate()
        demo.wait()

    def summary(name):
        times = [r[0] * 1000 for r in results[name]]
        memory = [r[1] / 1024 for r in results[name]]
        return statistics.median(times), min(times), statistics.median(memory)

    print(f"{'':10}{'startup median':>16}{'startup min':>14}{'RSS median':>13}")
    rows = {name: summary(name) for name in results}
    for name, (median, fastest, memory) in rows.items():
        print(f"{name:10}{median:13.0f} ms{fastest:11.0f} ms{memory:9.0f} MiB")
    p, m = rows["program"], rows["minimal"]
    print(f"{'ratio':10}{p[0] / m[0]:16.2f}{p[1] / m[1]:14.2f}{p[2] / m[2]:13.2f}")
    stripped = f"{work}/brevanto.stripped"
    shutil.copy(program, stripped)
    subprocess.run(["strip", "--strip-all", stripped], check=True)
    print(f"stripped executable: {os.path.getsize(stripped) / 1024:.0f} KiB")
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
