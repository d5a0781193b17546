#!/usr/bin/env python3
"""The About window, opened from the launcher's tray entry: its page states the version and
release date that about_info gives, keeps the plain licence label, refuses an address the
launcher does not list, sends a listed one to the default browser, answers "Check for
updates" with one look at a time, closes on Escape, and a screenshot of each window is
saved.

Run as: dbus-run-session -- xvfb-run -a python3 about_e2e.py --launcher ... Standard library
only, and gdbus for the bus calls.
"""

import argparse
import base64
import os
import re
import signal
import sys
import tempfile

from launcher_e2e import (end_driver, Checks, expect, install_https_handler, launcher_caps, open_launcher, private_env, report,
                          snapshot, start_driver, wait_for, wait_for_driver)
from tray_e2e import LAUNCHER_ITEM, gdbus, layout, prop

ABOUT_URL = "verdle://localhost/about.html"
LICENCE_URL = "https://code.example/morvane/zindleapp-verdle-launcher/blob/main/LICENSE"
ESCAPE = "\ue00c"


def launcher_bus():
    """The unique bus name whose connection carries the launcher's tray item."""
    names = gdbus("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames")
    for name in re.findall(r"'(:[0-9.]+)'", names):
        try:
            if prop(name, "Title", LAUNCHER_ITEM) == "Zindle App Verdle":
                return name
        except RuntimeError:
            continue
    return None


def save_png(png, path):
    with open(path + ".tmp", "wb") as f:
        f.write(png)
        f.flush()
        os.fsync(f.fileno())
    os.replace(path + ".tmp", path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--launcher", required=True)
    ap.add_argument("--driver", default="/usr/bin/WebKitWebDriver")
    ap.add_argument("--out", required=True, help="where the screenshots go")
    opts = ap.parse_args()
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        print("FAIL session: run this under dbus-run-session", flush=True)
        return 1

    root = tempfile.mkdtemp(prefix="verdle-about-e2e-")
    record = os.path.join(root, "opened.txt")
    install_https_handler(root, record)
    env = private_env(root)
    # WebDriver's screenshots need the DMABUF renderer (see launcher_e2e.py).
    env.pop("WEBKIT_DISABLE_DMABUF_RENDERER", None)

    d, driver_proc, log = start_driver(opts.driver, env, root)
    checks = Checks()
    try:
        wait_for_driver(d)
        open_launcher(d, launcher_caps(opts.launcher))
        main_handle = d.handle()
        os.makedirs(opts.out, exist_ok=True)
        about = {}

        def in_about(fn):
            d.switch(about["handle"])
            try:
                return fn()
            finally:
                d.switch(main_handle)

        def answer_line():
            return d.run("const a = document.getElementById('answer'); return [a.textContent, a.className]")

        def opens_from_the_tray():
            bus = wait_for("the launcher on the bus", launcher_bus)
            entries = wait_for("the launcher's tray menu", lambda: (lambda e: e if any(
                x[1] == "About Zindle App Verdle" for x in e) else None)(layout(bus, LAUNCHER_ITEM + "/Menu")))
            before = set(d.handles())
            item = {label: i for i, label, _, _ in entries}["About Zindle App Verdle"]
            gdbus(bus, LAUNCHER_ITEM + "/Menu", "com.canonical.dbusmenu.Event", str(item), "clicked", "<0>", "0")
            new = wait_for("the About window", lambda: (lambda n: n if len(n) == 1 else None)(set(d.handles()) - before))
            about["handle"] = new.pop()
            href = in_about(lambda: d.run("return location.href"))
            expect(href == ABOUT_URL, f"the new window shows {href}")

        def states_version_and_release():
            wait_for("the page's facts", lambda: in_about(lambda: d.run(
                "return document.documentElement.dataset.ready === '1'")))
            got = in_about(lambda: d.run("""return {
                version: document.getElementById('version').textContent,
                licence: document.getElementById('licence-name').textContent,
                title: document.title,
                answer: document.getElementById('answer').textContent,
            }"""))
            expect(got == {"version": "Version 0.1.5, released September 29, 2026", "licence": "Licence",
                           "title": "About Zindle App Verdle", "answer": ""}, f"the About page reads {got}")

        def refuses_an_unlisted_address():
            opened_before = snapshot(record)
            got = in_about(lambda: (d.run("""
                const b = document.createElement('button');
                b.dataset.href = 'https://elsewhere.example/<b>x</b>';
                document.getElementById('credits').appendChild(b);
                b.click();
                b.remove();
            """), answer_line())[1])
            expect(got == ["The launcher does not open https://elsewhere.example/<b>x</b>.", "answer bad"],
                   f"the answer line reads {got}")
            expect(in_about(lambda: d.run("return document.querySelector('#answer b') === null")),
                   "the address went in as markup")
            expect(snapshot(record) == opened_before, "the refused address was opened")

        def a_listed_link_goes_to_the_browser():
            in_about(lambda: d.run("document.querySelector('[data-href$=\"/LICENSE\"]').click()"))
            opened = wait_for("the https handler", lambda: os.path.exists(record) and open(record).read())
            expect(opened.split() == [LICENCE_URL], f"the handler was given {opened!r}")

        def checks_one_look_at_a_time():
            # The feed is a loopback port nothing answers on, so the look fails with a sentence.
            first = in_about(lambda: d.run("""
                const b = document.getElementById('check');
                b.click();
                b.click();
                const a = document.getElementById('answer');
                return [b.disabled, a.textContent, a.className];
            """))
            expect(first == [True, "Asking the verdle.", "answer"], f"while looking: {first}")
            done = wait_for("the look's answer", lambda: in_about(lambda: (lambda s: s if not s[0] else None)(
                d.run("const b = document.getElementById('check'); const a = document.getElementById('answer');"
                      "return [b.disabled, a.textContent, a.className]"))))
            expect(done[2] == "answer bad" and done[1] and done[1] != "Asking the verdle.", f"after the look: {done}")

        def screenshots_of_both_windows():
            for name, handle in [("about-e2e-main", main_handle), ("about-e2e-about", about["handle"])]:
                d.switch(handle)
                try:
                    # The last change on the page is painted before the picture is taken.
                    d.run_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
                    png = base64.b64decode(d.s("GET", "/screenshot"))
                finally:
                    d.switch(main_handle)
                expect(png.startswith(b"\x89PNG\r\n\x1a\n") and len(png) > 10_000, f"{name}: {len(png)} bytes")
                path = os.path.join(opts.out, f"{name}.png")
                save_png(png, path)
                print(f"     screenshot: {path}", flush=True)

        def escape_closes_the_window():
            d.switch(about["handle"])
            try:
                d.s("POST", "/actions", {"actions": [{"type": "key", "id": "keys", "actions": [
                    {"type": "keyDown", "value": ESCAPE}, {"type": "keyUp", "value": ESCAPE}]}]})
            except RuntimeError as e:
                # The window may be gone before the key comes up.
                if "no such window" not in str(e):
                    raise
            finally:
                d.switch(main_handle)
            wait_for("the About window to close", lambda: about["handle"] not in d.handles())

        for name, fn in [
            ("the About window opens from the tray", opens_from_the_tray),
            ("its page states the version and release date", states_version_and_release),
            ("an address the launcher does not list is refused, as text", refuses_an_unlisted_address),
            ("a listed link goes to the default browser", a_listed_link_goes_to_the_browser),
            ("Check for updates looks once and answers", checks_one_look_at_a_time),
            ("a screenshot of each window is saved", screenshots_of_both_windows),
            ("Escape closes the About window", escape_closes_the_window),
        ]:
            checks.check(name, fn)
    except Exception as e:
        print(f"FAIL session: {e}", flush=True)
        checks.failed.append("session")
    finally:
        end_driver(d, driver_proc)
        log.close()

    return report(checks, root, "About")


if __name__ == "__main__":
    sys.exit(main())
