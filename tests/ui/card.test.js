// The app card: what it says before anything is downloaded, its actions with their
// progress and troubles, the log dialog, and seeds and comments.
"use strict";

const assert = require("node:assert/strict");
const { Refusal, refuse, deferred, until } = require("./harness");
const { launcher, manifest, copy, catalog, installed, pile, needsReport } = require("./fixtures");

// An engine-backed command's error object.
const engineError = (message, trouble = {}) => ({
  message,
  commentary: ["a line the engine wrote"],
  trouble: Object.assign({ head: "That did not work", also: "", offerPort: null, offerLog: false }, trouble),
});

const openCard = async (run, id) => {
  await run.page.click('#catalog .tile[data-id="' + id + '"]');
  await run.see("#card-name", (t) => t !== "App");
};

const cardButtons = (run) => run.texts("#card-actions > *");

module.exports = (test) => {
  test("a card shows the row at once and the manifest's facts when they arrive", async ({ open }) => {
    const first = deferred();
    let asked = 0;
    // The full read's ask fails (and is not said); the card asks again and waits.
    const run = await open(
      launcher({
        verdle_manifest: ({ id }) => {
          if (id !== "pixel-garden") return manifest(id);
          asked++;
          if (asked === 1) throw new Refusal("The catalog at https://verdle.example could not be reached.");
          return first.promise;
        },
      }),
    );
    // Pixel Garden's manifest is not in yet: the card reads from its catalog row.
    await run.page.click('#catalog .tile[data-id="pixel-garden"]');
    assert.equal(await run.text("#card-name"), "Pixel Garden");
    assert.equal(await run.text("#card-needs"), "Reading the catalog.");
    assert.equal(await run.page.locator("#card-icon").getAttribute("src"), "verdle-mark.png");

    first.resolve(manifest("pixel-garden"));
    await run.see("#card-needs", "It needs Python 3.11 or newer, port 8732, your Zindle, for vision, 2 NPU units. The launcher carries its own Python 3.12.4, so there is nothing to install first.");
    assert.equal(await run.text("#card-sub"), "Version 0.9.3 \u00b7 by Tomas Vell \u00b7 Apache-2.0");
    assert.equal(await run.text("#card-permissions"), "It can reach files in its own folder, the camera and your Zindle.");
    assert.equal(await run.text("#card-description"), "Grow a tiny garden out of the photos you describe to it.", "no description: the pitch");
    assert.equal(await run.page.locator("#card-icon").getAttribute("src"), "https://verdle.example/icons/pixel-garden.png");
    assert.deepEqual(await cardButtons(run), ["Plant it"]);
  });

  test("needs and permissions sentences, table of manifests", async ({ open }) => {
    const cases = [
      [{ requires: {}, permissions: [] }, "It needs nothing beyond Python. The launcher carries its own Python 3.12.4, so there is nothing to install first.", "It declares no access to anything on this computer."],
      [{ requires: { ports: [8000, 8001] }, permissions: ["network"] }, "It needs ports 8000, 8001. The launcher carries its own Python 3.12.4, so there is nothing to install first.", "It can reach the network."],
      [{ requires: { python: "3.10", device: { models: ["chat", "vision"] } }, permissions: ["screen", "telepathy", "microphone"] }, "It needs Python 3.10 or newer, your Zindle, for chat, vision. The launcher carries its own Python 3.12.4, so there is nothing to install first.", "It can reach the screen and the microphone."],
      [{ requires: null, permissions: ["telepathy"] }, "It needs nothing beyond Python. The launcher carries its own Python 3.12.4, so there is nothing to install first.", "It declares access this launcher has no words for: telepathy."],
    ];
    const run = await open(launcher());
    // Manifests are kept for the page's life, so each case opens a card id of its own.
    run.host.table.verdle_manifest = ({ id }) => Object.assign(manifest("word-sprout"), cases[Number(id.slice(5))][0]);
    for (const [which, [, needs, permissions]] of cases.entries()) {
      await run.emit("deep-link:install", "case-" + which);
      await run.see("#card-needs", needs);
      assert.equal(await run.text("#card-permissions"), permissions, "case " + which);
    }
  });

  test("a deep link to an unknown id shows the id and cannot be planted", async ({ open }) => {
    const run = await open(launcher({ verdle_manifest: refuse("The catalog has no entry for ghost-app (404).") }));
    await run.emit("deep-link:install", "ghost-app");
    await run.see("#card-needs", "The catalog has no entry for ghost-app (404).");
    assert.equal(await run.text("#card-name"), "ghost-app");
    assert.deepEqual(await cardButtons(run), ["No release yet"]);
    assert.equal(await run.page.locator("#card-actions button").isDisabled(), true);
  });

  test("a second card opened while the first manifest loads is not overwritten", async ({ open }) => {
    const slow = deferred();
    const table = launcher();
    const run = await open(table);
    run.host.table.verdle_manifest = ({ id }) => (id === "slow-app" ? slow.promise : manifest(id));
    await run.emit("deep-link:install", "slow-app");
    await run.see("#card-name", "slow-app");
    await run.emit("deep-link:install", "tiny-chat");
    await run.see("#card-name", "Tiny Chat");
    slow.resolve(Object.assign(manifest("word-sprout"), { name: "Slow App" }));
    await run.see("#card-needs", (t) => t.includes("port 8733"));
    assert.equal(await run.text("#card-name"), "Tiny Chat");
    // It was kept: opening it now takes the cached one.
    await run.emit("deep-link:install", "slow-app");
    await run.see("#card-name", "Slow App");
    assert.equal(run.host.called("verdle_manifest").filter((c) => c.args.id === "slow-app").length, 1);
  });

  test("planting: progress while it runs, then the trouble box with what to try", async ({ open, out }) => {
    const plant = deferred();
    const run = await open(launcher({ verdle_install: () => plant.promise }));
    await openCard(run, "pixel-garden");
    await run.page.click("#card-actions >> text=Plant it");
    assert.equal(await run.hidden("#card-progress"), false);
    assert.equal(await run.page.locator("#card-bar").evaluate((e) => e.style.width), "5%");
    assert.deepEqual(await cardButtons(run), ["Looking it up in the catalog"]);
    await run.emit("install:step", { id: "pixel-garden", phase: "verified", line: "The download matches the checksum", fraction: 0.8, bytes: null });
    await run.see("#card-step", "The download matches the checksum");
    assert.equal(await run.page.locator("#card-bar").evaluate((e) => e.style.width), "80%");
    await run.screenshot(out, "card-progress");

    plant.reject(engineError("Checksum mismatch for pixel-garden: the download did not match the catalog.", {
      head: "The download did not match the catalog",
      also: "Nothing was unpacked and nothing on this computer changed.",
    }));
    await run.see("#card-trouble-head", "The download did not match the catalog");
    assert.equal(await run.text("#card-trouble-text"), "Checksum mismatch for pixel-garden: the download did not match the catalog. Nothing was unpacked and nothing on this computer changed.");
    assert.equal(await run.hidden("#card-progress"), true);
    assert.deepEqual(await run.texts("#card-trouble-actions > *"), ["Put it away"]);
    assert.deepEqual(await cardButtons(run), ["Plant it"]);
    assert.ok(run.host.called("verdle_list").length >= 2, "a full read follows the plant");
    await run.screenshot(out, "card-trouble");

    // Planting again drops the trouble first; a plain-text error gets the default head.
    run.host.table.verdle_install = refuse("The verdle could not be started: no such file.");
    await run.page.click("#card-actions >> text=Plant it");
    await run.see("#card-trouble-text", "The verdle could not be started: no such file.");
    assert.equal(await run.text("#card-trouble-head"), "That did not work");
    await run.page.click("#card-trouble-actions >> text=Put it away");
    assert.equal(await run.hidden("#card-trouble"), true);
  });

  test("starting: a taken port offers another, and the one in the box is what starts", async ({ open }) => {
    const run = await open(
      launcher({
        verdle_start: ({ port }) => {
          if (port === null) {
            throw new Refusal(
              engineError("Port 8733 is already in use; start it with --port to choose another.", { head: "That port is taken", offerPort: 8734 }),
            );
          }
          return { id: "tiny-chat", started: true, already: false, port, loaded: ["chat-small", { id: "vision-tiny" }, { id: "" }], missing: [] };
        },
      }),
    );
    await openCard(run, "tiny-chat");
    assert.deepEqual(await cardButtons(run), ["Start", "Remove"]);
    await run.page.click("#card-actions >> text=Start");
    await run.see("#card-trouble-head", "That port is taken");
    assert.equal(await run.text("#card-trouble-text"), "Port 8733 is already in use; start it with --port to choose another.", "no trailing space without also");
    const box = run.page.locator('#card-trouble-actions input[type="number"]');
    assert.equal(await box.inputValue(), "8734");
    await run.calledWith("verdle_models", () => run.host.called("verdle_models").length === 2);
    await box.fill("9100");
    // The status poll redraws the card every 8 s; a port being typed stays as typed, in focus.
    run.host.table.verdle_status = { running: [] };
    await run.wait(8000);
    await run.see("#tally", "0");
    assert.equal(await box.inputValue(), "9100");
    assert.equal(await box.evaluate((e) => e === document.activeElement), true);
    await run.page.click("#card-trouble-actions >> text=Try that port");
    const sent = await run.calledWith("verdle_start", (a) => a.port !== null);
    assert.deepEqual(sent.args, { id: "tiny-chat", port: 9100, load: false });
    await run.see("#toast", "Tiny Chat is running on port 9100. It loaded chat-small and vision-tiny on your Zindle first.");
  });

  test("a start refused for a missing model says so, and a models reading clears it", async ({ open }) => {
    const list = { catalog: copy(catalog), installed: copy(installed) };
    list.installed[1] = Object.assign(list.installed[1], { id: "pixel-garden", name: "Pixel Garden" });
    const run = await open(
      launcher({
        verdle_list: list,
        verdle_start: ({ load }) => ({ id: "pixel-garden", started: false, missing: [{ kind: "vision" }, { kind: "depth" }], loaded: [], already: false, port: null, load }),
      }),
    );
    await openCard(run, "pixel-garden");
    // The launcher says it cannot start but can load first.
    assert.deepEqual(await cardButtons(run), ["Start", "Load and start", "Remove"]);
    assert.equal(await run.page.locator("#card-actions >> text=Start >> nth=0").isDisabled(), true);
    assert.deepEqual(await run.texts("#card-model-kinds .chip"), ["vision, not loaded"]);
    assert.equal(await run.text("#card-model-sentence"), "Pixel Garden needs a vision model. The verdle can load one first.");

    await run.page.click("#card-actions >> text=Load and start");
    await run.see("#card-trouble-text", "Pixel Garden needs vision and depth on your Zindle, and it is not loaded. The verdle tried to load one first and could not, so either your Zindle has no model of that kind or none of them fits in the NPU units that are free.");
    assert.ok(run.host.called("app_needs").length >= 1, "the models are read from the launcher's cache");
    assert.deepEqual(run.host.called("verdle_start")[0].args, { id: "pixel-garden", port: null, load: true });

    // Once the launcher says it can start, the refusal is not true any more.
    run.host.table.verdle_models = ({ apps }) => {
      const report = needsReport(apps);
      report.needs["pixel-garden"] = { needs: [{ kind: "vision", loaded: true }], prefers: [], state: { state: "met" }, canStart: true, canLoadAndStart: false, sentence: "" };
      return report;
    };
    await run.emit("apps:changed");
    await run.see("#card-model-kinds", "vision, loaded");
    assert.equal(await run.hidden("#card-trouble"), true);
    assert.deepEqual(await cardButtons(run), ["Start", "Remove"]);
  });

  test("a running app: open, in the browser, stop, update and remove", async ({ open, out }) => {
    const run = await open(
      launcher({
        open_app: ({ id, name }) => ({ id, url: "http://127.0.0.1:8731/", where: "browser", name }),
        open_external: null,
        verdle_stop: { id: "hello-notes", stopped: true },
        verdle_update: { id: "hello-notes", version: "1.2.0", updated: true },
        verdle_remove: "Removed Hello Notes.",
      }),
    );
    await openCard(run, "hello-notes");
    assert.deepEqual(await cardButtons(run), ["Open", "In browser", "Stop", "Update to 1.2.0", "Remove"]);
    assert.equal(await run.hidden("#card-port"), true, "its usual port is the one it asks for");

    await run.page.click("#card-actions >> text=Open");
    await run.see("#toast", "Hello Notes is open in your browser.");
    // In the top layer, above the open card rather than dimmed behind it.
    assert.equal(await run.page.locator("#toast").evaluate((t) => t.matches(":popover-open")), true);
    await run.screenshot(out, "card-toast");
    assert.deepEqual(run.host.called("open_app")[0].args, { id: "hello-notes", name: "Hello Notes" });
    await run.page.click("#card-actions >> text=In browser");
    assert.deepEqual((await run.calledWith("open_external")).args, { url: "http://127.0.0.1:8731/" });

    await run.page.click("#card-actions >> text=Update to 1.2.0");
    await run.see("#toast", "Hello Notes is on 1.2.0.");
    run.host.table.verdle_update = { id: "hello-notes", version: "1.1.0", updated: false };
    await run.page.click("#card-actions >> text=Update to 1.2.0");
    await run.see("#toast", "Hello Notes was already up to date.");

    run.host.table.open_app = refuse(engineError("Hello Notes is not running, so there is nothing to open yet. Press Start first."));
    await run.page.click("#card-actions >> text=Open");
    await run.see("#toast", "Hello Notes is not running, so there is nothing to open yet. Press Start first.");
    assert.equal(await run.text("#card-trouble-text"), "Hello Notes is not running, so there is nothing to open yet. Press Start first.");

    run.host.table.verdle_status = { running: [] };
    await run.page.click("#card-actions >> text=Stop");
    await run.see("#toast", "Hello Notes is stopped.");
    await run.see("#card-actions", (t) => t.startsWith("Start"));
    assert.equal(await run.hidden("#card-trouble"), false, "a stop does not drop the trouble first");

    await run.page.click("#card-actions >> text=Remove");
    await run.see("#toast", "Removed Hello Notes.");
    assert.equal(await run.page.locator("#card").evaluate((d) => d.open), false);
    assert.deepEqual(run.host.called("verdle_remove")[0].args, { id: "hello-notes", purge: false });
  });

  test("port line, models chips and a library's footer", async ({ open }) => {
    const list = { catalog: copy(catalog), installed: copy(installed) };
    list.installed[1].usualPort = 8740;
    const run = await open(
      launcher({
        verdle_list: list,
        verdle_status: { running: [] },
        verdle_models: ({ apps }) => {
          const report = needsReport(apps);
          report.needs["tiny-chat"] = {
            needs: [{ kind: "chat", loaded: true }, { kind: "vision", loaded: false }, { kind: "depth", loaded: null }],
            prefers: [{ kind: "speech", loaded: true }, { kind: "ocr", loaded: false }],
            state: { state: "unmet", missing: [], loadable: false }, canStart: false, canLoadAndStart: false,
            sentence: "Tiny Chat needs a vision model, and none on your Zindle fits.",
          };
          return report;
        },
        verdle_manifest: ({ id }) => (id === "hello-notes" ? Object.assign(manifest(id), { entry: null }) : manifest(id)),
      }),
    );
    await openCard(run, "tiny-chat");
    await run.see("#card-port", "It usually comes up on port 8740 rather than the 8733 it asks for, because that is where it ran last.");
    assert.deepEqual(await run.texts("#card-model-kinds .chip"), ["chat, loaded", "vision, not loaded", "depth"]);
    assert.deepEqual(await run.page.$$eval("#card-model-kinds .chip", (c) => c.map((x) => x.className)), ["chip ok", "chip bad", "chip"]);
    assert.deepEqual(await run.texts("#card-model-prefers .chip"), ["Better with", "speech, loaded", "ocr"]);
    assert.deepEqual(await cardButtons(run), ["Start", "Remove"], "no load and start when nothing fits");
    assert.equal(await run.page.locator("#card-actions button >> nth=0").isDisabled(), true);

    await run.page.click('#card [data-close="card"]');
    await openCard(run, "hello-notes");
    assert.deepEqual(await cardButtons(run), ["A library, so there is nothing to start", "Update to 1.2.0", "Remove"]);
  });

  test("the log dialog: the app's last lines, an empty log, a log that cannot be read", async ({ open }) => {
    const run = await open(
      launcher({
        verdle_start: refuse(engineError("Crash On Start exited with code 3 before it answered on port 8733. The last lines it wrote are in verdle.log.", {
          head: "It started and then stopped", also: "The last lines it wrote are below.", offerLog: true,
        })),
        verdle_log: "Traceback (most recent call last):\n  File \"app.py\", line 3\nSystemExit: 3",
      }),
    );
    await openCard(run, "tiny-chat");
    await run.page.click("#card-actions >> text=Start");
    await run.see("#card-trouble-head", "It started and then stopped");
    await run.page.click("#card-trouble-actions >> text=Show the log");
    await run.see("#logs-body", (t) => t.startsWith("Traceback"));
    assert.equal(await run.text("#logs-name"), "Tiny Chat \u00b7 verdle.log");
    assert.deepEqual(run.host.called("verdle_log")[0].args, { id: "tiny-chat", lines: 60 });
    assert.equal(await run.page.locator("#logs").evaluate((d) => d.open), true);
    await run.page.click("#logs .sheet-foot >> text=Close");

    run.host.table.verdle_log = "";
    await run.page.click("#card-trouble-actions >> text=Show the log");
    await run.see("#logs-body", "The log is empty.");
    await run.page.click('#logs [data-close="logs"]');
    run.host.table.verdle_log = refuse("There is no log at C:\\Users\\ada\\zindleapps\\tiny-chat\\verdle.log yet. The app has not been started on this computer.");
    await run.page.click("#card-trouble-actions >> text=Show the log");
    await run.see("#logs-body", (t) => t.startsWith("There is no log at"));
  });

  test("one Escape closes the dialog on top only, also when the key is held down", async ({ open }) => {
    const run = await open(
      launcher({
        verdle_start: refuse(engineError("Tiny Chat exited with code 3.", { head: "It started and then stopped", offerLog: true })),
        verdle_log: "SystemExit: 3",
      }),
    );
    const shown = () => run.page.evaluate(() => ["card", "logs"].filter((id) => document.getElementById(id).open));
    const stack = {
      "the log over the card": async () => {
        await openCard(run, "tiny-chat");
        await run.page.click("#card-actions >> text=Start");
        await run.page.click("#card-trouble-actions >> text=Show the log");
        return ["logs", "card"];
      },
      "a deep-linked card over the log": async () => {
        await run.page.click('#nav [data-view="running"]');
        await run.page.click('#installed .approw[data-id="tiny-chat"] .actions >> text=Log');
        await until("the log dialog", async () => (await shown()).includes("logs"));
        await run.emit("deep-link:install", "hello-notes");
        return ["card", "logs"];
      },
    };
    for (const [name, build] of Object.entries(stack)) {
      const [top, under] = await build();
      await until(name + " to show", async () => (await shown()).length === 2);
      // A held key sends repeats of its keydown.
      for (let i = 0; i < 3; i++) await run.page.keyboard.down("Escape");
      await run.page.keyboard.up("Escape");
      assert.deepEqual(await shown(), [under], name + ": the held Escape closed " + top + " only");
      await run.page.keyboard.press("Escape");
      assert.deepEqual(await shown(), [], name + ": the next Escape closed " + under);
    }
  });

  test("seeds and comments: signed out, reading, seeding and posting", async ({ open, out }) => {
    let mine = false;
    const comments = [
      { id: "c1", author: { handle: "ines", name: "Ines Marlow", avatar: null }, text: "Lovely little app.\nUse it daily.", at: "2025-05-31T18:20:00Z", canDelete: false },
      { id: "c2", author: { handle: null, name: "Tomas", avatar: null }, text: "Works on my Zindle.", at: "not a time", canDelete: false },
    ];
    const view = () => ({ state: "ok", message: null, social: { seeds: mine ? 6 : 5, mine, comments, stack: pile(mine ? 6 : 5) } });
    const run = await open(
      launcher({
        verdle_social: view,
        verdle_seed_toggle: () => {
          mine = !mine;
          return view();
        },
        verdle_comment: ({ text }) => {
          comments.push({ id: "c3", author: { handle: "ada", name: "Ada", avatar: null }, text, at: "2025-06-01T12:00:00Z", canDelete: true });
          return view();
        },
      }),
    );
    // Without a token the card asks for one and reads nothing.
    await openCard(run, "hello-notes");
    assert.deepEqual(await run.texts("#card-seed-action .signin span"), ["Sign in with a verdle token in Settings to give seeds and comment"]);
    assert.equal(await run.page.locator("#card-comment-action .signin").count(), 1);
    assert.equal(run.host.called("verdle_social").length, 0);
    await run.page.click("#card-seed-action >> text=Open Settings");
    assert.equal(await run.hidden("#view-settings"), false);
    assert.equal(await run.page.locator("#card").evaluate((d) => d.open), true, "the card stays open");

    // Saving a token reads the open card's social data.
    run.host.table.verdle_account_save = { configured: true, label: "Token saved" };
    await run.page.evaluate(() => document.getElementById("card").close());
    await run.page.fill("#verdle-token", "  verdle_" + "a".repeat(40) + "  ");
    await run.page.click("#verdle-token-save");
    assert.deepEqual((await run.calledWith("verdle_account_save")).args, { token: "verdle_" + "a".repeat(40) });
    await run.calledWith("verdle_social");
    await run.page.click('#nav [data-view="verdle"]');
    await openCard(run, "hello-notes");
    await run.see("#card-seed-action", "Give a seed");
    assert.equal(await run.page.locator("#card-seed-count .seeds").getAttribute("aria-label"), "5 seeds");
    const heads = await run.texts("#card-comments .comment-head");
    assert.equal(heads.length, 2);
    assert.ok(heads[0].startsWith("@ines") && heads[0].length > "@ines".length, "a handle and a local time: " + heads[0]);
    assert.equal(heads[1], "Tomas", "a name, and no time when it does not parse");
    assert.equal((await run.texts("#card-comments .comment-text"))[0], "Lovely little app.\nUse it daily.");

    // A comment being written survives the box being rebuilt around a seed.
    await run.page.fill("#card-comment-action textarea", "Half a thought");
    await run.page.click("#card-seed-action >> text=Give a seed");
    await run.see("#card-seed-action", "Seed given");
    assert.equal(await run.page.inputValue("#card-comment-action textarea"), "Half a thought");
    // The catalog's card takes the reply's count at once.
    assert.equal(await run.page.locator('#catalog .tile[data-id="hello-notes"] .seeds').getAttribute("aria-label"), "6 seeds");

    await run.page.fill("#card-comment-action textarea", "   ");
    await run.page.click("#card-comment-action >> text=Post");
    await run.see("#card-comment-action .social-error", "Write a comment first.");
    assert.equal(run.host.called("verdle_comment").length, 0);
    await run.page.fill("#card-comment-action textarea", "  Planted it today.  ");
    await run.page.click("#card-comment-action >> text=Post");
    await run.see("#toast", "Comment posted.");
    assert.deepEqual(run.host.called("verdle_comment")[0].args, { id: "hello-notes", text: "Planted it today." });
    assert.equal(await run.page.inputValue("#card-comment-action textarea"), "");
    assert.equal((await run.texts("#card-comments .comment-text"))[2], "Planted it today.");
    await run.screenshot(out, "card-social");
  });

  test("social troubles: a refused post keeps its words, unverified offers the account page, signed out signs out", async ({ open }) => {
    const run = await open(
      launcher({
        verdle_account_status: { configured: true, label: "Token saved" },
        verdle_social: { state: "unverified", message: "Your verdle account has not been verified yet. Verify it on the verdle, then try again.", social: null },
        verdle_comment: { state: "rateLimited", message: "That is a lot of comments at once. Wait a minute and post again.", social: null },
        open_external: null,
      }),
    );
    await openCard(run, "tiny-chat");
    await run.see("#card-comment-action .social-error", (t) => t.startsWith("Your verdle account has not been verified yet."));
    assert.equal(await run.text("#card-seed-count"), "Not read");
    await run.page.click("#card-comment-action >> text=Open verdle account");
    assert.deepEqual((await run.calledWith("open_external")).args, { url: "https://verdle.example/account/" });

    await run.page.fill("#card-comment-action textarea", "A long thought I would hate to type again.");
    await run.page.click("#card-comment-action >> text=Post");
    await run.see("#card-comment-action .social-error", "That is a lot of comments at once. Wait a minute and post again.");
    assert.equal(await run.page.inputValue("#card-comment-action textarea"), "A long thought I would hate to type again.");

    run.host.table.verdle_seed_toggle = { state: "signedOut", message: "The verdle no longer takes that token.", social: null };
    run.host.table.verdle_comment = { state: "signedOut", message: "The verdle no longer takes that token.", social: null };
    await run.page.click("#card-comment-action >> text=Post");
    await run.see("#card-seed-action", (t) => t.startsWith("Sign in with a verdle token"));
    assert.equal(await run.text("#verdle-account-status"), "No verdle token is saved.");
  });
};
