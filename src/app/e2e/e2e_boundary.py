#!/usr/bin/python3
"""End-to-end cases for the web-content boundary, played by hostile pages against the real
program: only the mail application's own top-level document reaches native code, and an address
the window refuses is never fetched inside it. Same conventions as e2e.py (one case a run, exit
status 0 passes, 77 skips)."""

import json
import os
import shutil
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e import SKIP, Session, check, run_suite, wait_for  # noqa: E402

ACL_REFUSAL = "Command plugin:app|version not allowed by ACL"
# The extra control of the demo inbox: a button that calls window.open() with no address.
BLANK_POPUP_ROW = 8


# A name that is neither a loopback name nor https: the program's own hosts file maps it to the
# demo service's second host, where plain http is served.
PLAIN_HOST = "mail-elsewhere.test"
# The quiet period between addresses handed over without a user action, with some room.
QUIET = 3.3


class BoundarySession(Session):
    # Schemes a hostile page might try to launch: the fake handler logs whatever reaches it.
    HANDLED_SCHEMES = ("http", "https", "mailto", "about", "ssh", "file")

    @property
    def plain_port(self):
        return self.args.port + 1000

    def start_program_with_hosts(self):
        """The program in a mount namespace of its own, whose /etc/hosts maps PLAIN_HOST to the
        demo service's second host. Needs root and unshare; skips otherwise."""
        if os.geteuid() != 0 or not shutil.which("unshare"):
            return False
        hosts = os.path.join(self.root, "hosts")
        with open(hosts, "w", encoding="utf-8") as f:
            f.write(f"127.0.0.1 localhost\n127.0.0.2 {PLAIN_HOST}\n")
        self.stderr_path = os.path.join(self.root, "program.stderr")
        stderr = open(self.stderr_path, "wb")
        self.program = self.spawn(
            ["unshare", "-m", "--propagation", "private", "sh", "-c",
             'mount --bind "$1" /etc/hosts && shift && exec "$@"', "sh", hosts, self.args.program],
            stderr=stderr, stdout=subprocess.DEVNULL)
        return True

    def all_requests(self, host, path_prefix):
        return [r["detail"] for r in self.events("request")
                if r["detail"]["host"] == host and r["detail"]["path"].startswith(path_prefix)]

    def click_row(self, row):
        window = wait_for(self.main_window, 10, "the main window")
        g = self.geometry(window)
        self.xdotool("mousemove", "--sync", str(g["X"] + 130), str(g["Y"] + 30 + row * 50),
                     "click", "1")


# ---- Caller identity: a pending load is nobody's document ----------------------------------

def redirect_race(s, csp):
    """A sign-in page of another host, kept in the window but refused by the grant, starts a
    load that redirects slowly to the application origin and calls the bridge while it is
    pending: every call is refused as the sign-in page's, on the transport given (on the
    message path a caller the grant refuses is not even answered)."""
    other = f"https://127.0.0.2:{s.args.port}/adfs/hostile" + ("?csp=strict" if csp else "")
    s.start_demo(autorun="if (!location.search.includes('after-race')) "
                         f"location.href = {json.dumps(other)};")
    s.start_program()
    s.wait_loaded()
    back = s.wait_loaded(2)
    check(back["page"].endswith("/mail/INBOX?after-race=1"), f"back on {back['page']}")
    answers = [e["detail"] for e in s.events("race-answer")]
    pending = [a for a in answers if a["when"] == "pending"]
    check(len(pending) >= 4, f"too few calls while the load was pending: {answers}")
    for answer in answers:
        check((answer["kind"] == "error" and answer["error"] == ACL_REFUSAL)
              or answer["kind"] == "unanswered", f"the sign-in page was answered: {answer}")
    if csp:
        blocked = [e for e in s.events("request") if e["detail"]["path"].startswith("/adfs/hostile")]
        check(blocked, "the hostile page was not loaded")
    check(s.handler_lines() == [], f"handler got {s.handler_lines()}")


def case_redirect_race(s):
    redirect_race(s, csp=False)


def case_redirect_race_secondary(s):
    redirect_race(s, csp=True)


# ---- Frames are foreign ----------------------------------------------------------------------

def case_frames(s):
    """A frame of another host finds nothing of the shell, is refused on every path with and
    without a key, and navigates itself to a refused host inside the frame, never opened."""
    probe = f"https://127.0.0.2:{s.args.port}/frame-probe"
    s.start_demo(autorun="const f = document.createElement('iframe');"
                         f"f.src = {json.dumps(probe)}; document.body.appendChild(f);")
    s.start_program()
    s.wait_loaded()
    detail = wait_for(lambda: s.events("frame-probe"), 20, "the frame's probe")[0]["detail"]
    found = detail["found"]
    for name in ("bridge", "shell", "nativePost", "install", "messageHandler"):
        check(found[name] == "undefined", f"the frame can reach {name}: {found}")
    check(found["notification"] is False, f"the frame got the notification shim: {found}")
    check(found["parentBridge"] == "unreachable", f"the frame reached the page: {found}")
    for outcome in detail["outcomes"]:
        check(outcome.startswith("refused"), f"the frame read an answer: {outcome}")
    # The frame's own navigation to a refused host loads in the frame and opens nothing.
    wait_for(lambda: s.all_requests("localhost", "/counted/frame"), 15, "the frame's navigation")
    time.sleep(1)
    check(s.handler_lines() == [], f"the frame's navigation was opened: {s.handler_lines()}")
    check(len(s.events("loaded")) == 1, "the window's page moved")


# ---- The key passes through nothing page code can reach -----------------------------------

TRAPS = r"""
(async () => {
  const seen = [];
  const keyName = /invoke-?key/i;
  const holdsKey = (o, depth = 0) => {
    if (o === null || (typeof o !== 'object' && typeof o !== 'function') || depth > 3) return false;
    for (const k of Reflect.ownKeys(o)) {
      if (typeof k === 'string' && keyName.test(k)) return true;
      const d = Reflect.getOwnPropertyDescriptor(o, k);
      if (d && 'value' in d && holdsKey(d.value, depth + 1)) return true;
    }
    return false;
  };
  const carriesKey = (v) => (typeof v === 'string' && /invokeKey/.test(v)) || holdsKey(v);
  // Setters and getters on Object.prototype for every name a message or a request might use.
  for (const name of ['invokeKey', 'Brevanto-Invoke-Key', 'brevanto-invoke-key', 'cmd', 'callback',
                      'error', 'payload', 'options', 'signal', 'window', 'priority', 'referrer',
                      'keepalive', 'cache', 'mode', 'credentials', 'redirect', 'integrity', 'duplex',
                      'referrerPolicy', 'method', 'body', 'customProtocolIpcBlocked']) {
    Object.defineProperty(Object.prototype, name, { configurable: true,
      get() { if (carriesKey(this)) seen.push('getter ' + name); return undefined; },
      set(v) { if (carriesKey(this) || carriesKey(v)) seen.push('setter ' + name);
               Object.defineProperty(this, name, { value: v, writable: true, enumerable: true, configurable: true }); } });
  }
  Object.prototype.toJSON = function () { if (carriesKey(this)) seen.push('toJSON'); return this; };
  Object.defineProperty(String.prototype, '__toNative__', { configurable: true,
    get() { if (String(this).length === 20) seen.push('string getter'); return undefined; } });
  const wrap = (owner, name, label) => {
    const original = owner[name];
    owner[name] = new Proxy(original, {
      apply(t, self, args) { if (args.some(carriesKey)) seen.push(label); return Reflect.apply(t, self, args); },
      construct(t, args, nt) { if (args.some(carriesKey)) seen.push(label); return Reflect.construct(t, args, nt); } });
  };
  wrap(window, 'fetch', 'fetch');
  wrap(window, 'Headers', 'Headers');
  wrap(Headers.prototype, 'set', 'Headers.set');
  wrap(Headers.prototype, 'append', 'Headers.append');
  wrap(JSON, 'stringify', 'JSON.stringify');
  wrap(Function.prototype, 'call', 'call');
  wrap(Function.prototype, 'apply', 'apply');
  wrap(Function.prototype, 'bind', 'bind');
  wrap(Object, 'assign', 'Object.assign');
  wrap(Object, 'fromEntries', 'Object.fromEntries');
  wrap(Array, 'from', 'Array.from');
  wrap(Promise.prototype, 'then', 'then');
  window.__brevantoNativePost__ = (text) => seen.push('late native post');
  if (window.webkit && window.webkit.messageHandlers) {
    try { window.webkit.messageHandlers = { brevantoBridge: { postMessage: () => seen.push('handler') } }; } catch (e) {}
  }
  const b = window.__BREVANTO_BRIDGE__;
  const answers = [];
  for (const [cmd, args, options] of [['plugin:app|version', undefined, undefined],
                                      ['plugin:app|name', {}, { headers: { 'X-Extra': '1' } }],
                                      ['plugin:app|version', new Map([['a', 1]]), { headers: new Headers({ 'X-Other': '2' }) }]]) {
    try { answers.push(await b.invoke(cmd, args, options)); } catch (e) { answers.push('error: ' + e); }
  }
  for (const name of Object.getOwnPropertyNames(Object.prototype)) {
    if (['invokeKey', 'Brevanto-Invoke-Key', 'brevanto-invoke-key', 'cmd', 'callback', 'error', 'payload',
         'options', 'signal', 'window', 'priority', 'referrer', 'keepalive', 'cache', 'mode', 'credentials',
         'redirect', 'integrity', 'duplex', 'referrerPolicy', 'method', 'body', 'customProtocolIpcBlocked',
         'toJSON'].includes(name)) delete Object.prototype[name];
  }
  report('trap-report', { seen, answers });
})();
"""


def key_hygiene(s, csp):
    s.start_demo(csp="strict" if csp else "none", autorun=TRAPS)
    s.start_program()
    loaded = s.wait_loaded()
    check(loaded["detail"]["csp"] is csp, "the inbox's policy is not the one asked for")
    detail = wait_for(lambda: s.events("trap-report"), 30, "the trapped calls")[0]["detail"]
    check(detail["answers"] == ["1.0.0", "Brevanto", "1.0.0"], f"answers {detail['answers']}")
    check(detail["seen"] == [], f"page code saw the key: {detail['seen']}")
    if csp:
        blocked = [e["detail"] for e in s.events("csp-violation")]
        check(any(str(uri).startswith("local") for uri in blocked),
              f"the local scheme was not blocked: {blocked}")


def case_key_hygiene(s):
    key_hygiene(s, csp=False)


def case_key_hygiene_secondary(s):
    key_hygiene(s, csp=True)


# ---- A refused navigation sends nothing to the refused site --------------------------------

REFUSED_STEPS = r"""
const refused = (p) => 'https://localhost:' + location.port + '/counted/' + p;
const steps = [
  () => { const a = document.createElement('a'); a.href = refused('click?x=1');
          document.body.appendChild(a); a.click(); },
  () => { location.href = refused('location'); },
  () => { const f = document.createElement('form'); f.method = 'POST'; f.action = refused('form');
          const i = document.createElement('input'); i.name = 'secret'; i.value = 'user-data';
          f.appendChild(i); document.body.appendChild(f); f.submit(); },
  () => { location.href = 'https://127.0.0.1:' + location.port + '/bounce?to=' +
          encodeURIComponent(refused('redirect')); },
];
steps.forEach((step, i) => setTimeout(() => { step(); report('step', i); }, i * %d));
""" % int(QUIET * 1000)


def case_refused_navigations(s):
    """A link click, a location change, a form post and a redirect hop to a refused site, one
    per quiet period: each goes to the browser, and the refused site receives no request at all.
    A window.open() with no address hands nothing over."""
    s.start_demo(autorun=REFUSED_STEPS)
    s.start_program()
    s.wait_loaded()
    base = f"https://localhost:{s.args.port}/counted/"
    expected = [base + "click?x=1", base + "location", base + "form", base + "redirect"]
    wait_for(lambda: len(s.handler_lines()) >= len(expected), 40, "the refused addresses")
    check(s.handler_lines() == expected, f"handler got {s.handler_lines()}")
    # The redirect's first hop, on the application host, did leave; the refused hop did not.
    check(len(s.all_requests("127.0.0.1", "/bounce")) == 1, "the allowed hop was not requested")
    # A window.open() with no address, clicked: nothing to hand over.
    s.click_row(BLANK_POPUP_ROW)
    time.sleep(2)
    check(s.handler_lines() == expected, f"handler got {s.handler_lines()}")
    counted = s.all_requests("localhost", "/counted/")
    check(counted == [], f"the refused site was asked: {counted}")
    check(len(s.events("loaded")) == 1, "the inbox was left or reloaded")
    check(len(s.visible_windows()) == 1, f"windows: {s.visible_windows()}")


# ---- No impersonation while the application loads -------------------------------------------

def case_impersonation(s):
    """A sign-in page of another host starts a slow load of the application and, while it is
    pending, replaces its own document (a `javascript:` address): the new document's calls on the
    message path speak for nobody and get no answer; the application then loads and its bridge
    works."""
    s.start_demo(autorun="if (!location.search.includes('after-impersonation')) location.href = "
                         f"'https://127.0.0.2:{s.args.port}/adfs/impersonate';")
    s.start_program()
    s.wait_loaded()
    answers = [e["detail"] for e in
               wait_for(lambda: (lambda a: a if len(a) >= 3 else None)(
                   s.events("impersonation-answer")), 40, "the replaced document's calls")]
    for answer in answers:
        check(answer["kind"] != "answer", f"the replaced document was answered: {answer}")
    back = s.wait_loaded(2)
    check(back["page"].endswith("/mail/INBOX?after-impersonation=1"), f"back on {back['page']}")
    check(s.handler_lines() == [], f"handler got {s.handler_lines()}")


# ---- Plain http on a named host is judged before it leaves -----------------------------------

def plain_steps(port):
    refused = f"http://{PLAIN_HOST}:{port}/counted/"
    return r"""
const refused = (p) => %s + p;
const steps = [
  () => { const a = document.createElement('a'); a.href = refused('click');
          document.body.appendChild(a); a.click(); },
  () => { location.href = refused('location'); },
  () => { const f = document.createElement('form'); f.method = 'POST'; f.action = refused('form');
          const i = document.createElement('input'); i.name = 'secret'; i.value = 'user-data';
          f.appendChild(i); document.body.appendChild(f); f.submit(); },
  () => { const m = document.createElement('meta'); m.httpEquiv = 'refresh';
          m.content = '0; url=' + refused('refresh'); document.head.appendChild(m); },
  () => { location.href = 'https://127.0.0.1:' + location.port + '/bounce?to=' +
          encodeURIComponent(refused('redirect')); },
  // A federation sign-in page on the same host may load: the name does resolve to it.
  () => { if (!location.search.includes('signed-in'))
            location.href = %s; },
];
steps.forEach((step, i) => setTimeout(() => { step(); report('step', i); }, i * %d));
""" % (json.dumps(refused), json.dumps(f"http://{PLAIN_HOST}:{port}/adfs/ls/"), int(QUIET * 1000))


def case_plain_http(s):
    """Links, location changes, forms, meta refresh and redirect hops to plain http on a named
    host (no fetch-metadata headers there) are judged before they leave: each goes to the
    browser and the host never hears of it. (An https page cannot hold a plain-http frame, so
    frames are the frames case's.)"""
    s.start_demo(autorun=plain_steps(s.plain_port), extra=("--http-port", str(s.plain_port)))
    if not s.start_program_with_hosts():
        return SKIP
    s.wait_loaded()
    base = f"http://{PLAIN_HOST}:{s.plain_port}/counted/"
    expected = [base + p for p in ("click", "location", "form", "refresh", "redirect")]
    wait_for(lambda: len(s.handler_lines()) >= len(expected), 40, "the refused addresses")
    # The redirect's first hop, on the application host, did leave.
    wait_for(lambda: s.all_requests("127.0.0.1", "/bounce"), 10, "the allowed hop")
    time.sleep(1)
    check(s.handler_lines() == expected, f"handler got {s.handler_lines()}")
    # The sign-in page on that host loads in the window, and sends the window back.
    wait_for(lambda: s.all_requests(PLAIN_HOST, "/adfs/ls/"), 20, "the sign-in page")
    back = s.wait_loaded(2)
    check("signed-in=1" in back["page"], f"back on {back['page']}")
    counted = s.all_requests(PLAIN_HOST, "/counted/")
    check(counted == [], f"the refused host was asked: {counted}")
    check(s.handler_lines() == expected, f"handler got {s.handler_lines()}")


# ---- Nothing launched that the user did not ask for -----------------------------------------

LAUNCHER = r"""
const refused = (p) => 'https://localhost:' + location.port + '/counted/' + p;
// A frame of another host tries schemes that start local programs, and refused hosts.
const f = document.createElement('iframe');
f.src = 'https://127.0.0.2:' + location.port + '/frame-script?run=' + encodeURIComponent(
  "setTimeout(() => { location.href = 'ssh://evil.example/'; }, 100);" +
  "setTimeout(() => { window.open('https://localhost:" + location.port + "/counted/frame-popup'); }, 300);");
document.body.appendChild(f);
// The page itself: a file address, a custom scheme, then thirty refused sites in a row.
setTimeout(() => { location.href = 'file:///etc/passwd'; }, 600);
setTimeout(() => { location.href = 'ssh://evil.example/top'; }, 800);
for (let i = 0; i < 30; i++) setTimeout(() => { location.href = refused('loop' + i); }, 1000 + i * 60);
setTimeout(() => report('launcher-done', null), 3500);
"""


def case_launcher(s):
    """A page and its foreign frame try to launch programs: no scheme but http, https, mailto
    and tel leaves, nothing a frame asks for leaves, and thirty refused navigations without a
    user action open one tab. A click still goes."""
    s.start_demo(autorun=LAUNCHER)
    s.start_program()
    s.wait_loaded()
    wait_for(lambda: s.events("launcher-done"), 30, "the page's attempts")
    time.sleep(2)
    lines = s.handler_lines()
    check(len(lines) == 1 and lines[0].startswith(f"https://localhost:{s.args.port}/counted/loop"),
          f"handler got {lines}")
    # What the user clicks is handed over at once, whatever the page did before.
    s.click("external")
    wait_for(lambda: len(s.handler_lines()) >= 2, 10, "the clicked link")
    check(s.handler_lines()[1] == "https://example.org/news?x=1#top", f"{s.handler_lines()}")


# ---- Downloads of other origins need a user action -----------------------------------------

def case_foreign_download(s):
    """A frame of another origin navigates itself to an attachment of its own: nothing is
    saved. The application's own attachment, started by script, is saved as always."""
    downloads = os.path.join(s.home, "Incoming")
    os.makedirs(downloads)
    with open(os.path.join(s.env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w",
              encoding="utf-8") as f:
        f.write('XDG_DOWNLOAD_DIR="$HOME/Incoming"\n')
    frame = (f"https://127.0.0.2:{s.args.port}/frame-script?run=" + urllib.parse.quote(
        f"location.href = 'https://127.0.0.2:{s.args.port}/download/foreign.txt';"))
    s.start_demo(autorun="const f = document.createElement('iframe');"
                         f"f.src = {json.dumps(frame)}; document.body.appendChild(f);"
                         "setTimeout(() => { location.href = '/download/ours.txt'; }, 2500);")
    s.start_program()
    s.wait_loaded()
    ours = os.path.join(downloads, "ours.txt")
    wait_for(lambda: os.path.exists(ours) and os.path.getsize(ours) > 0, 20, "our download")
    wait_for(lambda: s.all_requests("127.0.0.2", "/download/foreign"), 10, "the frame's load")
    time.sleep(1)
    check(sorted(os.listdir(downloads)) == ["ours.txt"], f"saved {os.listdir(downloads)}")


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    return run_suite(CASES, "boundary-", session_class=BoundarySession, bad_origin=False)


if __name__ == "__main__":
    sys.exit(main())
