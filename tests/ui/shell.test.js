// The page shell: boot and the full read, rereads and the status poll, toasts, the
// events that make the page read again, the update strip and deep links.
"use strict";

const assert = require("node:assert/strict");
const { refuse, deferred } = require("./harness");
const { launcher, copy, catalog, installed, running, needsReport } = require("./fixtures");

module.exports = (test) => {
  test("boot reads the launcher in order, then the catalog, manifests and models", async ({ open, out }) => {
    const run = await open(launcher());
    const names = run.host.calls.map((c) => c.cmd);
    assert.deepEqual(names.slice(0, 5), ["launcher_info", "settings_read", "verdle_account_status", "models_watch", "update_pending"]);
    assert.deepEqual(names.slice(5, 8).sort(), ["device_current", "verdle_list", "verdle_status"]);
    assert.deepEqual(names.slice(8, 10), ["catalog_marks", "social_counts"]);
    assert.deepEqual(names.slice(10, 14), Array(4).fill("verdle_manifest"));
    assert.deepEqual(names.slice(14), ["verdle_models", "take_deep_link"]);
    // Commands without arguments are called without an argument object.
    assert.equal(run.host.called("launcher_info")[0].args, undefined);

    assert.deepEqual(await run.texts("#catalog .tile-name"), ["Hello Notes", "Pixel Garden", "Tiny Chat", "Word Sprout"]);
    assert.equal(await run.text("#tally"), "1");
    assert.equal(await run.hidden("#device-banner"), true);
    // The models are asked for with the needs the manifests declare, after they arrived.
    assert.deepEqual(run.host.called("verdle_models")[0].args, {
      apps: [
        { id: "hello-notes", name: "Hello Notes", needs: [], prefers: ["chat"] },
        { id: "tiny-chat", name: "Tiny Chat", needs: ["chat"], prefers: [] },
      ],
    });
    assert.deepEqual(run.host.called("catalog_marks")[0].args.rows[0], {
      id: "hello-notes", version: "1.2.0", installed: "1.1.0", updateAvailable: "1.2.0",
    });
    await run.page.waitForFunction(() => [...document.images].every((i) => i.complete && i.naturalWidth > 0));
    await run.screenshot(out, "catalog");

    // The status poll asks for the running apps every 8 s and redraws the count.
    run.host.table.verdle_status = { running: [] };
    const before = run.host.called("verdle_status").length;
    await run.wait(8000);
    await run.see("#tally", "0");
    assert.equal(run.host.called("verdle_status").length, before + 1);
    assert.equal(run.host.called("verdle_list").length, 1, "a poll is not a full read");
  });

  test("boot stops quietly when the settings cannot be read", async ({ open }) => {
    const run = await open(launcher({ settings_read: refuse("The settings could not be read.") }));
    assert.deepEqual(run.host.calls.map((c) => c.cmd), ["launcher_info", "settings_read"]);
    assert.equal(await run.hidden("#toast"), true);
    await run.wait(20000);
    assert.equal(run.host.calls.length, 2, "no refresh and no status poll follow");
  });

  test("commands without a body yet fail like any other command", async ({ open }) => {
    // Only the launcher's own inline commands answer; the rest say they are not found.
    const table = launcher();
    for (const cmd of ["device_current", "social_counts", "verdle_models", "catalog_marks"]) delete table[cmd];
    const run = await open(table);
    await run.see("#catalog-empty-note", "Command device_current not found");
    assert.equal(await run.hidden("#catalog-empty"), false);
    await run.see("#npu-line", "Command verdle_models not found");
    assert.ok(run.host.called("take_deep_link").length === 1, "the boot went on to its end");
  });

  test("a failed full read empties the catalog and keeps the installed and running apps", async ({ open }) => {
    const run = await open(launcher());
    run.host.table.verdle_status = refuse({ message: "The verdle took longer than 60 seconds and was stopped.", commentary: [], trouble: { head: "That took too long", also: "", offerPort: null, offerLog: false } });
    await run.emit("apps:changed");
    await run.see("#catalog-empty-note", "The verdle took longer than 60 seconds and was stopped.");
    assert.equal(await run.hidden("#catalog-empty"), false);
    assert.equal(await run.page.locator("#catalog .tile").count(), 0);
    assert.equal(await run.text("#tally"), "1");
    assert.equal(await run.page.locator("#installed .approw").count(), 2);

    // "Try again" reads everything once more.
    run.host.table.verdle_status = { running: copy(running) };
    await run.page.click("#catalog-retry");
    await run.see("#catalog .tile-name", "Hello Notes");
    assert.equal(await run.hidden("#catalog-empty"), true);
  });

  test("events make the page read again, and focus rereads at most every 8 s", async ({ open }) => {
    const run = await open(launcher());
    const lists = () => run.host.called("verdle_list").length;
    assert.equal(lists(), 1);

    await run.emit("apps:changed");
    await run.calledWith("verdle_models", () => run.host.called("verdle_models").length === 2);
    assert.equal(lists(), 2);

    // Focus within 8 s of the last read of any origin does nothing; after that it reads.
    await run.page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await run.page.click('#nav [data-view="models"]');
    assert.equal(lists(), 2);
    await run.wait(8000);
    await run.page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await run.calledWith("verdle_models", () => run.host.called("verdle_models").length === 3);
    assert.equal(lists(), 3);

    // A models change is read from the launcher's cache, then the running apps.
    const calls = run.host.calls.length;
    run.host.table.app_needs = ({ apps }) => {
      const report = needsReport(apps);
      report.models = Object.assign(copy(report.models), { npu: { total: 8, used: 5, available: 3 } });
      return report;
    };
    await run.emit("models:change", { kind: "load", id: "vision-tiny", units: 2, state: "ready", npu: null });
    await run.see("#npu-line", (t) => t.startsWith("3 of 8 free."));
    await run.calledWith("verdle_status", () => run.host.calls.slice(calls).some((c) => c.cmd === "verdle_status"));
    const after = run.host.calls.slice(calls).map((c) => c.cmd);
    assert.deepEqual(after, ["app_needs", "verdle_status"]);
    assert.deepEqual(run.host.called("app_needs")[0].args.apps.map((a) => a.id), ["hello-notes", "tiny-chat"]);

    await run.emit("models:trouble", "Your Zindle stopped answering at http://192.168.1.40:8080/v1.");
    await run.see("#npu-line", "Your Zindle stopped answering at http://192.168.1.40:8080/v1.");
  });

  test("toasts: the second replaces the first and stays its full 4.2 s", async ({ open }) => {
    const run = await open(launcher({ update_pending: { version: "0.2.0", notes: "", date: "2025-05-30" } }));
    run.host.table.update_dismiss = refuse("The settings could not be saved: the disk is full.");
    await run.page.click("#update-later");
    await run.see("#toast", "The settings could not be saved: the disk is full.");
    assert.equal(await run.hidden("#toast"), false);
    assert.equal(await run.hidden("#update-banner"), true, "the strip stays hidden after a failed dismiss");

    await run.wait(3000);
    run.host.table.open_external = refuse(null);
    await run.page.click('#nav [data-view="settings"]');
    await run.page.click("#verdle-token-get");
    await run.see("#toast", "Something went wrong and nothing said what.");
    await run.wait(4100);
    assert.equal(await run.hidden("#toast"), false, "the second toast keeps its own 4.2 s");
    await run.wait(100);
    assert.equal(await run.hidden("#toast"), true);
  });

  test("update strip: offered at boot, installing with progress, back on failure, put away", async ({ open, out }) => {
    const install = deferred();
    const run = await open(
      launcher({
        update_pending: { version: "0.2.0", notes: "Faster catalog and a calmer tray.", date: "2025-05-30" },
        update_install: () => install.promise,
        update_dismiss: null,
      }),
    );
    assert.equal(await run.hidden("#update-banner"), false);
    assert.equal(await run.text("#update-line"), "Zindle App Verdle 0.2.0 is ready.");
    assert.equal(await run.text("#update-notes"), "Faster catalog and a calmer tray.");
    const fill = () => run.page.locator("#update-bar-fill").evaluate((e) => e.style.width);

    // Progress outside an install is ignored.
    await run.emit("update:progress", 0.5);
    assert.equal(await run.hidden("#update-bar"), true);

    await run.page.click("#update-go");
    assert.equal(await run.text("#update-go"), "Downloading");
    assert.equal(await run.page.locator("#update-go").isDisabled(), true);
    assert.equal(await run.page.locator("#update-later").isDisabled(), true);
    assert.equal(await fill(), "0%");
    await run.emit("update:progress", 0.426);
    assert.equal(await fill(), "43%");
    await run.screenshot(out, "update-strip");
    await run.emit("update:progress", 1.7);
    assert.equal(await fill(), "100%");
    await run.emit("update:progress", -2);
    assert.equal(await fill(), "0%");
    await run.page.locator("#update-go").click({ force: true });
    assert.equal(run.host.called("update_install").length, 1, "one install at a time");

    install.reject("The update could not be installed: the signature does not verify.");
    await run.see("#toast", "The update could not be installed: the signature does not verify.");
    assert.equal(await run.text("#update-go"), "Update and restart");
    assert.equal(await run.page.locator("#update-go").isDisabled(), false);
    assert.equal(await run.hidden("#update-bar"), true);

    await run.page.click("#update-later");
    assert.equal(await run.hidden("#update-banner"), true);
    assert.deepEqual(run.host.called("update_dismiss")[0].args, { version: "0.2.0" });

    // A later offer from the launcher shows it again, with no notes line when there are none.
    await run.emit("update:ready", { version: "0.2.1", notes: "", date: "2025-06-01" });
    assert.equal(await run.text("#update-line"), "Zindle App Verdle 0.2.1 is ready.");
    assert.equal(await run.hidden("#update-notes"), true);
  });

  test("a deep link taken at boot and one arriving later both open the app card", async ({ open }) => {
    const run = await open(launcher({ take_deep_link: "tiny-chat" }));
    await run.see("#card-name", "Tiny Chat");
    assert.equal(await run.page.locator("#card").evaluate((d) => d.open), true);
    const names = run.host.calls.map((c) => c.cmd);
    assert.ok(names.indexOf("verdle_models") < names.indexOf("take_deep_link"), "after the first full read");

    await run.page.click('#card [data-close="card"]');
    await run.page.click('#nav [data-view="settings"]');
    await run.emit("deep-link:install", "pixel-garden");
    await run.see("#card-name", "Pixel Garden");
    assert.equal(await run.hidden("#view-verdle"), false);
    assert.equal(await run.page.locator('#nav [data-view="verdle"]').getAttribute("aria-pressed"), "true");
    assert.equal(await run.page.locator('#nav [data-view="settings"]').getAttribute("aria-pressed"), "false");
  });

  test("while the window is hidden the poll asks once a minute, and showing it rereads", async ({ open }) => {
    const run = await open(launcher());
    const statuses = () => run.host.called("verdle_status").length;
    const lists = () => run.host.called("verdle_list").length;
    // What the web view reports when the window goes to the tray and comes back.
    const visibility = (state) =>
      run.page.evaluate((s) => {
        Object.defineProperty(document, "visibilityState", { configurable: true, get: () => s });
        Object.defineProperty(document, "hidden", { configurable: true, get: () => s === "hidden" });
        document.dispatchEvent(new Event("visibilitychange"));
      }, state);

    await run.wait(5000);
    await visibility("hidden");
    const before = statuses();
    for (const minute of [1, 2]) {
      await run.wait(59000);
      await run.wait(1000);
      await run.calledWith("verdle_status", () => statuses() > before + minute - 1);
      assert.equal(statuses(), before + minute, "one ask in each hidden minute");
    }
    assert.equal(lists(), 1, "hiding reads nothing");

    await run.wait(30000);
    await visibility("visible");
    await run.calledWith("verdle_models", () => run.host.called("verdle_models").length === 2);
    assert.equal(lists(), 2, "showing the window rereads");
    // Shown again within 8 s of the last full read: nothing is read twice.
    await visibility("hidden");
    await visibility("visible");
    assert.equal(lists(), 2);

    const shown = statuses();
    await run.wait(8000);
    await run.calledWith("verdle_status", () => statuses() > shown);
    await run.wait(8000);
    await run.calledWith("verdle_status", () => statuses() > shown + 1);
    assert.equal(statuses(), shown + 2, "back to every 8 s");
  });

  test("progress steps only move forward, and the poll waits while an app works", async ({ open }) => {
    const installing = deferred();
    const run = await open(launcher({ verdle_install: () => installing.promise }));
    await run.page.click('#catalog .tile[data-id="pixel-garden"]');
    await run.page.click("#card-actions >> text=Plant it");
    await run.see("#card-step", "Looking it up in the catalog");
    await run.emit("install:step", { id: "pixel-garden", phase: "downloading", line: "Downloading 2.0 MB", fraction: 0.15, bytes: 2000000 });
    await run.see("#card-step", "Downloading 2.0 MB");
    await run.emit("install:step", { id: "pixel-garden", phase: "resolving", line: "Looking up pixel-garden", fraction: 0.05, bytes: null });
    assert.equal(await run.text("#card-step"), "Downloading 2.0 MB");
    assert.equal(await run.page.locator("#card-bar").evaluate((e) => e.style.width), "15%");

    const polls = run.host.called("verdle_status").length;
    await run.wait(16000);
    assert.equal(run.host.called("verdle_status").length, polls, "no status tick runs into an install");

    installing.resolve({ id: "pixel-garden", name: "Pixel Garden", version: "0.9.3", installed: true });
    await run.see("#toast", "Pixel Garden is planted.");
    await run.wait(8000);
    await run.calledWith("verdle_status", () => run.host.called("verdle_status").length > polls + 1);
  });

  test("steps of an operation started elsewhere end with the change they bring", async ({ open }) => {
    const run = await open(launcher());
    await run.page.click('#nav [data-view="running"]');
    // The tray's update sends its steps too; the page did not start it.
    await run.emit("install:step", { id: "tiny-chat", phase: "unpacking", line: "Unpacking tiny-chat", fraction: 0.85, bytes: null });
    await run.see('#installed .approw[data-id="tiny-chat"] .actions', (t) => t.startsWith("Working"));
    const list = copy(installed);
    list[1].version = "2.0.2";
    run.host.table.verdle_list = { catalog: copy(catalog), installed: list };
    await run.emit("apps:changed");
    await run.see('#installed .approw[data-id="tiny-chat"] .facts', (t) => t.includes("Version 2.0.2"));
    assert.ok(!(await run.text('#installed .approw[data-id="tiny-chat"] .actions')).includes("Working"));
  });
};
