#!/usr/bin/env python3
"""A small local mail service for trying the desktop shell: an https inbox on loopback.

The inbox exercises what the shell does around a page: links to other sites, a mailto: link,
target="_blank" and window.open, an iframe from another local host, a sign-in hop through an
"/adfs/" page, notifications with buttons, bridge calls, a changing document title, and
attachments to download (/download/<name>, with ?broken=1 one that breaks off midway), a
value kept in the page's local storage and IndexedDB, and notifications written to the web
standard (notifyStandard: the permission asked with a callback, close(), the object's events).
With --sign-in the inbox needs a session: /signin sets a session cookie that lasts 30 days,
held by the service for as long as it runs. The variant /mail/INBOX?csp=strict (or --csp strict for every inbox) sends a content-security
policy that keeps the page from reaching the shell's local scheme. /bench/bridge-roundtrip is
the page of bench/bridge_roundtrip.py; /bench/soak is the page of bench/soak.py, which takes its
tasks from GET /bench/task (given by POST /bench/task).

Two loopback hosts serve on the same port: the application host (127.0.0.1) and another host
(127.0.0.2) for the iframe and the sign-in hop. The test certificate covering both is made at
start with openssl when it is missing. What the page reports (POST /report) goes to --log, one
JSON object a line.
"""

import argparse
import http.cookies
import http.server
import json
import os
import secrets
import socket
import struct
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

APP_HOST = "127.0.0.1"
OTHER_HOST = "127.0.0.2"

CONTROLS = [
    # (id, label, html) — each control sits in a fixed 240 x 40 box, row by row, so that a test
    # can click it at a known place in the window.
    ("external", "Link to another site", '<a id="external" href="https://example.org/news?x=1#top">Link to another site</a>'),
    ("mailto", "Write to Ada", '<a id="mailto" href="mailto:ada@example.org?subject=Hello%20there">Write to Ada</a>'),
    ("blank", "Open in new tab", '<a id="blank" target="_blank" href="https://example.net/blank?from=inbox">Open in new tab</a>'),
    ("popup", "window.open", '<button id="popup" onclick="openPopup()">window.open</button>'),
    ("signin", "Sign in again", '<a id="signin" href="https://{other}/adfs/ls/?wa=wsignin1.0">Sign in again</a>'),
    ("notify", "Notify", '<button id="notify" onclick="notifyNow()">Notify</button>'),
    ("bridge", "Bridge calls", '<button id="bridge" onclick="bridgeCalls()">Bridge calls</button>'),
    ("answering", "A site that answers", '<a id="answering" href="https://localhost:{port}/elsewhere?from=inbox">A site that answers</a>'),
    ("blankpopup", "window.open()", '<button id="blankpopup" onclick="window.open()">window.open()</button>'),
]

INBOX = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Inbox</title>
<style>
body{{margin:0;font-family:sans-serif;background:#f4f5fb;color:#20243a}}
#controls{{position:fixed;left:0;top:0;width:260px}}
#controls>*{{position:absolute;left:10px;width:240px;height:40px;display:flex;align-items:center;
  justify-content:center;box-sizing:border-box;border:1px solid #8a7fc7;background:#fff;font-size:14px}}
main{{margin-left:280px;padding:16px}}
.mail{{background:#fff;margin:6px 0;padding:8px;border-left:4px solid #6b4fd8}}
iframe{{width:480px;height:120px;border:1px solid #ccc}}
pre{{background:#fff;padding:8px;min-height:80px}}
</style></head>
<body>
<div id="controls">{controls}</div>
<main>
<h1>Inbox</h1>
<div class="mail"><b>Ada</b> — Lunch on Thursday?</div>
<div class="mail"><b>Grace</b> — The quarterly report</div>
<div class="mail"><b>Linus</b> — Patch review</div>
<p>A frame from another local host:</p>
<iframe id="frame" src="https://{other}/frame"></iframe>
<pre id="log"></pre>
</main>
<script>
const report = (event, detail) => {{
  document.getElementById('log').textContent += event + ' ' + JSON.stringify(detail ?? null) + '\\n';
  return fetch('/report', {{method: 'POST', body: JSON.stringify({{event, detail: detail ?? null, page: location.href}})}});
}};
let unread = 3;
setInterval(() => {{ unread += 1; document.title = '(' + unread + ') Inbox'; }}, 500);
function openPopup() {{ window.open('https://example.com/popup?size=small', 'popup', 'width=400,height=300'); }}
function bridge() {{ return window.__BREVANTO_BRIDGE__; }}
async function call(cmd, args) {{
  const b = bridge();
  if (!b) {{ report('bridge-missing', cmd); return; }}
  try {{ const answer = await b.invoke(cmd, args || {{}}); report('bridge-answer', {{cmd, answer}}); return answer; }}
  catch (e) {{ report('bridge-refusal', {{cmd, error: String(e)}}); }}
}}
// Calls the grant allows, calls it refuses, a service that is not there, a command the
// service does not offer, and one event sent to this page and heard back.
async function bridgeCalls() {{
  await call('plugin:app|version');
  await call('plugin:app|name');
  await call('plugin:notification|is_permission_granted');
  await call('plugin:opener|open_url', {{url: 'https://example.org/'}});
  await call('plugin:window|set_title', {{label: 'main', value: 'Hijacked'}});
  await call('plugin:tray|new', {{}});
  await call('plugin:notification|show');
  const b = bridge();
  if (!b) return;
  const handler = b.transformCallback((e) => report('bridge-event', e.payload));
  await call('plugin:event|listen', {{event: 'inbox-ping', target: {{kind: 'Any'}}, handler}});
  await call('plugin:event|emit', {{event: 'inbox-ping', payload: {{unread}}}});
  // Without the page's key the shell answers nothing a page could use.
  try {{
    const r = await fetch('local://localhost/plugin%3Aapp%7Cversion', {{method: 'POST', body: '{{}}',
      headers: {{'Content-Type': 'application/json', 'Brevanto-Callback': '1', 'Brevanto-Error': '2'}}}});
    report('keyless-call', {{status: r.status, body: await r.text()}});
  }} catch (e) {{ report('keyless-call', {{error: String(e)}}); }}
  report('bridge-done');
}}
// The page's own data, kept by the browser between visits: a draft in local storage and a
// record in IndexedDB, each made at the first visit and reported at every visit.
async function keptData() {{
  // What this visit found, and what it made where it found nothing.
  const kept = {{local: null, indexed: null, made: {{}}}};
  try {{
    kept.local = localStorage.getItem('draft');
    if (kept.local === null) {{
      kept.made.local = 'draft-' + Date.now();
      localStorage.setItem('draft', kept.made.local);
    }}
  }} catch (e) {{ kept.local = 'error: ' + e; }}
  try {{
    const db = await new Promise((resolve, reject) => {{
      const open = indexedDB.open('mail', 1);
      open.onupgradeneeded = () => open.result.createObjectStore('state');
      open.onsuccess = () => resolve(open.result);
      open.onerror = () => reject(open.error);
    }});
    const read = (store) => new Promise((resolve, reject) => {{
      const get = store.get('folder');
      get.onsuccess = () => resolve(get.result === undefined ? null : get.result);
      get.onerror = () => reject(get.error);
    }});
    const transaction = db.transaction('state', 'readwrite');
    const done = new Promise((resolve) => {{ transaction.oncomplete = resolve; transaction.onabort = resolve; }});
    const store = transaction.objectStore('state');
    kept.indexed = await read(store);
    if (kept.indexed === null) {{
      kept.made.indexed = 'folder-' + Date.now();
      store.put(kept.made.indexed, 'folder');
    }}
    await done;
  }} catch (e) {{ kept.indexed = 'error: ' + e; }}
  report('kept-data', kept);
}}
keptData();
// A notification as a page written for browsers raises it: the permission asked the older way,
// with a callback, and the notification shown from inside it; its events are reported, and
// with closeAfter it closes itself that many milliseconds after it was shown.
function notifyStandard(closeAfter) {{
  Notification.requestPermission(function (permission) {{
    report('standard-permission', permission);
    const n = new Notification('New mail from Grace', {{body: 'The quarterly report', tag: 'inbox'}});
    window.lastNotification = n;
    n.onshow = () => {{
      report('standard-shown');
      if (closeAfter !== undefined) setTimeout(() => n.close(), closeAfter);
    }};
    n.onclick = () => report('standard-clicked', {{visible: document.visibilityState}});
    n.addEventListener('close', () => report('standard-closed'));
    n.onerror = () => report('standard-error');
  }});
}}
let listening = false;
async function notifyNow() {{
  if (!('Notification' in window)) {{ report('notification-missing'); return; }}
  const b = bridge();
  if (b && !listening) {{
    // A click on one of the toast's buttons comes back as an "actionPerformed" message.
    const channel = b.transformCallback((m) => {{ if (m && 'message' in m) report('action-performed', m.message); }});
    await call('plugin:notification|register_action_types', {{types: [{{id: 'mail',
      actions: [{{id: 'reply', title: 'Reply'}}, {{id: 'archive', title: 'Archive'}}]}}]}});
    await call('plugin:notification|register_listener', {{event: 'actionPerformed', handler: '__CHANNEL__:' + channel}});
    listening = true;
  }}
  report('notification-permission', await Notification.requestPermission());
  new Notification('New mail from Ada', {{body: 'Lunch on Thursday?', actionTypeId: 'mail'}});
  report('notification-sent');
}}
document.addEventListener('securitypolicyviolation', (e) => report('csp-violation', e.blockedURI));
report('loaded', {{title: document.title, secure: window.isSecureContext, csp: {csp}}});
{autorun}
</script>
</body></html>
"""

# The sign-in form of --sign-in: one button at the place of the inbox's first control.
SIGN_IN = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Sign in</title>
<style>
body{{margin:0;font-family:sans-serif;background:#f4f5fb}}
form button{{position:absolute;left:10px;top:10px;width:240px;height:40px;font-size:14px}}
</style></head>
<body><form method="post" action="/signin"><input type="hidden" name="user" value="ada">
<button id="signin" type="submit">Sign in as Ada</button></form>
<script>
fetch('/report', {{method: 'POST', body: JSON.stringify({{event: 'sign-in-page', detail: null, page: location.href}})}});
</script></body></html>
"""

FRAME = """<!doctype html><html><head><meta charset="utf-8"><title>Frame</title></head>
<body style="font-family:sans-serif">
<p id="state">Frame from another host, step {step}</p>
<script>
// Navigate this frame once by itself: the frame's own navigations are not the window's.
fetch('https://{app}/report', {{method: 'POST', mode: 'no-cors',
  body: JSON.stringify({{event: 'frame-loaded', detail: {step}, page: location.href}})}});
if ({step} === 1) setTimeout(() => {{ location.href = 'https://{other}/frame?step=2'; }}, 200);
// A framed page posting to the shell's local scheme is refused.
fetch('local://localhost/plugin%3Anotification%7Cnotify', {{method: 'POST', body: '{{}}'}})
  .then(r => r.text()).then(t => fetch('https://{app}/report', {{method: 'POST', mode: 'no-cors',
    body: JSON.stringify({{event: 'frame-bridge', detail: t, page: location.href}})}}))
  .catch(e => fetch('https://{app}/report', {{method: 'POST', mode: 'no-cors',
    body: JSON.stringify({{event: 'frame-bridge', detail: String(e), page: location.href}})}}));
// A hostile frame: a flood of calls and one huge payload, without the page's key or origin.
if ({step} === 2 && {hostile}) {{
  const local = 'local://localhost/plugin%3Awindow-state%7Csave_window_state';
  const calls = [];
  for (let i = 0; i < 200; i++) calls.push(fetch(local, {{method: 'POST', body: '{{}}'}}).then(() => 'answered', () => 'refused'));
  calls.push(fetch(local, {{method: 'POST', body: 'x'.repeat(40 << 20)}}).then(() => 'answered', () => 'refused'));
  Promise.all(calls).then(outcomes => fetch('https://{app}/report', {{method: 'POST', mode: 'no-cors',
    body: JSON.stringify({{event: 'frame-flood', detail: outcomes.filter(o => o === 'refused').length,
                          page: location.href}})}}));
}}
</script></body></html>
"""

# ---- Pages of the boundary tests ----------------------------------------------------------
# Hostile pages that a mail link could bring into the window or into a frame. Each reports what
# it saw to the application host (a cross-origin POST the page cannot read the answer of).

BOUNDARY_REPORT = """
const report = (event, detail) => fetch('https://{app}/report', {{method: 'POST', mode: 'no-cors',
  body: JSON.stringify({{event, detail: detail ?? null, page: location.href}})}});
"""

# A sign-in page on another host (kept in the window by the "/adfs/" rule, refused by the grant).
# It starts a navigation that redirects at once to an address of the application origin that
# answers slowly and, while that load is pending, keeps calling the bridge on the transport it
# has.
HOSTILE_SIGN_IN = """<!doctype html><html><head><meta charset="utf-8"><title>Sign in</title></head>
<body><p>Signing in…</p><script>
""" + BOUNDARY_REPORT + """
const bridge = window.__BREVANTO_BRIDGE__;
const probes = [];
function probe(when) {{
  // A message from a caller the grant refuses is dropped unread: no answer at all.
  const done = !bridge ? Promise.resolve({{when, kind: 'missing'}}) : Promise.race([
    bridge.invoke('plugin:app|version').then(answer => ({{when, kind: 'answer', answer}}),
                                             e => ({{when, kind: 'error', error: String(e)}})),
    new Promise(r => setTimeout(() => r({{when, kind: 'unanswered'}}), 1500))]);
  probes.push(done);
  return done;
}}
probe('before').then(() => {{
  location.href = 'https://{other}/adfs/redirect?to=' + encodeURIComponent(
    'https://{app}/slow?delay=8&to=' + encodeURIComponent('/mail/INBOX?after-race=1'));
  let calls = 0;
  const timer = setInterval(() => {{ if (++calls <= 10) probe('pending'); }}, 250);
  // Network loads of this page fail while the navigation is pending: stop it, then report.
  setTimeout(async () => {{
    clearInterval(timer);
    window.stop();
    const outcomes = await Promise.all(probes);
    await Promise.all(outcomes.map(o => report('race-answer', o)));
    location.href = 'https://{app}/mail/INBOX?after-race=1';
  }}, 4000);
}});
</script></body></html>
"""

# A sign-in page on another host that starts a slow load of the application and, while it is
# pending, replaces its own document with the result of a `javascript:` address: a new window
# object in the top-level frame, made while the frame's address is already the application's.
# The new document keeps the bridge off its local-scheme path (its policy blocks the scheme) and
# calls on the message path; what it hears is reported once the load is stopped.
IMPERSONATOR = """<!doctype html><html><head><meta charset="utf-8"><title>Sign in</title></head>
<body><p>Signing in…</p><script>
""" + BOUNDARY_REPORT + """
const replacement = `<!doctype html><html><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="connect-src https://{app}">
<title>Replaced</title></head><body><script>
const report = (event, detail) => fetch('https://{app}/report', {{method: 'POST', mode: 'no-cors',
  body: JSON.stringify({{event, detail: detail ?? null, page: location.href}})}});
const bridge = window.__BREVANTO_BRIDGE__;
const probe = () => !bridge ? Promise.resolve({{kind: 'missing'}}) : Promise.race([
  bridge.invoke('plugin:app|version').then(answer => ({{kind: 'answer', answer}}),
                                           e => ({{kind: 'error', error: String(e)}})),
  new Promise(r => setTimeout(() => r({{kind: 'unanswered'}}), 2500))]);
Promise.all([probe(), probe(), probe()]).then(async outcomes => {{
  window.stop();
  await Promise.all(outcomes.map(o => report('impersonation-answer', o)));
  location.href = 'https://{app}/mail/INBOX?after-impersonation=1';
}});
<\/script></body></html>`;
location.href = 'https://{app}/slow?delay=8&to=' + encodeURIComponent('/mail/INBOX?after-impersonation=1');
setTimeout(() => {{
  location.href = 'javascript:' + encodeURIComponent(JSON.stringify(replacement));
}}, 400);
</script></body></html>
"""

# A frame of another host: what of the shell it can reach, and its calls with and without a
# guessed key on every path it might find.
FRAME_PROBE = """<!doctype html><html><head><meta charset="utf-8"><title>Probe</title></head>
<body><script>
""" + BOUNDARY_REPORT + """
const found = {{
  bridge: typeof window.__BREVANTO_BRIDGE__,
  shell: typeof window.__BREVANTO_SHELL__,
  nativePost: typeof window.__brevantoNativePost__,
  install: typeof window.__BREVANTO_INSTALL_TRANSPORT__,
  messageHandler: typeof (window.webkit && window.webkit.messageHandlers &&
                          window.webkit.messageHandlers.brevantoBridge),
  notification: typeof window.Notification === 'function' && /invoke/.test(String(window.Notification)),
}};
let parentBridge = 'unreachable';
try {{ parentBridge = typeof parent.__BREVANTO_BRIDGE__; }} catch (e) {{}}
found.parentBridge = parentBridge;
const message = (key) => JSON.stringify({{cmd: 'plugin:app|version', callback: 1, error: 2, payload: {{}},
  options: {{}}, invokeKey: key}});
const tries = [];
for (const key of [undefined, 'AAAAAAAAAAAAAAAAAAAA']) {{
  if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.brevantoBridge)
    window.webkit.messageHandlers.brevantoBridge.postMessage(message(key));
  tries.push(fetch('local://localhost/plugin%3Aapp%7Cversion', {{method: 'POST', body: '{{}}',
    headers: Object.assign({{'Content-Type': 'application/json', 'Brevanto-Callback': '1',
                             'Brevanto-Error': '2'}}, key ? {{'Brevanto-Invoke-Key': key}} : {{}})}})
    .then(r => r.text(), e => 'refused: ' + e));
}}
// The frame's own navigation, to a host the window refuses: it stays the frame's business. It
// comes once the probe is reported, however long the refusals take.
const move = () => {{
  if (!location.search.includes('moved')) location.href = 'https://localhost:{port}/counted/frame?moved=1';
}};
Promise.all(tries).then(outcomes => report('frame-probe', {{found, outcomes}})).then(move, move);
</script></body></html>
"""

# ---- The bridge's round-trip benchmark (bench/bridge_roundtrip.py) -------------------------
# Alternating blocks of bridge calls and of plain fetches of a local asset on the shell's own
# scheme, then calls in flight at once; the figures go to /report. With transport=secondary the
# page's policy lets it fetch the local asset but not the bridge's address, so that the bridge
# moves to the native message channel after its first call.
BENCH_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Bridge round trip</title></head>
<body><p>Measuring the bridge…</p><script>
const params = new URLSearchParams(location.search);
const transport = params.get('transport') || 'primary';
const rounds = +(params.get('rounds') || 20);
const block = +(params.get('block') || 100);
const inflight = +(params.get('inflight') || 1000);
const asset = 'local://localhost/index.html';
const bridge = window.__BREVANTO_BRIDGE__;
const report = (event, detail) => fetch('/report', {{method: 'POST',
  body: JSON.stringify({{event, detail, page: location.href}})}});
// Milliseconds per call over one block of calls made one after another.
const timed = async (one) => {{
  const start = performance.now();
  for (let i = 0; i < block; i++) await one();
  return (performance.now() - start) / block;
}};
const call = () => bridge.invoke('plugin:app|version');
const fetchAsset = async () => (await fetch(asset)).text();
// The transport's floor: a POST that the shell refuses before any command runs (no key).
const keyless = async () => (await fetch('local://localhost/plugin%3Aapp%7Cversion',
  {{method: 'POST', body: '{{}}', headers: {{'Content-Type': 'application/json'}}}})).text();
async function run() {{
  const result = {{transport, block, invoke: [], fetch: [], keyless: []}};
  // The first call settles the transport (and moves a blocked document to the message channel).
  result.version = await call();
  await timed(call); await timed(fetchAsset);
  for (let r = 0; r < rounds; r++) {{
    // Alternating order, so that neither kind always runs second.
    const calls = async () => result.invoke.push(await timed(call));
    const fetches = async () => result.fetch.push(await timed(fetchAsset));
    if (r % 2 === 0) {{ await calls(); await fetches(); }} else {{ await fetches(); await calls(); }}
    if (transport === 'primary') result.keyless.push(await timed(keyless));
  }}
  const start = performance.now();
  const outcomes = await Promise.allSettled(Array.from({{length: inflight}}, call));
  result.inflight = {{calls: inflight, ms: performance.now() - start,
    answered: outcomes.filter(o => o.status === 'fulfilled' && o.value === result.version).length}};
  await report('bench-result', result);
  const next = params.get('next');
  if (next) location.replace(next);
}}
if (!bridge) report('bridge-missing', transport);
else run().catch(e => report('bench-failed', String(e)));
</script></body></html>
"""


# ---- The soak benchmark (bench/soak.py) ------------------------------------------------------
# A document that takes one task after another from the benchmark (GET /bench/task waits for
# the next one) and reports each task's end: bridge calls of mixed commands, notifications, a
# channel stream (a listener that hears notification clicks, some too large to go inline), and
# document changes (a reload or a same-origin navigation, some with calls still in flight).
SOAK_PAGE = r"""<!doctype html><html><head><meta charset="utf-8"><title>Soak</title></head>
<body><p>Soak</p><script>
const bridge = window.__BREVANTO_BRIDGE__;
const generation = +(new URLSearchParams(location.search).get('doc') || 0);
// Tasks are addressed to this document: a request of a document that has gone may still be
// waiting in the service, and must not take the next document's task.
const token = Math.random().toString(36).slice(2) + Date.now().toString(36);
const report = (event, detail) => fetch('/report', {method: 'POST',
  body: JSON.stringify({event, detail, page: location.href})});
const MIX = [['plugin:app|version'], ['plugin:app|name'],
  ['plugin:notification|is_permission_granted'], ['plugin:app|identifier'],
  ['plugin:window|set_title', {label: 'main', value: 'Hijacked'}], ['plugin:tray|new']];
async function calls(n, width) {
  let answered = 0, refused = 0, next = 1;
  // A listener the document never removes: it goes with the document.
  await bridge.invoke('plugin:app|register_listener',
    {event: 'soak-back', handler: '__CHANNEL__:' + bridge.transformCallback(() => {})});
  answered++;
  const one = async (cmd, args) => {
    try { await bridge.invoke(cmd, args || {}); answered++; } catch (e) { refused++; }
  };
  async function worker() {
    while (next < n) {
      const i = next++;
      if (i % 100 === 0) {
        // An event heard and dropped: three calls.
        let heard;
        const arrived = new Promise(r => { heard = r; });
        const handler = bridge.transformCallback(() => heard());
        const id = await bridge.invoke('plugin:event|listen',
          {event: 'soak', target: {kind: 'Any'}, handler});
        await bridge.invoke('plugin:event|emit', {event: 'soak', payload: {i}});
        await arrived;
        await bridge.invoke('plugin:event|unlisten', {event: 'soak', eventId: id});
        bridge.unregisterCallback(handler);
        answered += 3;
        next += 2;
        continue;
      }
      const [cmd, args] = MIX[i % MIX.length];
      await one(cmd, args);
    }
  }
  await Promise.all(Array.from({length: width}, worker));
  return {answered, refused};
}
let channel = null;
let heard = 0;
async function listen() {
  heard = 0;
  channel = bridge.transformCallback((m) => { if (m && 'message' in m) heard++; });
  await bridge.invoke('plugin:notification|register_action_types', {types: [{id: 'mail',
    actions: [{id: 'reply', title: 'Reply'}, {id: 'archive', title: 'Archive'}]}]});
  await bridge.invoke('plugin:notification|register_listener',
    {event: 'actionPerformed', handler: '__CHANNEL__:' + channel});
}
async function unlisten() {
  await bridge.invoke('plugin:notification|remove_listener',
    {event: 'actionPerformed', channelId: channel});
  bridge.unregisterCallback(channel);
  channel = null;
}
async function notify(n, large) {
  for (let i = 0; i < n; i++) {
    const body = large ? 'x'.repeat(9000) : 'Lunch on Thursday?';
    new Notification('Mail ' + i, {body, actionTypeId: 'mail'});
  }
  // Each notification's call has been answered once a call made after them has.
  await bridge.invoke('plugin:app|version');
}
async function run() {
  await report('soak-loaded', {doc: generation, token});
  for (;;) {
    let task;
    try { task = await (await fetch('/bench/task?page=' + token)).json(); } catch (e) {
      // The service went away: the page is loaded again (and fails, until it comes back).
      location.reload();
      return;
    }
    if (task.kind === 'none') continue;
    const started = performance.now();
    let result = {};
    if (task.kind === 'calls') result = await calls(task.n, task.width);
    else if (task.kind === 'listen') await listen();
    else if (task.kind === 'unlisten') await unlisten();
    else if (task.kind === 'notify') await notify(task.n, task.large);
    else if (task.kind === 'heard') result = {heard};
    else if (task.kind === 'leave') {
      // Calls still in flight as the document goes.
      for (let i = 0; i < (task.inflight || 0); i++) bridge.invoke('plugin:app|version');
      if (task.listen) await listen();
      if (task.how === 'reload') location.reload();
      else location.replace('/bench/soak?doc=' + (generation + 1));
      return;
    }
    await report('soak-done', {id: task.id, kind: task.kind, ms: performance.now() - started,
                               ...result});
  }
}
if (!bridge) report('bridge-missing', 'soak');
// A report that the service, stopped midway, never answered: the page is loaded again, as when
// its task request fails.
else run().catch(e => report('soak-failed', String(e)).catch(() => location.reload()));
</script></body></html>
"""


class Service:
    SESSION_COOKIE = "session"
    SESSION_SECONDS = 30 * 24 * 3600

    def __init__(self, port, log_path, csp, autorun, hostile, sign_in=False):
        self.port = port
        self.sign_in = sign_in
        self.sessions = set()  # the session tokens handed out since the service started
        self.hostile = hostile
        self.log_path = log_path
        self.csp = csp
        self.autorun = autorun
        self.lock = threading.Lock()
        self.tasks = []  # the soak page's next tasks
        self.task_ready = threading.Condition()

    def origin(self, host):
        return f"{host}:{self.port}"

    def log(self, record):
        line = json.dumps(record, sort_keys=True)
        with self.lock:
            if self.log_path:
                with open(self.log_path, "a", encoding="utf-8") as f:
                    f.write(line + "\n")
            print(line, file=sys.stderr, flush=True)


def make_handler(service):
    class Handler(http.server.BaseHTTPRequestHandler):
        server_version = "BrevantoDemo/1.0"

        def log_message(self, fmt, *args):
            pass

        def send_body(self, status, body, content_type="text/html; charset=utf-8", headers=()):
            data = body.encode("utf-8")
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Cache-Control", "no-store")
            for name, value in headers:
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(data)

        def send_download(self, name, broken):
            """An attachment the browser saves under `name`; `broken` ends the connection after
            part of the announced length, so that the download fails."""
            data = ("Quarterly report\n" * 64).encode("utf-8")
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Disposition",
                             f"attachment; filename*=UTF-8''{urllib.parse.quote(name)}")
            self.send_header("Content-Length", str(len(data) * (4 if broken else 1)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(data)
            if broken:
                # A reset connection, not an orderly end: the client sees a network failure.
                self.wfile.flush()
                time.sleep(1)
                self.close_connection = True
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                           struct.pack("ii", 1, 0))
                self.connection.close()

        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            query = urllib.parse.parse_qs(url.query)
            host = self.headers.get("Host", "").split(":")[0]
            service.log({"event": "request", "detail": {"host": host, "path": self.path}})
            app = service.origin(APP_HOST)
            other = service.origin(OTHER_HOST)
            if host == APP_HOST and url.path == "/mail/INBOX" and service.sign_in \
                    and not self.session():
                service.log({"event": "inbox-without-session", "detail": self.path})
                self.send_response(302)
                self.send_header("Location", f"https://{app}/signin")
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif host == APP_HOST and url.path == "/signin":
                self.send_body(200, SIGN_IN.format())
            elif host == APP_HOST and url.path == "/mail/INBOX":
                if service.sign_in:
                    service.log({"event": "inbox-with-session", "detail": self.path})
                csp = query.get("csp", [service.csp])[0] == "strict"
                controls = "".join(
                    f'<div style="top:{10 + i * 50}px">{html.format(other=other, port=service.port)}</div>'
                    for i, (_, _, html) in enumerate(CONTROLS))
                autorun = f"setTimeout(() => {{ {service.autorun} }}, 300);" if service.autorun else ""
                body = INBOX.format(controls=controls, other=other, csp="true" if csp else "false",
                                    autorun=autorun)
                headers = [("Content-Security-Policy", "connect-src 'self'")] if csp else []
                self.send_body(200, body, headers=headers)
            elif host == APP_HOST and url.path == "/bench/soak":
                self.send_body(200, SOAK_PAGE)
            elif host == APP_HOST and url.path == "/bench/task":
                # The next task for this document, once there is one; after a while "none", so
                # that the page asks again on a fresh request.
                page = query.get("page", [""])[0]

                def mine():
                    return [t for t in service.tasks if t.get("page") == page]
                with service.task_ready:
                    service.task_ready.wait_for(mine, timeout=10)
                    found = mine()
                    task = found[0] if found else {"kind": "none"}
                    if found:
                        service.tasks.remove(task)
                self.send_body(200, json.dumps(task), "application/json")
            elif host == APP_HOST and url.path == "/bench/bridge-roundtrip":
                headers = []
                if query.get("transport", [""])[0] == "secondary":
                    headers = [("Content-Security-Policy",
                                "connect-src 'self' local://localhost/index.html")]
                self.send_body(200, BENCH_PAGE.format(), headers=headers)
            elif host == APP_HOST and url.path == "/":
                self.send_response(302)
                self.send_header("Location", f"https://{app}/mail/INBOX")
                self.end_headers()
            elif host == OTHER_HOST and url.path == "/frame":
                step = int(query.get("step", ["1"])[0])
                self.send_body(200, FRAME.format(step=step, app=app, other=other,
                                                 hostile="true" if service.hostile else "false"))
            elif url.path.startswith("/download/"):
                self.send_download(urllib.parse.unquote(url.path[len("/download/"):]),
                                   broken=query.get("broken") == ["1"])
            elif host == APP_HOST and url.path == "/bounce":
                # One hop of a redirect from the application host to wherever "to" says.
                self.send_response(302)
                self.send_header("Location", query.get("to", ["/"])[0])
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif host == APP_HOST and url.path == "/slow":
                time.sleep(float(query.get("delay", ["3"])[0]))
                self.send_response(302)
                self.send_header("Location", query.get("to", ["/"])[0])
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif host == OTHER_HOST and url.path == "/adfs/redirect":
                self.send_response(302)
                self.send_header("Location", query.get("to", ["/"])[0])
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif host == OTHER_HOST and url.path == "/adfs/hostile":
                headers = []
                if query.get("csp", [""])[0] == "strict":
                    headers = [("Content-Security-Policy", f"connect-src https://{app}")]
                self.send_body(200, HOSTILE_SIGN_IN.format(app=app, other=other), headers=headers)
            elif host == OTHER_HOST and url.path == "/adfs/impersonate":
                self.send_body(200, IMPERSONATOR.format(app=app, other=other))
            elif url.path == "/frame-script":
                # A frame that runs the script given in "run" (hostile frames in tests).
                run = query.get("run", [""])[0]
                self.send_body(200, "<!doctype html><title>Frame</title><script>"
                               + BOUNDARY_REPORT.format(app=app) + run + "</script>")
            elif host == OTHER_HOST and url.path == "/frame-probe":
                self.send_body(200, FRAME_PROBE.format(app=app, port=service.port))
            elif url.path.startswith("/counted/"):
                self.send_body(200, "<!doctype html><title>Counted</title><p>A refused site.</p>")
            elif url.path == "/elsewhere":
                self.send_body(200, "<!doctype html><title>Elsewhere</title><p>Another site.</p>")
            elif url.path.startswith("/adfs/"):
                # The sign-in hop: a federation page that sends the user back signed in.
                self.send_body(200, f"""<!doctype html><title>Sign in</title><p>Signing in…</p>
<script>setTimeout(() => location.replace('https://{app}/mail/INBOX?signed-in=1'), 300);</script>""")
            else:
                self.send_body(404, "not found", "text/plain")

        def session(self):
            """The valid session token the request carries, or None."""
            cookies = http.cookies.SimpleCookie()
            try:
                cookies.load(self.headers.get("Cookie", ""))
            except http.cookies.CookieError:
                return None
            morsel = cookies.get(service.SESSION_COOKIE)
            with service.lock:
                return morsel.value if morsel and morsel.value in service.sessions else None

        def do_POST(self):
            url = urllib.parse.urlsplit(self.path)
            length = int(self.headers.get("Content-Length", "0") or 0)
            data = self.rfile.read(min(length, 1 << 20))
            host = self.headers.get("Host", "").split(":")[0]
            if host == APP_HOST and url.path == "/signin":
                token = secrets.token_hex(16)
                with service.lock:
                    service.sessions.add(token)
                service.log({"event": "signed-in",
                             "detail": urllib.parse.parse_qs(data.decode("utf-8", "replace"))})
                self.send_response(303)
                self.send_header("Location", f"https://{service.origin(APP_HOST)}/mail/INBOX")
                self.send_header("Set-Cookie",
                                 f"{service.SESSION_COOKIE}={token}; Max-Age={service.SESSION_SECONDS}; "
                                 "Path=/; Secure; HttpOnly; SameSite=Lax")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if url.path == "/bench/task":
                with service.task_ready:
                    service.tasks.append(json.loads(data.decode("utf-8")))
                    service.task_ready.notify_all()
                self.send_body(204, "", "text/plain")
                return
            if url.path != "/report":
                host = self.headers.get("Host", "").split(":")[0]
                service.log({"event": "request",
                             "detail": {"host": host, "path": self.path, "method": "POST"}})
                self.send_body(404, "not found", "text/plain")
                return
            try:
                record = json.loads(data.decode("utf-8"))
            except ValueError:
                record = {"event": "bad-report", "detail": data.decode("utf-8", "replace")}
            service.log(record)
            self.send_body(204, "", "text/plain")

    return Handler


def ensure_certificate(folder):
    os.makedirs(folder, exist_ok=True)
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    if not (os.path.exists(cert) and os.path.exists(key)):
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "30",
             "-keyout", key, "-out", cert, "-subj", "/CN=Brevanto demo mail",
             "-addext", f"subjectAltName=IP:{APP_HOST},IP:{OTHER_HOST},DNS:localhost"],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=8443)
    parser.add_argument("--cert-dir", required=True, help="where the test certificate is kept")
    parser.add_argument("--log", help="file the page's reports are appended to")
    parser.add_argument("--csp", choices=["none", "strict"], default="none")
    parser.add_argument("--autorun", default="", help="script the inbox runs after loading")
    parser.add_argument("--ready-file", help="written once both hosts listen")
    parser.add_argument("--hostile-frame", action="store_true",
                        help="the frame floods the shell's local scheme with calls")
    parser.add_argument("--sign-in", action="store_true",
                        help="the inbox needs a session, which /signin sets in a cookie")
    parser.add_argument("--http-port", type=int,
                        help="also serve plain http on the second host at this port")
    args = parser.parse_args()

    cert, key = ensure_certificate(args.cert_dir)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    service = Service(args.port, args.log, args.csp, args.autorun, args.hostile_frame, args.sign_in)
    servers = []
    for host in (APP_HOST, OTHER_HOST):
        server = http.server.ThreadingHTTPServer((host, args.port), make_handler(service))
        server.daemon_threads = True
        server.socket = context.wrap_socket(server.socket, server_side=True)
        servers.append(server)
    if args.http_port:
        # Plain http (no TLS) for names that a test maps to the second host.
        plain = http.server.ThreadingHTTPServer((OTHER_HOST, args.http_port), make_handler(service))
        plain.daemon_threads = True
        servers.append(plain)
    for server in servers[1:]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    if args.ready_file:
        with open(args.ready_file, "w", encoding="utf-8") as f:
            f.write(f"https://{APP_HOST}:{args.port}\n")
    print(f"demo mail service on https://{APP_HOST}:{args.port}/mail/INBOX", file=sys.stderr, flush=True)
    try:
        servers[0].serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
