#!/usr/bin/env python3
"""The tray under a session bus with no notification area: the launcher's tray icon goes
out on the bus as a StatusNotifierItem with its dbusmenu, a picked entry reaches the
shell's menu hook with its id, the middle click (AppIndicator's secondary activation)
reaches the icon hook as a double click, and a menu set from another thread replaces the
whole menu.

Run as: dbus-run-session -- xvfb-run -a python3 tray_e2e.py --launcher ... Standard library
only, and gdbus for the bus calls.
"""

import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile

from launcher_e2e import (end_driver, INVOKE, Checks, expect, launcher_caps, open_launcher, png_size, private_env, report,
                          start_driver, wait_for, wait_for_driver)

ITEM_PATH = "/org/ayatana/NotificationItem/e2e_tray"
MENU_PATH = ITEM_PATH + "/Menu"
# The launcher's own tray icon.
LAUNCHER_ITEM = "/org/ayatana/NotificationItem/verdle_tray"
# No colons and none of the launcher's own ids: the launcher's menu hook ignores these.
FIRST_MENU = [
    {"kind": "item", "id": "e2e-idle", "text": "Nothing is running", "enabled": False},
    {"kind": "separator"},
    {"kind": "submenu", "text": "notes  port 8765",
     "items": [{"kind": "item", "id": "e2e-inner", "text": "Open"},
               {"kind": "item", "id": "e2e-inner-off", "text": "Update", "enabled": False}]},
    {"kind": "separator"},
    {"kind": "item", "id": "e2e-last", "text": "Last entry"},
]
SECOND_MENU = [
    {"kind": "item", "id": "e2e-replaced", "text": "Replaced whole"},
]


def gdbus(dest, path, method, *args):
    out = subprocess.run(["gdbus", "call", "--session", "--dest", dest, "--object-path", path, "--method", method,
                          *args], capture_output=True, text=True, timeout=30)
    if out.returncode != 0:
        raise RuntimeError(f"{method}: {out.stderr.strip()}")
    return out.stdout.strip()


def prop(dest, name, item=ITEM_PATH):
    text = gdbus(dest, item, "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", name)
    m = re.fullmatch(r"\(<'(.*)'>,\)", text)
    return m.group(1) if m else text


def layout(dest, menu=MENU_PATH):
    """The exported menu as (id, label or "-" for a separator, enabled, depth) in order."""
    text = gdbus(dest, menu, "com.canonical.dbusmenu.GetLayout", "0", "--", "-1", "@as []")
    entries = []
    depth = -1
    for m in re.finditer(r"\((\d+), \{([^}]*)\}|\]", text):
        if m.group(0) == "]":
            depth -= 1
            continue
        depth += 1
        props = m.group(2)
        label = re.search(r"'label': <'([^']*)'>", props)
        kind = "-" if "'separator'" in props else (label.group(1) if label else "")
        entries.append((int(m.group(1)), kind, "'enabled': <false>" not in props, depth - 1))
    return entries[1:]  # the root


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--launcher", required=True)
    ap.add_argument("--driver", default="/usr/bin/WebKitWebDriver")
    opts = ap.parse_args()
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        print("FAIL session: run this under dbus-run-session", flush=True)
        return 1

    root = tempfile.mkdtemp(prefix="verdle-tray-e2e-")
    env = private_env(root)

    d, driver_proc, log = start_driver(opts.driver, env, root)
    checks = Checks()
    try:
        wait_for_driver(d)
        open_launcher(d, launcher_caps(opts.launcher))
        heard = d.run_async("""
            const done = arguments[0];
            window.__tray = [];
            __HOST__.event.listen('__test://tray', (e) => window.__tray.push(e.payload)).then(() => done(true), done);
        """)
        if heard is not True:
            raise RuntimeError(f"cannot listen: {heard}")
        made = d.run_async(INVOKE, "__test_create_tray",
                           {"id": "e2e-tray", "tooltip": "Zindle App Verdle", "icon": True, "menu": FIRST_MENU})
        if not made.get("ok") or not made["value"]["bus"]:
            raise RuntimeError(f"the tray was not made on the bus: {made}")
        bus = made["value"]["bus"]

        def ours():
            return [e for e in d.run("return window.__tray") if e["tray"] == "e2e-tray"]

        def tray_events(count):
            return wait_for(f"{count} tray events", lambda: (lambda t: t if len(t) >= count else None)(ours()))

        def item_goes_out_on_the_bus():
            got = {name: prop(bus, name) for name in ["Id", "Title", "Status", "IconAccessibleDesc"]}
            expect(got == {"Id": "e2e-tray", "Title": "Zindle App Verdle", "Status": "Active",
                           "IconAccessibleDesc": "Zindle App Verdle"}, f"the item says {got}")
            icon = prop(bus, "IconName")
            folder = os.path.join(env["XDG_RUNTIME_DIR"], "verdle.zindleapp.launcher")
            expect(os.path.dirname(icon) == folder, f"the picture is at {icon}")
            expect(png_size(icon) == (44, 44), f"{icon} is not a 44 x 44 PNG")

        def menu_goes_out_whole():
            got = [(label, enabled, depth) for _, label, enabled, depth in layout(bus)]
            expect(got == [("Nothing is running", False, 0), ("-", True, 0), ("notes  port 8765", True, 0),
                           ("Open", True, 1), ("Update", False, 1), ("-", True, 0), ("Last entry", True, 0)],
                   f"the menu reads {got}")

        def picked_items_reach_the_hook_by_id():
            ids = {label: i for i, label, _, _ in layout(bus)}
            gdbus(bus, MENU_PATH, "com.canonical.dbusmenu.Event", str(ids["Open"]), "clicked", "<0>", "0")
            gdbus(bus, MENU_PATH, "com.canonical.dbusmenu.Event", str(ids["Last entry"]), "clicked", "<0>", "0")
            got = tray_events(2)
            expect(got == [{"tray": "e2e-tray", "item": "e2e-inner"}, {"tray": "e2e-tray", "item": "e2e-last"}],
                   f"the hook heard {got}")

        def middle_click_is_a_double_click():
            before = len(ours())
            gdbus(bus, ITEM_PATH, "org.kde.StatusNotifierItem.XAyatanaSecondaryActivate", "0")
            got = tray_events(before + 1)[before:]
            expect(got == [{"tray": "e2e-tray", "icon": "double_click", "button": 2}], f"the hook heard {got}")

        def menu_from_another_thread_replaces_the_whole():
            r = d.run_async(INVOKE, "__test_set_tray_menu", {"id": "e2e-tray", "menu": SECOND_MENU, "from_worker": True})
            expect(r == {"ok": True, "value": None}, f"set_tray_menu answered {r}")
            entries = wait_for("the new menu", lambda: (lambda e: e if [x[1] for x in e] == ["Replaced whole"] else None)(
                layout(bus)))
            before = len(ours())
            gdbus(bus, MENU_PATH, "com.canonical.dbusmenu.Event", str(entries[0][0]), "clicked", "<0>", "0")
            gdbus(bus, ITEM_PATH, "org.kde.StatusNotifierItem.XAyatanaSecondaryActivate", "0")
            got = tray_events(before + 2)[before:]
            expect(got == [{"tray": "e2e-tray", "item": "e2e-replaced"},
                           {"tray": "e2e-tray", "icon": "double_click", "button": 2}], f"the hook heard {got}")

        def the_launchers_own_tray_works():
            expect(prop(bus, "Title", LAUNCHER_ITEM) == "Zindle App Verdle", "the launcher's tray has another title")
            expect(png_size(prop(bus, "IconName", LAUNCHER_ITEM)) == (44, 44), "the launcher's tray has no picture")
            want = [("Nothing is running", False), ("-", True), ("Show the verdle", True),
                    ("About Zindle App Verdle", True), ("-", True), ("Quit", True)]
            entries = wait_for("the launcher's tray menu", lambda: (lambda e: e if [x[1:3] for x in e] == want else None)(
                layout(bus, LAUNCHER_ITEM + "/Menu")))
            before = set(d.handles())
            about = {label: i for i, label, _, _ in entries}["About Zindle App Verdle"]
            gdbus(bus, LAUNCHER_ITEM + "/Menu", "com.canonical.dbusmenu.Event", str(about), "clicked", "<0>", "0")
            wait_for("the About window from the tray", lambda: len(set(d.handles()) - before) == 1)
            expect(d.run_async(INVOKE, "about_close", {}) == {"ok": True, "value": None}, "about_close refused")
            wait_for("the About window to close", lambda: set(d.handles()) == before)

        for name, fn in [
            ("the launcher's own tray icon and its About entry", the_launchers_own_tray_works),
            ("the tray icon goes out on the bus", item_goes_out_on_the_bus),
            ("its menu goes out whole, in order, with enabled states", menu_goes_out_whole),
            ("picked entries reach the menu hook by id", picked_items_reach_the_hook_by_id),
            ("the middle click reaches the icon hook as a double click", middle_click_is_a_double_click),
            ("a menu set from another thread replaces the whole menu", menu_from_another_thread_replaces_the_whole),
        ]:
            checks.check(name, fn)
    except Exception as e:
        print(f"FAIL session: {e}", flush=True)
        checks.failed.append("session")
    finally:
        end_driver(d, driver_proc)
        log.close()

    return report(checks, root, "tray")


if __name__ == "__main__":
    sys.exit(main())
