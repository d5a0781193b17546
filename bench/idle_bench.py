#!/usr/bin/env python3
"""What the launcher costs while nobody uses it: the CPU time of its whole process tree
(the launcher, its web and network processes, and every engine run it starts, ended ones
included), per minute, first with the main window shown, then hidden to the tray through
its own close path (a close request, as the window manager's close button sends). The page
is left alone in both: whatever it polls, it polls.

Run under a display (xvfb-run -a). Standard library only.
"""

import argparse
import os
import sys
import time

import tree
from session import DrivenLauncher, sleep_until, wait_for

SAMPLE_S = 0.05  # an engine run lives a tenth of a second or more


def watch(root, seconds):
    """CPU ticks by kind over `seconds`, and the engine runs seen starting meanwhile."""
    before = tree.cpu_ticks(root)
    engines_at_start = engine_pids(root)
    seen = set(engines_at_start)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        seen |= engine_pids(root)
        time.sleep(SAMPLE_S)
    after = tree.cpu_ticks(root)
    ticks = {k: after[k] - before[k] for k in tree.KINDS}
    return ticks, len(seen - engines_at_start)


def engine_pids(root):
    """The launcher's children other than its web and network processes: its engine runs.
    Read from the children lists of its threads, which is cheap enough to do often."""
    found = set()
    try:
        for task in os.listdir(f"/proc/{root}/task"):
            with open(f"/proc/{root}/task/{task}/children") as f:
                found.update(int(p) for p in f.read().split())
    except OSError:
        pass
    return {p for p in found if tree.kind_of(p, root) == tree.KINDS[3]}


def per_minute(ticks, seconds):
    return ticks / tree.TICK * 60 / seconds


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--launcher", required=True)
    ap.add_argument("--driver", default="/usr/bin/WebKitWebDriver")
    ap.add_argument("--settle", type=float, default=15, help="seconds after the page loads before measuring")
    ap.add_argument("--shown", type=float, default=60, help="seconds measured with the main window shown")
    ap.add_argument("--hidden", type=float, default=120, help="seconds measured with it hidden")
    opts = ap.parse_args()

    phases = []
    try:
        with DrivenLauncher(opts.launcher, opts.driver) as s:
            sleep_until(time.monotonic() + opts.settle)
            phases.append(("shown", opts.shown, *watch(s.pid, opts.shown)))
            closed = s.invoke("__test_close_window", {"label": "main"})
            if not closed.get("ok"):
                raise RuntimeError(f"the close request was refused: {closed}")
            wait_for("the main window to hide", lambda: s.windows()["main"]["visible"] is False)
            # The close hook stops the models watcher; its child ends within a moment.
            sleep_until(time.monotonic() + 3)
            phases.append(("hidden", opts.hidden, *watch(s.pid, opts.hidden)))
    except Exception as e:
        print(f"idle bench failed: {e}", flush=True)
        return 1

    print(f"idle cost: CPU seconds per minute of the launcher's whole tree, {opts.settle:g} s after its page loaded,"
          f" the page left alone (engine runs: started while measured)")
    print(f"  {'':12} {'whole tree':>11} " + " ".join(f"{k:>19}" for k in tree.KINDS) +
          f" {'engine runs':>12} {'of one core':>12}")
    figures = {}
    for name, seconds, ticks, runs in phases:
        total = per_minute(sum(ticks.values()), seconds)
        figures[name] = total
        print(f"  {name + f' {seconds:g} s':12} {total:9.2f} s " +
              " ".join(f"{per_minute(ticks[k], seconds):17.2f} s" for k in tree.KINDS) +
              f" {runs:12d} {total / 60 * 100:10.2f} %")
    print(f"\nsummary idle-hidden-cpu-percent {figures['hidden'] / 60 * 100:.2f}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
