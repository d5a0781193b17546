#!/usr/bin/env python3
"""An inline command's round trip page -> native -> page in the real launcher beside the
bridge's floor, both in the same run: a bare page calling a reply-capable script message
handler that answers at once (bare_bridge). Each is timed inside its page, so WebDriver's
own overhead stays out, in rounds taken in turn so a slow spell of the machine lands on
both. An awaited resolved Promise and a postMessage of the page to itself show the web
view's own pace.

Run under a display (xvfb-run -a). Standard library only; the WebDriver client is the
end-to-end test's.
"""

import argparse
import os
import pathlib
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from launcher_e2e import end_driver, launcher_caps, open_launcher, private_env, start_driver, wait_for, wait_for_driver  # noqa: E402

SCRIPT_TIMEOUT_MS = 300_000

# The page clock steps in whole milliseconds, far coarser than one call. So each call starts
# just after a step of the clock, and once it has settled the clock is polled until its next
# step: that step's time less the polls it took is when the call ended, a poll's length being
# known from the whole steps polled through just before. A plain back-to-back loop gives
# the time per call when each call follows the last at once.
MEASURE = """
const [body, timed, calls, warmup, done] = arguments;
const now = () => performance.now();
let posted = null;
window.addEventListener('message', (e) => { if (e.data === 'bench-trip' && posted) posted(); });
const bodies = {
  bridge: () => __HOST__.core.invoke('settings_read', {}),
  bare: () => window.webkit.messageHandlers.bare.postMessage('{"id":1,"cmd":"settings_read","args":{}}'),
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
  const us = new Array(timed);
  for (let i = 0; i < timed; i++) {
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


def bench_env(root):
    """The environment of one program: folders of its own, the single-instance socket
    included, so a launcher running elsewhere on the machine does not take its start over."""
    return private_env(root, WEBKIT_DISABLE_DMABUF_RENDERER="1")


def open_bare(d, bare):
    d.session = d.request("POST", "/session", launcher_caps(bare))["sessionId"]
    d.s("POST", "/timeouts", {"script": SCRIPT_TIMEOUT_MS})
    wait_for("the bare page", lambda: d.run(
        "return location.href.startsWith('bare://') && document.readyState === 'complete'"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--launcher", required=True)
    ap.add_argument("--bare", required=True, help="the bare_bridge program")
    ap.add_argument("--driver", default="/usr/bin/WebKitWebDriver")
    ap.add_argument("--timed", type=int, default=100, help="calls timed one by one, each round")
    ap.add_argument("--calls", type=int, default=300, help="calls back to back, each round")
    ap.add_argument("--warmup", type=int, default=50)
    ap.add_argument("--rounds", type=int, default=21)
    ap.add_argument("--settle", type=float, default=6.0,
                    help="seconds both pages are left alone after loading, before the rounds")
    opts = ap.parse_args()

    root = tempfile.mkdtemp(prefix="verdle-bench-bridge-")
    drivers = []
    rows = {}
    try:
        for name in ("launcher", "bare"):
            folder = os.path.join(root, name)
            d, proc, log = start_driver(opts.driver, bench_env(folder), folder)
            drivers.append((d, proc, log))
            wait_for_driver(d)
        launcher, bare = drivers[0][0], drivers[1][0]
        open_launcher(launcher, launcher_caps(opts.launcher), SCRIPT_TIMEOUT_MS)
        open_bare(bare, opts.bare)
        # The launcher's page keeps repainting for about 5 s after it has loaded; those
        # frames would be timed as the bridge's.
        time.sleep(opts.settle)
        targets = [("launcher: settings_read", launcher, "bridge"),
                   ("bare reply handler", bare, "bare"),
                   ("floor: resolved Promise", launcher, "promise"),
                   ("floor: postMessage to itself", launcher, "post")]
        for _ in range(opts.rounds):
            for name, d, body in targets:
                r = d.run_async(MEASURE, body, opts.timed, opts.calls, opts.warmup)
                if "error" in r:
                    raise RuntimeError(f"{name}: {r['error']}")
                rows.setdefault(name, []).append(r)
    except Exception as e:
        print(f"bridge bench failed: {e}; driver logs kept in {root}", flush=True)
        return 1
    finally:
        for d, proc, log in drivers:
            end_driver(d, proc)
            log.close()

    step = rows[targets[0][0]][0]["stepUs"]
    print(f"page -> native -> page, {opts.rounds} rounds taken in turn, each of {opts.timed} calls timed one by one"
          f" and {opts.calls} back to back, after {opts.warmup} unmeasured")
    print(f"  (page clock steps {step:.0f} us: a timed call starts at a step and its end is found by polling the clock"
          f" to the next step; back-to-back is a round's total / {opts.calls}, the median of the rounds)")
    print(f"  {'':30} {'median':>10} {'p99':>10} {'mean':>10} {'back-to-back':>13}   ns/poll")
    figures = {}
    for name, _, _ in targets:
        rounds = rows[name]
        us = sorted(u for r in rounds for u in r["us"])
        back = statistics.median(r["meanUs"] for r in rounds)
        figures[name] = (us[len(us) // 2], back)
        print(f"  {name:30} {us[len(us) // 2]:7.1f} us {percentile(us, 99):7.1f} us "
              f"{sum(us) / len(us):7.1f} us {back:10.1f} us   {statistics.median(r['pollNs'] for r in rounds):.0f}")
    ours, floor = figures[targets[0][0]], figures[targets[1][0]]
    print(f"  {'launcher / bare':30} {ours[0] / floor[0]:9.2f}x {'':10} {'':10} {ours[1] / floor[1]:12.2f}x"
          "   (the summary's figure: back-to-back)")
    print(f"summary bridge-ratio {ours[1] / floor[1]:.2f}", flush=True)
    shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
