"""The stand-in verdle, run as the launcher runs it: a child process with a home of its own."""
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

ENGINE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PYTHON = sys.executable


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def gone(pid):
    """True when pid has ended (a zombie waiting for its reaper counts as ended)."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except OSError:
        return True


class EngineCase(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.TemporaryDirectory(prefix="verdle-test-")
        self.addCleanup(self.home.cleanup)
        self.addCleanup(self.end_everything_started)
        self.pids = []
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("VERDLE_STANDIN_")}
        self.env.update(HOME=self.home.name, USERPROFILE=self.home.name, PYTHONPATH=ENGINE_ROOT,
                        PYTHONDONTWRITEBYTECODE="1", VERDLE_STANDIN_PACE="0")

    def end_everything_started(self):
        apps = os.path.join(self.home.name, "zindleapps")
        for app_id in os.listdir(apps) if os.path.isdir(apps) else []:
            try:
                with open(os.path.join(apps, app_id, "run.json"), encoding="utf-8") as f:
                    self.pids.append(json.load(f)["pid"])
            except (OSError, ValueError, KeyError):
                pass
        for pid in self.pids:
            try:
                os.killpg(pid, signal.SIGKILL)
            except OSError:
                pass

    def run_engine(self, *args, stdin=None, **switches):
        env = dict(self.env, **{"VERDLE_STANDIN_" + k: str(v) for k, v in switches.items()})
        done = subprocess.run([PYTHON, "-m", "verdle.verdle", "--no-update-check", *args], env=env,
                              input=stdin, capture_output=True, text=True, timeout=120)
        return done.returncode, done.stdout, done.stderr.splitlines()

    def answer(self, *args, **switches):
        code, out, _ = self.run_engine(*args, "--json", **switches)
        self.assertEqual(code, 0, out)
        return json.loads(out)

    def refusal(self, *args, **switches):
        code, out, _ = self.run_engine(*args, "--json", **switches)
        self.assertEqual(code, 1)
        return json.loads(out)["error"]["message"]

    def install(self, app_id, **switches):
        return self.answer("install", app_id, "--yes", **switches)

    def start(self, app_id, *extra):
        started = self.answer("start", app_id, *extra, "--python", PYTHON)
        if "pid" in started:
            self.pids.append(started["pid"])
        return started

    def running(self):
        return {r["id"]: r for r in self.answer("status")["running"]}

    def app_file(self, app_id, name):
        return os.path.join(self.home.name, "zindleapps", app_id, name)


class Lifecycle(EngineCase):
    def test_install_start_stop_remove(self):
        code, out, err = self.run_engine("install", "hello-notes", "--yes", "--json")
        self.assertEqual(code, 0)
        self.assertEqual(json.loads(out), {"id": "hello-notes", "name": "Hello Notes", "version": "1.2.0",
                                           "installed": True, "already": False})
        self.assertEqual(err, ["Looking up hello-notes in the catalog", "Downloading 12.5 MB",
                               "The download matches the checksum.", "Unpacking hello-notes", "Ready."])

        listed = self.answer("list")
        row = next(r for r in listed["catalog"] if r["id"] == "hello-notes")
        self.assertEqual((row["installed"], row["release"]), ("1.2.0", "ready"))
        self.assertEqual([r["id"] for r in listed["installed"]], ["hello-notes"])
        self.assertNotIn("updateAvailable", listed["installed"][0])
        self.assertEqual(self.running(), {})

        port = free_port()
        started = self.start("hello-notes", "--port", str(port))
        self.assertEqual((started["url"], started["port"], started["started"], started["already"]),
                         (f"http://127.0.0.1:{port}/", port, True, False))
        with urllib.request.urlopen(started["url"], timeout=10) as page:
            self.assertIn("Hello Notes", page.read().decode())

        entry = self.running()["hello-notes"]
        self.assertEqual((entry["url"], entry["health"], entry["models"]["unmet"]), (started["url"], "ok", []))
        self.assertNotIn("updateAvailable", entry)
        self.assertTrue(self.start("hello-notes")["already"])

        self.assertEqual(self.answer("stop", "hello-notes"), {"id": "hello-notes", "stopped": True})
        self.assertEqual(self.running(), {})
        self.assertTrue(gone(started["pid"]))
        self.assertEqual(self.answer("list")["installed"][0]["usualPort"], port)
        self.assertEqual(self.start("hello-notes")["port"], port)  # it comes back where it ran last
        self.answer("stop", "hello-notes")

        code, out, _ = self.run_engine("remove", "hello-notes")
        self.assertEqual((code, out.strip()), (0, "Removed Hello Notes."))
        self.assertEqual(self.answer("list")["installed"], [])
        with open(self.app_file("hello-notes", "verdle.log"), encoding="utf-8") as f:
            log = f.read()
        for words in ("installed hello-notes 1.2.0", "is listening on", "stopped hello-notes", "removed"):
            self.assertIn(words, log)

    def test_remove_stops_a_running_app_and_purge_takes_the_data(self):
        self.install("hello-notes")
        pid = self.start("hello-notes", "--port", str(free_port()))["pid"]
        code, out, _ = self.run_engine("remove", "hello-notes", "--purge")
        self.assertEqual((code, out.strip()), (0, "Removed Hello Notes and its data."))
        self.assertFalse(os.path.exists(os.path.dirname(self.app_file("hello-notes", "x"))))
        self.assertTrue(gone(pid))
        self.assertEqual(self.running(), {})

    def test_an_app_that_died_is_dropped_from_status(self):
        self.install("hello-notes")
        pid = self.start("hello-notes", "--port", str(free_port()))["pid"]
        os.killpg(pid, signal.SIGKILL)
        deadline = time.monotonic() + 30
        while self.running() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.running(), {})
        self.assertFalse(os.path.exists(self.app_file("hello-notes", "run.json")))

    def test_update_brings_the_catalog_version(self):
        self.install("hello-notes", OLDER=1)
        self.assertEqual(self.answer("list")["installed"][0]["updateAvailable"], "1.2.0")
        checked = self.answer("check")
        self.assertEqual([(u["id"], u["installed"], u["available"]) for u in checked["updates"]],
                         [("hello-notes", "1.1.0", "1.2.0")])
        self.start("hello-notes", "--port", str(free_port()))
        self.assertEqual(self.running()["hello-notes"]["updateAvailable"], "1.2.0")

        code, out, err = self.run_engine("update", "hello-notes", "--yes", "--json")
        self.assertEqual(code, 0)
        self.assertEqual(json.loads(out)["updated"], True)
        self.assertIn("Downloading 12.5 MB", err)
        entry = self.running()["hello-notes"]
        self.assertNotIn("updateAvailable", entry)
        self.assertEqual((entry["restartToUpdate"], entry["installed"]), (True, "1.2.0"))
        self.assertEqual(self.answer("update", "hello-notes", "--yes"),
                         {"id": "hello-notes", "version": "1.2.0", "updated": False})
        self.assertEqual(self.answer("check")["updates"], [])


class Refusals(EngineCase):
    def test_refusals_carry_a_message(self):
        self.install("hello-notes")
        cases = [
            (("install", "nothing-here", "--yes"), "There is no app called nothing-here in the catalog."),
            (("install", "hello-notes"), "Installing hello-notes needs a yes; run it again with --yes."),
            (("install", "word-sprout", "--yes"), "Word Sprout has no release yet, so there is nothing to install."),
            (("update", "tiny-chat", "--yes"), "tiny-chat is not installed. Install it first."),
            (("start", "tiny-chat"), "tiny-chat is not installed. Install it first."),
            (("stop", "hello-notes"), "Hello Notes is not running."),
            (("start", "../etc"), "../etc is not an app id."),
            (("install", "refuse-me", "--yes"),
             "refuse-me was turned down on purpose: the stand-in verdle refuses this id."),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertEqual(self.refusal(*args), message)

    def test_refuse_bare_refuses_without_a_message(self):
        code, out, _ = self.run_engine("stop", "refuse-bare", "--json")
        self.assertEqual((code, json.loads(out)), (1, {"error": "nope"}))

    def test_remove_of_an_app_not_installed_fails_on_stderr(self):
        code, out, err = self.run_engine("remove", "hello-notes")
        self.assertEqual((code, out), (1, ""))
        self.assertEqual(err[-1], "hello-notes is not installed, so there is nothing to remove.")

    def test_broken_download_stops_at_the_checksum(self):
        code, out, err = self.run_engine("install", "broken-download", "--yes", "--json")
        self.assertEqual(code, 1)
        self.assertEqual(json.loads(out)["error"]["message"],
                         "Checksum mismatch for broken-download: the download did not match the catalog.")
        self.assertEqual(err, ["Looking up broken-download in the catalog", "Downloading 2.0 MB"])
        self.assertEqual(self.answer("list")["installed"], [])

    def test_a_taken_port_names_the_port(self):
        self.install("hello-notes")
        self.install("fixed-port-app")
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            self.assertEqual(self.refusal("start", "hello-notes", "--port", str(port)),
                             f"Port {port} is already in use; start it with --port to choose another.")
        with socket.socket() as fixed:
            try:
                fixed.bind(("127.0.0.1", 8739))
                fixed.listen()
            except OSError:
                pass  # something else holds it, which serves the same
            self.assertEqual(self.refusal("start", "fixed-port-app"), "Port 8739 is already in use.")

    def test_an_app_that_exits_points_at_its_log(self):
        self.install("crash-on-start")
        message = self.refusal("start", "crash-on-start", "--port", str(free_port()), "--python", PYTHON)
        self.assertIn("exited with code 3", message)
        self.assertIn("verdle.log", message)
        self.assertEqual(self.running(), {})
        with open(self.app_file("crash-on-start", "verdle.log"), encoding="utf-8") as f:
            self.assertIn("could not open its notebook", f.read())

    def test_unknown_options_fail_with_exit_2(self):
        for args in (["install", "hello-notes", "--bogus"], ["fly"], ["start", "x", "--port", "70000"]):
            with self.subTest(args=args):
                code, out, err = self.run_engine(*args)
                self.assertEqual((code, out), (2, ""))
                self.assertIn("error:", err[-1])


class Switches(EngineCase):
    def test_exit_prints_nothing_and_keeps_the_stderr_lines(self):
        code, out, err = self.run_engine("status", "--json", EXIT=3, STDERR="a word\\n  Port 8080 is already in use  ")
        self.assertEqual((code, out, err), (3, "", ["a word", "  Port 8080 is already in use  "]))

    def test_stdout_is_printed_verbatim(self):
        for text in ('{"a": 1}{"b": 2}', "hello", '   {"running": []}  \n'):
            with self.subTest(text=text):
                self.assertEqual(self.run_engine("status", "--json", STDOUT=text)[:2], (0, text))

    def test_verbs_limits_the_switches(self):
        self.assertEqual(self.run_engine("list", "--json", EXIT=4, VERBS="status")[0], 0)
        self.assertEqual(self.run_engine("status", "--json", EXIT=4, VERBS="status")[0], 4)

    def test_switches_can_come_from_the_home_folder(self):
        os.makedirs(os.path.join(self.home.name, ".zindleapps"))
        with open(os.path.join(self.home.name, ".zindleapps", "standin.json"), "w") as f:
            json.dump({"VERDLE_STANDIN_STDOUT": "plain"}, f)
        self.assertEqual(self.run_engine("list", "--json")[:2], (0, "plain"))

    def test_hang_sleeps_before_answering(self):
        began = time.monotonic()
        self.assertEqual(self.answer("status", HANG=1), {"running": []})
        self.assertGreaterEqual(time.monotonic() - began, 1)

    def test_linger_leaves_a_process_on_stdout(self):
        env = dict(self.env, VERDLE_STANDIN_LINGER="60")
        child = subprocess.Popen([PYTHON, "-m", "verdle.verdle", "--no-update-check", "status", "--json"],
                                 env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        child.wait(timeout=60)
        err = child.stderr.read().decode()
        lingerer = int(err.split("Left process ", 1)[1].split()[0])
        self.pids.append(lingerer)
        os.set_blocking(child.stdout.fileno(), False)
        self.assertEqual(json.loads(child.stdout.read()), {"running": []})
        with self.assertRaises(BlockingIOError):  # no end of stream: the lingerer holds it
            os.read(child.stdout.fileno(), 100)
        child.stdout.close()
        child.stderr.close()


class ModelsAndDevice(EngineCase):
    def save_device(self):
        code, out, _ = self.run_engine("device", "--base", "http://192.168.1.40/v1", "--key-stdin", stdin="k-123\n")
        self.assertEqual(code, 0, out)

    def test_models_need_a_device_on_file(self):
        self.assertIn("no device is configured", self.refusal("models").lower())
        self.save_device()
        models = self.answer("models")
        self.assertEqual([m["id"] for m in models["loaded"]], ["chat-small"])
        self.assertEqual(models["npu"], {"total": 8, "used": 3, "available": 5})
        self.assertEqual(self.answer("device"), {"base": "http://192.168.1.40/v1", "configured": True})
        key_file = os.path.join(self.home.name, ".zindleapps", "device-key")
        self.assertEqual(os.stat(key_file).st_mode & 0o777, 0o600)
        self.assertIn("takes 6 NPU units and only 5 are free", self.refusal("models", "--load", "chat-large"))

    def test_start_loads_a_missing_model_only_when_asked(self):
        self.install("pixel-garden")
        self.assertIn("No device is configured", self.refusal("start", "pixel-garden"))
        self.save_device()
        refused = self.start("pixel-garden")
        self.assertEqual((refused["started"], refused["missing"]), (False, [{"kind": "vision"}]))
        started = self.start("pixel-garden", "--load", "--port", str(free_port()))
        self.assertEqual((started["started"], started["loaded"]), (True, ["vision-tiny"]))
        self.assertEqual(self.running()["pixel-garden"]["models"], {"unmet": [], "lost": {}})
        self.answer("models", "--unload", "vision-tiny")
        self.assertEqual(self.running()["pixel-garden"]["models"],
                         {"unmet": ["vision"], "lost": {"vision": "vision-tiny"}})

    def test_find_answers_that_nothing_was_found(self):
        found = self.answer("device", "--find")
        self.assertEqual((found["found"], found["blocked"], found["unsupported"]), ([], False, False))

    def test_an_older_verdle_knows_no_find(self):
        code, out, err = self.run_engine("device", "--find", "--json", NO_FIND=1)
        self.assertEqual((code, out), (2, ""))
        self.assertIn("unrecognized arguments: --find", err[-1])
        self.assertEqual(self.answer("device", NO_FIND=1), {"base": None, "configured": False})


if __name__ == "__main__":
    unittest.main()
