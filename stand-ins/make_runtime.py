"""Lays out the carried runtime: python.exe, the engine under lib/, and runtime.json."""
import json
import os
import platform
import shutil
import sys

source, target = sys.argv[1], sys.argv[2]
os.makedirs(target, exist_ok=True)
lib = os.path.join(target, "lib")
shutil.rmtree(lib, ignore_errors=True)
shutil.copytree(source, lib, ignore=shutil.ignore_patterns("__pycache__", "tests", "README.md"))
wrapper = os.path.join(target, "python.exe")
shutil.copy(os.path.join(os.path.dirname(os.path.abspath(__file__)), "python.exe"), wrapper)
os.chmod(wrapper, 0o755)

files = 0
size = 0
for folder, _, names in os.walk(target):
    for name in names:
        if name == "runtime.json":
            continue
        files += 1
        size += os.path.getsize(os.path.join(folder, name))

engine_version = "0.0.0"
init = os.path.join(lib, "verdle", "__init__.py")
for line in open(init, encoding="utf-8"):
    if line.startswith("__version__"):
        engine_version = line.split("=", 1)[1].strip().strip('"')

stamp = {
    "verdle": engine_version,
    "verdleFrom": "stand-ins/engine",
    "python": platform.python_version(),
    "target": platform.machine() + "-linux-gnu",
    "files": files,
    "bytes": size,
}
tmp = os.path.join(target, "runtime.json.tmp")
with open(tmp, "w", encoding="utf-8") as f:
    json.dump(stamp, f, indent=2)
    f.write("\n")
os.replace(tmp, os.path.join(target, "runtime.json"))
