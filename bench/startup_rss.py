#!/usr/bin/python3
"""Startup time and memory: the program beside a minimal WebKitGTK window and Chromium.

All three load the demo mail service's inbox: the program, a minimal WebKitGTK window of our own
(the engine's floor) and, when installed, Chromium in app mode (--app=<url>, no other window).
Startup is the time from spawning the process to the inbox's first report to the service (its
script runs after the load has committed). Memory is measured two seconds later over the
process and all its descendants (web, network and helper processes): the proportional set
(Pss from /proc/<pid>/smaps_rollup, which shares each shared page out among the processes that
map it, so the sum is the memory they take together), the summed resident set (which counts a
shared page once per process), and the number of processes; the proportional set is also shown
by process (the first one as "main", the others by name). Runs alternate between the programs,
in fresh HOME and XDG folders each time. Without a display the script re-runs itself under
dbus-run-session and xvfb-run.

  bench/startup_rss.py --build build/release [--runs 5] [--no-chromium]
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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_support import rerun_under_display, start_demo  # noqa: E402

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


def memory_kib(pids):
    """(proportional set, resident set, live processes, proportional set by process) summed over
    the processes, in KiB. The first process is "main"; the others go by their names."""
    pss = rss = count = 0
    by_process = {}
    for index, pid in enumerate(pids):
        try:
            with open(f"/proc/{pid}/comm", encoding="utf-8") as f:
                name = "main" if index == 0 else f.read().strip()
            with open(f"/proc/{pid}/smaps_rollup", encoding="utf-8") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        value = int(line.split()[1])
                        pss += value
                        by_process[name] = by_process.get(name, 0) + value
                    elif line.startswith("Rss:"):
                        rss += int(line.split()[1])
            count += 1
        except OSError:
            pass  # gone meanwhile, or a kernel thread without mappings
    return pss, rss, count, by_process


def count_loaded(log):
    try:
        with open(log, encoding="utf-8") as f:
            return sum(1 for line in f if json.loads(line).get("event") == "loaded")
    except FileNotFoundError:
        return 0


def measure(command, log, work):
    env = dict(os.environ)
    home = tempfile.mkdtemp(dir=work)
    # A run's own runtime folder too: the single-instance lock lives there, and a run killed
    # after a slow exit must not leave the next one handing over to it.
    runtime = f"{home}/runtime"
    os.mkdir(runtime, 0o700)
    env.update(HOME=home, XDG_CONFIG_HOME=f"{home}/.config", XDG_DATA_HOME=f"{home}/.local/share",
               XDG_CACHE_HOME=f"{home}/.cache", XDG_RUNTIME_DIR=runtime, NO_AT_BRIDGE="1")
    before = count_loaded(log)
    start = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    while count_loaded(log) <= before:
        status = process.poll()
        if time.monotonic() - start > 180 or status is not None:
            process.kill()
            raise RuntimeError(f"{command[0]} did not load the page (exit status {status})")
        time.sleep(0.005)
    startup = time.monotonic() - start
    time.sleep(2)
    memory = memory_kib(descendants(process.pid))
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(20)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    shutil.rmtree(home, ignore_errors=True)
    return (startup, *memory)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--program", help="the program (default: the build's brevanto-bench)")
    parser.add_argument("--minimal", help="the baseline (default: the build's minimal-webview)")
    parser.add_argument("--port", type=int, default=PORT, help="the port the program is built for")
    parser.add_argument("--cert-dir", help="the certificate folder the program is built for")
    parser.add_argument("--chromium", default=shutil.which("chromium") or "",
                        help="the Chromium executable (default: chromium on the PATH)")
    parser.add_argument("--no-chromium", action="store_true", help="leave Chromium out")
    args = parser.parse_args()
    rerun_under_display()

    build = os.path.abspath(args.build)
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    program = args.program or f"{build}/bench/brevanto-bench"
    minimal = args.minimal or f"{build}/bench/minimal-webview"
    cert_dir = args.cert_dir or f"{build}/bench/cert"
    work = tempfile.mkdtemp(prefix="brevanto-bench-")
    log = f"{work}/demo.log"
    ready = f"{work}/ready"
    demo = start_demo(source, args.port, cert_dir, log, ready)
    try:
        url = f"https://127.0.0.1:{args.port}/mail/INBOX"
        commands = {
            "program": [program],
            "minimal": [minimal, url, f"{work}/minimal-data", f"{cert_dir}/cert.pem", *HOSTS],
        }
        if args.chromium and not args.no_chromium:
            # App mode: one window on the page, no tabs or toolbar. The demo certificate is
            # not in Chromium's store; a benchmark on loopback ignores certificate errors.
            # Each run gets its own profile folder under the fresh HOME.
            commands["chromium"] = [args.chromium, f"--app={url}", "--no-first-run",
                                    "--no-default-browser-check", "--ignore-certificate-errors",
                                    "--password-store=basic", "--window-size=1280,820",
                                    *(["--no-sandbox"] if os.geteuid() == 0 else [])]
        results = {name: [] for name in commands}
        for _ in range(args.runs):
            for name, command in commands.items():
                results[name].append(measure(command, log, work))
    finally:
        demo.terminate()
        demo.wait()

    def summary(name):
        times = [r[0] * 1000 for r in results[name]]
        pss = [r[1] / 1024 for r in results[name]]
        rss = [r[2] / 1024 for r in results[name]]
        processes = [r[3] for r in results[name]]
        return (statistics.median(times), min(times), statistics.median(pss),
                statistics.median(rss), statistics.median(processes))

    print(f"medians of {args.runs} runs")
    print(f"{'':10}{'startup median':>16}{'startup min':>14}{'PSS median':>13}{'RSS median':>13}"
          f"{'processes':>11}")
    rows = {name: summary(name) for name in results}
    for name, (median, fastest, pss, rss, processes) in rows.items():
        print(f"{name:10}{median:13.0f} ms{fastest:11.0f} ms{pss:9.0f} MiB{rss:9.0f} MiB"
              f"{processes:11.0f}")
    p, m = rows["program"], rows["minimal"]
    print(f"{'/minimal':10}{p[0] / m[0]:16.2f}{p[1] / m[1]:14.2f}{p[2] / m[2]:13.2f}"
          f"{p[3] / m[3]:13.2f}")
    # Where the memory is: each kind of process's proportional set, median over the runs.
    print("PSS median by process, MiB")
    for name in results:
        kinds = {kind for r in results[name] for kind in r[4]}
        medians = {kind: statistics.median(r[4].get(kind, 0) / 1024 for r in results[name])
                   for kind in kinds}
        ranked = sorted(medians.items(), key=lambda item: -item[1])[:6]
        print(f"{name:10}" + "  ".join(f"{kind} {value:.0f}" for kind, value in ranked))
    stripped = f"{work}/brevanto.stripped"
    shutil.copy(program, stripped)
    if subprocess.run(["strip", "--strip-all", stripped], stderr=subprocess.DEVNULL).returncode == 0:
        print(f"stripped executable: {os.path.getsize(stripped) / 1024:.0f} KiB")
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
