#!/usr/bin/env python3
"""The main page in the real web view, where it differs from a browser's: the header stays
at the top while the catalog scrolls, one Escape from a real keyboard (held down too, so the
X server repeats it) closes only the log dialog over the app card, and the page sees the
main window hidden to the tray and shown again.

Run under a display (xvfb-run -a). Standard library only, and the X server's XTEST
extension for the keyboard.
"""

import argparse
import ctypes
import os
import sys
import tempfile
import time

from launcher_e2e import (end_driver, INVOKE, Checks, expect, launcher_caps, open_launcher, private_env, report, start_driver,
                          wait_for, wait_for_driver)

ESCAPE = 0xFF1B  # the X keysym
# Longer than the X server's auto-repeat delay (660 ms unless set), so the key repeats.
HOLD_SECONDS = 1.5


class Keyboard:
    """Keys pressed through XTEST, which the X server treats as its own keyboard's."""

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("cannot open the X display")

    def point_at(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.x11.XFlush(self.display)

    def press(self, keysym, seconds=0.05):
        code = self.x11.XKeysymToKeycode(self.display, keysym)
        self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        self.x11.XFlush(self.display)
        time.sleep(seconds)
        self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.x11.XFlush(self.display)

    def close(self):
        self.x11.XCloseDisplay(self.display)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--launcher", required=True)
    ap.add_argument("--driver", default="/usr/bin/WebKitWebDriver")
    opts = ap.parse_args()

    root = tempfile.mkdtemp(prefix="verdle-page-e2e-")
    env = private_env(root, VERDLE_STANDIN_PACE="0")
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)

    d, driver_proc, log = start_driver(opts.driver, env, root)
    keyboard = Keyboard()
    checks = Checks()
    try:
        wait_for_driver(d)
        open_launcher(d, launcher_caps(opts.launcher))
        wait_for("the catalog", lambda: d.run(
            "return document.documentElement.dataset.ready === '1' && document.querySelectorAll('#catalog .tile').length"))

        def invoke(cmd, args=None):
            r = d.run_async(INVOKE, cmd, args or {})
            expect(r["ok"], f"{cmd} was refused: {r}")
            return r["value"]

        def click(where, caption):
            # In the page, not at a point: the card's parts still move as its answers arrive.
            wait_for(caption, lambda: d.run("""
                const button = [...document.querySelectorAll(arguments[0] + ' button')]
                  .find((b) => b.textContent === arguments[1] && !b.disabled);
                if (button) button.click();
                return !!button;
            """, where, caption))

        def dialogs():
            return d.run("return ['card', 'logs'].filter((id) => document.getElementById(id).open)")

        def header_stays_on_top():
            room = d.run("return document.documentElement.scrollHeight - innerHeight")
            expect(room > 200, f"the catalog is too short to scroll ({room} px to spare)")
            d.run("window.scrollTo(0, arguments[0])", room)
            seen = wait_for("the page to scroll", lambda: d.run("""
                if (window.scrollY < arguments[0]) return null;
                const header = document.getElementById('header').getBoundingClientRect();
                const onTop = document.elementFromPoint(550, header.height / 2);
                return { top: header.top, shown: onTop !== null && onTop.closest('#header') !== null };
            """, room))
            expect(seen == {"top": 0, "shown": True}, f"after scrolling {room} px the header is {seen}")
            d.run("window.scrollTo(0, 0)")

        def one_escape_closes_the_top_dialog():
            invoke("verdle_install", {"id": "crash-on-start"})
            invoke("__test_emit", {"event": "apps:changed"})
            wait_for("its row", lambda: d.run(
                "return !!document.querySelector('#installed .approw[data-id=\"crash-on-start\"]')"))
            invoke("__test_emit", {"event": "deep-link:install", "payload": "crash-on-start"})
            wait_for("the app card", lambda: dialogs() == ["card"])
            click("#card-actions", "Start")
            click("#card-trouble-actions", "Show the log")
            wait_for("the log over the card", lambda: dialogs() == ["card", "logs"])
            d.run("""
                window.__escapes = { down: 0, repeats: 0, up: 0 };
                document.addEventListener('keydown', (e) => {
                  if (e.key === 'Escape') e.repeat ? __escapes.repeats++ : __escapes.down++;
                }, true);
                document.addEventListener('keyup', (e) => { if (e.key === 'Escape') __escapes.up++; }, true);
            """)
            rect = d.s("GET", "/window/rect")
            keyboard.point_at(rect["x"] + rect["width"] // 2, rect["y"] + rect["height"] // 2)
            keyboard.press(ESCAPE, HOLD_SECONDS)
            keys = wait_for("the key to come up", lambda: (lambda k: k if k["up"] else None)(d.run("return __escapes")))
            expect(keys["down"] == 1 and keys["repeats"] > 0, f"the page heard {keys}")
            expect(dialogs() == ["card"], f"a held Escape left {dialogs()} open")
            keyboard.press(ESCAPE)
            wait_for("the next Escape to close the card", lambda: dialogs() == [])

        def page_sees_the_window_hidden_and_shown():
            d.run("""
                window.__seen = [];
                document.addEventListener('visibilitychange', () => __seen.push(document.visibilityState));
            """)
            expect(d.run("return document.visibilityState") == "visible", "the shown page is not visible")
            # As the window manager's close button does: the launcher hides the window.
            invoke("__test_close_window", {"label": "main"})
            wait_for("the page to be hidden", lambda: d.run("return document.visibilityState") == "hidden")
            shown = {w["label"]: w["visible"] for w in invoke("__test_windows")}
            expect(shown == {"main": False}, f"windows: {shown}")
            invoke("show_window")
            wait_for("the page to be visible", lambda: d.run("return document.visibilityState") == "visible")
            expect(d.run("return __seen") == ["hidden", "visible"], f"the page heard {d.run('return __seen')}")

        for name, fn in [
            ("the header stays at the top while the catalog scrolls", header_stays_on_top),
            ("one Escape, even held down, closes only the log over the app card", one_escape_closes_the_top_dialog),
            ("the page sees the main window hidden and shown", page_sees_the_window_hidden_and_shown),
        ]:
            checks.check(name, fn)
    except Exception as e:
        print(f"FAIL session: {e}", flush=True)
        checks.failed.append("session")
    finally:
        end_driver(d, driver_proc)
        log.close()
        keyboard.close()

    return report(checks, root, "page")


if __name__ == "__main__":
    sys.exit(main())
