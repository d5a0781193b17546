"""The launcher started through WebKitWebDriver in a folder of its own, for the benches that
drive it: its main page loaded, its process found, page calls made through its bridge, and
all of it ended afterwards. Standard library only; the WebDriver client is the end-to-end
tests'.
"""

import os
import pathlib
import shutil
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from launcher_e2e import (INVOKE, end_driver, launcher_caps, open_launcher, private_env, start_driver,  # noqa: E402
                          wait_for, wait_for_driver)

SCRIPT_TIMEOUT_MS = 300_000


def bench_env(root):
    env = private_env(root,
        WEBKIT_DISABLE_DMABUF_RENDERER="1",
        # The automatic update check asks a loopback port nothing answers on.
        VERDLE_LAUNCHER_UPDATE_FEED="https://127.0.0.1:1/launcher/latest.json",
        VERDLE_STANDIN_PACE="0",
    )
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    return env


class DrivenLauncher:
    """with DrivenLauncher(launcher, driver) as s: s.answer("settings_read") ..."""

    def __init__(self, launcher, driver):
        self.launcher = launcher
        self.driver = driver
        self.root = tempfile.mkdtemp(prefix="verdle-bench-driven-")
        self.env = bench_env(self.root)
        self.home = self.env["VERDLE_LAUNCHER_HOME"]
        self.d = self.driver_proc = self.log = None
        self.pid = None
        self.main_handle = None

    def __enter__(self):
        self.d, self.driver_proc, self.log = start_driver(self.driver, self.env, self.root)
        wait_for_driver(self.d)
        open_launcher(self.d, launcher_caps(self.launcher), SCRIPT_TIMEOUT_MS)
        self.main_handle = self.d.handle()
        self.pid = wait_for("the launcher's process", self.find_launcher)
        return self

    def __exit__(self, kind, *_):
        end_driver(self.d, self.driver_proc)
        self.log.close()
        if kind is None:
            shutil.rmtree(self.root, ignore_errors=True)
        else:
            print(f"(driver log kept in {self.root}/driver.log)", flush=True)
        return False

    def find_launcher(self):
        for name in os.listdir("/proc"):
            if not name.isdigit():
                continue
            try:
                with open(f"/proc/{name}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
                if parent == self.driver_proc.pid and \
                        os.path.realpath(f"/proc/{name}/exe") == os.path.realpath(self.launcher):
                    return int(name)
            except (OSError, ValueError, IndexError):
                continue
        return None

    def invoke(self, cmd, args=None):
        return self.d.run_async(INVOKE, cmd, args or {})

    def answer(self, cmd, args=None):
        r = self.invoke(cmd, args)
        if not r.get("ok"):
            raise RuntimeError(f"{cmd} was refused: {r.get('error')}")
        return r["value"]

    def windows(self):
        return {w["label"]: w for w in self.answer("__test_windows")}

    def window_handle(self, url_prefix):
        """The WebDriver handle of the window whose page starts with `url_prefix`, once its
        page has loaded."""
        def loaded():
            handle = self.d.find_window(url_prefix, self.main_handle)
            if handle is None:
                return None
            done = self.d.inside(handle, lambda: self.d.run("return document.readyState === 'complete'"),
                                 self.main_handle)
            return handle if done else None
        return wait_for(f"a loaded window on {url_prefix}", loaded)


def sleep_until(deadline):
    while (left := deadline - time.monotonic()) > 0:
        time.sleep(min(left, 1.0))
