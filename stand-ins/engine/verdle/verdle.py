"""The verdle stand-in: installs, starts and stops the demo apps of a small catalog.

Run as `python -m verdle.verdle [--no-update-check] VERB ...`. With --json every
verb answers one JSON value on standard output, and {"error": {"message": ...}}
is a refusal; progress and commentary go to standard error. The scenario
switches (VERDLE_STANDIN_*) are listed in the README beside this package.
"""
import argparse
import http.client
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from . import __version__

MB = 1_000_000
READY_SECONDS = 15
SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "appserver.py")

# The catalog. Apps marked hidden are the failure scenarios: installable, never listed.
CATALOG = [
    {"id": "hello-notes", "name": "Hello Notes", "version": "1.2.0", "previous": "1.1.0",
     "pitch": "A notepad that keeps your thoughts on this computer.", "release": "ready",
     "ports": [8731], "needs": [], "prefers": ["chat"], "size": 12.5,
     "notes": "Notes can be pinned to the top now."},
    {"id": "pixel-garden", "name": "Pixel Garden", "version": "0.9.3", "previous": "0.9.1",
     "pitch": "Grow a tiny garden out of the photos you describe to it.", "release": "ready",
     "ports": [8732], "needs": ["vision"], "prefers": [], "size": 48.2,
     "notes": "Faster watering, and the seasons follow your clock."},
    {"id": "tiny-chat", "name": "Tiny Chat", "version": "2.0.1", "previous": "2.0.0",
     "pitch": "A small chat window onto the model on your Zindle.", "release": "ready",
     "ports": [8733], "needs": ["chat"], "prefers": [], "size": 7.8, "notes": ""},
    {"id": "word-sprout", "name": "Word Sprout", "version": "0.1.0", "previous": "0.1.0",
     "pitch": "A word game that grows a new puzzle every morning.", "release": "pending",
     "ports": [8734], "needs": [], "prefers": [], "size": 3.1, "notes": ""},
    {"id": "fixed-port-app", "name": "Fixed Port App", "version": "1.0.0", "previous": "1.0.0",
     "pitch": "Declares one port and takes no other.", "release": "ready", "hidden": True,
     "ports": [8739], "fixedPort": True, "needs": [], "prefers": [], "size": 0.4, "notes": ""},
    {"id": "crash-on-start", "name": "Crash On Start", "version": "1.0.0", "previous": "1.0.0",
     "pitch": "Stops before it ever answers.", "release": "ready", "hidden": True, "crash": True,
     "ports": [8738], "needs": [], "prefers": [], "size": 0.6, "notes": ""},
    {"id": "broken-download", "name": "Broken Download", "version": "1.0.0", "previous": "1.0.0",
     "pitch": "Its download never matches.", "release": "ready", "hidden": True, "broken": True,
     "ports": [8737], "needs": [], "prefers": [], "size": 2.0, "notes": ""},
]

# The pretend Zindle behind "models": what it has on its disk and how many NPU units.
NPU_TOTAL = 8
DEVICE_MODELS = [
    {"id": "chat-small", "kind": "chat", "capability": "text chat", "units": 3},
    {"id": "chat-large", "kind": "chat", "capability": "text chat, longer answers", "units": 6},
    {"id": "vision-tiny", "kind": "vision", "capability": "describes pictures", "units": 2},
]
DEVICE_LOADED_AT_FIRST = ["chat-small"]

SWITCHES = ("HANG", "EXIT", "STDERR", "STDOUT", "LINGER", "PACE", "OLDER", "VERBS", "NO_FIND")


class Refusal(Exception):
    """A verb that will not do what it was asked; `bare` refuses without a message."""

    def __init__(self, message, bare=False):
        super().__init__(message)
        self.message = message
        self.bare = bare


# ---------------------------------------------------------------- files

def home():
    for name in ("USERPROFILE", "HOME"):
        if name in os.environ:
            return os.environ[name]
    return "."


def config_dir():
    return os.path.join(home(), ".zindleapps")


def apps_dir():
    return os.path.join(home(), "zindleapps")


def app_dir(app_id):
    return os.path.join(apps_dir(), app_id)


def write_atomic(path, text, mode=None):
    folder = os.path.dirname(path) or "."
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=folder, prefix="." + os.path.basename(path) + ".", suffix=".tmp")
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
        if mode is not None:
            os.chmod(tmp, mode)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def write_json(path, value, mode=None):
    write_atomic(path, json.dumps(value, indent=2, sort_keys=True) + "\n", mode)


def read_json(path):
    try:
        with open(path, encoding="utf-8") as f:
            value = json.load(f)
    except (OSError, ValueError):
        return None
    return value if isinstance(value, dict) else None


def log(app_id, line):
    # Appended, not replaced: the running app holds this file open as its output.
    os.makedirs(app_dir(app_id), exist_ok=True)
    stamp = time.strftime("%Y-%m-%d %H:%M:%S")
    with open(os.path.join(app_dir(app_id), "verdle.log"), "a", encoding="utf-8") as f:
        f.write(f"{stamp} verdle: {line}\n")


def settings():
    return read_json(os.path.join(config_dir(), "settings.json")) or {}


def switch(name):
    """A scenario switch: the environment first, then ~/.zindleapps/standin.json."""
    value = os.environ.get("VERDLE_STANDIN_" + name)
    if value is None:
        value = (read_json(os.path.join(config_dir(), "standin.json")) or {}).get("VERDLE_STANDIN_" + name)
    return None if value is None else str(value)


def number_switch(name, default):
    try:
        return float(switch(name))
    except (TypeError, ValueError):
        return default


# ---------------------------------------------------------------- catalog and installed apps

def check_id(app_id):
    if app_id == "refuse-me":
        raise Refusal("refuse-me was turned down on purpose: the stand-in verdle refuses this id.")
    if app_id == "refuse-bare":
        raise Refusal("", bare=True)
    if not re.fullmatch(r"[a-z0-9][a-z0-9-]*", app_id):
        raise Refusal(f"{app_id} is not an app id.")


def catalog_app(app_id):
    check_id(app_id)
    for app in CATALOG:
        if app["id"] == app_id:
            return app
    raise Refusal(f"There is no app called {app_id} in the catalog.")


def find_catalog(app_id):
    return next((app for app in CATALOG if app["id"] == app_id), None)


def manifest(app_id):
    return read_json(os.path.join(app_dir(app_id), "app.json"))


def installed_manifest(app_id):
    check_id(app_id)
    found = manifest(app_id)
    if found is None:
        raise Refusal(f"{app_id} is not installed. Install it first.")
    return found


def installed_ids():
    try:
        names = sorted(os.listdir(apps_dir()))
    except OSError:
        return []
    return [n for n in names if os.path.isfile(os.path.join(app_dir(n), "app.json"))]


def version_key(text):
    return tuple(int(p) if p.isdigit() else 0 for p in str(text).split("."))


def newer_version(app_id, installed):
    app = find_catalog(app_id)
    if app and version_key(app["version"]) > version_key(installed):
        return app["version"]
    return None


# ---------------------------------------------------------------- running apps

def run_file(app_id):
    return os.path.join(app_dir(app_id), "run.json")


def alive(pid, app_id=None):
    """True when pid runs and is no zombie; with app_id, only when it is that app's server."""
    try:
        os.kill(pid, 0)
        with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
            if f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X"):
                return False
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            words = f.read().decode("utf-8", "replace").split("\0")
    except (OSError, OverflowError, IndexError):
        return False
    # A pid can be reused; only our own server for this app counts.
    return app_id is None or (any(w.endswith("appserver.py") for w in words) and app_id in words)


def running_record(app_id):
    """The app's run record when it is still running; a stale one is dropped."""
    record = read_json(run_file(app_id))
    if record is None:
        return None
    if isinstance(record.get("pid"), int) and alive(record["pid"], app_id):
        return record
    try:
        os.unlink(run_file(app_id))
    except OSError:
        pass
    log(app_id, "the app had stopped on its own; its run record was cleared")
    return None


def answers(port, timeout=0.5):
    """True when an app answers its health page on the port."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        connection.request("GET", "/health")
        return connection.getresponse().status == 200
    except (OSError, http.client.HTTPException):
        return False
    finally:
        connection.close()


def port_free(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return False
        return s.getsockname()[1]


def end_process(pid):
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(pid, sig)
        except OSError:
            try:
                os.kill(pid, sig)
            except OSError:
                return
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            if not alive(pid):
                return
            time.sleep(0.05)


# ---------------------------------------------------------------- the pretend device

def device_file():
    return os.path.join(config_dir(), "device.json")


def device_base():
    base = (read_json(device_file()) or {}).get("base")
    return base if isinstance(base, str) else None


def need_device():
    if device_base() is None:
        raise Refusal("No device is configured. Save your Zindle's address and API key first.")


def loaded_ids():
    state = read_json(os.path.join(config_dir(), "standin-device.json"))
    if state is None or not isinstance(state.get("loaded"), list):
        return list(DEVICE_LOADED_AT_FIRST)
    return [m for m in state["loaded"] if any(d["id"] == m for d in DEVICE_MODELS)]


def snapshot():
    loaded = loaded_ids()
    used = sum(m["units"] for m in DEVICE_MODELS if m["id"] in loaded)
    return {
        "command": "models",
        "npu": {"total": NPU_TOTAL, "used": used, "available": NPU_TOTAL - used},
        "loaded": [dict(m, state="ready") for i in loaded for m in DEVICE_MODELS if m["id"] == i],
        "downloaded": sorted((m for m in DEVICE_MODELS if m["id"] not in loaded), key=lambda m: m["id"]),
    }


def load_model(model_id):
    model = next((m for m in DEVICE_MODELS if m["id"] == model_id), None)
    if model is None:
        raise Refusal(f"Your Zindle has no model called {model_id}.")
    loaded = loaded_ids()
    if model_id in loaded:
        return
    free = snapshot()["npu"]["available"]
    if model["units"] > free:
        raise Refusal(f"{model_id} takes {model['units']} NPU units and only {free} are free.")
    write_json(os.path.join(config_dir(), "standin-device.json"), {"loaded": loaded + [model_id]})


def unmet_kinds(app):
    if device_base() is None:
        return list(app["needs"])
    kinds = {m["kind"] for m in snapshot()["loaded"]}
    return [k for k in app["needs"] if k not in kinds]


# ---------------------------------------------------------------- verbs

def say(line):
    print(line, file=sys.stderr, flush=True)


def step(line):
    say(line)
    time.sleep(number_switch("PACE", 0.3))


def catalog_row(app):
    found = manifest(app["id"])
    return {
        "id": app["id"], "name": app["name"], "pitch": app["pitch"], "version": app["version"],
        "release": app["release"], "installed": found.get("version", "") if found else "",
        "ports": app["ports"], "fixedPort": bool(app.get("fixedPort")),
        "models": {"needs": app["needs"], "prefers": app["prefers"]},
        "size": int(app["size"] * MB), "sizeText": f"{app['size']:.1f} MB",
    }


def installed_row(app_id):
    found = manifest(app_id) or {}
    row = {"id": app_id, "name": found.get("name", app_id), "version": found.get("version", ""),
           "usualPort": found.get("usualPort"), "folder": app_dir(app_id),
           "running": running_record(app_id) is not None}
    update = newer_version(app_id, row["version"])
    if update:
        row["updateAvailable"] = update
    return row


def verb_list(_args):
    catalog = [catalog_row(app) for app in CATALOG if not app.get("hidden")]
    installed = [installed_row(i) for i in installed_ids()]
    lines = [f"{r['id']:16} {r['version']:8} {r['name']}" + (f" (installed {r['installed']})" if r["installed"] else "")
             for r in catalog]
    return {"catalog": catalog, "installed": installed}, "\n".join(lines)


def verb_status(_args):
    running = []
    for app_id in installed_ids():
        record = running_record(app_id)
        if record is None:
            continue
        found = manifest(app_id) or {}
        app = find_catalog(app_id) or {"needs": []}
        port = record["port"]
        unmet = unmet_kinds(app)
        loaded = [m["id"] for m in snapshot()["loaded"]] if device_base() else []
        lost = {k: m for k, m in record.get("using", {}).items() if m not in loaded}
        entry = {
            "id": app_id, "name": found.get("name", app_id), "url": f"http://127.0.0.1:{port}/",
            "port": port, "usualPort": port, "pid": record["pid"],
            "uptime": int(time.time() - record.get("startedAt", time.time())),
            "health": "ok" if answers(port) else "unavailable",
            "version": record.get("version", ""), "installed": found.get("version", ""),
            "restartToUpdate": record.get("version") != found.get("version"),
            "models": {"unmet": unmet, "lost": lost},
        }
        update = newer_version(app_id, found.get("version", ""))
        if update:
            entry["updateAvailable"] = update
        running.append(entry)
    lines = [f"{r['id']} on {r['url']} ({r['health']})" for r in running] or ["Nothing is running."]
    return {"running": running}, "\n".join(lines)


def unpack(app, version):
    """Stages the app's files beside the old ones, then swaps them in."""
    folder = app_dir(app["id"])
    os.makedirs(os.path.join(folder, "data"), exist_ok=True)
    stage = tempfile.mkdtemp(dir=folder, prefix=".stage-")
    name = app["name"]
    write_atomic(os.path.join(stage, "index.html"),
                 f"<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>{name}</title></head>\n"
                 f"<body><h1>{name}</h1><p>{app['pitch']}</p><p>Version {version}, "
                 f"served by the stand-in verdle.</p></body></html>\n")
    target = os.path.join(folder, "app")
    if os.path.isdir(target):
        old = target + ".old"
        shutil.rmtree(old, ignore_errors=True)
        os.replace(target, old)
        os.replace(stage, target)
        shutil.rmtree(old, ignore_errors=True)
    else:
        os.replace(stage, target)
    earlier = manifest(app["id"]) or {}
    write_json(os.path.join(folder, "app.json"), {
        "id": app["id"], "name": name, "version": version, "usualPort": earlier.get("usualPort"),
        "installedAt": time.strftime("%Y-%m-%dT%H:%M:%S"),
    })


def fetch(app, version):
    step(f"Looking up {app['id']} in the catalog")
    step(f"Downloading {app['size']:.1f} MB")
    if app.get("broken"):
        raise Refusal(f"Checksum mismatch for {app['id']}: the download did not match the catalog.")
    step("The download matches the checksum.")
    step(f"Unpacking {app['id']}")
    unpack(app, version)


def verb_install(args):
    app = catalog_app(args.id)
    if not args.yes:
        raise Refusal(f"Installing {app['id']} needs a yes; run it again with --yes.")
    if app["release"] != "ready":
        raise Refusal(f"{app['name']} has no release yet, so there is nothing to install.")
    version = app["previous"] if switch("OLDER") == "1" else app["version"]
    found = manifest(app["id"])
    if found and found.get("version") == version:
        say(f"Looking up {app['id']} in the catalog")
        say(f"Ready. {app['name']} {version} is already installed.")
        return ({"id": app["id"], "name": app["name"], "version": version, "installed": True, "already": True},
                f"{app['name']} {version} is already installed.")
    fetch(app, version)
    log(app["id"], f"installed {app['id']} {version}")
    say("Ready.")
    return ({"id": app["id"], "name": app["name"], "version": version, "installed": True, "already": False},
            f"Installed {app['name']} {version}.")


def verb_update(args):
    found = installed_manifest(args.id)
    app = catalog_app(args.id)
    if not args.yes:
        raise Refusal(f"Updating {app['id']} needs a yes; run it again with --yes.")
    old = found.get("version", "")
    if not newer_version(app["id"], old):
        say(f"Looking up {app['id']} in the catalog")
        say(f"Ready. {app['name']} {old} is the newest the catalog has.")
        return {"id": app["id"], "version": old, "updated": False}, f"{app['name']} is up to date."
    fetch(app, app["version"])
    log(app["id"], f"updated {app['id']} from {old} to {app['version']}")
    say("Ready.")
    record = running_record(app["id"])
    return ({"id": app["id"], "version": app["version"], "from": old, "updated": True,
             "restartToUpdate": record is not None},
            f"Updated {app['name']} to {app['version']}.")


def ready_for_models(app, load):
    """Loads what the app needs when asked; gives (missing kinds, loaded model ids)."""
    if not app["needs"]:
        return [], []
    if device_base() is None:
        raise Refusal(f"No device is configured, and {app['name']} needs a "
                      f"{' and a '.join(app['needs'])} model from your Zindle.")
    loaded = []
    for kind in unmet_kinds(app) if load else []:
        free = snapshot()["npu"]["available"]
        fits = sorted((m for m in snapshot()["downloaded"] if m["kind"] == kind and m["units"] <= free),
                      key=lambda m: m["units"])
        if fits:
            say(f"Loading {fits[0]['id']} on your Zindle for {app['id']}")
            load_model(fits[0]["id"])
            loaded.append(fits[0]["id"])
    return unmet_kinds(app), loaded


def verb_start(args):
    found = installed_manifest(args.id)
    app = find_catalog(args.id) or {"id": args.id, "name": found.get("name", args.id), "ports": [],
                                    "needs": [], "prefers": []}
    record = running_record(args.id)
    if record:
        url = f"http://127.0.0.1:{record['port']}/"
        return ({"id": args.id, "started": True, "already": True, "url": url, "port": record["port"],
                 "loaded": [], "missing": []}, f"{app['name']} is already running on {url}")
    missing, loaded = ready_for_models(app, args.load)
    if missing:
        return ({"id": args.id, "started": False, "already": False, "missing": [{"kind": k} for k in missing],
                 "loaded": loaded}, f"{app['name']} needs {' and '.join(missing)} on your Zindle.")

    fixed = app.get("fixedPort")
    declared = app["ports"][0] if app["ports"] else 0
    if args.port is not None and fixed and args.port != declared:
        raise Refusal(f"{app['name']} declares port {declared} and takes no other.")
    wanted = args.port if args.port is not None else (found.get("usualPort") or declared)
    port = port_free(wanted)
    if not port:
        hint = "" if fixed else "; start it with --port to choose another"
        raise Refusal(f"Port {wanted} is already in use{hint}.")

    python = args.python or settings().get("python") or sys.executable
    if not (isinstance(python, str) and os.path.isfile(python) and os.access(python, os.X_OK)):
        raise Refusal(f"There is no Python at {python} to start {app['id']} with.")
    folder = app_dir(args.id)
    log(args.id, f"starting {args.id} {found.get('version', '')} on port {port} with {python}")
    command = [python, SERVER, "--id", args.id, "--name", found.get("name", args.id),
               "--version", found.get("version", ""), "--port", str(port), "--folder", folder]
    if app.get("crash"):
        command.append("--crash")
    with open(os.path.join(folder, "verdle.log"), "ab") as out:
        # Its own session and the log as its output: it outlives this run and holds none of our pipes.
        child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                 cwd=folder, start_new_session=True, close_fds=True)
    deadline = time.monotonic() + READY_SECONDS
    while True:
        code = child.poll()
        if code is None and answers(port, timeout=0.2):
            break
        if code is not None:
            log(args.id, f"{args.id} exited with code {code} before it answered")
            raise Refusal(f"{app['name']} exited with code {code} before it answered on port {port}. "
                          f"The last lines it wrote are in verdle.log.")
        if time.monotonic() > deadline:
            end_process(child.pid)
            log(args.id, f"timed out waiting for readiness on port {port}")
            raise Refusal(f"Timed out waiting for readiness: {app['name']} did not answer on port {port} "
                          f"within {READY_SECONDS} seconds. See verdle.log.")
        time.sleep(0.05)
    child.returncode = 0  # it is on its own now; keep Popen from fussing about it at exit
    using = {m["kind"]: m["id"] for m in snapshot()["loaded"] if m["kind"] in app["needs"]} if app["needs"] else {}
    write_json(run_file(args.id), {"pid": child.pid, "port": port, "startedAt": time.time(),
                                   "version": found.get("version", ""), "using": using})
    write_json(os.path.join(folder, "app.json"), dict(found, usualPort=port))
    log(args.id, f"{args.id} is answering on http://127.0.0.1:{port}/ (pid {child.pid})")
    url = f"http://127.0.0.1:{port}/"
    return ({"id": args.id, "started": True, "already": False, "url": url, "port": port, "pid": child.pid,
             "loaded": loaded, "missing": []}, f"{app['name']} is running on {url}")


def stop_app(app_id, record):
    end_process(record["pid"])
    try:
        os.unlink(run_file(app_id))
    except OSError:
        pass
    log(app_id, f"stopped {app_id} (pid {record['pid']})")


def verb_stop(args):
    found = installed_manifest(args.id)
    record = running_record(args.id)
    name = found.get("name", args.id)
    if record is None:
        raise Refusal(f"{name} is not running.")
    stop_app(args.id, record)
    return {"id": args.id, "stopped": True}, f"Stopped {name}."


def verb_remove(args):
    check_id(args.id)
    found = manifest(args.id)
    if found is None:
        raise Refusal(f"{args.id} is not installed, so there is nothing to remove.")
    name = found.get("name", args.id)
    record = running_record(args.id)
    if record:
        stop_app(args.id, record)
    folder = app_dir(args.id)
    if args.purge:
        shutil.rmtree(folder, ignore_errors=True)
        sentence = f"Removed {name} and its data."
    else:
        os.unlink(os.path.join(folder, "app.json"))
        for entry in os.listdir(folder):
            if entry not in ("data", "verdle.log"):
                path = os.path.join(folder, entry)
                if os.path.isdir(path):
                    shutil.rmtree(path)
                else:
                    os.unlink(path)
        log(args.id, f"removed {args.id}; its data and this log stay")
        sentence = f"Removed {name}."
    return {"id": args.id, "removed": True, "purged": bool(args.purge), "message": sentence}, sentence


def verb_check(_args):
    updates, unreachable = [], []
    for app_id in installed_ids():
        found = manifest(app_id) or {}
        app = find_catalog(app_id)
        if app is None:
            unreachable.append(app_id)
        elif newer_version(app_id, found.get("version", "")):
            updates.append({"id": app_id, "name": app["name"], "installed": found.get("version", ""),
                            "available": app["version"], "notes": app["notes"]})
    lines = [f"{u['name']} {u['installed']} can go to {u['available']}." for u in updates]
    return {"updates": updates, "unreachable": unreachable}, "\n".join(lines) or "Everything is up to date."


def verb_doctor(_args):
    findings = []

    def finding(ok, message, fix=None):
        findings.append({"ok": ok, "message": message, **({"fix": fix} if fix else {})})

    python = settings().get("python")
    if isinstance(python, str) and os.path.isfile(python):
        finding(True, f"Apps start with the Python at {python}.")
    else:
        finding(False, "settings.json names no Python that exists, so apps start with the verdle's own.",
                "Start the launcher once; it points the verdle at the Python it carries.")
    finding(True, f"The verdle {__version__} runs on Python {sys.version.split()[0]}.")
    try:
        os.makedirs(apps_dir(), exist_ok=True)
        probe = os.path.join(apps_dir(), ".doctor")
        write_atomic(probe, "ok\n")
        os.unlink(probe)
        finding(True, f"Apps are kept in {apps_dir()}.")
    except OSError as e:
        finding(False, f"Apps cannot be written to {apps_dir()}: {e.strerror}.",
                "Make that folder yours again, or free some space.")
    base = device_base()
    if base is None:
        finding(False, "No Zindle is on file, so apps that need a model cannot reach one.",
                "Settings, Your Zindle, and paste the key ZindleOS shows.")
    else:
        finding(True, f"Your Zindle is on file at {base}.")
    for app_id in installed_ids():
        record = running_record(app_id)
        if record and not answers(record["port"]):
            finding(False, f"{app_id} is running but does not answer on port {record['port']}.",
                    f"Stop {app_id} and start it again.")
    lines = [("ok  " if f["ok"] else "bad ") + f["message"] for f in findings]
    return {"findings": findings, "ok": all(f["ok"] for f in findings)}, "\n".join(lines)


def verb_models(args):
    if args.watch:
        return watch_models(args.interval)
    need_device()
    if args.load:
        load_model(args.load)
    if args.unload:
        loaded = loaded_ids()
        if args.unload not in loaded:
            raise Refusal(f"{args.unload} is not loaded on your Zindle.")
        write_json(os.path.join(config_dir(), "standin-device.json"),
                   {"loaded": [m for m in loaded if m != args.unload]})
    return snapshot(), "\n".join(m["id"] for m in snapshot()["loaded"]) or "Nothing is loaded."


def watch_models(interval):
    """One JSON line per change on the pretend device, until the launcher goes away."""
    parent = os.getppid()
    before, said_error = None, False
    while os.getppid() == parent:
        if device_base() is None:
            if not said_error:
                print(json.dumps({"error": {"message": "No device is configured, so there is nothing to watch."}}),
                      flush=True)
                said_error, before = True, None
        else:
            said_error = False
            now = snapshot()
            ids = [m["id"] for m in now["loaded"]]
            if before is not None:
                for m in now["loaded"]:
                    if m["id"] not in before:
                        print(json.dumps({"command": "models", "event": "loaded", **m, "npu": now["npu"]}), flush=True)
                for m in now["downloaded"]:
                    if m["id"] in before:
                        print(json.dumps({"command": "models", "event": "unloaded", **m, "npu": now["npu"]}),
                              flush=True)
            before = ids
        time.sleep(max(interval, 0.1))
    return None, None


def verb_device(args):
    if args.find:
        time.sleep(number_switch("PACE", 0.3) * 3)
        return ({"command": "device", "ok": True, "found": [], "blocked": False, "unsupported": False,
                 "python": sys.executable}, "No Zindle answered.")
    if args.base is not None:
        key = sys.stdin.read().strip() if args.key_stdin else ""
        if not re.match(r"https?://[^/\s]+", args.base):
            raise Refusal(f"{args.base} is not an address the verdle can use; it begins with http://.")
        if not key:
            raise Refusal("No API key came on standard input, so nothing was saved.")
        write_atomic(os.path.join(config_dir(), "device-key"), key + "\n", mode=0o600)
        write_json(device_file(), {"base": args.base, "savedAt": time.strftime("%Y-%m-%dT%H:%M:%S")})
        return {"base": args.base, "configured": True}, f"Saved. The verdle talks to the Zindle at {args.base} now."
    base = device_base()
    return {"base": base, "configured": base is not None}, base or "No Zindle is on file."


# ---------------------------------------------------------------- command line

def port_number(text):
    port = int(text)
    if not 0 <= port <= 65535:
        raise argparse.ArgumentTypeError(f"{text} is not a port number")
    return port


def parser():
    top = argparse.ArgumentParser(prog="verdle", description="The stand-in verdle engine.")
    top.add_argument("--no-update-check", action="store_true", help="do not look for a newer verdle")
    top.add_argument("--version", action="version", version=f"verdle {__version__}")
    verbs = top.add_subparsers(dest="verb", required=True)

    def verb(name, handler, *options):
        sub = verbs.add_parser(name)
        sub.add_argument("--json", action="store_true", help="answer one JSON value")
        for option in options:
            option(sub)
        sub.set_defaults(handler=handler)
        return sub

    def app_id(sub):
        sub.add_argument("id")

    def yes(sub):
        sub.add_argument("--yes", action="store_true")

    def start_options(sub):
        sub.add_argument("--load", action="store_true")
        sub.add_argument("--port", type=port_number)
        sub.add_argument("--python")

    def models_options(sub):
        sub.add_argument("--watch", action="store_true")
        sub.add_argument("--interval", type=float, default=3.0)
        sub.add_argument("--load", metavar="MODEL")
        sub.add_argument("--unload", metavar="MODEL")

    def device_options(sub):
        # As an older verdle: "--find" is then an argument it does not know.
        if switch("NO_FIND") in (None, "", "0"):
            sub.add_argument("--find", action="store_true")
        else:
            sub.set_defaults(find=False)
        sub.add_argument("--base")
        sub.add_argument("--key-stdin", action="store_true")

    verb("list", verb_list)
    verb("status", verb_status)
    verb("check", verb_check)
    verb("doctor", verb_doctor)
    verb("install", verb_install, app_id, yes)
    verb("update", verb_update, app_id, yes)
    verb("start", verb_start, app_id, start_options)
    verb("stop", verb_stop, app_id)
    verb("remove", verb_remove, app_id, lambda s: s.add_argument("--purge", action="store_true"))
    verb("models", verb_models, models_options)
    verb("device", verb_device, device_options)
    return top


def play_switches(verb):
    """Scenario switches that act before the verb; may end the run."""
    scope = switch("VERBS")
    if scope and verb not in [v.strip() for v in scope.split(",")]:
        return
    for line in (switch("STDERR") or "").replace("\\n", "\n").splitlines():
        say(line)
    hang = number_switch("HANG", 0)
    if hang > 0:
        time.sleep(hang)
    linger = number_switch("LINGER", 0)
    if linger > 0:
        child = subprocess.Popen([sys.executable, "-c", f"import time; time.sleep({linger})"],
                                 stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        child.returncode = 0
        say(f"Left process {child.pid} holding standard output for {linger:g} seconds.")
    code = switch("EXIT")
    text = switch("STDOUT")
    if text is not None:
        sys.stdout.write(text)
        sys.stdout.flush()
        sys.exit(int(code) if code else 0)
    if code is not None:
        sys.exit(int(code))


def main(argv=None):
    args = parser().parse_args(argv)
    play_switches(args.verb)
    try:
        answer, sentence = args.handler(args)
    except Refusal as refusal:
        if args.json:
            error = "nope" if refusal.bare else {"message": refusal.message}
            print(json.dumps({"error": error}), flush=True)
        elif not refusal.bare:
            say(refusal.message)
        return 1
    if answer is None:
        return 0
    print(json.dumps(answer) if args.json else sentence, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
