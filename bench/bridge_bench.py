#!/usr/bin/env python3
"""An inline command's round trip page -> native -> page in the real launcher, timed
inside the page so WebDriver's own overhead stays out, beside the web view's floor: an
awaited resolved Promise and a postMessage of the page to itself, timed the same way.

Run under a display (xvfb-run -a). Standard library only; the WebDriver client is the
end-to-end test's.
"""

import argparse
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from launcher_e2e import launcher_caps, open_launcher, start_driver, wait_for_driver  # noqa: E402

SCRIPT_TIMEOUT_MS = 300_000

# The page clock steps in whole milliseconds, far coarser than one call. So each call starts
# just after a step of the clock, and once it has settled the clock is polled until its next
# step: that step's time less the polls it took is when the call ended, a poll's length being
# known from the whole steps polled through just before. A plain back-to-back loop gives
# the mean as a check.
MEASURE = """
const [body, calls, warmup, done] = arguments;
const now = () => performance.now();
let posted = null;
window.addEventListener('message', (e) => { if (e.data === 'bench-trip' && posted) posted(); });
const bodies = {
  bridge: () => __HOST__.core.invoke('settings_read', {}),
  promise: () => Promise.resolve(),
  post: () => new Promise((resolve) => { posted = resolve; window.postMessage('bench-trip', '*'); }),
};
const once = bodies[body];
const edge = () => { const a = now(); let b; do { b = now(); } while (b === a); return b; };
const pollsToEdge = () => { const a = now(); let b; let k = 0; do { b = now(); k++; } while (b === a); return [b, k]; };
const median = (xs) => [...xs].sort((x, y) => x - y)[xs.length >> 1];
(async () => {
  for (let i = 0; i < warmup; i++) await once();
  // Polls per clock step, over the last few whole steps: it follows the machine's pace, and
  // one step cut into by another process does not skew it.
  edge();
  const full = [];
  for (let i = 0; i < 16; i++) full.push(pollsToEdge()[1]);
  const us = new Array(calls);
  for (let i = 0; i < calls; i++) {
    const t0 = edge();
    await once();
    const [t1, k] = pollsToEdge();
    const [t2, whole] = pollsToEdge();
    full[i % full.length] = whole;
    us[i] = (t1 - t0 - k * (t2 - t1) / median(full)) * 1000;
  }
  const start = now();
  for (let i = 0; i < calls; i++) await once();
  const meanUs = (now() - start) * 1000 / calls;
  const stepStart = edge();
  const step = edge() - stepStart;
  return { us, meanUs, stepUs: step * 1000, pollNs: step * 1e6 / median(full) };
})().then(done, (e) => done({ error: String(e) }));
"""


def percentile(sorted_xs, p):
    return sorted_xs[min(len(sorted_xs) - 1, len(sorted_xs) * p // 100)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--launcher", required=True)
    ap.add_argument("--driver", default="/usr/bin/WebKitWebDriver")
    ap.add_argument("--calls", type=int, default=500)
    ap.add_argument("--warmup", type=int, default=50)
    opts = ap.parse_args()

    root = tempfile.mkdtemp(prefix="verdle-bench-bridge-")
    env = dict(os.environ)
    env.update({
        "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
        "VERDLE_LAUNCHER_HOME": os.path.join(root, "home"),
        "XDG_DATA_HOME": os.path.join(root, "data"),
        "XDG_CONFIG_HOME": os.path.join(root, "config"),
        "XDG_CACHE_HOME": os.path.join(root, "cache"),
        "NO_AT_BRIDGE": "1",
    })
    os.makedirs(env["VERDLE_LAUNCHER_HOME"])

    d, driver_proc, log = start_driver(opts.driver, env, root)
    rows = []
    try:
        wait_for_driver(d)
        open_launcher(d, launcher_caps(opts.launcher), SCRIPT_TIMEOUT_MS)
        for name, body in [("bridge: settings_read", "bridge"),
                           ("floor: resolved Promise", "promise"),
                           ("floor: postMessage to itself", "post")]:
            r = d.run_async(MEASURE, body, opts.calls, opts.warmup)
            if "error" in r:
                raise RuntimeError(f"{name}: {r['error']}")
            rows.append((name, r))
    except Exception as e:
        print(f"bridge bench failed: {e}; driver log kept in {root}/driver.log", flush=True)
        return 1
    finally:
        if d.session:
            try:
                d.request("DELETE", f"/session/{d.session}", timeout=30)
            except Exception:
                pass  # the main window hides rather than closes; ending the driver ends it
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(driver_proc.pid, sig)
                driver_proc.wait(timeout=30)
                break
            except ProcessLookupError:
                break
            except subprocess.TimeoutExpired:
                continue
        log.close()

    step = rows[0][1]["stepUs"]
    print(f"inline command round trip page -> native -> page, {opts.calls} calls each after {opts.warmup} unmeasured")
    print(f"  (page clock steps {step:.0f} us: each call starts at a step and its end is found by polling the clock"
          f" to the next step; back-to-back is the plain loop's total / {opts.calls})")
    print(f"  {'':30} {'median':>10} {'p99':>10} {'mean':>10} {'back-to-back':>13}   ns/poll")
    figures = {}
    for name, r in rows:
        us = sorted(r["us"])
        figures[name] = (us[len(us) // 2], r["meanUs"])
        print(f"  {name:30} {us[len(us) // 2]:7.1f} us {percentile(us, 99):7.1f} us "
              f"{sum(us) / len(us):7.1f} us {r['meanUs']:10.1f} us   {r['pollNs']:.0f}")
    bridge, floor = figures[rows[0][0]], figures[rows[-1][0]]
    print(f"  {'bridge less postMessage':30} {bridge[0] - floor[0]:7.1f} us {'':10} {'':10} "
          f"{bridge[1] - floor[1]:10.1f} us", flush=True)
    shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
