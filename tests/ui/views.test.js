// The Running, Models and Settings views.
"use strict";

const assert = require("node:assert/strict");
const { refuse, deferred } = require("./harness");
const { launcher, manifest, copy, catalog, snapshot, needsReport, settings } = require("./fixtures");

const rowOf = (run, id) => run.page.locator('#installed .approw[data-id="' + id + '"]');
const facts = (run, id) => rowOf(run, id).locator(".facts > *").allTextContents();
const actions = (run, id) => rowOf(run, id).locator(".actions > *").allTextContents();

// Five installed apps in every state the Running view draws; two of them run.
function runningScene() {
  const installed = [
    { id: "hello-notes", name: "Hello Notes", version: "1.1.0", usualPort: 8080, updateAvailable: "1.2.0" },
    { id: "tiny-chat", name: "Tiny Chat", version: "2.0.1", usualPort: 8733 },
    { id: "pixel-garden", name: "Pixel Garden", version: "0.9.3", usualPort: 8732 },
    { id: "word-kit", name: "Word Kit", version: "0.3.0" },
    { id: "sketch-pad", name: "Sketch Pad", version: "1.0.0" },
  ];
  const running = [
    { id: "hello-notes", url: "http://127.0.0.1:8080/", port: 8080, uptime: 150, health: "unavailable", restartToUpdate: true, installed: "1.1.1", models: { unmet: [], lost: {} } },
    { id: "tiny-chat", url: "http://127.0.0.1:8733/", port: null, uptime: 29, health: "ok", models: { unmet: ["chat"], lost: { chat: "chat-small" } } },
  ];
  return launcher({
    verdle_list: {
      catalog: copy(catalog).concat([
        { id: "word-kit", name: "Word Kit", pitch: "Words for other apps.", version: "0.3.0", release: "ready", installed: "0.3.0" },
        { id: "sketch-pad", name: "Sketch Pad", pitch: "Draw.", version: "1.0.0", release: "ready", installed: "1.0.0" },
      ]),
      installed,
    },
    verdle_status: { running },
    verdle_manifest: ({ id }) => {
      if (id === "word-kit") return Object.assign(manifest("word-sprout"), { entry: null });
      return manifest(["hello-notes", "tiny-chat", "pixel-garden"].includes(id) ? id : "word-sprout");
    },
    verdle_models: ({ apps }) => {
      const report = needsReport(apps);
      report.needs["pixel-garden"] = { needs: [{ kind: "vision", loaded: false }], prefers: [], state: { state: "unmet", missing: [], loadable: false }, canStart: false, canLoadAndStart: false, sentence: "Pixel Garden needs a vision model, and none on your Zindle fits in the 5 NPU units that are free." };
      return report;
    },
  });
}

module.exports = (test) => {
  test("Running view: facts and actions for running, stopped, blocked and library apps", async ({ open, out }) => {
    const run = await open(runningScene());
    await run.page.click('#nav [data-view="running"]');
    assert.equal(await run.text("#tally"), "2", "the count is of running apps, not installed ones");
    await run.see('#installed .approw[data-id="word-kit"] .actions', (t) => t.includes("A library, nothing to start"));

    assert.deepEqual(await facts(run, "hello-notes"), ["Port 8080", "Up 3 min", "Not answering yet", "Restart to reach 1.1.1", "Update 1.2.0 is ready"]);
    assert.deepEqual(await actions(run, "hello-notes"), ["Open", "In browser", "Stop", "Update", "Log", "Remove"]);
    assert.deepEqual(await facts(run, "tiny-chat"), ["Running", "Up 0 min", "Tiny Chat was using chat-small, and it is not loaded any more"]);
    assert.deepEqual(await rowOf(run, "tiny-chat").locator(".facts .chip").getAttribute("class"), "chip bad");
    assert.deepEqual(await facts(run, "pixel-garden"), ["Version 0.9.3", "Stopped", "Pixel Garden needs a vision model, and none on your Zindle fits in the 5 NPU units that are free."]);
    assert.deepEqual(await actions(run, "pixel-garden"), ["Start", "Log", "Remove"]);
    assert.equal(await rowOf(run, "pixel-garden").locator(".actions button >> nth=0").isDisabled(), true);
    assert.deepEqual(await actions(run, "word-kit"), ["A library, nothing to start", "Log", "Remove"]);
    assert.deepEqual(await actions(run, "sketch-pad"), ["Start", "Log", "Remove"]);
    await run.page.waitForFunction(() => [...document.images].every((i) => i.complete));
    await run.screenshot(out, "running");
    // At the window's narrowest the actions move under the words.
    await run.page.setViewportSize({ width: 720, height: 720 });
    const [words, buttons] = await Promise.all([
      rowOf(run, "hello-notes").locator(".name").boundingBox(),
      rowOf(run, "hello-notes").locator(".actions").boundingBox(),
    ]);
    assert.ok(buttons.y > words.y + words.height, "actions below the name at 720 px");
    await run.screenshot(out, "running-narrow");
    await run.page.setViewportSize({ width: 1100, height: 720 });

    // The buttons are the card's actions; while one runs its row says so.
    const starting = deferred();
    run.host.table.verdle_start = () => starting.promise;
    await rowOf(run, "sketch-pad").locator("text=Start").click();
    assert.deepEqual(await actions(run, "sketch-pad"), ["Working", "Log", "Remove"]);
    assert.deepEqual(await facts(run, "sketch-pad"), ["Starting"]);
    assert.equal(await rowOf(run, "sketch-pad").locator(".bar > div").evaluate((e) => e.style.width), "50%");
    assert.deepEqual(run.host.called("verdle_start")[0].args, { id: "sketch-pad", port: null, load: false });
    starting.reject({ message: "Sketch Pad exited with code 3 before it answered on port 8790.", commentary: [], trouble: { head: "It started and then stopped", also: "", offerPort: null, offerLog: true } });
    await run.see('#installed .approw[data-id="sketch-pad"] .facts', (t) => t.endsWith("Sketch Pad exited with code 3 before it answered on port 8790."));
  });

  test("Running view: one unmet kind, several, and the empty state", async ({ open }) => {
    const scene = runningScene();
    const run = await open(scene);
    run.host.table.verdle_status = {
      running: [
        { id: "hello-notes", port: 8080, uptime: 90, health: "ok", models: { unmet: ["vision"], lost: {} } },
        { id: "tiny-chat", port: 8733, uptime: 600, health: "ok", models: { unmet: ["chat", "speech"] } },
      ],
    };
    await run.wait(8000);
    await run.see("#installed", (t) => t.includes("Hello Notes needs a vision model and none is loaded"));
    assert.deepEqual((await facts(run, "hello-notes")).slice(0, 2), ["Port 8080", "Up 2 min"]);
    assert.ok((await facts(run, "tiny-chat")).includes("Tiny Chat needs chat and speech models and they are not loaded"));

    run.host.table.verdle_list = { catalog: copy(catalog), installed: [] };
    run.host.table.verdle_status = { running: [] };
    await run.emit("apps:changed");
    await run.page.click('#nav [data-view="running"]');
    await run.see("#tally", "0");
    assert.equal(await run.hidden("#installed-empty"), false);
    assert.equal(await run.hidden("#installed"), true);
    const lists = run.host.called("verdle_list").length;
    await run.wait(9000);
    await run.page.click("#go-verdle");
    assert.equal(await run.hidden("#view-verdle"), false);
    assert.equal(run.host.called("verdle_list").length, lists, "going to the verdle does not read again");
  });

  test("Models view: the NPU budget, loaded and downloaded models, loading one", async ({ open, out }) => {
    const loading = deferred();
    const run = await open(launcher({ verdle_load_model: () => loading.promise }));
    await run.page.click('#nav [data-view="models"]');
    assert.equal(await run.text("#npu-line"), "5 of 8 free. A model stays resident while it is loaded, and its units are what that costs.");
    assert.equal(await run.page.locator("#npu-bar").evaluate((e) => e.style.width), "38%");
    assert.deepEqual(await run.texts("#models-loaded .approw .facts > *"), ["chat", "3 NPU units", "ready"]);
    assert.equal(await run.hidden("#models-loaded-empty"), true);
    assert.ok((await run.text("#models-disk-note")).startsWith("These are downloaded and cost nothing until they are loaded. Loading one"));
    assert.deepEqual(await run.texts('#models-disk .approw[data-id="chat-large"] .facts > *'), ["chat", "6 NPU units", "1 more than are free"]);
    assert.deepEqual(await run.texts('#models-disk .approw[data-id="chat-large"] .actions > *'), ["No room for it"]);
    assert.deepEqual(await run.texts('#models-disk .approw[data-id="vision-tiny"] .actions > *'), ["Load"]);
    await run.screenshot(out, "models");

    await run.page.click('#models-disk .approw[data-id="vision-tiny"] >> text=Load');
    assert.equal(await run.text('#models-disk .approw[data-id="vision-tiny"] .actions'), "Loading");
    assert.equal(await run.page.locator('#models-disk .approw[data-id="vision-tiny"] button').isDisabled(), true);
    const sent = run.host.called("verdle_load_model")[0].args;
    assert.equal(sent.id, "vision-tiny");
    assert.deepEqual(sent.apps.map((a) => a.id), ["hello-notes", "tiny-chat"]);

    const after = copy(snapshot);
    after.npu = { total: 8, used: 5, available: 3 };
    after.loaded.push(Object.assign(after.downloaded.pop(), { units: 1, state: "loading" }));
    loading.resolve({ models: after, shortBy: { "chat-large": 3 }, needs: {} });
    await run.see("#toast", "vision-tiny is loaded on your Zindle.");
    assert.equal(await run.text("#npu-line"), "3 of 8 free. A model stays resident while it is loaded, and its units are what that costs.");
    assert.deepEqual(await run.texts('#models-loaded .approw[data-id="vision-tiny"] .facts > *'), ["vision", "1 NPU unit", "loading"]);
    assert.deepEqual(await run.texts('#models-disk .approw[data-id="chat-large"] .facts > *'), ["chat", "6 NPU units", "3 more than are free"]);

    run.host.table.verdle_load_model = refuse({ message: "There is no Zindle on file.", commentary: [], trouble: { head: "There is no Zindle on file", also: "", offerPort: null, offerLog: false } });
    run.host.table.verdle_models = ({ apps }) => Object.assign(needsReport(apps), { shortBy: {} });
    await run.emit("apps:changed");
    await run.see('#models-disk .approw[data-id="chat-large"] .actions', "Load");
    await run.page.click('#models-disk .approw[data-id="chat-large"] >> text=Load');
    await run.see("#npu-line", "There is no Zindle on file.");
    assert.equal(await run.page.locator("#npu-bar").evaluate((e) => e.style.width), "0%");
    assert.equal(await run.text('#models-disk .approw[data-id="chat-large"] .actions'), "Load");
  });

  test("a models change redraws the chips on the open card and the Running view", async ({ open }) => {
    let chatLoaded = false;
    const report = ({ apps }) => {
      const r = needsReport(apps);
      const loaded = chatLoaded;
      r.needs["tiny-chat"] = {
        needs: [{ kind: "chat", loaded }], prefers: [],
        state: loaded ? { state: "met" } : { state: "unmet", missing: [], loadable: true },
        canStart: loaded, canLoadAndStart: !loaded,
        sentence: loaded ? "" : "Tiny Chat needs a chat model. The verdle can load chat-small first.",
      };
      return r;
    };
    const run = await open(launcher({ verdle_models: report, app_needs: report }));
    await run.page.click('#catalog .tile[data-id="tiny-chat"]');
    await run.see("#card-model-kinds", "chat, not loaded");
    assert.deepEqual(await run.texts("#card-actions > *"), ["Start", "Load and start", "Remove"]);
    assert.ok((await facts(run, "tiny-chat")).includes("Tiny Chat needs a chat model. The verdle can load chat-small first."));

    chatLoaded = true;
    await run.emit("models:change", { kind: "load", id: "chat-small", units: 3, state: "ready", npu: null });
    await run.see("#card-model-kinds", "chat, loaded");
    assert.equal(await run.page.locator("#card-model-kinds .chip").getAttribute("class"), "chip ok");
    assert.deepEqual(await run.texts("#card-actions > *"), ["Start", "Remove"]);
    assert.equal(await run.page.locator("#card-actions >> text=Start").isDisabled(), false);
    assert.deepEqual(await facts(run, "tiny-chat"), ["Version 2.0.1", "Stopped"]);
    assert.equal(run.host.called("verdle_models").length, 1, "a change is read from the launcher's cache");
  });

  test("Models view: a device that does not count its units, and nothing loaded or downloaded", async ({ open }) => {
    const run = await open(
      launcher({
        verdle_models: { models: { npu: { total: null, used: null, available: null }, loaded: [], downloaded: [{ id: "odd", kind: null, capability: null, units: null, state: null }] }, shortBy: {}, needs: {} },
      }),
    );
    await run.page.click('#nav [data-view="models"]');
    assert.equal(await run.text("#npu-line"), "Your Zindle did not say how many NPU units it has.");
    assert.equal(await run.hidden("#models-loaded-empty"), false);
    assert.deepEqual(await run.texts("#models-disk .approw .facts > *"), ["kind unknown", "cost unknown"]);
    run.host.table.verdle_models = { models: null, shortBy: {}, needs: {} };
    await run.emit("apps:changed");
    await run.see("#models-disk-note", "Nothing else is downloaded. ZindleOS is where a model is downloaded.");
    assert.equal(await run.page.locator("#models-disk .approw").count(), 0);
  });

  test("Settings view: device line, facts, switches, checks and About", async ({ open, out }) => {
    const run = await open(
      launcher({
        settings_write: ({ next }) => next,
        verdle_doctor: {
          ok: false,
          findings: [
            { ok: true, message: "The carried Python runs." },
            { ok: false, message: "Fix: open port 8733 in the firewall", fix: "open port 8733 in the firewall" },
            { ok: false, message: "The Zindle did not answer.", fix: "switch it on" },
          ],
        },
        verdle_check: { updates: [{ id: "hello-notes", name: "Hello Notes", installed: "1.1.0", available: "1.2.0", notes: "Pinned notes stay on top." }], unreachable: ["old-thing"] },
        about_open: refuse("The About window would not open: no display."),
      }),
    );
    await run.page.click('#nav [data-view="settings"]');
    assert.equal(await run.text("#settings-device"), "The Zindle on file is at http://192.168.1.40:8080/v1. The key is in C:\\Users\\ada\\.zindleapps, at mode 0600.");
    const terms = await run.texts("#about dt");
    const values = await run.texts("#about dd");
    assert.deepEqual(Object.fromEntries(terms.map((t, i) => [t, values[i]])), {
      Launcher: "0.1.5",
      Engine: "verdle 0.9.2, built from zindleapp-verdle 0.9.2",
      Python: "CPython 3.12.4",
      Interpreter: "C:\\Users\\ada\\AppData\\Local\\Zindle App Verdle\\runtime\\python.exe",
      "Built for": "x86_64-pc-windows-msvc",
      "Runtime on disk": "50.0 MB in 1843 files",
      Apps: "C:\\Users\\ada\\zindleapps",
      Settings: "C:\\Users\\ada\\.zindleapps",
      Catalog: "https://verdle.example/manifests/",
    });

    // A switch sends the whole Settings with that one key flipped.
    await run.page.click("#toggle-path");
    assert.deepEqual((await run.calledWith("settings_write")).args, { next: Object.assign(copy(settings), { verdleOnPath: true }) });
    await run.see("#path-note", "Saved. Putting the command on the PATH lands in a later version; the switch remembers your answer.");
    assert.equal(await run.page.getAttribute("#toggle-path", "aria-checked"), "true");
    await run.page.click("#toggle-path");
    await run.see("#path-note", "Adds the command line tool to your shell. Nothing here needs it.");
    run.host.table.settings_write = refuse("The settings could not be saved: read-only file system.");
    await run.page.click("#toggle-browser");
    await run.see("#toast", "The settings could not be saved: read-only file system.");
    assert.equal(await run.page.getAttribute("#toggle-browser", "aria-checked"), "false");

    await run.page.click("#settings-doctor");
    await run.see("#doctor-findings", (t) => t.includes("The carried Python runs."));
    assert.deepEqual(await run.page.$$eval("#doctor-findings .finding", (all) => all.map((f) => [f.className, f.innerText.split("\n")])), [
      ["finding", ["The carried Python runs."]],
      ["finding bad", ["Fix: open port 8733 in the firewall"]],
      ["finding bad", ["The Zindle did not answer.", "Fix: switch it on"]],
    ]);
    await run.screenshot(out, "settings-doctor");

    const reads = run.host.called("verdle_list").length;
    await run.page.click("#settings-updates");
    await run.see("#doctor-findings", (t) => t.includes("Hello Notes 1.1.0 can go to 1.2.0."));
    assert.deepEqual(await run.page.$$eval("#doctor-findings .finding", (all) => all.map((f) => [f.className, f.innerText.split("\n")])), [
      ["finding", ["Hello Notes 1.1.0 can go to 1.2.0.", "Pinned notes stay on top."]],
      ["finding bad", ["old-thing is installed here and the catalog did not answer about it."]],
    ]);
    await run.calledWith("verdle_list", () => run.host.called("verdle_list").length > reads);

    run.host.table.verdle_doctor = refuse("Command verdle_doctor not found");
    await run.page.click("#settings-doctor");
    await run.see("#doctor-findings", "Command verdle_doctor not found");
    run.host.table.verdle_doctor = { findings: [] };
    await run.page.click("#settings-doctor");
    await run.see("#doctor-findings", "Nothing to report.");

    await run.page.click("#settings-about");
    await run.see("#toast", "The About window would not open: no display.");

    await run.page.click("#settings-device-change");
    assert.equal(await run.hidden("#view-verdle"), false);
    assert.equal(await run.hidden("#device-banner"), false);
    await run.calledWith("device_find");
  });

  test("Settings view: the account card saves, refuses and signs out", async ({ open, out }) => {
    const run = await open(
      launcher({
        verdle_account_save: refuse("The verdle did not take that token. Copy it again from your verdle account."),
        verdle_account_sign_out: { configured: false, label: null },
        open_external: null,
      }),
    );
    await run.page.click('#nav [data-view="settings"]');
    assert.equal(await run.text("#verdle-account-status"), "No verdle token is saved.");
    assert.equal(await run.hidden("#verdle-token-sign-out"), true);
    await run.page.fill("#verdle-token", "   ");
    await run.page.click("#verdle-token-save");
    await run.see("#toast", "Paste the verdle token.");
    assert.equal(run.host.called("verdle_account_save").length, 0);

    await run.page.fill("#verdle-token", "verdle_0123");
    await run.page.click("#verdle-token-save");
    await run.see("#toast", "The verdle did not take that token. Copy it again from your verdle account.");
    assert.equal(await run.page.inputValue("#verdle-token"), "verdle_0123");
    assert.equal(await run.page.locator("#verdle-token-save").isDisabled(), false);

    run.host.table.verdle_account_save = { configured: true, label: "Token saved" };
    await run.page.click("#verdle-token-save");
    await run.see("#verdle-account-status", "Token saved");
    assert.equal(await run.hidden("#verdle-token-field"), true);
    assert.equal(await run.hidden("#verdle-token-save"), true);
    assert.equal(await run.hidden("#verdle-token-sign-out"), false);
    assert.equal(await run.page.inputValue("#verdle-token"), "");
    await run.screenshot(out, "settings");

    await run.page.click("#verdle-token-get");
    assert.deepEqual((await run.calledWith("open_external")).args, { url: "https://verdle.example/account/" });
    await run.page.click("#verdle-token-sign-out");
    await run.see("#verdle-account-status", "No verdle token is saved.");
    assert.equal(await run.hidden("#verdle-token-field"), false);
  });

  test("signing out while a card is open puts the sign-in line back on it", async ({ open }) => {
    const run = await open(
      launcher({
        verdle_account_status: { configured: true, label: "Token saved" },
        verdle_social: { state: "ok", message: null, social: { seeds: 0, mine: false, comments: [], stack: { kind: "none", rows: [], count: 0, number: null, words: "No seeds yet" } } },
        verdle_account_sign_out: { configured: false, label: null },
      }),
    );
    await run.page.click('#catalog .tile[data-id="tiny-chat"]');
    await run.see("#card-seed-action", "Give a seed");
    assert.equal(await run.text("#card-comments"), "No comments yet.");
    // The toggle answers as a command without a body does; it is said under the comment field.
    await run.page.click("#card-seed-action >> text=Give a seed");
    await run.see("#card-comment-action .social-error", "Command verdle_seed_toggle not found");
    await run.page.evaluate(() => document.getElementById("card").close());
    await run.page.click('#nav [data-view="settings"]');
    await run.page.click("#verdle-token-sign-out");
    await run.see("#verdle-account-status", "No verdle token is saved.");
    assert.equal(await run.page.locator("#card-seed-action .signin").count(), 1);
    assert.equal(await run.page.locator("#card-comment-action .social-error").count(), 0, "the social trouble went with the account");
  });
};
