#!/usr/bin/env python3
"""The real launcher driven through WebKitWebDriver: the main window comes up, the bridge
answers, events arrive, the page policy holds, links go to the opener, start at login
writes its entry, and a screenshot is saved.

Run under a display (xvfb-run -a). Standard library only.
"""

import argparse
import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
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


INVOKE = """
const [cmd, args, done] = arguments;
__HOST__.core.invoke(cmd, args).then(
  (value) => done({ ok: true, value }),
  (error) => done({ ok: false, error }));
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--launcher", required=True)
    ap.add_argument("--driver", default="/usr/bin/WebKitWebDriver")
    ap.add_argument("--out", required=True, help="where the screenshot goes")
    opts = ap.parse_args()

    root = tempfile.mkdtemp(prefix="verdle-e2e-")
    record = os.path.join(root, "opened.txt")
    install_https_handler(root, record)
    env = dict(os.environ)
    env.update({
        "VERDLE_LAUNCHER_HOME": os.path.join(root, "home"),
        "XDG_DATA_HOME": os.path.join(root, "data"),
        "XDG_CONFIG_HOME": os.path.join(root, "config"),
        "XDG_CACHE_HOME": os.path.join(root, "cache"),
        "NO_AT_BRIDGE": "1",
    })
    # WebDriver's screenshots never complete with the fallback renderer (WebKitGTK 2.50), so
    # this run keeps the DMABUF one.
    env.pop("WEBKIT_DISABLE_DMABUF_RENDERER", None)
    os.makedirs(env["VERDLE_LAUNCHER_HOME"], exist_ok=True)

    port = free_port()
    log = open(os.path.join(root, "driver.log"), "w")
    driver_proc = subprocess.Popen([opts.driver, f"--port={port}"], env=env, stdout=log, stderr=subprocess.STDOUT,
                                   start_new_session=True)
    d = Driver(f"http://127.0.0.1:{port}")
    checks = Checks()
    try:
        wait_for("WebKitWebDriver", lambda: d.request("GET", "/status", timeout=5)["ready"])
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": opts.launcher, "args": ["--automation"]}}}}
        d.session = d.request("POST", "/session", caps)["sessionId"]
        d.s("POST", "/timeouts", {"script": SCRIPT_TIMEOUT_MS})
        wait_for("the main page", lambda: d.run(
            "return location.href.startsWith('verdle://localhost/') && document.readyState === 'complete'"))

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
            ("a screenshot of the main window is saved", screenshot_saved),
        ]:
            checks.check(name, fn)
    except Exception as e:
        print(f"FAIL session: {e}", flush=True)
        checks.failed.append("session")
    finally:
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
        log.close()

    if checks.failed:
        print(f"driver log kept in {root}/driver.log", flush=True)
        return 1
    shutil.rmtree(root, ignore_errors=True)
    print("all end-to-end checks passed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
