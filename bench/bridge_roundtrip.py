#!/usr/bin/python3
"""The page bridge's round trip in the real program, beside a plain fetch on the same scheme.

The program opens the demo mail service, whose inbox moves on to the benchmark page
(/bench/bridge-roundtrip of demo/server.py). There, on each transport in turn (the primary path,
POST requests on the shell's local scheme; then the secondary path, the native message channel,
in a document whose content-security policy keeps the bridge off the local scheme), the page
times alternating blocks of calls made one after another: `invoke("plugin:app|version")`, and
a plain `fetch` of the local asset local://localhost/index.html read to its end. On the primary
path it also times a keyless POST to the bridge's address, which the shell refuses before any
command runs (the transport's floor). Then it starts 1,000 calls at once and counts those
answered with the version. Each run is one launch of the program in fresh HOME and XDG folders;
the figures are medians over the blocks of a run, then the median over the runs. Without a
display the script re-runs itself under dbus-run-session and xvfb-run.

  bench/bridge_roundtrip.py --build build/release [--runs 5] [--rounds 20]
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
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_support import rerun_under_display, start_demo  # noqa: E402

PORT = 18543
TRANSPORTS = ("primary", "secondary")


def results_in(log):
    found = []
    try:
        with open(log, encoding="utf-8") as f:
            for line in f:
                record = json.loads(line)
                if record.get("event") in ("bench-result", "bench-failed", "bridge-missing"):
                    found.append(record)
    except FileNotFoundError:
        pass
    return found


def one_run(program, log, work, timeout):
    env = dict(os.environ)
    home = tempfile.mkdtemp(dir=work)
    runtime = f"{home}/runtime"
    os.mkdir(runtime, 0o700)
    env.update(HOME=home, XDG_CONFIG_HOME=f"{home}/.config", XDG_DATA_HOME=f"{home}/.local/share",
               XDG_CACHE_HOME=f"{home}/.cache", XDG_RUNTIME_DIR=runtime, NO_AT_BRIDGE="1")
    before = len(results_in(log))
    process = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    start = time.monotonic()
    try:
        while True:
            found = results_in(log)[before:]
            if any(r["event"] != "bench-result" for r in found):
                raise RuntimeError(f"the benchmark page failed: {found}")
            if len(found) == len(TRANSPORTS):
                return {r["detail"]["transport"]: r["detail"] for r in found}
            if process.poll() is not None:
                raise RuntimeError(f"the program ended with status {process.returncode}")
            if time.monotonic() - start > timeout:
                raise RuntimeError("the benchmark page did not finish in time")
            time.sleep(0.1)
    finally:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(20)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=20, help="blocks of each kind per run")
    parser.add_argument("--block", type=int, default=100, help="calls per block")
    parser.add_argument("--inflight", type=int, default=1000, help="calls started at once")
    parser.add_argument("--program", help="the program (default: the build's brevanto-bench)")
    parser.add_argument("--port", type=int, default=PORT, help="the port the program is built for")
    parser.add_argument("--cert-dir", help="the certificate folder the program is built for")
    parser.add_argument("--json", help="also write every run's figures to this file")
    args = parser.parse_args()
    rerun_under_display()

    build = os.path.abspath(args.build)
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    program = args.program or f"{build}/bench/brevanto-bench"
    cert_dir = args.cert_dir or f"{build}/bench/cert"
    work = tempfile.mkdtemp(prefix="brevanto-bench-")
    log = f"{work}/demo.log"
    ready = f"{work}/ready"

    page = f"/bench/bridge-roundtrip?rounds={args.rounds}&block={args.block}" \
           f"&inflight={args.inflight}"
    second = f"{page}&transport=secondary"
    first = f"{page}&transport=primary&next={urllib.parse.quote(second, safe='')}"
    demo = start_demo(source, args.port, cert_dir, log, ready,
                      ["--autorun", f"location.replace({json.dumps(first)})"])
    runs = []
    try:
        # Generous: the machine may be shared with builds.
        timeout = 120 + args.rounds * args.block * 0.05
        for _ in range(args.runs):
            runs.append(one_run(program, log, work, timeout))
    finally:
        demo.terminate()
        demo.wait()
        shutil.rmtree(work, ignore_errors=True)
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump(runs, f, indent=1)

    print(f"{args.runs} runs of {args.rounds} alternating blocks of {args.block} calls each. Per "
          f"call in ms: the median of a run's blocks, then the median (min-max) over the runs.")
    print("invoke/fetch: the median of the ratios of neighbouring blocks.")

    def spread(values, digits=3):
        if not values:
            return "-"
        return (f"{statistics.median(values):.{digits}f} "
                f"({min(values):.{digits}f}-{max(values):.{digits}f})")

    rows = [("invoke ms", lambda d: statistics.median(d["invoke"])),
            ("fetch ms", lambda d: statistics.median(d["fetch"])),
            ("invoke/fetch", lambda d: statistics.median(
                [i / f for i, f in zip(d["invoke"], d["fetch"])])),
            ("keyless POST ms", lambda d: statistics.median(d["keyless"]) if d["keyless"] else None)]
    print(f"{'':20}" + "".join(f"{t:>24}" for t in TRANSPORTS))
    for name, figure in rows:
        cells = []
        for transport in TRANSPORTS:
            values = [v for v in (figure(r[transport]) for r in runs) if v is not None]
            cells.append(spread(values, 2 if "/" in name else 3))
        print(f"{name:20}" + "".join(f"{c:>24}" for c in cells))
    cells = []
    for transport in TRANSPORTS:
        answered = min(r[transport]["inflight"]["answered"] for r in runs)
        calls = runs[0][transport]["inflight"]["calls"]
        ms = statistics.median(r[transport]["inflight"]["ms"] for r in runs)
        cells.append(f"{answered}/{calls} in {ms:.0f} ms")
    print(f"{'in flight at once':20}" + "".join(f"{c:>24}" for c in cells))

if __name__ == "__main__":
    main()
