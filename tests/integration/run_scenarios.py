#!/usr/bin/env python3
"""Runs each scenario file through the dispatch harness and checks what it prints.

A scenario is a JSON object:
  "home":   {file name: text} written into .zindleapps before the run (optional)
  "calls":  the call lines fed on standard input
  "output": the lines the harness must print, in order, as JSON values
  "files":  {file name: exact text} expected in .zindleapps afterwards (optional)
  "ignore": kinds of line left out of the comparison, e.g. ["tray", "window"] (optional)
"""
import json
import os
import subprocess
import sys
import tempfile


def run(harness, path):
    with open(path, encoding="utf-8") as f:
        scenario = json.load(f)
    with tempfile.TemporaryDirectory() as home:
        folder = os.path.join(home, ".zindleapps")
        for name, text in scenario.get("home", {}).items():
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, name), "w", encoding="utf-8") as out:
                out.write(text)
        env = dict(os.environ, VERDLE_LAUNCHER_HOME=home)
        feed = "".join(json.dumps(c) + "\n" for c in scenario["calls"])
        done = subprocess.run([harness], input=feed, capture_output=True, text=True, env=env, timeout=120)
        problems = []
        if done.returncode != 0:
            problems.append(f"exit status {done.returncode}: {done.stderr.strip()}")
        ignored = set(scenario.get("ignore", []))
        got = [json.loads(line) for line in done.stdout.splitlines() if line.strip()]
        got = [line for line in got if not (len(line) == 1 and next(iter(line)) in ignored)]
        if got != scenario["output"]:
            problems.append("output differs:\n  want " + "\n       ".join(json.dumps(x) for x in scenario["output"])
                            + "\n  got  " + "\n       ".join(json.dumps(x) for x in got))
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
