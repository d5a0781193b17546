#!/usr/bin/env python3
"""Start-up to main page loaded, and memory, for the launcher beside a bare WebKitGTK window.

Both programs report their start on standard output (the launcher only in automation
builds, with --report-load): "step <ms> <name>" as each start-up step ends, "loaded <ms>"
at the main view's first finished load, and "page <ms> <name>" for the page's own
milestones (first paint, DOM ready, load event), all in milliseconds since the process
started. The start-up figure is the wall time from spawn to the "loaded" line; a second
later the memory of the program and all its children is read by kind of process (see
tree.py: the kernel's PSS, and the tree alone), and the program is ended. Run under a display (xvfb-run -a). Standard
library only.
"""

import argparse
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

import tree

LOAD_DEADLINE = 90  # seconds; only a hang should end a run
MILESTONE_DEADLINE = 8  # the page answers within five seconds of its load


class Report:
    """The lines a program reports, read as they come."""

    def __init__(self, proc):
        self.proc = proc
        self.pending = b""
        self.steps = []  # (ms, name) in the order reported
        self.page = {}
        self.loaded = None
        self.milestones_done = False

    def read_until(self, done, deadline):
        end = time.monotonic() + deadline
        while not done():
            left = end - time.monotonic()
            if left <= 0:
                return False
            ready, _, _ = select.select([self.proc.stdout], [], [], min(left, 0.5))
            if not ready:
                if self.proc.poll() is not None:
                    raise RuntimeError(f"exited with {self.proc.returncode}")
                continue
            chunk = os.read(self.proc.stdout.fileno(), 4096)
            if not chunk:
                raise RuntimeError(f"closed its output (exit {self.proc.wait()})")
            self.pending += chunk
            while b"\n" in self.pending:
                line, self.pending = self.pending.split(b"\n", 1)
                self.take(line.decode(errors="replace").split())
        return True

    def take(self, words):
        if len(words) == 2 and words[0] == "loaded":
            self.loaded = float(words[1])
        elif len(words) >= 3 and words[0] == "step":
            self.steps.append((float(words[1]), " ".join(words[2:])))
        elif len(words) == 3 and words[0] == "page":
            self.page[words[2]] = float(words[1])
            self.milestones_done = True
        elif words[:3] == ["page", "milestones", "failed:"]:
            self.milestones_done = True


def end_group(proc):
    for sig, grace in ((signal.SIGTERM, 10), (signal.SIGKILL, 10)):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            return
        try:
            proc.wait(timeout=grace)
            return
        except subprocess.TimeoutExpired:
            continue


def bench_env(root, launcher_home):
    env = dict(os.environ)
    env.update({
        "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
        "XDG_DATA_HOME": os.path.join(root, "data"),
        "XDG_CONFIG_HOME": os.path.join(root, "config"),
        "XDG_CACHE_HOME": os.path.join(root, "cache"),
        # A launcher of its own: another one running on this machine must not take its start.
        "XDG_RUNTIME_DIR": os.path.join(root, "runtime"),
        # The launcher's automatic update check asks a loopback port nothing answers on.
        "VERDLE_LAUNCHER_UPDATE_FEED": "https://127.0.0.1:1/launcher/latest.json",
        "NO_AT_BRIDGE": "1",
    })
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    if launcher_home:
        env["VERDLE_LAUNCHER_HOME"] = os.path.join(root, "home")
        os.makedirs(env["VERDLE_LAUNCHER_HOME"])
    return env


def one_run(argv, launcher_home, settle):
    root = tempfile.mkdtemp(prefix="verdle-bench-start-")
    env = bench_env(root, launcher_home)
    log = open(os.path.join(root, "stderr.log"), "w")
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=log, start_new_session=True)
    report = Report(proc)
    try:
        if not report.read_until(lambda: report.loaded is not None, LOAD_DEADLINE):
            raise RuntimeError(f"no \"loaded\" line within {LOAD_DEADLINE} s")
        wall = (time.monotonic() - start) * 1000
        report.read_until(lambda: False, settle)
        names = [tree.program_name(p) for p in tree.process_tree(proc.pid)]
        kinds, total = tree.memory(proc.pid)
        report.read_until(lambda: report.milestones_done, MILESTONE_DEADLINE)
    except RuntimeError as e:
        log.close()
        with open(os.path.join(root, "stderr.log")) as f:
            tail = f.read()[-2000:]
        raise RuntimeError(f"{argv[0]} {e}; its errors (kept in {root}):\n{tail}") from None
    finally:
        end_group(proc)
        log.close()
    shutil.rmtree(root, ignore_errors=True)
    return {"wall": wall, "report": report, "kinds": kinds, "total": total,
            "names": [names[0]] + sorted(names[1:])}


def median_of(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def timeline(runs):
    """(name, median end, median share) for each step and page milestone, in order of time."""
    rows = {}
    for r in runs:
        rep = r["report"]
        before = 0.0
        for at, name in rep.steps:
            rows.setdefault(name, []).append((at, at - before))
            before = at
        for name, at in rep.page.items():
            rows.setdefault(f"page: {name}", []).append((at, None))
        rows.setdefault("loaded (the main view's first finished load)", []).append((rep.loaded, None))
    out = [(name, median_of(a for a, _ in v), median_of(s for _, s in v)) for name, v in rows.items()]
    return sorted(out, key=lambda row: row[1])


def ms(v):
    return f"{v:6.0f} ms" if v is not None else f"{'-':>9}"


def mib(v, width=11):
    return f"{v:{width - 4}.1f} MiB" if v is not None else f"{'-':>{width}}"


def times(v, width):
    return f"{v:{width - 1}.2f}x" if v else f"{'-':>{width}}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--launcher", required=True)
    ap.add_argument("--bare", required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--settle", type=float, default=1.0, help="seconds between loaded and the PSS reading")
    opts = ap.parse_args()

    bare_name, launcher_name = "bare WebKitGTK window", "launcher"
    programs = [(bare_name, [opts.bare], False), (launcher_name, [opts.launcher, "--report-load"], True)]
    results = {name: [] for name, _, _ in programs}
    try:
        # Taken in turn, so a slow spell of the machine lands on both.
        for _ in range(opts.runs):
            for name, argv, home in programs:
                results[name].append(one_run(argv, home, opts.settle))
    except RuntimeError as e:
        print(f"start-up bench failed: {e}", flush=True)
        return 1

    print(f"start-up to main page loaded, {opts.runs} runs each, taken in turn: wall time from spawn to the"
          f" \"loaded\" line; first paint is the page's first contentful paint (in-process clock, 10 ms steps);"
          f" memory of the whole process tree {opts.settle:g} s after loaded, as the kernel's PSS and alone"
          f" (each page of the tree once)")
    print(f"  {'':24} {'median':>9} {'min':>9} {'first paint':>12} {'PSS':>11} {'alone':>11}   processes")
    summary = {}
    for name, _, _ in programs:
        runs = results[name]
        wall = [r["wall"] for r in runs]
        summary[name] = (statistics.median(wall), min(wall),
                         median_of(r["report"].page.get("first-contentful-paint") for r in runs),
                         statistics.median(r["total"]["pss"] for r in runs),
                         median_of(r["total"]["alone"] for r in runs))
        m, lo, paint, pss, alone = summary[name]
        print(f"  {name:24} {m:6.0f} ms {lo:6.0f} ms {ms(paint):>12} {mib(pss)} {mib(alone)}   "
              f"{', '.join(runs[0]['names'])}")
    bare, launcher = summary[bare_name], summary[launcher_name]
    ratios = [launcher[i] / bare[i] if launcher[i] and bare[i] else None for i in range(5)]
    print(f"  {'launcher / bare':24} {times(ratios[0], 9)} {times(ratios[1], 9)} {times(ratios[2], 12)}"
          f" {times(ratios[3], 11)} {times(ratios[4], 11)}")

    print(f"\nwhere the time goes, median of {opts.runs}: when each step ends (ms since the process started)"
          f" and the launcher's time in it")
    bare_at = {name: at for name, at, _ in timeline(results[bare_name])}
    print(f"  {'':48} {'launcher':>9} {'its step':>9} {'bare':>9}")
    for name, at, share in timeline(results[launcher_name]):
        print(f"  {name:48} {ms(at)} {ms(share)} {ms(bare_at.get(name))}")

    print(f"\nmemory by kind of process, median of {opts.runs}, {opts.settle:g} s after loaded"
          f" (processes of that kind in the first run)")
    print(f"  {'':24} {'bare PSS':>11} {'alone':>11} {'launcher PSS':>13} {'alone':>11} {'alone, launcher - bare':>23}")
    for kind in tree.KINDS:
        cells = []
        for name in (bare_name, launcher_name):
            runs = results[name]
            cells += [statistics.median(r["kinds"][kind]["pss"] for r in runs),
                      median_of(r["kinds"][kind]["alone"] for r in runs)]
        counts = [results[name][0]["kinds"][kind]["count"] for name in (bare_name, launcher_name)]
        more = cells[3] - cells[1] if cells[1] is not None and cells[3] is not None else None
        print(f"  {kind + f' ({counts[0]}, {counts[1]})':24} {mib(cells[0])} {mib(cells[1])} {mib(cells[2], 13)}"
              f" {mib(cells[3])} {mib(more, 23)}")

    # The alone figure where it can be read: the kernel's PSS moves with whatever else runs.
    memory_ratio = ratios[4] if ratios[4] else ratios[3]
    print(f"\nsummary start-up-ratio {ratios[0]:.2f}")
    print(f"summary memory-ratio {memory_ratio:.2f}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
