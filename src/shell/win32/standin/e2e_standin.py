#!/usr/bin/env python3
"""The real Windows program under Wine against the WebView2 stand-in.

    e2e_standin.py --program brevanto.exe --standin WebView2Loader.dll --opener standin_opener.exe
                   --wine-run scripts/wine-run --work DIR CASE

Each case copies the program beside the stand-in into a folder of its own, writes the scenario
the stand-in plays (the engine's events and what the page does), runs the program to its end and
reads the log: the stand-in's records of the program's calls and answers, and the records of the
default program registered for every scheme (the hand-overs). The cases run in a Wine prefix of
their own, in which that default program is registered.
"""
import argparse
import glob
import json
import os
import shutil
import subprocess
import sys

ORIGIN = "https://mail.brevanto.com"
START = ORIGIN + "/mail/INBOX"
BRIDGE = "local://localhost/"
APP_FOLDER = "com.brevanto.desktop"
FAST_FAIL = 0xC0000409 & 0xFF


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def escape(text):
    return (str(text).replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")
            .replace("\r", "\\r"))


def unescape(text):
    out, i = [], 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text):
            nxt = text[i + 1]
            out.append({"t": "\t", "n": "\n", "r": "\r"}.get(nxt, nxt))
            i += 2
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Scenario:
    """The steps the stand-in plays, in order."""

    def __init__(self):
        self.lines = []

    def add(self, *fields):
        self.lines.append("\t".join(escape(f) for f in fields))
        return self

    # The usual start: the environment, the web view, its scripts, the first load committed.
    def start(self):
        return self.add("await", "Navigate").add("load")

    def bridge_request(self, command, body="{}", origin=ORIGIN, key="{{KEY}}", method="POST"):
        headers = "\n".join([
            f"Origin: {origin}",
            "Content-Type: application/json",
            "Brevanto-Callback: 11",
            "Brevanto-Error: 12",
            f"Brevanto-Invoke-Key: {key}",
        ])
        return self.add("request", method, BRIDGE + command.replace(":", "%3A").replace("|", "%7C"),
                        headers, body)

    def text(self, lenient=False):
        # Lenient: creation outside a single-threaded apartment is let through, so that the
        # other cases can be tried on a program that gets its apartment wrong.
        head = ["set\tapartment-check\t0"] if lenient else []
        return "\n".join(head + self.lines) + "\n"


class Run:
    def __init__(self, args, case):
        self.args = args
        self.folder = os.path.join(args.work, case)
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        self.prefix = os.path.join(args.work, "wine")
        self.env = dict(os.environ, BREVANTO_WINEPREFIX=self.prefix)
        self.program = os.path.join(self.folder, "brevanto.exe")
        shutil.copy(args.program, self.program)
        shutil.copy(args.standin, os.path.join(self.folder, "WebView2Loader.dll"))
        self.log_path = os.path.join(self.folder, "log.txt")
        self.status = None
        self.records = []
        self.prepare_prefix()
        for folder in self.app_folders():
            shutil.rmtree(folder, ignore_errors=True)

    def wine(self, *command, **kwargs):
        return subprocess.run([self.args.wine_run, *command], env=self.env, **kwargs)

    def prepare_prefix(self):
        """The recording default program for the schemes the program hands over."""
        marker = os.path.join(self.prefix + ".standin-handlers")
        opener = windows_path(self.args.opener)
        if os.path.exists(marker) and open(marker).read() == opener:
            return
        lines = ["Windows Registry Editor Version 5.00", ""]
        command = '"' + opener.replace("\\", "\\\\") + '" "%1"'
        for scheme in ("http", "https", "mailto", "tel", "ftp"):
            for root in ("HKEY_CURRENT_USER\\Software\\Classes", "HKEY_LOCAL_MACHINE\\Software\\Classes"):
                lines += [f"[{root}\\{scheme}]", '"URL Protocol"=""',
                          f"[{root}\\{scheme}\\shell\\open\\command]",
                          '@="' + command.replace('"', '\\"') + '"', ""]
        reg = os.path.join(self.args.work, "handlers.reg")
        with open(reg, "w", encoding="utf-16") as f:
            f.write("\r\n".join(lines))
        self.wine("regedit", "/S", windows_path(reg), stdin=subprocess.DEVNULL,
                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        with open(marker, "w") as f:
            f.write(opener)

    def app_folders(self):
        users = os.path.join(self.prefix, "drive_c", "users")
        return (glob.glob(os.path.join(users, "*", "AppData", "Roaming", APP_FOLDER)) +
                glob.glob(os.path.join(users, "*", "AppData", "Local", APP_FOLDER)))

    def window_state(self):
        """The saved window state, or None."""
        for folder in self.app_folders():
            path = os.path.join(folder, ".window-state.json")
            if os.path.isfile(path):
                with open(path, encoding="utf-8") as f:
                    return json.load(f)
        return None

    def play(self, scenario, timeout=90):
        path = os.path.join(self.folder, "scenario.txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write(scenario.text(self.args.lenient))
        env = dict(self.env, BREVANTO_STANDIN_SCENARIO=windows_path(path),
                   BREVANTO_STANDIN_LOG=windows_path(self.log_path))
        try:
            finished = subprocess.run([self.args.wine_run, self.program], env=env,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, timeout=timeout)
            self.status = finished.returncode
            self.output = finished.stdout.decode("utf-8", "replace")
        except subprocess.TimeoutExpired as expired:
            # A safety net only: the stand-in's scenario waits for something that never came.
            self.status = "still running after %d s" % timeout
            self.output = (expired.stdout or b"").decode("utf-8", "replace")
        print(f"program status {self.status}; output:\n{self.output}")
        self.records = []
        if os.path.exists(self.log_path):
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                for line in f.read().splitlines():
                    self.records.append([unescape(x) for x in line.split("\t")])
        return self

    def find(self, *prefix):
        return [r for r in self.records if r[:len(prefix)] == list(prefix)]

    def index(self, *prefix):
        for i, r in enumerate(self.records):
            if r[:len(prefix)] == list(prefix):
                return i
        return -1

    def calls(self, name):
        return self.find("call", name)

    def responses(self, uri_part=""):
        return [r for r in self.find("response") if uri_part in r[1]]

    def opened(self):
        return [r[1] for r in self.find("open")]

    def describe(self):
        return ("status %s\noutput:\n%s\nlog:\n%s" %
                (self.status, self.output, "\n".join("\t".join(r) for r in self.records)))


def expect_clean_exit(run):
    check(run.status == 0, f"the program ended with status {run.status}")
    check(not run.find("wrong-thread"), "a call came from another thread than the UI thread")
    check(not run.find("not-sta"), "a call came from outside a single-threaded apartment")
    # Only what the stand-in models: no frame events, nothing the runtime would answer otherwise.
    check(not run.find("unimplemented"), f"unmodelled calls: {run.find('unimplemented')}")
    check(not run.find("reentered"), "the program ran a message loop inside an engine callback")
    check(not run.find("child-process-during"), "an engine event waited for a program it started")


def headers_of(response):
    """The header fields of a recorded response, as a page's Headers.get reads them."""
    fields = {}
    for line in response[4].split("\n") if len(response) > 4 and response[4] else []:
        name, _, value = line.partition(": ")
        fields[name] = value
    return fields


# ---- Cases ----------------------------------------------------------------------------------

def case_start_order(args):
    """Both page scripts and the scheme filter are in place before the first Navigate; the
    environment carries the local scheme's registration."""
    run = Run(args, "start_order").play(Scenario().start().add("close-window"))
    expect_clean_exit(run)
    navigate = run.index("call", "Navigate")
    check(navigate >= 0, "the program never navigated")
    scripts = [i for i, r in enumerate(run.records)
               if r[:2] == ["call", "AddScriptToExecuteOnDocumentCreated"]]
    check(len(scripts) >= 2, f"{len(scripts)} page scripts placed")
    completed = [i for i, r in enumerate(run.records)
                 if r[:3] == ["complete", "CreateCoreWebView2Controller", "0x00000000"]]
    check(completed and completed[0] < scripts[0], "scripts placed before the controller existed")
    # Every script's completion has been delivered before Navigate: the stand-in delivers them
    # one at a time, after the call, so the program waited for each.
    check(all(i < navigate for i in scripts), "a page script was placed after the first Navigate")
    filt = run.index("call", "AddWebResourceRequestedFilter", "local:*")
    check(0 <= filt < navigate, "the local scheme's filter came after the first Navigate")
    check(run.index("subscribe", "WebResourceRequested") < navigate, "no resource handler")
    check(run.index("subscribe", "NavigationStarting") < navigate, "no navigation handler")
    check(run.calls("Navigate")[0][2] == START, f"started on {run.calls('Navigate')[0]}")
    schemes = run.find("scheme")
    check(len(schemes) == 1 and schemes[0][1:4] == ["local", "secure", "authority"],
          f"scheme registration {schemes}")
    check(ORIGIN in schemes[0][4].split(" "), f"allowed origins {schemes[0][4]}")
    check(run.find("navigation-starting", START, "allowed"), "the start page was refused")


def case_sta_apartment(args):
    """The environment and the controller are created from a single-threaded apartment."""
    run = Run(args, "sta_apartment").play(Scenario().start().add("close-window"))
    created = run.calls("CreateCoreWebView2EnvironmentWithOptions")
    check(created and created[0][2] == "sta", f"environment created in apartment {created}")
    check(created[0][3] == "ui-thread", "environment created off the UI thread")
    controller = run.calls("CreateCoreWebView2Controller")
    check(controller and controller[0][2] == "sta", f"controller created in apartment {controller}")
    expect_clean_exit(run)


def case_refused_navigation(args):
    """A navigation away from the mail site is cancelled before it leaves and handed over once,
    after the engine's event has been answered; an allowed one commits."""
    away = "https://example.com/elsewhere?x=1"
    scenario = (Scenario().start()
                .add("navigate", away)
                .add("navigate", "mailto:ana@example.com")
                .add("redirect", "https://example.org/hop")
                .add("navigate", ORIGIN + "/inbox")
                .add("navigate", "https://login.microsoftonline.com/common/oauth2")
                .add("close-window"))
    run = Run(args, "refused_navigation").play(scenario)
    expect_clean_exit(run)
    for uri in (away, "mailto:ana@example.com", "https://example.org/hop"):
        check(run.find("navigation-starting", uri, "cancelled"), f"{uri} was not cancelled")
        check(run.opened().count(uri) == 1, f"{uri} handed over {run.opened().count(uri)} times")
        # Answered first: the hand-over starts after the event's record.
        check(run.index("open", uri) > run.index("navigation-starting", uri),
              f"{uri} was handed over inside the engine's event")
    for uri in (ORIGIN + "/inbox", "https://login.microsoftonline.com/common/oauth2"):
        check(run.find("navigation-starting", uri, "allowed"), f"{uri} was refused")
        check(uri not in run.opened(), f"{uri} was handed over")


def case_new_window(args):
    """A page's new window is denied (handled, no web view given) and its address handed over
    after the event is answered."""
    uri = "https://example.com/popup"
    run = Run(args, "new_window").play(
        Scenario().start().add("new-window", uri).add("close-window"))
    expect_clean_exit(run)
    check(run.find("new-window", uri, "handled", "no-view"), "the new window was not denied")
    check(run.opened() == [uri], f"handed over {run.opened()}")
    check(run.index("open", uri) > run.index("new-window", uri),
          "the address was handed over inside the engine's event")


def case_bridge_primary(args):
    """A bridge call on the local scheme: the preflight, the answer with one Content-Type and the
    gate's CORS fields, a foreign origin refused before the body is read, a wrong key refused."""
    scenario = (Scenario().start()
                .add("request", "OPTIONS", BRIDGE + "plugin%3Aapp%7Cversion",
                     f"Origin: {ORIGIN}\nAccess-Control-Request-Method: POST\n"
                     "Access-Control-Request-Headers: content-type, brevanto-invoke-key", "")
                .add("await", "response", "1")
                .bridge_request("plugin:app|version")
                .add("await", "response", "2")
                .bridge_request("plugin:app|version", origin="https://evil.example")
                .add("await", "response", "3")
                .bridge_request("plugin:app|version", key="not-the-key")
                .add("await", "response", "4")
                .add("close-window"))
    run = Run(args, "bridge_primary").play(scenario)
    expect_clean_exit(run)
    answers = run.responses("plugin%3Aapp%7Cversion")
    check(len(answers) == 4, f"{len(answers)} answers")
    preflight, answer, foreign, keyless = answers
    check(answer[2] == "200", f"answer status {answer[2]}")
    fields = headers_of(answer)
    check(fields.get("content-type") == "application/json",
          f"the page reads Content-Type {fields.get('content-type')!r}")
    check(fields.get("access-control-allow-origin") == ORIGIN, f"answer fields {fields}")
    check(json.loads(answer[5]) == "1.0.0", f"answer body {answer[5]!r}")
    check(preflight[2] == "204", f"preflight status {preflight[2]}")
    check(preflight[3] == "No Content", f"the preflight's status text reads {preflight[3]!r}")
    fields = headers_of(preflight)
    check(fields.get("access-control-allow-origin") == ORIGIN, f"preflight fields {fields}")
    check(foreign[2] == "403", f"a foreign origin got {foreign[2]}")
    check(keyless[2] != "200" and "1.0.0" not in keyless[5], f"a wrong key was answered {keyless}")


def case_bridge_secondary(args):
    """The message path: a message from the committed top-level document is answered by script;
    one whose Source is another site is not."""
    message = ('{"cmd":"plugin:app|version","callback":21,"error":22,"payload":{},'
               '"options":{"customProtocolIpcBlocked":true},"invokeKey":"{{KEY}}"}')
    foreign = message.replace("21", "31").replace("22", "32")
    scenario = (Scenario().start()
                .add("message", START, message)
                .add("await", "ExecuteScript", "1")
                .add("message", "https://evil.example/", foreign)
                .add("navigate", ORIGIN + "/inbox")
                .add("message", ORIGIN + "/inbox", message.replace("21", "41"))
                .add("await", "ExecuteScript", "2")
                .add("close-window"))
    run = Run(args, "bridge_secondary").play(scenario)
    expect_clean_exit(run)
    scripts = [r[2] for r in run.calls("ExecuteScript")]
    check(any("21" in s and "1.0.0" in s for s in scripts), f"no answer by script: {scripts}")
    check(not any("_31" in s or "(31" in s or "1.0.0" in s and "31" in s for s in scripts),
          f"a foreign sender was answered: {scripts}")
    check(any("41" in s and "1.0.0" in s for s in scripts), "the second document got no answer")


def case_committed_document(args):
    """The caller is the committed top-level document: once the window shows a sign-in page, a
    bridge call that claims the mail site's origin is refused, and so is a message."""
    sign_in = "https://login.microsoftonline.com/common/oauth2"
    message = ('{"cmd":"plugin:app|version","callback":51,"error":52,"payload":{},'
               '"options":{},"invokeKey":"{{KEY}}"}')
    scenario = (Scenario().start()
                .add("navigate", sign_in)
                .bridge_request("plugin:app|version")
                .add("await", "response", "1")
                .add("message", sign_in, message)
                .add("close-window"))
    run = Run(args, "committed_document").play(scenario)
    expect_clean_exit(run)
    answer = run.responses("plugin%3Aapp%7Cversion")[0]
    check(answer[2] == "403", f"a call from the sign-in page got {answer[2]}")
    check(not any("1.0.0" in r[2] for r in run.calls("ExecuteScript")),
          "the sign-in page's message was answered")


def case_handover_facts(args):
    """What the engine says about a request decides its hand-over: the user's own action always
    goes, a page's unprompted requests go at most one per quiet period, a frame's new window never
    goes, and a new window whose requesting frame the engine does not name goes only when the
    user asked for it."""
    page = "https://example.com/"
    scenario = (Scenario().start()
                .add("redirect", page + "hop-1")
                .add("redirect", page + "hop-2")
                .add("navigate", page + "clicked")
                .add("new-window", page + "popup-clicked", "user", "top")
                .add("new-window", page + "popup-script", "script", "top")
                .add("new-window", page + "frame-clicked", "user", "frame")
                .add("new-window", page + "frame-script", "script", "frame")
                .add("new-window", page + "unnamed-clicked", "user", "unnamed")
                .add("new-window", page + "unnamed-script", "script", "unnamed")
                .add("close-window"))
    run = Run(args, "handover_facts").play(scenario)
    expect_clean_exit(run)
    for uri in (page + "hop-1", page + "hop-2", page + "clicked"):
        check(run.find("navigation-starting", uri, "cancelled"), f"{uri} was not cancelled")
    for name in ("popup-clicked", "popup-script", "frame-clicked", "frame-script",
                 "unnamed-clicked", "unnamed-script"):
        check(run.find("new-window", page + name, "handled", "no-view"), f"{name} was not denied")
    # hop-1 is the page's one unprompted hand-over of the quiet period; hop-2 and popup-script
    # follow it within the period.
    expected = [page + name for name in ("hop-1", "clicked", "popup-clicked", "unnamed-clicked")]
    check(sorted(run.opened()) == sorted(expected), f"handed over {run.opened()}")


def case_answer_document(args):
    """Answers reach only the document that asked: an answer to a document that the window has
    left by the time it comes is dropped, a message whose Source is not the committed document's
    address is refused, and the new document's own calls are answered."""
    message = ('{"cmd":"plugin:app|version","callback":61,"error":62,"payload":{},'
               '"options":{},"invokeKey":"{{KEY}}"}')
    inbox = ORIGIN + "/inbox"
    scenario = (Scenario().start()
                .add("message", START, message, inbox)
                .add("message", ORIGIN + "/mail/other", message.replace("61", "71"))
                .add("message", inbox, message.replace("61", "81"))
                .add("await", "ExecuteScript", "1")
                .add("close-window"))
    run = Run(args, "answer_document").play(scenario)
    expect_clean_exit(run)
    scripts = [r[2] for r in run.calls("ExecuteScript")]
    check(any("81" in s and "1.0.0" in s for s in scripts),
          f"no answer in the new document: {scripts}")
    check(not any("61" in s and "1.0.0" in s for s in scripts),
          f"the old document's answer ran: {scripts}")
    check(not any("71" in s and "1.0.0" in s for s in scripts),
          f"a message from another address was answered: {scripts}")


def case_download(args):
    """A download starts while the mail application's own document is in the window; while a
    page of another origin is (a sign-in page), the engine's download is cancelled, since it
    cannot say whether the user asked for it."""
    sign_in = "https://login.microsoftonline.com/common/oauth2"
    attachment = ORIGIN + "/attachments/1?download=1"
    scenario = (Scenario().start()
                .add("download", attachment)
                .add("navigate", sign_in)
                .add("download", "https://login.microsoftonline.com/file.exe")
                .add("navigate", START)
                .add("download", attachment)
                .add("close-window"))
    run = Run(args, "download").play(scenario)
    expect_clean_exit(run)
    check(run.index("subscribe", "DownloadStarting") >= 0, "no download handler")
    check([r[2] for r in run.find("download")] == ["allowed", "cancelled", "allowed"],
          f"downloads {run.find('download')}")


def case_minimized(args):
    """A minimised window's page is hidden, and shown again when the window is restored."""
    scenario = (Scenario().start().add("minimize").add("restore").add("close-window"))
    run = Run(args, "minimized").play(scenario)
    expect_clean_exit(run)
    minimized = run.index("step", "minimize")
    restored = run.index("step", "restore")
    between = [r for r in run.records[minimized:restored] if r[:2] == ["call", "put_IsVisible"]]
    after = [r for r in run.records[restored:] if r[:2] == ["call", "put_IsVisible"]]
    check(between and between[-1][2] == "0", f"the page stayed visible: {between}")
    check(after and after[-1][2] == "1", f"the page stayed hidden: {after}")


def case_local_page(args):
    """The local asset origin serves GET with its one media type."""
    scenario = (Scenario().start()
                .add("request", "GET", "local://localhost/index.html", f"Origin: {ORIGIN}", "")
                .add("await", "response", "1")
                .add("close-window"))
    run = Run(args, "local_page").play(scenario)
    expect_clean_exit(run)
    answer = run.responses("index.html")[0]
    fields = headers_of(answer)
    check("," not in fields.get("content-type", ","), f"Content-Type {fields.get('content-type')}")


def case_offline_start(args):
    """A start without a network shows the program's own failure page, not the engine's, and the
    window loads the start address again once it can."""
    scenario = (Scenario().add("await", "Navigate").add("load-fail", "disconnected")
                .add("await", "NavigateToString")
                .add("await", "Navigate", "2").add("load")
                .add("close-window"))
    run = Run(args, "offline_start").play(scenario)
    expect_clean_exit(run)
    pages = run.calls("NavigateToString")
    check(pages and "Retry" in pages[0][2], "no failure page of the program's own")
    navigations = run.calls("Navigate")
    check(len(navigations) >= 2 and navigations[1][2] == START,
          f"the start address was not loaded again: {navigations}")
    check(run.find("navigation-completed", START, "success"), "the retry never committed")


def case_browser_exit(args):
    """The browser process ends: a new web view is made and the start address loaded in it."""
    scenario = (Scenario().start().add("browser-exit")
                .add("await", "Navigate", "2").add("load")
                .add("close-window"))
    run = Run(args, "browser_exit").play(scenario)
    expect_clean_exit(run)
    check(len(run.find("complete", "CreateCoreWebView2Controller", "0x00000000")) == 2,
          "no second web view")
    check(run.calls("Navigate")[-1][2] == START, "the start address was not loaded again")
    check(run.find("navigation-completed", START, "success")[1:], "the new web view never loaded")


def case_render_exit(args):
    """The page's renderer ends: the web view reloads."""
    scenario = (Scenario().start().add("render-exit")
                .add("await", "Reload").add("load")
                .add("close-window"))
    run = Run(args, "render_exit").play(scenario)
    expect_clean_exit(run)
    check(run.calls("Reload"), "no reload")


def case_setup_handover(args):
    """A second launch while the web view is being made hands over and ends; the first instance
    finishes its setup and starts normally."""
    scenario = (Scenario().add("hold", "environment")
                .add("await", "CreateCoreWebView2EnvironmentWithOptions")
                .add("second-launch").add("await", "second-exit")
                .add("release", "environment")
                .start().add("close-window"))
    run = Run(args, "setup_handover").play(scenario)
    expect_clean_exit(run)
    exits = run.find("second-exit")
    check(exits and exits[0][1] == "0", f"the second launch ended {exits}")
    check(len(run.calls("CreateCoreWebView2EnvironmentWithOptions")) == 1, "two environments")
    check(run.find("navigation-completed", START, "success"), "the first instance never loaded")


def case_setup_session_end(args):
    """The session ends while the web view is being made: the program exits 0 with its state
    saved, and makes no web view afterwards."""
    scenario = (Scenario().add("hold", "environment")
                .add("await", "CreateCoreWebView2EnvironmentWithOptions")
                .add("end-session")
                .add("release", "environment"))
    run = Run(args, "setup_session_end").play(scenario)
    check(run.status == 0, f"the program ended with status {run.status}")
    check(not run.calls("Navigate"), "the program went on loading after the session ended")
    state = run.window_state()
    check(state and "main" in state, f"window state {state}")


def case_creation_failure(args):
    """An engine that fails to make the environment or the controller, at once or in its
    completion, ends the program as a failed setup does: its report, then fast-fail."""
    cases = [("environment-call", "create the WebView2 environment"),
             ("environment-result", "create the WebView2 environment"),
             ("controller-call", "create the WebView2 controller"),
             ("controller-result", "create the WebView2 controller"),
             ("script-result", "place the page scripts")]
    for setting, what in cases:
        scenario = Scenario().add("set", setting, "0x80004005").add("await", "never")
        run = Run(args, "creation_failure").play(scenario)
        check(run.status == FAST_FAIL, f"{setting}: the program ended with status {run.status}")
        check(f"unable to {what}" in run.output, f"{setting}: reported {run.output!r}")
        check(not run.calls("Navigate"), f"{setting}: the program navigated")


def case_normal_exit(args):
    """The user closes the window: the controller is closed, the state file written, status 0."""
    run = Run(args, "normal_exit").play(Scenario().start().add("close-window"))
    expect_clean_exit(run)
    check(run.calls("Close"), "the controller was never closed")
    state = run.window_state()
    check(state and "main" in state, f"window state {state}")


CASES = {name[len("case_"):]: f for name, f in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--standin", required=True)
    parser.add_argument("--opener", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--lenient-apartment", dest="lenient", action="store_true",
                        help="let creation outside a single-threaded apartment through")
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    args.work = os.path.abspath(args.work)
    os.makedirs(args.work, exist_ok=True)
    try:
        CASES[args.case](args)
    except Failure as failure:
        print(f"FAILED: {failure}")
        run_log = os.path.join(args.work, args.case, "log.txt")
        if os.path.exists(run_log):
            print(open(run_log, encoding="utf-8", errors="replace").read()[-20000:])
        return 1
    print(f"{args.case}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
