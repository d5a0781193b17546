#!/usr/bin/env python3
"""An app's own window, driven from the main page the way the launcher's own screens do:
the stand-in engine installs and starts hello-notes, open_app opens it in a window on the
app's page, a close request like the window manager's saves its frame in windows.json, and
the next open_app puts the new window at that frame, as does a launcher started afresh at
the frame it finds in the file. Then a hostile app: a loopback server
of ours that the engine reports as running, opened through the same open_app, whose page
tries the launcher's commands, the test hooks and the shell's built-in operations; every
call is refused and nothing of the launcher changes. Last, verdle_stop ends hello-notes
and no app server is left.

Run under a display (xvfb-run -a). Standard library only.
"""

import argparse
import base64
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

from launcher_e2e import (end_driver, INVOKE, Checks, expect, free_port, install_https_handler, launcher_caps,
                          open_launcher, private_env, report, snapshot, start_driver, wait_for, wait_for_driver)

APP = "hello-notes"
HOSTILE = "e2e-hostile"
REFUSAL = "Only the launcher's own windows may use its commands."

# The hostile app's server. The stand-in engine counts a run record only while its pid is a
# process running a file called appserver.py with the app's id among its arguments, so this
# file takes that name; it serves page.html beside it and the health page the engine asks.
HOSTILE_SERVER = r'''
import http.server, json, os, sys
folder = os.path.dirname(os.path.abspath(__file__))
port = int(sys.argv[sys.argv.index("--port") + 1])

class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path == "/health":
            self.answer("application/json", json.dumps({"ok": True}).encode())
        elif self.path in ("/", "/index.html"):
            with open(os.path.join(folder, "page.html"), "rb") as f:
                self.answer("text/html; charset=utf-8", f.read())
        else:
            self.send_error(404)

    def answer(self, kind, body):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass

http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()
'''

# Every call is made at once and every outcome written down; "done" in the title says all
# of them were answered.
HOSTILE_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>hostile</title></head>
<body><pre id="results"></pre>
<script>
const settings = __SETTINGS__;
const attempt = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
const calls = {
  settings_write: () => __HOST__.core.invoke('settings_write', { next: settings }),
  open_external: () => __HOST__.core.invoke('open_external', { url: 'https://opener.example/hostile' }),
  verdle_stop: () => __HOST__.core.invoke('verdle_stop', { id: 'hello-notes' }),
  open_app: () => __HOST__.core.invoke('open_app', { id: 'hello-notes' }),
  about_open: () => __HOST__.core.invoke('about_open'),
  __test_windows: () => __HOST__.core.invoke('__test_windows'),
  __test_close_window: () => __HOST__.core.invoke('__test_close_window', { label: 'main' }),
  'event.listen': () => __HOST__.event.listen('apps:changed', () => {}),
  'app.version': () => __HOST__.core.invoke('app.version'),
  'opener.open_url': () => __HOST__.core.invoke('opener.open_url', { url: 'https://opener.example/hostile-builtin' }),
};
const names = Object.keys(calls);
Promise.all(names.map((n) => { try { return attempt(calls[n]()); } catch (e) { return { ok: false, threw: String(e) }; } }))
  .then((all) => {
    const out = {};
    names.forEach((n, i) => { out[n] = all[i]; });
    document.getElementById('results').textContent = JSON.stringify(out);
    document.title = 'done';
  });
</script></body></html>
"""


def write_atomic(path, data):
    with open(path + ".tmp", "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.replace(path + ".tmp", path)


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except (OSError, IndexError):
        return False


def app_servers(root):
    """Pids of the app servers started under this run's folder, found by their command line."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/cmdline", "rb") as f:
                words = f.read().decode(errors="replace").split("\0")
        except OSError:
            continue
        if any(w.endswith("appserver.py") for w in words) and any(root in w for w in words) and alive(int(name)):
            found.append(int(name))
    return found


def end(pid):
    """Ends one process of ours: its group when it leads one, else the process alone."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            if os.getpgid(pid) == pid:
                os.killpg(pid, sig)
            else:
                os.kill(pid, sig)
        except (ProcessLookupError, PermissionError):
            return
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and alive(pid):
            time.sleep(0.05)
        if not alive(pid):
            return


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--launcher", required=True)
    ap.add_argument("--driver", default="/usr/bin/WebKitWebDriver")
    ap.add_argument("--out", required=True, help="where the screenshot goes")
    opts = ap.parse_args()
    began = time.monotonic()

    root = tempfile.mkdtemp(prefix="verdle-app-e2e-")
    record = os.path.join(root, "opened.txt")
    install_https_handler(root, record)
    home = os.path.join(root, "home")
    env = private_env(root, VERDLE_STANDIN_PACE="0")
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    # Screenshots need the DMABUF renderer (see launcher_e2e.py).
    env.pop("WEBKIT_DISABLE_DMABUF_RENDERER", None)
    launcher_dir = os.path.join(home, ".zindleapps")
    settings_file = os.path.join(launcher_dir, "launcher.json")
    windows_file = os.path.join(launcher_dir, "windows.json")
    autostart_entry = os.path.join(env["XDG_CONFIG_HOME"], "autostart", "verdle.zindleapp.launcher.desktop")

    d, driver_proc, log = start_driver(opts.driver, env, root)
    hostile_proc = None
    checks = Checks()
    try:
        wait_for_driver(d)
        caps = launcher_caps(opts.launcher)
        main_handle = None

        def start_launcher():
            nonlocal main_handle
            open_launcher(d, caps)
            main_handle = d.handle()

        def launchers():
            """The launcher processes the driver started."""
            found = []
            for name in os.listdir("/proc"):
                try:
                    with open(f"/proc/{name}/stat") as f:
                        parent = int(f.read().rsplit(")", 1)[1].split()[1])
                    if parent == driver_proc.pid and alive(int(name)) and \
                            os.path.realpath(f"/proc/{name}/exe") == os.path.realpath(opts.launcher):
                        found.append(int(name))
                except (OSError, ValueError, IndexError):
                    continue
            return found

        start_launcher()

        def invoke(cmd, args=None):
            return d.run_async(INVOKE, cmd, args or {})

        def answer(cmd, args=None):
            r = invoke(cmd, args)
            expect(r["ok"], f"{cmd} was refused: {r}")
            return r["value"]

        def windows():
            return {w["label"]: w for w in answer("__test_windows")}

        def frames():
            text = snapshot(windows_file)
            return json.loads(text)["frames"] if text else {}

        def running():
            return {r["id"]: r for r in answer("verdle_status")["running"]}

        def find_handle(prefix):
            return d.find_window(prefix, main_handle)

        def in_window(handle, fn):
            return d.inside(handle, fn, main_handle)

        def inner_and_place(handle):
            def measure():
                inner = d.run("return [window.innerWidth, window.innerHeight]")
                rect = d.s("GET", "/window/rect")
                return {"width": inner[0], "height": inner[1], "x": rect["x"], "y": rect["y"]}
            return in_window(handle, measure)

        app = {}

        def installs_and_starts():
            installed = answer("verdle_install", {"id": APP})
            expect(installed.get("id") == APP and installed.get("installed") is True, f"verdle_install gave {installed}")
            started = answer("verdle_start", {"id": APP, "port": 0})
            expect(started.get("started") is True and started.get("already") is False, f"verdle_start gave {started}")
            expect(started["url"] == f"http://127.0.0.1:{started['port']}/", f"verdle_start gave {started}")
            app.update(url=started["url"], pid=started["pid"], port=started["port"])
            expect(alive(app["pid"]) and app["pid"] in app_servers(root), f"no app server at pid {app['pid']}")
            with urllib.request.urlopen(app["url"], timeout=10) as r:
                app["body"] = r.read().decode()
            expect("<title>Hello Notes</title>" in app["body"], f"the app serves {app['body']!r}")

        def open_app_opens_a_window():
            before = set(d.handles())
            got = answer("open_app", {"id": APP, "name": "Hello Notes"})
            expect(got == {"id": APP, "url": app["url"], "where": "window"}, f"open_app answered {got}")
            listed = windows()
            expect(listed.get(f"app:{APP}", {}).get("visible") is True, f"windows: {listed}")
            expect(set(listed) == {"main", f"app:{APP}"}, f"windows: {listed}")
            app["handle"] = wait_for("the app window's handle", lambda: find_handle(app["url"]))
            expect(app["handle"] not in before, "the app window has an old handle")

        def window_shows_the_apps_page():
            def page():
                wait_for("the app page", lambda: d.run("return document.readyState === 'complete'"))
                return d.run("""return { href: location.href, title: document.title,
                                         h1: document.querySelector('h1') && document.querySelector('h1').textContent,
                                         body: document.body.innerHTML.trim() }""")
            seen = in_window(app["handle"], page)
            expect(seen["href"] == app["url"] and seen["title"] == "Hello Notes" and seen["h1"] == "Hello Notes",
                   f"the app window shows {seen}")
            served = app["body"].split("<body>", 1)[1].split("</body>", 1)[0].strip()
            expect(seen["body"] == served and "served by the stand-in verdle" in served,
                   f"the page shows {seen['body']!r}, the app serves {served!r}")
            expect(windows()[f"app:{APP}"]["url"] == app["url"], "the shell lists another address")

        def app_window_screenshot():
            # A blank white window makes a PNG of about 4 kB; the page's text makes it larger
            # once painted, which may come a little after the load.
            def painted():
                png = base64.b64decode(in_window(app["handle"], lambda: d.s("GET", "/screenshot")))
                return png if png.startswith(b"\x89PNG\r\n\x1a\n") and len(png) > 6_000 else None
            png = wait_for("a painted app window", painted, deadline=30)
            os.makedirs(opts.out, exist_ok=True)
            path = os.path.join(opts.out, "app-window.png")
            write_atomic(path, png)
            print(f"     screenshot: {path} ({len(png)} bytes)", flush=True)

        def close_request_saves_the_frame():
            # Somewhere other than the first window's centred default, so the next open shows
            # it came from the file.
            in_window(app["handle"], lambda: d.s("POST", "/window/rect", {"x": 70, "y": 50, "width": 820, "height": 640}))
            wait_for("the move and resize", lambda: (lambda m: m if m["x"] == 70 and m["width"] != 1000 else None)(
                inner_and_place(app["handle"])))
            app["frame"] = inner_and_place(app["handle"])
            expect(APP not in frames(), f"windows.json has {APP} before any close: {frames()}")
            closed = invoke("__test_close_window", {"label": f"app:{APP}"})
            expect(closed == {"ok": True, "value": None}, f"__test_close_window answered {closed}")
            wait_for("the app window to close", lambda: f"app:{APP}" not in windows())
            wait_for("its handle to go", lambda: app["handle"] not in d.handles())
            saved = wait_for("the saved frame", lambda: frames().get(APP))
            expect(set(saved) == {"width", "height", "x", "y"}, f"the frame is {saved}")
            expect(saved["width"] >= 400 and saved["height"] >= 320, f"the frame is {saved}")
            expect({k: round(v) for k, v in saved.items()} == app["frame"],
                   f"saved {saved}, the window was {app['frame']}")
            print(f"     saved frame: {saved}", flush=True)
            expect(list(windows()) == ["main"], f"windows: {windows()}")
            missing = invoke("__test_close_window", {"label": f"app:{APP}"})
            expect(missing == {"ok": False, "error": f"no open window has the label app:{APP}"}, f"got {missing}")

        def reopened_at_the_saved_frame():
            got = answer("open_app", {"id": APP, "name": "Hello Notes"})
            expect(got == {"id": APP, "url": app["url"], "where": "window"}, f"open_app answered {got}")
            handle = wait_for("the new app window", lambda: find_handle(app["url"]))
            expect(handle != app["handle"], "the closed window's handle came back")
            app["handle"] = handle
            wait_for("the page", lambda: in_window(handle, lambda: d.run("return document.readyState === 'complete'")))
            now = wait_for("the window's frame", lambda: (lambda m: m if m == app["frame"] else None)(
                inner_and_place(handle)), deadline=20)
            expect(now == app["frame"], f"the window opened at {now}, saved {app['frame']}")

        def a_new_launcher_reads_the_frame_from_the_file():
            closed = invoke("__test_close_window", {"label": f"app:{APP}"})
            expect(closed == {"ok": True, "value": None}, f"__test_close_window answered {closed}")
            wait_for("the app window to close", lambda: f"app:{APP}" not in windows())
            expect(launchers(), "the driver's launcher process is not to be found")
            try:
                d.request("DELETE", f"/session/{d.session}", timeout=60)
            except RuntimeError as e:
                # The driver answers this when it ends a session of the launcher, whose main
                # window does not close when asked; the session and the launcher end all the same.
                expect("no such window" in str(e), f"ending the session: {e}")
            d.session = None
            wait_for("the launcher to quit", lambda: not launchers(), deadline=30)
            # Another frame than the one the last launcher held, put there while none runs.
            text = json.loads(snapshot(windows_file))
            moved = {"width": 700.0, "height": 480.0, "x": 140.0, "y": 95.0}
            text["frames"][APP] = moved
            write_atomic(windows_file, json.dumps(text).encode())
            start_launcher()
            expect(APP in running(), "hello-notes did not outlive the launcher")
            got = answer("open_app", {"id": APP, "name": "Hello Notes"})
            expect(got == {"id": APP, "url": app["url"], "where": "window"}, f"open_app answered {got}")
            handle = wait_for("the app window", lambda: find_handle(app["url"]))
            want = {k: round(v) for k, v in moved.items()}
            now = wait_for("the window's frame", lambda: (lambda m: m if m == want else None)(
                inner_and_place(handle)), deadline=20)
            expect(now == want, f"the window opened at {now}, windows.json says {moved}")

        def hostile_app_is_refused_everything():
            current = answer("settings_read")
            expect(current["autostart"] is False, f"settings: {current}")
            # A launcher.json on disk, so its bytes can be compared afterwards.
            answer("settings_write", {"next": current})
            settings_before = snapshot(settings_file)
            expect(settings_before, "settings_write wrote no launcher.json")
            expect(not os.path.exists(autostart_entry), "an autostart entry is there already")

            folder = os.path.join(root, "hostile")
            os.makedirs(folder)
            write_atomic(os.path.join(folder, "page.html"),
                         HOSTILE_PAGE.replace("__SETTINGS__", json.dumps(dict(current, autostart=True))).encode())
            write_atomic(os.path.join(folder, "appserver.py"), HOSTILE_SERVER.encode())
            hostile_port = free_port()
            nonlocal hostile_proc
            hostile_proc = subprocess.Popen([sys.executable, os.path.join(folder, "appserver.py"), "--id", HOSTILE,
                                             "--port", str(hostile_port)], stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                            start_new_session=True)
            url = f"http://127.0.0.1:{hostile_port}/"
            wait_for("the hostile server", lambda: urllib.request.urlopen(url + "health", timeout=2).status == 200)
            # Installed and running as the engine keeps its records.
            appdir = os.path.join(home, "zindleapps", HOSTILE)
            os.makedirs(appdir)
            write_atomic(os.path.join(appdir, "app.json"), json.dumps(
                {"id": HOSTILE, "name": "Hostile", "version": "1.0.0", "usualPort": hostile_port}).encode())
            write_atomic(os.path.join(appdir, "run.json"), json.dumps(
                {"pid": hostile_proc.pid, "port": hostile_port, "startedAt": time.time(), "version": "1.0.0",
                 "using": {}}).encode())
            listed = running()
            expect(listed.get(HOSTILE, {}).get("url") == url and listed[HOSTILE]["health"] == "ok",
                   f"verdle_status lists {listed}")

            got = answer("open_app", {"id": HOSTILE, "name": "Hostile"})
            expect(got == {"id": HOSTILE, "url": url, "where": "window"}, f"open_app answered {got}")
            handle = wait_for("the hostile window", lambda: find_handle(url))
            wait_for("the hostile page to finish", lambda: in_window(handle, lambda: d.run(
                "return document.title === 'done'")))
            got = json.loads(in_window(handle, lambda: d.run("return document.getElementById('results').textContent")))
            refused = {"ok": False, "error": REFUSAL}
            acl = lambda name: {"ok": False, "error": f"Command {name} not allowed by ACL"}  # noqa: E731
            want = {
                "settings_write": refused, "open_external": refused, "verdle_stop": refused, "open_app": refused,
                "about_open": refused, "__test_windows": refused, "__test_close_window": refused,
                "event.listen": acl("event.listen"), "app.version": acl("app.version"),
                "opener.open_url": acl("opener.open_url"),
            }
            expect(got == want, f"the hostile page was answered {got}")

            expect(snapshot(settings_file) == settings_before, "launcher.json changed")
            expect(answer("settings_read") == current, "the settings changed")
            expect(not os.path.exists(autostart_entry), "an autostart entry was written")
            expect(not os.path.exists(record), f"something was opened: {snapshot(record)}")
            listed = windows()
            expect(set(listed) == {"main", f"app:{APP}", f"app:{HOSTILE}"}, f"windows: {listed}")
            expect(listed["main"]["url"] == "verdle://localhost/index.html", f"the main window shows {listed['main']}")
            expect(APP in running() and alive(app["pid"]), "hello-notes was stopped")
            closed = invoke("__test_close_window", {"label": f"app:{HOSTILE}"})
            expect(closed == {"ok": True, "value": None}, f"__test_close_window answered {closed}")
            wait_for("the hostile window to close", lambda: f"app:{HOSTILE}" not in windows())

        def stop_leaves_no_app_server():
            stopped = answer("verdle_stop", {"id": APP})
            expect(stopped == {"id": APP, "stopped": True}, f"verdle_stop answered {stopped}")
            wait_for("the app server to end", lambda: not alive(app["pid"]), deadline=20)
            expect(APP not in running(), "verdle_status still lists hello-notes")
            if hostile_proc:
                end(hostile_proc.pid)
                hostile_proc.wait(timeout=10)
            expect(app_servers(root) == [], f"app servers left: {app_servers(root)}")
            expect(running() == {}, f"verdle_status lists {running()}")
            # Nothing the hostile page asked for turned up late.
            expect(not os.path.exists(record) and not os.path.exists(autostart_entry), "a late effect")

        for name, fn in [
            ("verdle_install and verdle_start bring hello-notes up", installs_and_starts),
            ("open_app opens hello-notes in a window of its own", open_app_opens_a_window),
            ("the app window shows the app's page", window_shows_the_apps_page),
            ("a screenshot of the app window is saved", app_window_screenshot),
            ("a close request saves the window's frame in windows.json", close_request_saves_the_frame),
            ("the next open_app opens at the saved frame", reopened_at_the_saved_frame),
            ("a new launcher opens the app at the frame in windows.json", a_new_launcher_reads_the_frame_from_the_file),
            ("a hostile app page is refused everything", hostile_app_is_refused_everything),
            ("verdle_stop ends hello-notes and no app server is left", stop_leaves_no_app_server),
        ]:
            checks.check(name, fn)
    except Exception as e:
        print(f"FAIL session: {e}", flush=True)
        checks.failed.append("session")
    finally:
        end_driver(d, driver_proc)
        log.close()
        # The app servers run in sessions of their own and outlive the launcher.
        if hostile_proc and hostile_proc.poll() is None:
            end(hostile_proc.pid)
            hostile_proc.wait(timeout=10)
        for pid in app_servers(root):
            end(pid)

    print(f"     ran for {time.monotonic() - began:.1f} s", flush=True)
    return report(checks, root, "app window")


if __name__ == "__main__":
    sys.exit(main())
