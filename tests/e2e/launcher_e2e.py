#!/usr/bin/env python3
"""The real launcher driven through WebKitWebDriver: the main window comes up, the bridge
answers, events arrive, the page policy holds, links go to the opener, start at login
writes its entry, the shell's built-in operations keep to their grants, an app window's
page reaches nothing of the launcher while its navigation and download hooks are asked,
the tray is made without a session bus, and a screenshot is saved.

Run under a display (xvfb-run -a). Standard library only.
"""

import argparse
import base64
import functools
import http.server
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

# Generous: a slow machine may take long to start a web process, and only a hang should fail.
START_DEADLINE = 90
SCRIPT_TIMEOUT_MS = 60_000


class Driver:
    def __init__(self, base):
        self.base = base
        self.session = None

    def request(self, method, path, body=None, timeout=120):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            detail = e.read().decode(errors="replace")
            raise RuntimeError(f"{method} {path}: HTTP {e.code}: {detail}") from None

    def s(self, method, path, body=None):
        return self.request(method, f"/session/{self.session}{path}", body)

    def run(self, script, *args):
        return self.s("POST", "/execute/sync", {"script": script, "args": list(args)})

    def run_async(self, script, *args):
        return self.s("POST", "/execute/async", {"script": script, "args": list(args)})

    def handle(self):
        return self.s("GET", "/window")

    def handles(self):
        return self.s("GET", "/window/handles")

    def switch(self, handle):
        self.s("POST", "/window", {"handle": handle})

    def find_window(self, prefix, home):
        """The window whose page address starts with `prefix`; `home` stays current."""
        try:
            for h in self.handles():
                if h == home:
                    continue
                self.switch(h)
                if self.run("return location.href").startswith(prefix):
                    return h
            return None
        finally:
            self.switch(home)

    def inside(self, handle, fn, home):
        """Runs `fn` with `handle` current, then makes `home` current again."""
        self.switch(handle)
        try:
            return fn()
        finally:
            self.switch(home)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, probe, deadline=START_DEADLINE):
    end = time.monotonic() + deadline
    last = None
    while time.monotonic() < end:
        try:
            last = probe()
            if last:
                return last
        except Exception as e:  # not up yet
            last = e
        time.sleep(0.2)
    raise RuntimeError(f"gave up waiting for {what}: {last!r}")


# An https handler of our own, so the opener's hand-over can be seen: it records the
# address it was started with.
def install_https_handler(root, record):
    apps = os.path.join(root, "data", "applications")
    os.makedirs(apps, exist_ok=True)
    recorder = os.path.join(root, "record-url")
    with open(recorder, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{record}"\n')
    os.chmod(recorder, 0o755)
    with open(os.path.join(apps, "e2e-opener.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=e2e opener\n"
                f"Exec={recorder} %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n")
    config = os.path.join(root, "config")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/https=e2e-opener.desktop\n")


class Checks:
    def __init__(self):
        self.failed = []

    def check(self, name, fn):
        try:
            fn()
            print(f"ok   {name}", flush=True)
        except Exception as e:
            print(f"FAIL {name}: {e}", flush=True)
            self.failed.append(name)


def expect(cond, message):
    if not cond:
        raise AssertionError(message)


# The app window's page: it tries the launcher's commands, the shell's built-in operations
# and the test hooks, and writes what it was answered into the page.
APP_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>e2e app</title></head>
<body><pre id="results"></pre><a id="get" href="/file.bin" download>get</a>
<script>
window.__marker = 'first document';
const attempt = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
const calls = {
  settings_read: () => __HOST__.core.invoke('settings_read'),
  settings_write: () => __HOST__.core.invoke('settings_write', { next: { autostart: true } }),
  about_open: () => __HOST__.core.invoke('about_open'),
  no_such_command: () => __HOST__.core.invoke('no_such_command'),
  listen: () => __HOST__.event.listen('apps:changed', () => {}),
  'app.version': () => __HOST__.core.invoke('app.version'),
  'event.emit': () => __HOST__.core.invoke('event.emit', { event: 'e2e://from-app' }),
  'opener.open_url': () => __HOST__.core.invoke('opener.open_url', { url: 'https://opener.example/from-app' }),
  'updater.check': () => __HOST__.core.invoke('updater.check'),
  __test_emit: () => __HOST__.core.invoke('__test_emit', { event: 'e2e://from-app' }),
  __test_open_window: () => __HOST__.core.invoke('__test_open_window', { label: 'app:sneaky', url: location.href }),
};
const names = Object.keys(calls);
Promise.all(names.map((n) => attempt(calls[n]()))).then((all) => {
  const out = {};
  names.forEach((n, i) => { out[n] = all[i]; });
  document.getElementById('results').textContent = JSON.stringify(out);
});
</script></body></html>
"""

DOWNLOAD_BODY = b"verdle e2e download\n" * 64


class AppServer:
    """A tiny app on loopback: the page above, a second page, and a file to download."""

    def __init__(self, root):
        os.makedirs(root, exist_ok=True)
        with open(os.path.join(root, "app.html"), "w") as f:
            f.write(APP_PAGE)
        with open(os.path.join(root, "second.html"), "w") as f:
            f.write("<!doctype html><title>second</title><p>second page</p>")
        with open(os.path.join(root, "file.bin"), "wb") as f:
            f.write(DOWNLOAD_BODY)
        handler = functools.partial(Quiet, directory=root)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.port = self.httpd.server_address[1]
        self.origin = f"http://127.0.0.1:{self.port}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class Elsewhere:
    """A page on loopback that is none of the launcher's: it records every path asked of it."""

    def __init__(self):
        asked = self.asked = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                asked.append(self.path)
                body = b"<!doctype html><title>elsewhere</title><p>elsewhere</p>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if not head.startswith(b"\x89PNG\r\n\x1a\n") or head[12:16] != b"IHDR":
        return None
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


def snapshot(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


INVOKE = """
const [cmd, args, done] = arguments;
__HOST__.core.invoke(cmd, args).then(
  (value) => done({ ok: true, value }),
  (error) => done({ ok: false, error }));
"""


def private_env(root, **extra):
    """The environment of one run: a home, XDG folders and a single-instance socket of its
    own under `root`, so nothing of this machine's user, nor a launcher running elsewhere,
    takes part. `extra` adds or overrides variables."""
    env = dict(os.environ)
    env.update({
        "VERDLE_LAUNCHER_HOME": os.path.join(root, "home"),
        "XDG_DATA_HOME": os.path.join(root, "data"),
        "XDG_CONFIG_HOME": os.path.join(root, "config"),
        "XDG_CACHE_HOME": os.path.join(root, "cache"),
        "XDG_RUNTIME_DIR": os.path.join(root, "runtime"),
        "NO_AT_BRIDGE": "1",
    })
    env.update(extra)
    os.makedirs(env["VERDLE_LAUNCHER_HOME"], exist_ok=True)
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    return env


def start_driver(driver, env, root):
    """WebKitWebDriver in a process group of its own (the launcher it starts joins it),
    logging to driver.log in `root`. Answers the client, the process and the open log."""
    port = free_port()
    log = open(os.path.join(root, "driver.log"), "w")
    proc = subprocess.Popen([driver, f"--port={port}"], env=env, stdout=log, stderr=subprocess.STDOUT,
                            start_new_session=True)
    return Driver(f"http://127.0.0.1:{port}"), proc, log


def launcher_caps(launcher):
    return {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
        "binary": launcher, "args": ["--automation"]}}}}


def open_launcher(d, caps, script_timeout_ms=SCRIPT_TIMEOUT_MS):
    """A new session: the launcher started, its main page loaded."""
    d.session = d.request("POST", "/session", caps)["sessionId"]
    d.s("POST", "/timeouts", {"script": script_timeout_ms})
    wait_for("the main page", lambda: d.run(
        "return location.href.startsWith('verdle://localhost/') && document.readyState === 'complete'"))


def wait_for_driver(d):
    wait_for("WebKitWebDriver", lambda: d.request("GET", "/status", timeout=5)["ready"])


def report(checks, root, what):
    """The run's status: the driver log is kept when a check failed, else the folder goes."""
    if checks.failed:
        print(f"driver log kept in {root}/driver.log", flush=True)
        return 1
    shutil.rmtree(root, ignore_errors=True)
    print(f"all {what} checks passed", flush=True)
    return 0


def end_driver(d, driver_proc):
    """Ends the session and the driver's process group, which holds the launcher."""
    if d.session:
        try:
            d.request("DELETE", f"/session/{d.session}", timeout=30)
        except Exception:
            pass
    try:
        os.killpg(driver_proc.pid, signal.SIGTERM)
        driver_proc.wait(timeout=30)
    except (ProcessLookupError, subprocess.TimeoutExpired):
        try:
            os.killpg(driver_proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--launcher", required=True)
    ap.add_argument("--driver", default="/usr/bin/WebKitWebDriver")
    ap.add_argument("--out", required=True, help="where the screenshot goes")
    opts = ap.parse_args()

    root = tempfile.mkdtemp(prefix="verdle-e2e-")
    record = os.path.join(root, "opened.txt")
    install_https_handler(root, record)
    env = private_env(root)
    # No session bus: the launcher must do without one (tray_e2e.py runs with one).
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    # WebDriver's screenshots never complete with the fallback renderer (WebKitGTK 2.50), so
    # this run keeps the DMABUF one.
    env.pop("WEBKIT_DISABLE_DMABUF_RENDERER", None)
    downloads = os.path.join(root, "Downloads")
    os.makedirs(downloads, exist_ok=True)
    with open(os.path.join(env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
        f.write(f'XDG_DOWNLOAD_DIR="{downloads}"\n')
    settings_file = os.path.join(env["VERDLE_LAUNCHER_HOME"], ".zindleapps", "launcher.json")
    app_server = AppServer(os.path.join(root, "app"))
    elsewhere = Elsewhere()

    d, driver_proc, log = start_driver(opts.driver, env, root)
    checks = Checks()
    try:
        wait_for_driver(d)
        open_launcher(d, launcher_caps(opts.launcher))

        def page_is_the_main_page():
            href = d.run("return location.href")
            expect(href == "verdle://localhost/index.html", f"the main window shows {href}")
            title = d.s("GET", "/title")
            expect(title, "the page has no title")

        def main_window_size_and_place():
            inner = d.run("return [window.innerWidth, window.innerHeight]")
            expect(inner == [1100, 720], f"inner size {inner}")
            rect = d.s("GET", "/window/rect")
            # The screen is 1600 x 1000 and there is no window manager, hence no frame.
            expect((rect["x"], rect["y"]) == (250, 140), f"window at {rect}, not centred")

        def bridge_is_out_of_page_reach():
            seen = d.run("""return {
                host: typeof __HOST__, invoke: typeof __HOST__.core.invoke, listen: typeof __HOST__.event.listen,
                frozen: Object.isFrozen(__HOST__) && Object.isFrozen(__HOST__.core),
                handlers: !!(window.webkit && window.webkit.messageHandlers &&
                             (window.webkit.messageHandlers.bridge || window.webkit.messageHandlers.opener)),
                replaced: (() => { try { window.__HOST__ = null; } catch (_) {} return window.__HOST__ === null; })(),
            }""")
            expect(seen == {"host": "object", "invoke": "function", "listen": "function", "frozen": True,
                            "handlers": False, "replaced": False}, f"page sees {seen}")

        def settings_read_answers():
            r = d.run_async(INVOKE, "settings_read", {})
            expect(r["ok"], f"settings_read was refused: {r}")
            expect(isinstance(r["value"], dict) and "autostart" in r["value"], f"settings_read gave {r}")

        def unknown_command_rejects():
            r = d.run_async(INVOKE, "e2e_no_such_command", {})
            expect(r == {"ok": False, "error": "Command e2e_no_such_command not found"}, f"got {r}")

        def parallel_calls_keep_their_answers():
            r = d.run_async("""
                const done = arguments[0];
                const names = ['settings_read', 'e2e_missing_a', 'settings_read', 'e2e_missing_b'];
                Promise.allSettled(names.map((n) => __HOST__.core.invoke(n, {}))).then((all) =>
                  done(all.map((s) => s.status === 'fulfilled' ? 'answer' : s.reason)));
            """)
            expect(r == ["answer", "Command e2e_missing_a not found", "answer", "Command e2e_missing_b not found"],
                   f"got {r}")

        def events_reach_listeners():
            payload = {"n": 1.5, "text": "gr\u00fc\u00dfe \"quoted\" </script>", "list": [1, 2, 3],
                       "nested": {"none": None}}
            r = d.run_async("""
                const [payload, done] = arguments;
                const got = { dropped: 0, kept: [] };
                Promise.all([
                  __HOST__.event.listen('e2e://ping', () => { got.dropped++; }),
                  __HOST__.event.listen('e2e://ping', (e) => {
                    got.kept.push(e.payload);
                    setTimeout(() => done(got), 0);
                  }),
                ]).then(([unlistenFirst]) => {
                  unlistenFirst();
                  return __HOST__.core.invoke('__test_emit', { event: 'e2e://ping', payload });
                }).catch((e) => done({ error: String(e) }));
            """, payload)
            expect(r == {"dropped": 0, "kept": [payload]}, f"got {r}")

        def policy_blocks_inline_script():
            r = d.run_async("""
                const done = arguments[0];
                document.addEventListener('securitypolicyviolation', (e) =>
                  done({ ran: window.__inline_ran === true, directive: e.violatedDirective }), { once: true });
                const s = document.createElement('script');
                s.textContent = 'window.__inline_ran = true;';
                document.head.appendChild(s);
            """)
            expect(r["ran"] is False, "an inline script ran")
            expect(r["directive"].startswith("script-src"), f"violated {r['directive']}")

        def links_for_a_new_window_go_to_the_opener():
            r = d.run("""
                const click = (href, target, keys) => {
                  const a = document.createElement('a');
                  a.href = href; a.target = target; a.textContent = 'x';
                  document.body.appendChild(a);
                  const e = new MouseEvent('click', Object.assign({ bubbles: true, cancelable: true, button: 0 }, keys));
                  a.dispatchEvent(e);
                  a.remove();
                  return e.defaultPrevented;
                };
                return {
                  blank: click('https://opener.example/blank', '_blank', {}),
                  alt: click('https://opener.example/alt', '_blank', { altKey: true }),
                  file: click('file:///etc/hostname', '_blank', {}),
                };
            """)
            expect(r == {"blank": True, "alt": False, "file": False}, f"cancelled clicks: {r}")
            opened = wait_for("the https handler", lambda: os.path.exists(record) and open(record).read())
            expect(opened.split() == ["https://opener.example/blank"], f"the handler was given {opened!r}")

        def autostart_follows_settings():
            entry = os.path.join(env["XDG_CONFIG_HOME"], "autostart", "verdle.zindleapp.launcher.desktop")
            current = d.run_async(INVOKE, "settings_read", {})["value"]
            on = d.run_async(INVOKE, "settings_write", {"next": dict(current, autostart=True)})
            expect(on["ok"], f"settings_write refused: {on}")
            text = wait_for("the autostart entry", lambda: os.path.exists(entry) and open(entry).read())
            expect(f'Exec="{os.path.realpath(opts.launcher)}"' in text.splitlines(), f"entry reads {text!r}")
            off = d.run_async(INVOKE, "settings_write", {"next": dict(current, autostart=False)})
            expect(off["ok"], f"settings_write refused: {off}")
            wait_for("the autostart entry to go", lambda: not os.path.exists(entry))

        main_handle = d.handle()
        launcher_refusal = "Only the launcher's own windows may use its commands."
        app_url = app_server.origin + "/app.html"

        def find_handle(prefix):
            return d.find_window(prefix, main_handle)

        def in_window(handle, fn):
            return d.inside(handle, fn, main_handle)

        def seen(event):
            return [e["payload"] for e in d.run("return window.__seen || []") if e["event"] == event]

        def main_page_collects_test_events():
            r = d.run_async("""
                const done = arguments[0];
                window.__seen = [];
                const names = ['__test://navigation', '__test://download', '__test://window', 'e2e://from-app'];
                Promise.all(names.map((n) => __HOST__.event.listen(n, (e) => window.__seen.push({ event: n, payload: e.payload }))))
                  .then(() => done(true), (e) => done(String(e)));
            """)
            expect(r is True, f"listening failed: {r}")

        def builtins_from_the_main_page():
            calls = {
                "app.version": ({}, {"ok": True, "value": "0.1.5"}),
                "app.name": ({}, {"ok": True, "value": "Zindle App Verdle"}),
                "app.identifier": ({}, {"ok": True, "value": "verdle.zindleapp.launcher"}),
                "updater.check": ({}, {"ok": False, "error": "The updater is not ready."}),
                "updater.download_and_install": ({}, {"ok": False, "error": "The updater is not ready."}),
                "window.start_dragging": ({}, {"ok": True, "value": None}),
                "image.new": ({}, {"ok": False, "error": "image.new is not offered by this launcher."}),
                "opener.open_url": ({"url": "file:///etc/hostname"},
                                    {"ok": False, "error": "Not allowed to open url file:///etc/hostname"}),
                "window.close": ({}, {"ok": False, "error": "Command window.close not found"}),
            }
            for name, (args, want) in calls.items():
                got = d.run_async(INVOKE, name, args)
                expect(got == want, f"{name} answered {got}")
            version = d.run_async(INVOKE, "app.shell_version", {})
            expect(version["ok"] and len(version["value"].split(".")) == 3, f"app.shell_version answered {version}")
            opened = d.run_async(INVOKE, "opener.open_url", {"url": "https://opener.example/builtin"})
            expect(opened == {"ok": True, "value": None}, f"opener.open_url answered {opened}")
            wait_for("the https handler", lambda: "https://opener.example/builtin" in open(record).read().split())

        def about_window_keeps_to_its_grants():
            expect(d.run_async(INVOKE, "about_open", {}) == {"ok": True, "value": None}, "about_open refused")
            about = wait_for("the About window", lambda: find_handle("verdle://localhost/about.html"))

            def inside():
                wait_for("the About page", lambda: d.run("return document.readyState === 'complete'"))
                got = {name: d.run_async(INVOKE, name, {}) for name in
                       ["app.version", "updater.check", "window.start_dragging", "deep_link.get_current"]}
                listened = d.run_async("""
                    const done = arguments[0];
                    __HOST__.event.listen('e2e://about', () => {}).then((u) => done(typeof u), (e) => done(e));
                """)
                inner = d.run("return [window.innerWidth, window.innerHeight]")
                return got, listened, inner

            got, listened, inner = in_window(about, inside)
            expect(got == {
                "app.version": {"ok": True, "value": "0.1.5"},
                "updater.check": {"ok": False, "error": "Command updater.check not allowed by ACL"},
                "window.start_dragging": {"ok": False, "error": "Command window.start_dragging not allowed by ACL"},
                "deep_link.get_current": {"ok": False, "error": "Command deep_link.get_current not allowed by ACL"},
            }, f"the About page was answered {got}")
            expect(listened == "function", f"listening in the About window gave {listened}")
            expect(inner == [420, 715], f"the About window's inner size is {inner}")
            expect(d.run_async(INVOKE, "about_close", {}) == {"ok": True, "value": None}, "about_close refused")
            wait_for("the About window to close", lambda: about not in d.handles())

        app = {}

        def app_window_reaches_nothing():
            settings_before = snapshot(settings_file)
            opened_before = snapshot(record)
            r = d.run_async(INVOKE, "__test_open_window",
                            {"label": "app:e2e", "url": app_url, "allow": app_server.origin})
            expect(r == {"ok": True, "value": None}, f"__test_open_window answered {r}")
            app["handle"] = wait_for("the app window", lambda: find_handle(app_url))
            text = wait_for("the app page's results", lambda: in_window(
                app["handle"], lambda: d.run("return document.getElementById('results').textContent")))
            acl = lambda name: {"ok": False, "error": f"Command {name} not allowed by ACL"}  # noqa: E731
            refused = {"ok": False, "error": launcher_refusal}
            want = {
                "settings_read": refused, "settings_write": refused, "about_open": refused,
                "no_such_command": refused, "__test_emit": refused, "__test_open_window": refused,
                "listen": acl("event.listen"), "app.version": acl("app.version"), "event.emit": acl("event.emit"),
                "opener.open_url": acl("opener.open_url"), "updater.check": acl("updater.check"),
            }
            got = json.loads(text)
            expect(got == want, f"the app page was answered {got}")
            expect(snapshot(settings_file) == settings_before, "launcher.json changed")
            expect(snapshot(record) == opened_before, "the opener was used")
            expect(not seen("e2e://from-app"), "an event from the app page went out")
            expect(len(d.handles()) == 2, f"windows now: {d.handles()}")
            # The first load was asked about too, as the web view spells the address.
            expect({"label": "app:e2e", "url": app_url, "allowed": True} in seen("__test://navigation"),
                   f"navigations heard: {seen('__test://navigation')}")

        def labels_outside_the_rule_get_no_window():
            before = d.handles()
            rule = ' holds a character a window label cannot have (only letters, digits, "-", "/", ":" and "_")'
            for label, shown in [("app:a b", "app:a b"), ("app:a.b", "app:a.b"), ("app:\u00fcn\u00ef", "app:\u00fcn\u00ef"),
                                 ("app:a\u0000b", "app:a\\u0000b")]:
                r = d.run_async(INVOKE, "__test_open_window", {"label": label, "url": app_url})
                expect(r == {"ok": False, "error": "the label " + shown + rule}, f"{label!r} was answered {r}")
            expect(d.handles() == before, f"windows now: {d.handles()}")

        def app_navigation_hook_decides():
            elsewhere = f"http://localhost:{app_server.port}/second.html?q=%7e#frag"
            in_window(app["handle"], lambda: d.run("window.__marker = 'kept'; location.href = arguments[0];", elsewhere))
            wait_for("the refusal", lambda: {"label": "app:e2e", "url": elsewhere, "allowed": False}
                     in seen("__test://navigation"))
            # The hook answered before the event went out, so the refused page is gone for good.
            state = in_window(app["handle"], lambda: d.run("return [location.href, window.__marker]"))
            expect(state == [app_url, "kept"], f"after the refusal the app window shows {state}")
            second = app_server.origin + "/second.html"
            in_window(app["handle"], lambda: d.run("location.href = '/second.html'"))
            wait_for("the allowed page", lambda: in_window(app["handle"], lambda: d.run(
                "return location.href === arguments[0] && document.readyState === 'complete'", second)))
            # An iframe from elsewhere is the page's own business, not a navigation of the window.
            in_window(app["handle"], lambda: d.run("""
                const f = document.createElement('iframe');
                f.src = 'http://localhost:' + arguments[0] + '/second.html?framed';
                document.body.appendChild(f);
            """, app_server.port))
            wait_for("the frame", lambda: in_window(app["handle"], lambda: d.run(
                "const f = document.querySelector('iframe'); return !!f && f.contentWindow.length === 0 && "
                "performance.getEntriesByName(f.src).length > 0")))
            heard = [e["url"] for e in seen("__test://navigation")]
            expect(not any("framed" in u for u in heard), f"the frame's load was asked about: {heard}")

        def app_download_lands_in_downloads():
            in_window(app["handle"], lambda: d.run("""
                const a = document.createElement('a');
                a.href = '/file.bin'; a.download = '';
                document.body.appendChild(a);
                a.click();
            """))
            finished = wait_for("the download", lambda: [e for e in seen("__test://download") if e["kind"] == "finished"])
            started = [e for e in seen("__test://download") if e["kind"] == "started"]
            target = os.path.join(downloads, "file.bin")
            url = app_server.origin + "/file.bin"
            expect(started == [{"label": "app:e2e", "kind": "started", "url": url, "destination": target}],
                   f"download started: {started}")
            expect(finished == [{"label": "app:e2e", "kind": "finished", "url": url, "destination": target}],
                   f"download finished: {finished}")
            expect(snapshot(target) == DOWNLOAD_BODY, "the downloaded file differs")

        def a_download_hook_may_choose_the_folder():
            chosen = os.path.join(root, "chosen")
            os.makedirs(chosen)
            r = d.run_async(INVOKE, "__test_open_window", {"label": "app:e2e-dl", "url": app_server.origin + "/second.html",
                                                           "allow": app_server.origin, "downloads": chosen})
            expect(r == {"ok": True, "value": None}, f"__test_open_window answered {r}")
            handle = wait_for("the second app window", lambda: find_handle(app_server.origin + "/second.html"))
            in_window(handle, lambda: d.run("""
                const a = document.createElement('a');
                a.href = '/file.bin'; a.download = '';
                document.body.appendChild(a);
                a.click();
            """))
            wait_for("the download", lambda: [e for e in seen("__test://download")
                                              if e["label"] == "app:e2e-dl" and e["kind"] == "finished"])
            expect(snapshot(os.path.join(chosen, "file.bin")) == DOWNLOAD_BODY, "the file is not where the hook said")

        def app_window_frame_events_arrive():
            before = len(seen("__test://window"))
            in_window(app["handle"], lambda: d.s("POST", "/window/rect", {"x": 40, "y": 30, "width": 300, "height": 200}))
            kinds = wait_for("moved and resized", lambda: (lambda k: k if {"moved", "resized"} <= k else None)(
                {e["kind"] for e in seen("__test://window")[before:] if e["label"] == "app:e2e"}))
            expect({"moved", "resized"} <= kinds, f"frame events: {kinds}")
            inner = in_window(app["handle"], lambda: d.run("return [window.innerWidth, window.innerHeight]"))
            expect(inner == [400, 320], f"below its minimum the app window is {inner}")

        def tray_without_a_session_bus():
            menu = [{"kind": "item", "id": "nothing", "text": "Nothing is running", "enabled": False},
                    {"kind": "separator"},
                    {"kind": "submenu", "text": "notes  port 8765",
                     "items": [{"kind": "item", "id": "open:notes", "text": "Open"}]},
                    {"kind": "item", "id": "quit", "text": "Quit"}]
            wanted_tray = {"id": "e2e-tray", "tooltip": "Zindle App Verdle", "icon": True, "menu": menu}
            made = d.run_async(INVOKE, "__test_create_tray", wanted_tray)
            expect(made == {"ok": True, "value": {"bus": None}}, f"the tray was made as {made}")
            again = d.run_async(INVOKE, "__test_create_tray", wanted_tray)
            expect(again == {"ok": False, "error": "a tray icon with the id e2e-tray already exists"}, f"got {again}")
            for args in [{"id": "e2e-tray", "menu": menu[:1], "from_worker": True},
                         {"id": "e2e-tray", "menu": menu, "from_worker": False}]:
                r = d.run_async(INVOKE, "__test_set_tray_menu", args)
                expect(r == {"ok": True, "value": None}, f"set_tray_menu {args['from_worker']}: {r}")
            missing = d.run_async(INVOKE, "__test_set_tray_menu", {"id": "nope", "menu": [], "from_worker": True})
            expect(missing == {"ok": False, "error": "no tray icon has the id nope"}, f"got {missing}")
            has = [d.run_async(INVOKE, "__test_has_tray", {"id": i})["value"] for i in ["e2e-tray", "nope"]]
            expect(has == [True, False], f"has_tray: {has}")
            # The picture is written all the same, into a folder of the user's own.
            folder = os.path.join(env["XDG_RUNTIME_DIR"], "verdle.zindleapp.launcher")
            pictures = [f for f in os.listdir(folder) if f.startswith("tray-e2e-tray-")]
            expect(len(pictures) == 1 and png_size(os.path.join(folder, pictures[0])) == (44, 44),
                   f"tray pictures: {pictures}")
            expect(os.stat(folder).st_mode & 0o777 == 0o700, f"{folder} is open to others")

        def a_second_launch_hands_its_link_over():
            r = d.run_async("""
                const done = arguments[0];
                window.__links = [];
                const names = ['deep-link://new-url', 'deep-link:install'];
                Promise.all(names.map((n) => __HOST__.event.listen(n, (e) => window.__links.push([n, e.payload]))))
                  .then(() => done(true), (e) => done(String(e)));
            """)
            expect(r is True, f"listening failed: {r}")
            second = subprocess.run([opts.launcher, "zindleverdle://install/hello-notes"], env=env,
                                    capture_output=True, timeout=60)
            expect(second.returncode == 0, f"the second launch ended with {second.returncode}: {second.stderr!r}")
            got = wait_for("the link events", lambda: (lambda l: l if len(l) >= 3 else None)(
                d.run("return window.__links")))
            expect(got == [["deep-link://new-url", ["zindleverdle://install/hello-notes"]],
                           ["deep-link:install", "hello-notes"], ["deep-link:install", "hello-notes"]],
                   f"the page heard {got}")
            taken = [d.run_async(INVOKE, "take_deep_link", {}) for _ in range(2)]
            expect(taken == [{"ok": True, "value": "hello-notes"}, {"ok": True, "value": None}],
                   f"take_deep_link answered {taken}")

        def a_second_launch_too_long_still_comes_forward():
            main_visible = lambda: next(w["visible"] for w in d.run_async(INVOKE, "__test_windows", {})["value"]  # noqa: E731
                                        if w["label"] == "main")
            closed = d.run_async(INVOKE, "__test_close_window", {"label": "main"})
            expect(closed == {"ok": True, "value": None}, f"__test_close_window answered {closed}")
            wait_for("the main window to hide", lambda: not main_visible())
            d.run("window.__links = [];")
            second = subprocess.run([opts.launcher, "zindleverdle://install/hello-notes", "x" * 70_000], env=env,
                                    capture_output=True, timeout=60)
            expect(second.returncode == 0, f"the second launch ended with {second.returncode}: {second.stderr!r}")
            wait_for("the main window to come back", main_visible)
            got = wait_for("the link event", lambda: d.run("return window.__links"))
            expect(got == [["deep-link:install", "hello-notes"]], f"the page heard {got}")
            log_file = os.path.join(env["VERDLE_LAUNCHER_HOME"], ".zindleapps", "launcher.log")
            lines = wait_for("the log line", lambda: os.path.exists(log_file) and open(log_file).read().splitlines())
            expect("second launch: 1 argument did not fit the hand-over and was dropped" in lines, f"the log reads {lines}")
            expect(d.run_async(INVOKE, "take_deep_link", {}) == {"ok": True, "value": "hello-notes"}, "nothing pending")

        def launcher_windows_go_nowhere_else():
            # Every way a page can leave or open a window, tried in both of the launcher's windows.
            leave = """
                const to = arguments[0];
                window.__marker = 'still here';
                window.open(to + 'popup');
                const a = document.createElement('a');
                a.href = to + 'link';
                document.body.appendChild(a);
                a.click();
                a.remove();
                location = to + 'assigned';
            """
            state = "return [location.href, window.__marker, typeof __HOST__, document.readyState]"
            expect(d.run_async(INVOKE, "about_open", {}) == {"ok": True, "value": None}, "about_open refused")
            about = wait_for("the About window", lambda: find_handle("verdle://localhost/about.html"))
            in_window(about, lambda: wait_for("the About page", lambda: d.run("return document.readyState === 'complete'")))
            windows = sorted(d.handles())
            d.run(leave, elsewhere.origin + "/main-")
            in_window(about, lambda: d.run(leave, elsewhere.origin + "/about-"))
            # Long enough for a loopback page to load had either window gone there.
            end = time.monotonic() + 5
            while time.monotonic() < end and not elsewhere.asked:
                time.sleep(0.2)
            expect(elsewhere.asked == [], f"the page elsewhere was asked for {elsewhere.asked}")
            expect(d.run(state) == ["verdle://localhost/index.html", "still here", "object", "complete"],
                   f"the main window now has {d.run(state)}")
            in_about = in_window(about, lambda: d.run(state))
            expect(in_about == ["verdle://localhost/about.html", "still here", "object", "complete"],
                   f"the About window now has {in_about}")
            expect(sorted(d.handles()) == windows, f"windows now: {d.handles()}, before: {windows}")
            expect(d.run_async(INVOKE, "settings_read", {})["ok"], "the bridge stopped answering")
            expect(d.run_async(INVOKE, "about_close", {}) == {"ok": True, "value": None}, "about_close refused")
            wait_for("the About window to close", lambda: about not in d.handles())

        def screenshot_saved():
            png = base64.b64decode(d.s("GET", "/screenshot"))
            expect(png.startswith(b"\x89PNG\r\n\x1a\n") and len(png) > 10_000, f"screenshot of {len(png)} bytes")
            os.makedirs(opts.out, exist_ok=True)
            path = os.path.join(opts.out, "main-window.png")
            with open(path + ".tmp", "wb") as f:
                f.write(png)
                f.flush()
                os.fsync(f.fileno())
            os.replace(path + ".tmp", path)
            print(f"     screenshot: {path}", flush=True)

        for name, fn in [
            ("the main window shows index.html", page_is_the_main_page),
            ("the main window is 1100 x 720 and centred", main_window_size_and_place),
            ("the page reaches the bridge only through __HOST__", bridge_is_out_of_page_reach),
            ("settings_read answers through the bridge", settings_read_answers),
            ("an unknown command is refused by name", unknown_command_rejects),
            ("parallel calls keep their own answers", parallel_calls_keep_their_answers),
            ("an event from the native side reaches its listeners", events_reach_listeners),
            ("the page policy blocks an inline script", policy_blocks_inline_script),
            ("links meant for a new window go to the opener", links_for_a_new_window_go_to_the_opener),
            ("start at login follows the settings", autostart_follows_settings),
            ("the main page hears the test hooks' events", main_page_collects_test_events),
            ("built-in operations from the main page", builtins_from_the_main_page),
            ("the About window keeps to its grants", about_window_keeps_to_its_grants),
            ("an app window's page reaches nothing of the launcher", app_window_reaches_nothing),
            ("a label outside the shell's rule gets no window", labels_outside_the_rule_get_no_window),
            ("an app window's navigations go through its hook", app_navigation_hook_decides),
            ("an app window's download lands in the Downloads folder", app_download_lands_in_downloads),
            ("a download hook may choose another folder", a_download_hook_may_choose_the_folder),
            ("an app window's frame events arrive", app_window_frame_events_arrive),
            ("the tray is made without a session bus", tray_without_a_session_bus),
            ("a second launch hands its link to the running launcher", a_second_launch_hands_its_link_over),
            ("a second launch too long to hand over whole still comes forward",
             a_second_launch_too_long_still_comes_forward),
            ("the main and About windows go nowhere but the launcher's pages", launcher_windows_go_nowhere_else),
            ("a screenshot of the main window is saved", screenshot_saved),
        ]:
            checks.check(name, fn)
    except Exception as e:
        print(f"FAIL session: {e}", flush=True)
        checks.failed.append("session")
    finally:
        end_driver(d, driver_proc)
        log.close()
        app_server.close()
        elsewhere.close()

    return report(checks, root, "end-to-end")


if __name__ == "__main__":
    sys.exit(main())
