#!/usr/bin/python3
"""A week of a mail window, compressed: memory, threads, descriptors and the program's tables.

The real Linux program (the build's brevanto-soak: the bench flavour, whose SIGUSR2 writes the
sizes of its own tables to standard error) opens the demo mail service's soak page
(/bench/soak of demo/server.py), which takes its tasks from this script. In rounds, the page
makes bridge calls of mixed commands (answered, refused, events heard); opens channel streams
(a listener for notification clicks) and raises notifications, which this script, as the
notification server (python3-dbusmock), clicks, closes, lets time out or leaves alone until
the page stops listening; every fourth stream's notifications are too large for an inline
channel message, so their clicks are parked and fetched. Each round ends with document changes
(reloads and same-origin navigations, some with calls in flight or a listener left behind);
through the run come network losses (the service stopped until the window shows its failure
page, then started again, and the window recovers by itself) and kills of the web process
(the window recovers in a new one).

After each round, once the new document is up, it samples: the proportional memory of the
program and of its web process, the program's threads and open descriptors, and its tables
(calls running, channels held, channel messages parked, event listeners, resources, the
grant's kept answers, notification listeners and threads, the failure page's retries), which
must be back at their idle sizes. It prints the figures as a table and draws memory and
threads over the run into a PNG (ImageMagick).

Goals: after a warm-up of the first tenth of the rounds, the program's proportional memory
grows by at most 2 % (judged on its anonymous part: its share of the mapped libraries and of
the buffers it shares with the web process moves with the engine's processes; the whole is
reported), threads and descriptors come back to their warm-up level after each round, and
every table is back at its idle size after each document change. The web process's memory is
the engine's: reported, not judged. Web-process kills are a minute apart at least (closer ones
are a crash loop, after which the window stops reloading).

  bench/soak.py [--build build/release] [--scale 0.1] [--rounds 40] [--out folder]

--scale 1 is the full week: 200,000 calls, 20,000 notifications, 2,000 streams, 500 document
changes, 100 network losses, 50 kills. Without a display the script re-runs itself under
dbus-run-session and xvfb-run. Exit status 1 when a goal is missed.
"""

import argparse
import json
import math
import os
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_support import rerun_under_display, start_demo  # noqa: E402

PORT = 18543
KILL_SPACING = 61  # seconds
FULL = {"calls": 200_000, "notifications": 20_000, "streams": 2_000, "documents": 500,
        "losses": 100, "kills": 50}
# The tables and their idle sizes: what a document that has just loaded and done nothing leaves.
IDLE_TABLES = {
    "bridge.calls_running": 0, "bridge.channels_open": 0, "bridge.channel_messages_parked": 0,
    "bridge.event_listeners": 0, "bridge.resources": 0, "grant.kept_answers": 0,
    "notification.listeners": 0, "notification.threads": 0, "shell.load_failure_retrying": 0,
}


class Failed(Exception):
    pass


def wait_for(predicate, timeout, what):
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise Failed(f"timed out waiting for {what}")
        time.sleep(0.02)


class Log:
    """The demo service's log of page reports, read as it grows."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.records = []

    def poll(self):
        try:
            with open(self.path, encoding="utf-8") as f:
                f.seek(self.offset)
                data = f.read()
        except FileNotFoundError:
            return
        end = data.rfind("\n") + 1
        self.offset += len(data[:end].encode("utf-8"))
        for line in data[:end].splitlines():
            record = json.loads(line)
            if record.get("event") != "request":
                self.records.append(record)
                if record.get("event") in ("soak-failed", "bridge-missing"):
                    raise Failed(f"the soak page failed: {record}")

    def find(self, event, since, match=None):
        self.poll()
        for record in self.records[since:]:
            if record.get("event") == event and (match is None or match(record["detail"])):
                return record
        return None


class Program:
    """The program under test, its web process and its table sizes."""

    def __init__(self, path, env, stderr_path):
        self.stderr_path = stderr_path
        self.stderr = open(stderr_path, "wb")
        self.process = subprocess.Popen([path], env=env, stdout=subprocess.DEVNULL,
                                        stderr=self.stderr)
        self.pid = self.process.pid
        self.tables_seen = 0

    def alive(self):
        return self.process.poll() is None

    def web_processes(self):
        found = []
        for entry in os.listdir("/proc"):
            try:
                with open(f"/proc/{entry}/stat", encoding="utf-8") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                with open(f"/proc/{entry}/comm", encoding="utf-8") as f:
                    name = f.read().strip()
                if int(fields[1]) == self.pid and name.startswith("WebKitWebProces") \
                        and fields[0] != "Z":
                    found.append(int(entry))
            except (OSError, ValueError, IndexError):
                continue
        return found

    def tables(self):
        """Asks for the table sizes and waits for the program's answer."""
        os.kill(self.pid, signal.SIGUSR2)

        def answered():
            with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
                lines = [line for line in f if line.startswith("brevanto-tables ")]
            if len(lines) > self.tables_seen:
                self.tables_seen = len(lines)
                return json.loads(lines[-1][len("brevanto-tables "):])
            return None
        return wait_for(answered, 20, "the table sizes")


def memory_kib(pid):
    """Proportional memory (KiB): all of it, and its anonymous part (heap, stacks)."""
    found = {"Pss": 0, "Pss_Anon": 0}
    try:
        with open(f"/proc/{pid}/smaps_rollup", encoding="utf-8") as f:
            for line in f:
                key = line.split(":")[0]
                if key in found:
                    found[key] = int(line.split()[1])
    except OSError:
        pass
    return found


def pss_kib(pid):
    return memory_kib(pid)["Pss"]


def count_entries(path):
    try:
        return len(os.listdir(path))
    except OSError:
        return 0


class Soak:
    def __init__(self, args, program_path, cert_dir, source, work):
        self.args = args
        self.source = source
        self.cert_dir = cert_dir
        self.work = work
        self.log = Log(f"{work}/demo.log")
        self.ready = f"{work}/ready"
        self.demo = None
        self.task_id = 0
        self.notified = 0  # notifications the mock server has numbered (from 1)
        self.doc = 0
        self.page = None  # the token of the document that takes the tasks
        self.last_kill = None
        self.samples = []
        self.ops = dict.fromkeys(FULL, 0)
        self.ops["heard"] = 0
        self.changes_at_sample = 0
        home = f"{work}/home"
        self.env = dict(os.environ)
        self.env.update(HOME=home, XDG_CONFIG_HOME=f"{home}/.config",
                        XDG_DATA_HOME=f"{home}/.local/share", XDG_CACHE_HOME=f"{home}/.cache",
                        XDG_STATE_HOME=f"{home}/.local/state", XDG_RUNTIME_DIR=f"{home}/runtime",
                        NO_AT_BRIDGE="1", GTK_A11Y="none")
        for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                    "XDG_RUNTIME_DIR"):
            os.makedirs(self.env[key], mode=0o700, exist_ok=True)
        self.start_notification_server()
        self.start_service()
        # The service makes its certificate when it first starts.
        self.ssl = ssl.create_default_context(cafile=f"{cert_dir}/cert.pem")
        self.program = Program(program_path, self.env, f"{work}/program.stderr")

    # ---- The services around the program -------------------------------------------------

    def start_notification_server(self):
        self.daemon = subprocess.Popen(
            [sys.executable, "-m", "dbusmock", "--template", "notification_daemon", "-p",
             '{"capabilities":"body actions"}'], stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        subprocess.run(["gdbus", "wait", "--session", "--timeout", "30",
                        "org.freedesktop.Notifications"], check=True)
        import dbus  # python3-dbus comes with python3-dbusmock
        self.dbus = dbus
        self.mock = dbus.Interface(
            dbus.SessionBus().get_object("org.freedesktop.Notifications",
                                         "/org/freedesktop/Notifications"),
            "org.freedesktop.DBus.Mock")

    def server_signal(self, name, signature, arguments):
        self.mock.EmitSignal("org.freedesktop.Notifications", name, signature, arguments)

    def start_service(self):
        if os.path.exists(self.ready):
            os.remove(self.ready)
        # The program opens the inbox, which moves on to the soak page.
        self.demo = start_demo(self.source, self.args.port, self.cert_dir, self.log.path,
                               self.ready, ["--autorun", "location.replace('/bench/soak')"])

    def stop_service(self):
        self.demo.kill()
        self.demo.wait()

    # ---- The page --------------------------------------------------------------------------

    def post(self, task):
        request = urllib.request.Request(f"https://127.0.0.1:{self.args.port}/bench/task",
                                         data=json.dumps(task).encode("utf-8"), method="POST")
        urllib.request.urlopen(request, context=self.ssl, timeout=30).read()

    def run_task(self, task, timeout=300):
        self.task_id += 1
        task = dict(task, id=self.task_id)
        since = len(self.log.records)
        self.post(dict(task, page=self.page))
        record = wait_for(lambda: self.log.find("soak-done", since,
                                                lambda d: d.get("id") == task["id"]),
                          timeout, f"task {task}")
        return record["detail"]

    def wait_loaded(self, since, what):
        record = wait_for(lambda: self.log.find("soak-loaded", since), 120, what)
        self.doc = record["detail"]["doc"]
        self.page = record["detail"]["token"]

    def leave(self, how, inflight=0, listen=False):
        since = len(self.log.records)
        self.post({"kind": "leave", "how": how, "inflight": inflight, "listen": listen,
                   "page": self.page})
        self.wait_loaded(since, f"the document after a {how}")
        self.ops["documents"] += 1

    # ---- The kinds of work -----------------------------------------------------------------

    def calls(self, n):
        if n <= 0:
            return
        result = self.run_task({"kind": "calls", "n": n, "width": 8})
        self.ops["calls"] += result["answered"] + result["refused"]

    def stream(self, notifications, large):
        """One channel stream: a listener, notifications, the server's handling of each."""
        self.run_task({"kind": "listen"})
        self.run_task({"kind": "notify", "n": notifications, "large": large})
        first = self.notified + 1
        self.notified += notifications
        wait_for(lambda: len(self.mock.GetMethodCalls("Notify")) >= notifications, 60,
                 "the notifications to reach the server")
        clicked = 0
        for number, nid in enumerate(range(first, self.notified + 1)):
            kind = number % 4
            uid = self.dbus.UInt32(nid)
            if kind == 0:  # clicked, then closed as servers do
                self.server_signal("ActionInvoked", "us", [uid, "reply"])
                self.server_signal("NotificationClosed", "uu", [uid, self.dbus.UInt32(2)])
                clicked += 1
            elif kind == 1:  # closed by the server
                self.server_signal("NotificationClosed", "uu", [uid, self.dbus.UInt32(3)])
            elif kind == 2:  # timed out
                self.server_signal("NotificationClosed", "uu", [uid, self.dbus.UInt32(1)])
            # kind 3: left on screen; its thread goes when the page stops listening
        heard = wait_for(lambda: (lambda h: h if h >= clicked else None)(
            self.run_task({"kind": "heard"})["heard"]), 60, "the clicks to reach the page")
        self.ops["heard"] += heard
        self.run_task({"kind": "unlisten"})
        self.ops["notifications"] += notifications
        self.ops["streams"] += 1
        self.mock.ClearCalls()

    def network_loss(self):
        since = len(self.log.records)
        self.stop_service()
        # The page notices, reloads, and the window shows its failure page.
        wait_for(lambda: self.program.tables().get("shell.load_failure_retrying") == 1, 60,
                 "the failure page")
        self.start_service()
        self.wait_loaded(since, "the document after the network came back")
        self.ops["losses"] += 1

    def kill_web_process(self):
        # A minute apart at least: ends closer together are a crash loop to the window, which
        # stops reloading after the fifth in a row (that is tested elsewhere).
        if self.last_kill is not None:
            time.sleep(max(0.0, self.last_kill + KILL_SPACING - time.monotonic()))
        self.last_kill = time.monotonic()
        since = len(self.log.records)
        victims = wait_for(self.program.web_processes, 30, "the web process")
        for pid in victims:
            os.kill(pid, signal.SIGKILL)
        self.wait_loaded(since, "the document after the web process was killed")
        self.ops["kills"] += 1

    # ---- Samples ---------------------------------------------------------------------------

    def sample(self, round_number):
        """Figures once the round's last document is up; tables are read until they are idle
        (calls left in flight by the old document may still be answering into the void)."""
        end = time.monotonic() + 5
        while True:
            tables = self.program.tables()
            if all(tables.get(k, 0) == v for k, v in IDLE_TABLES.items()) \
                    or time.monotonic() > end:
                break
            time.sleep(0.1)
        pid = self.program.pid
        web = self.program.web_processes()
        changes = sum(self.ops[k] for k in ("documents", "losses", "kills"))
        record = {
            "round": round_number,
            # The round ended with a document change: its tables are judged.
            "document_changed": round_number == 0 or changes > self.changes_at_sample,
            "operations": sum(self.ops[k] for k in FULL),
            **{k: self.ops[k] for k in FULL},
            "main_pss_kib": pss_kib(pid),
            "main_anon_kib": memory_kib(pid)["Pss_Anon"],
            "web_pss_kib": sum(pss_kib(p) for p in web),
            "threads": count_entries(f"/proc/{pid}/task"),
            "descriptors": count_entries(f"/proc/{pid}/fd"),
            "tables": tables,
        }
        self.changes_at_sample = changes
        self.samples.append(record)
        return record


def spread(total, rounds, r):
    """The share of `total` that round r (0-based) does, evenly spread over the rounds."""
    return math.floor(total * (r + 1) / rounds) - math.floor(total * r / rounds)


def judge(samples, rounds):
    warm = max(1, rounds // 10)
    warm_threads = max(s["threads"] for s in samples[:warm + 1])
    warm_descriptors = max(s["descriptors"] for s in samples[:warm + 1])

    def median(values):
        return sorted(values)[len(values) // 2]
    # The program's own memory is its anonymous part: its share of the mapped libraries and of
    # the buffers shared with the web process moves with the engine's processes (a new web
    # process, a spare one started or ended), not with the program. Three samples around the end
    # of the warm-up against the last three.
    base = median([s["main_anon_kib"] for s in samples[max(1, warm - 1):warm + 2]])
    last = median([s["main_anon_kib"] for s in samples[-3:]])
    growth = (last - base) / base * 100
    pss_base = median([s["main_pss_kib"] for s in samples[max(1, warm - 1):warm + 2]])
    pss_last = median([s["main_pss_kib"] for s in samples[-3:]])
    pss_growth = (pss_last - pss_base) / pss_base * 100
    after = samples[warm + 1:]
    judged = [s for s in samples if s["document_changed"]]
    goals = {
        "main memory (anonymous) growth after warm-up <= 2 %": (
            growth <= 2.0, f"{growth:+.2f} % ({base / 1024:.1f} -> {last / 1024:.1f} MiB; all "
            f"of its proportional memory {pss_growth:+.2f} %, {pss_base / 1024:.1f} -> "
            f"{pss_last / 1024:.1f} MiB, not judged)"),
        "threads back to warm-up level": (
            all(s["threads"] <= warm_threads for s in after),
            f"warm-up {warm_threads}, after {max((s['threads'] for s in after), default=0)}"),
        "descriptors back to warm-up level": (
            all(s["descriptors"] <= warm_descriptors for s in after),
            f"warm-up {warm_descriptors}, "
            f"after {max((s['descriptors'] for s in after), default=0)}"),
        "tables idle after each document change": (
            all(s["tables"].get(k, 0) == v for s in judged for k, v in IDLE_TABLES.items()),
            ", ".join(f"{k} max {max(s['tables'].get(k, 0) for s in judged)}"
                      for k in IDLE_TABLES
                      if max(s["tables"].get(k, 0) for s in judged) != IDLE_TABLES[k]) or
            f"all idle in {len(judged)} samples after a document change"),
    }
    return goals, growth


def print_table(samples):
    print(f"{'round':>5} {'ops':>8} {'calls':>7} {'notes':>6} {'strm':>5} {'docs':>4} "
          f"{'loss':>4} {'kill':>4} {'main MiB':>9} {'web MiB':>8} {'thr':>4} {'fds':>4}  tables "
          "(non-idle)")
    print("      (main MiB: all / anonymous)")
    for s in samples:
        busy = {k: v for k, v in s["tables"].items() if IDLE_TABLES.get(k, 0) != v}
        print(f"{s['round']:>5} {s['operations']:>8} {s['calls']:>7} {s['notifications']:>6} "
              f"{s['streams']:>5} {s['documents']:>4} {s['losses']:>4} {s['kills']:>4} "
              f"{s['main_pss_kib'] / 1024:>5.1f}/{s['main_anon_kib'] / 1024:<5.1f} "
              f"{s['web_pss_kib'] / 1024:>8.1f} "
              f"{s['threads']:>4} {s['descriptors']:>4}  {busy or '-'}")


def plot(samples, path, title):
    """Memory (both processes) and threads/descriptors over the run, drawn with ImageMagick."""
    width, height = 1100, 760
    left, right = 90, 30
    panels = [("proportional memory, MiB", [("main", "#32156f", "main_pss_kib", 1 / 1024),
                                            ("main, anonymous", "#2e86c1", "main_anon_kib",
                                             1 / 1024),
                                            ("web", "#c0392b", "web_pss_kib", 1 / 1024)],
               60, 360),
              ("threads and open descriptors", [("threads", "#1e7b34", "threads", 1),
                                                ("descriptors", "#d68910", "descriptors", 1)],
               420, 720)]
    xs = [s["operations"] for s in samples]
    x_max = max(xs) or 1
    mvg = ["font-size 15", "fill black", f"text {left},30 '{title}'"]
    for name, series, top, bottom in panels:
        values = [s[key] * scale for _, _, key, scale in series for s in samples]
        low, high = 0, max(values) * 1.1 or 1
        mvg += ["fill none", "stroke #888888", "stroke-width 1",
                f"rectangle {left},{top} {width - right},{bottom}", "stroke none", "fill black",
                "font-size 13", f"text {left + 5},{top - 6} '{name}'",
                f"text 10,{top + 12} '{high:.0f}'", f"text 10,{bottom} '{low:.0f}'",
                f"text {width - right - 140},{bottom + 16} 'operations: {x_max}'"]
        for i, (label, colour, key, scale) in enumerate(series):
            points = " ".join(
                f"{left + (x / x_max) * (width - left - right):.1f},"
                f"{bottom - (s[key] * scale - low) / (high - low) * (bottom - top):.1f}"
                for x, s in zip(xs, samples))
            mvg += ["fill none", f"stroke {colour}", "stroke-width 2", f"polyline {points}",
                    "stroke none", f"fill {colour}",
                    f"text {left + 10 + i * 170},{top + 20} '{label}'"]
    # (ImageMagick's default policy refuses to read drawing instructions from a file.)
    subprocess.run(["convert", "-size", f"{width}x{height}", "xc:white", "-draw", " ".join(mvg),
                    path], check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--scale", type=float, default=0.1,
                        help="share of the full week's counts (1 = the full week)")
    parser.add_argument("--rounds", type=int, default=40, help="rounds, one sample each")
    parser.add_argument("--program", help="the program (default: the build's brevanto-soak)")
    parser.add_argument("--port", type=int, default=PORT, help="the port the program is built for")
    parser.add_argument("--cert-dir", help="the certificate folder the program is built for")
    parser.add_argument("--out", help="folder for soak.json and soak.png (default: a new one)")
    args = parser.parse_args()
    rerun_under_display()

    build = os.path.abspath(args.build)
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    program = args.program or f"{build}/bench/brevanto-soak"
    cert_dir = args.cert_dir or f"{build}/bench/cert"
    out = args.out or tempfile.mkdtemp(prefix="brevanto-soak-")
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="brevanto-soak-work-")
    counts = {k: max(1, round(v * args.scale)) for k, v in FULL.items()}
    rounds = args.rounds
    print(f"soak: {counts} in {rounds} rounds; figures in {out}", flush=True)

    soak = None
    started = time.monotonic()
    try:
        soak = Soak(args, program, cert_dir, source, work)
        soak.wait_loaded(0, "the soak page")
        soak.sample(0)
        for r in range(rounds):
            soak.calls(spread(counts["calls"], rounds, r))
            streams = spread(counts["streams"], rounds, r)
            notes = spread(counts["notifications"], rounds, r)
            for i in range(streams):
                n = notes // streams + (1 if i < notes % streams else 0)
                soak.stream(max(1, n), large=(soak.ops["streams"] % 4 == 3))
            documents = spread(counts["documents"], rounds, r)
            for i in range(documents):
                d = soak.ops["documents"]
                soak.leave("reload" if d % 2 else "navigate", inflight=(50 if d % 3 == 0 else 0),
                           listen=(d % 5 == 0))
            for _ in range(spread(counts["losses"], rounds, r)):
                soak.network_loss()
            for _ in range(spread(counts["kills"], rounds, r)):
                soak.kill_web_process()
            record = soak.sample(r + 1)
            print(f"round {r + 1}/{rounds}: {record['operations']} operations, main "
                  f"{record['main_pss_kib'] / 1024:.1f} MiB, {record['threads']} threads, "
                  f"{time.monotonic() - started:.0f} s", flush=True)
            if not soak.program.alive():
                raise Failed(f"the program ended with status {soak.program.process.returncode}")
    finally:
        if soak:
            if soak.program.alive():
                soak.program.process.send_signal(signal.SIGTERM)
                try:
                    soak.program.process.wait(20)
                except subprocess.TimeoutExpired:
                    soak.program.process.kill()
            soak.stop_service()
            soak.daemon.terminate()
        shutil.rmtree(work, ignore_errors=True)

    samples = soak.samples
    print_table(samples)
    goals, growth = judge(samples, rounds)
    ok = all(passed for passed, _ in goals.values())
    for goal, (passed, detail) in goals.items():
        print(f"{'PASS' if passed else 'FAIL'}  {goal}: {detail}")
    totals = {k: samples[-1][k] for k in FULL}
    print(f"done: {totals}, clicks heard {soak.ops['heard']}, "
          f"{time.monotonic() - started:.0f} s")
    with open(f"{out}/soak.json", "w", encoding="utf-8") as f:
        json.dump({"counts": counts, "rounds": rounds, "samples": samples,
                   "goals": {k: {"passed": p, "detail": d} for k, (p, d) in goals.items()}},
                  f, indent=1)
    plot(samples, f"{out}/soak.png",
         f"Soak: {totals['calls']} calls, {totals['notifications']} notifications, "
         f"{totals['streams']} streams, {totals['documents']} document changes, "
         f"{totals['losses']} network losses, {totals['kills']} web process kills")
    print(f"figures: {out}/soak.json, plot: {out}/soak.png")
    return 0 if ok else 1


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failed as failure:
        print(f"soak failed: {failure}", file=sys.stderr)
        sys.exit(2)
