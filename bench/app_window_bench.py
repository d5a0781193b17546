#!/usr/bin/env python3
"""What an app's window costs: the stand-in engine installs and starts three of its apps
(with a pretend device, for the two that need models), then open_app opens them one by one
as the main page does. The memory of the launcher and its web and network processes is
read with no app window, with one and with three open; engine runs come and go on their
own and are left out, and the apps' servers are not the launcher's. Each app must get a
web process of its own, apart from the launcher's pages: the count of web processes is
printed with each reading.

Run under a display (xvfb-run -a). Standard library only.
"""

import argparse
import os
import signal
import sys
import time

import tree
from session import DrivenLauncher, sleep_until
from app_window_e2e import app_servers  # session puts the end-to-end folder on the path

APPS = [("hello-notes", "Hello Notes"), ("tiny-chat", "Tiny Chat"), ("pixel-garden", "Pixel Garden")]
WINDOW_KINDS = tree.KINDS[:3]


def reading(root, settle):
    sleep_until(time.monotonic() + settle)
    kinds, total = tree.memory(root, only=WINDOW_KINDS)
    return {"kinds": kinds, "total": total, "web": kinds["web processes"]["count"]}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--launcher", required=True)
    ap.add_argument("--driver", default="/usr/bin/WebKitWebDriver")
    ap.add_argument("--settle", type=float, default=3, help="seconds between a window's load and the reading")
    opts = ap.parse_args()

    readings = []
    home = None
    try:
        with DrivenLauncher(opts.launcher, opts.driver) as s:
            home = s.home
            s.answer("device_save", {"base": "http://127.0.0.1:9/v1", "key": "bench"})
            urls = {}
            for app_id, _ in APPS:
                s.answer("verdle_install", {"id": app_id})
                urls[app_id] = s.answer("verdle_start", {"id": app_id, "port": 0, "load": True})["url"]
            readings.append((0, reading(s.pid, opts.settle)))
            for count, (app_id, name) in enumerate(APPS, start=1):
                opened = s.answer("open_app", {"id": app_id, "name": name})
                if opened.get("where") != "window":
                    raise RuntimeError(f"open_app answered {opened}")
                s.window_handle(urls[app_id])
                if count in (1, len(APPS)):
                    readings.append((count, reading(s.pid, opts.settle)))
    except Exception as e:
        print(f"app window bench failed: {e}", flush=True)
        return 1
    finally:
        for pid in app_servers(home) if home else []:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass

    alone = all(r["total"]["alone"] is not None for _, r in readings)
    measure = "alone" if alone else "pss"
    print(f"memory of the launcher, its web and network processes with app windows open, {opts.settle:g} s after"
          f" each loads ({'alone: each page of the tree once' if alone else 'the kernel PSS'}; the kernel's PSS beside)")
    print(f"  {'windows':8} {'web processes':>14} {'total':>11} " + " ".join(f"{k:>19}" for k in WINDOW_KINDS) +
          f" {'PSS':>11} {'each window adds':>17}")
    base = readings[0][1]
    figures = {}
    for count, r in readings:
        total = r["total"][measure]
        adds = (total - base["total"][measure]) / count if count else None
        figures[count] = adds
        print(f"  {count:<8} {r['web']:14d} {total:7.1f} MiB " +
              " ".join(f"{r['kinds'][k][measure]:15.1f} MiB" for k in WINDOW_KINDS) +
              f" {r['total']['pss']:7.1f} MiB" + (f" {adds:13.1f} MiB" if adds is not None else ""))
    apart = all(r["web"] == 1 + count for count, r in readings)
    print(f"  each app in a web process of its own, apart from the launcher's: {'yes' if apart else 'NO'}")
    print(f"\nsummary app-window-MiB {figures[1]:.1f}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
