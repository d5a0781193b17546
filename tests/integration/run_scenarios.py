#!/usr/bin/env python3
"""Runs each scenario file through the dispatch harness and checks what it prints.

A scenario is a JSON object:
  "home":   {file name: text} written into .zindleapps before the run (optional)
  "calls":  the call lines fed on standard input
  "output": the lines the harness must print, in order, as JSON values
  "files":  {file name: exact text} expected in .zindleapps afterwards (optional)
  "ignore": kinds of line left out of the comparison, e.g. ["tray", "window"] (optional)
  "env":    {name: value} added to the harness's environment (optional)
  "sequential": true feeds each call only once the one before is answered (optional)

In "output", a string that begins with "~" is a regular expression the whole value must
match (a number as its JSON text), for values such as ports and pids. Apps a scenario
leaves running are ended afterwards.
"""
import json
import os
import queue
import re
import signal
import subprocess
import sys
import tempfile
import threading


def matches(want, got):
    if isinstance(want, str) and want.startswith("~"):
        text = got if isinstance(got, str) else json.dumps(got)
        return not isinstance(got, (dict, list)) and re.fullmatch(want[1:], text) is not None
    if type(want) is not type(got):
        return False
    if isinstance(want, dict):
        return want.keys() == got.keys() and all(matches(want[k], got[k]) for k in want)
    if isinstance(want, list):
        return len(want) == len(got) and all(matches(w, g) for w, g in zip(want, got))
    return want == got


def feed_one_by_one(harness, calls, env):
    """Each call goes in once the harness has answered the one before."""
    child = subprocess.Popen([harness], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, env=env)
    lines, err = queue.Queue(), []
    readers = [threading.Thread(target=lambda: [lines.put(line) for line in child.stdout]),
               threading.Thread(target=lambda: err.append(child.stderr.read()))]
    for reader in readers:
        reader.start()
    out = []
    try:
        for n, call in enumerate(calls, 1):
            child.stdin.write(json.dumps(call) + "\n")
            child.stdin.flush()
            while True:
                out.append(lines.get(timeout=120))
                if out[-1].strip() and json.loads(out[-1]).get("call") == n:
                    break
        child.stdin.close()
        child.wait(timeout=120)
    except (queue.Empty, subprocess.TimeoutExpired):
        child.kill()
        child.wait()
    for reader in readers:
        reader.join()
    while not lines.empty():
        out.append(lines.get())
    return subprocess.CompletedProcess([harness], child.returncode, "".join(out), "".join(err))


def end_running_apps(home):
    apps = os.path.join(home, "zindleapps")
    for app in os.listdir(apps) if os.path.isdir(apps) else []:
        try:
            with open(os.path.join(apps, app, "run.json"), encoding="utf-8") as f:
                os.killpg(json.load(f)["pid"], signal.SIGKILL)
        except (OSError, ValueError, KeyError):
            pass


def run(harness, path):
    with open(path, encoding="utf-8") as f:
        scenario = json.load(f)
    # A tray rebuild's engine run may still be ending when the harness has gone.
    with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as home:
        folder = os.path.join(home, ".zindleapps")
        for name, text in scenario.get("home", {}).items():
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, name), "w", encoding="utf-8") as out:
                out.write(text)
        env = dict(os.environ, VERDLE_LAUNCHER_HOME=home, **scenario.get("env", {}))
        if scenario.get("sequential"):
            done = feed_one_by_one(harness, scenario["calls"], env)
        else:
            feed = "".join(json.dumps(c) + "\n" for c in scenario["calls"])
            done = subprocess.run([harness], input=feed, capture_output=True, text=True, env=env, timeout=120)
        end_running_apps(home)
        problems = []
        if done.returncode != 0:
            problems.append(f"exit status {done.returncode}: {done.stderr.strip()}")
        ignored = set(scenario.get("ignore", []))
        got = [json.loads(line) for line in done.stdout.splitlines() if line.strip()]
        got = [line for line in got if not (len(line) == 1 and next(iter(line)) in ignored)]
        if not matches(scenario["output"], got):
            problems.append("output differs:\n  want " + "\n       ".join(json.dumps(x) for x in scenario["output"])
                            + "\n  got  " + "\n       ".join(json.dumps(x) for x in got))
        # A save cut short by the harness's end must leave no temporary file behind.
        left = sorted(n for n in (os.listdir(folder) if os.path.isdir(folder) else [])
                      if re.fullmatch(r"\..+\.tmp-[A-Za-z0-9]{6}", n))
        if left:
            problems.append("temporary files left behind: " + ", ".join(left))
        for name, text in scenario.get("files", {}).items():
            p = os.path.join(folder, name)
            have = open(p, encoding="utf-8").read() if os.path.exists(p) else None
            if have != text:
                problems.append(f"{name} differs: want {text!r}, got {have!r}")
        return problems


def main():
    harness, folder = sys.argv[1], sys.argv[2]
    names = sorted(n for n in os.listdir(folder) if n.endswith(".json"))
    passed = failed = 0
    for name in names:
        problems = run(harness, os.path.join(folder, name))
        if problems:
            failed += 1
            print(f"FAIL {name}")
            for p in problems:
                print("  " + p)
        else:
            passed += 1
            print(f"ok   {name}")
    print(f"{passed} passed, {failed} failed")
    sys.exit(1 if failed or not names else 0)


if __name__ == "__main__":
    main()
