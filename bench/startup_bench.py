#!/usr/bin/env python3
"""Start-up to main page loaded, and memory, for the launcher beside a bare WebKitGTK window.

Each program prints "loaded <ms since process start>" at its main view's first finished
load (the launcher only in automation builds, with --report-load). The time is the wall
time from spawn to that line; a second later the PSS of the program and all its children
(WebKitWebProcess, WebKitNetworkProcess, ...) is summed from /proc/PID/smaps_rollup, and
the program is ended. Run under a display (xvfb-run -a). Standard library only.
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

LOAD_DEADLINE = 90  # seconds; only a hang should end a run


def children_of():
    kids = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name may hold spaces and parentheses; the fields after it do not.
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        kids.setdefault(ppid, []).append(int(name))
    return kids


def process_tree(root):
    kids = children_of()
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(kids.get(pid, []))
    return tree


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def program_name(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return os.path.basename(f.read().split(b"\0")[0].decode(errors="replace"))
    except OSError:
        return "?"


def wait_for_loaded(proc, deadline):
    """The in-process figure of the "loaded" line, once it arrives."""
    pending = b""
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        ready, _, _ = select.select([proc.stdout], [], [], 0.5)
        if not ready:
            if proc.poll() is not None:
                raise RuntimeError(f"exited with {proc.returncode} before its page loaded")
            continue
        chunk = os.read(proc.stdout.fileno(), 4096)
        if not chunk:
            raise RuntimeError(f"closed its output before its page loaded (exit {proc.wait()})")
        pending += chunk
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            words = line.decode(errors="replace").split()
            if len(words) == 2 and words[0] == "loaded":
                return float(words[1])
    raise RuntimeError(f"no \"loaded\" line within {deadline} s")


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


def one_run(argv, launcher_home, settle):
    root = tempfile.mkdtemp(prefix="verdle-bench-start-")
    env = dict(os.environ)
    env.update({
        "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
        "XDG_DATA_HOME": os.path.join(root, "data"),
        "XDG_CONFIG_HOME": os.path.join(root, "config"),
        "XDG_CACHE_HOME": os.path.join(root, "cache"),
        "NO_AT_BRIDGE": "1",
    })
    if launcher_home:
        env["VERDLE_LAUNCHER_HOME"] = os.path.join(root, "home")
        os.makedirs(env["VERDLE_LAUNCHER_HOME"])
    log = open(os.path.join(root, "stderr.log"), "w")
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=log, start_new_session=True)
    try:
        inside = wait_for_loaded(proc, LOAD_DEADLINE)
        wall = (time.monotonic() - start) * 1000
        time.sleep(settle)
        tree = process_tree(proc.pid)
        pss = sum(pss_kib(p) for p in tree) / 1024
        names = [program_name(tree[0])] + sorted(program_name(p) for p in tree[1:])
    except RuntimeError as e:
        log.close()
        with open(os.path.join(root, "stderr.log")) as f:
            tail = f.read()[-2000:]
        raise RuntimeError(f"{argv[0]} {e}; its errors (kept in {root}):\n{tail}") from None
    finally:
        end_group(proc)
        log.close()
    shutil.rmtree(root, ignore_errors=True)
    return {"wall": wall, "inside": inside, "pss": pss, "names": names}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--launcher", required=True)
    ap.add_argument("--bare", required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--settle", type=float, default=1.0, help="seconds between loaded and the PSS reading")
    opts = ap.parse_args()

    programs = [("bare WebKitGTK window", [opts.bare], False),
                ("launcher", [opts.launcher, "--report-load"], True)]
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
          f" \"loaded\" line; in-process is the line's own figure (10 ms steps);"
          f" PSS of the whole process tree {opts.settle:g} s later")
    print(f"  {'':24} {'median':>9} {'min':>9} {'in-process':>11} {'PSS median':>11}   processes")
    summary = {}
    for name, _, _ in programs:
        runs = results[name]
        wall = [r["wall"] for r in runs]
        summary[name] = (statistics.median(wall), min(wall), statistics.median(r["inside"] for r in runs),
                         statistics.median(r["pss"] for r in runs))
        m, lo, inside, pss = summary[name]
        print(f"  {name:24} {m:6.0f} ms {lo:6.0f} ms {inside:8.0f} ms {pss:7.1f} MiB   "
              f"{', '.join(runs[0]['names'])}")
    bare, launcher = summary[programs[0][0]], summary[programs[1][0]]
    print(f"  {'launcher - bare':24} {launcher[0] - bare[0]:6.0f} ms {launcher[1] - bare[1]:6.0f} ms "
          f"{launcher[2] - bare[2]:8.0f} ms {launcher[3] - bare[3]:7.1f} MiB")
    print(f"  {'launcher / bare':24} {launcher[0] / bare[0]:8.2f}x {launcher[1] / bare[1]:8.2f}x "
          f"{launcher[2] / bare[2]:10.2f}x {launcher[3] / bare[3]:10.2f}x", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
