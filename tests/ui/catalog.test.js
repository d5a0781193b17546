// The catalog view: cards with their corners, badges and seed piles, the seed counts'
// cache, clearing New, and the device banner's search and save.
"use strict";

const assert = require("node:assert/strict");
const { NOW, SITE, Refusal, refuse, deferred, until } = require("./harness");
const { launcher, manifest, pile } = require("./fixtures");

const DAY = 24 * 3600 * 1000;
const iso = (ms) => new Date(ms).toISOString();

// What one tile shows, read from the page.
const tiles = (run) =>
  run.page.$$eval("#catalog .tile", (all) =>
    all.map((t) => ({
      id: t.dataset.id,
      corners: [...t.querySelectorAll(".flag")].map((f) => f.className + ":" + f.textContent),
      chips: [...t.querySelectorAll(".tile-foot .chip")].map((c) => (c.className + ":" + c.textContent).replace("chip ", "").replace("chip:", ":")),
      label: t.querySelector(".tile-foot .btn").textContent,
      art: t.querySelector(".art").style.backgroundImage,
      icon: t.querySelector(".art .icon") ? t.querySelector(".art .icon").getAttribute("src") : null,
      pile: t.querySelector(".seeds")
        ? {
            rows: [...t.querySelectorAll(".pile-row")].map((r) => r.querySelectorAll(".seed").length),
            hollow: t.querySelectorAll(".seed.hollow").length,
            beside: (t.querySelector(".seeds .number, .seeds .none") || { textContent: null }).textContent,
            name: t.querySelector(".seeds").getAttribute("aria-label"),
          }
        : null,
    })),
  );

module.exports = (test) => {
  test("cards: badges, corners, chips and piles follow the manifest, marks and counts", async ({ open }) => {
    const rows = [
      ["pending", { release: "pending" }, {}],
      ["library", {}, { entry: null, verified: true }],
      ["reviewed", {}, { verified: true }],
      ["added-29", {}, { addedAt: iso(NOW - 29 * DAY) }],
      ["added-31", {}, { addedAt: iso(NOW - 31 * DAY) }],
      ["added-junk", {}, { addedAt: "last Tuesday" }],
      ["fresh-29", {}, { addedAt: iso(NOW - 29 * DAY) }],
      ["hidden", { release: "none" }, {}],
    ];
    const catalog = rows.map(([id, row]) => Object.assign({ id, name: id, pitch: "p", version: "1.0", release: "ready", installed: "" }, row));
    catalog[2].installed = "0.9";
    const run = await open(
      launcher({
        verdle_list: { catalog, installed: [{ id: "reviewed", name: "reviewed", version: "0.9", updateAvailable: "1.0" }] },
        verdle_status: { running: [] },
        verdle_manifest: ({ id }) =>
          Object.assign(manifest("word-sprout"), { verified: false, addedAt: null }, rows.find((r) => r[0] === id)[2]),
        catalog_marks: ({ rows: sent }) => Object.fromEntries(sent.map((r) => [r.id, { update: r.updateAvailable, fresh: r.id === "fresh-29" }])),
        social_counts: {
          pending: { seeds: 0, comments: 0, stack: pile(0) },
          reviewed: { seeds: 5, comments: 1, stack: pile(5) },
          "added-29": { seeds: 12, comments: 3, stack: pile(12) },
        },
      }),
    );
    await run.see('#catalog .tile[data-id="added-29"] .tile-foot', (t) => t.includes("New"));
    const got = Object.fromEntries((await tiles(run)).map((t) => [t.id, t]));
    assert.deepEqual(Object.keys(got), ["pending", "library", "reviewed", "added-29", "added-31", "added-junk", "fresh-29"]);
    assert.deepEqual(got.pending.chips, [":1.0", ":No release yet"]);
    assert.deepEqual(got.library.chips, [":1.0", ":Library"]);
    assert.deepEqual(got.reviewed.chips, [":Planted 0.9", "ok:Reviewed"]);
    assert.deepEqual(got["added-29"].chips, [":1.0", "warm:New"]);
    assert.deepEqual(got["added-31"].chips, [":1.0"]);
    assert.deepEqual(got["added-junk"].chips, [":1.0"]);
    // The corner already says New, so the badge does not say it again.
    assert.deepEqual(got["fresh-29"].corners, ["flag new:New"]);
    assert.deepEqual(got["fresh-29"].chips, [":1.0"]);
    assert.deepEqual(got.reviewed.corners, ["flag update:Update available"]);
    assert.equal(got.reviewed.label, "Open the card");
    assert.equal(got.pending.label, "Plant it");

    assert.deepEqual(got.pending.pile, { rows: [1], hollow: 1, beside: "No seeds yet", name: "No seeds yet" });
    assert.deepEqual(got.reviewed.pile, { rows: [2, 3], hollow: 0, beside: null, name: "5 seeds" });
    assert.deepEqual(got["added-29"].pile, { rows: [4, 5], hollow: 0, beside: "12", name: "12 seeds" });
    assert.equal(got.library.pile, null);

    assert.equal(got.reviewed.art, 'url("' + SITE + '/headers/word-sprout.png")');
    assert.equal(got.reviewed.icon, SITE + "/icons/word-sprout.png");
  });

  test("a catalog of unreleased rows only shows the empty state", async ({ open }) => {
    const run = await open(
      launcher({
        verdle_list: { catalog: [{ id: "a", name: "A", version: "1", release: "none" }], installed: [] },
        verdle_status: { running: [] },
      }),
    );
    assert.equal(await run.hidden("#catalog-empty"), false);
    assert.equal(await run.hidden("#catalog"), true);
    assert.equal(await run.text("#catalog-empty-note"), "Nothing came back from verdle.example. Check this computer's network and try again.");
    // Every row is still asked about: counts cover the whole catalog.
    assert.deepEqual(run.host.called("social_counts")[0].args, { ids: ["a"] });
  });

  test("a long catalog scrolls under the header, which stays at the top", async ({ open, out }) => {
    const catalog = Array.from({ length: 24 }, (_, i) => ({ id: "app-" + i, name: "App " + i, pitch: "p", version: "1.0", release: "ready", installed: "" }));
    const run = await open(
      launcher({
        verdle_list: { catalog, installed: [] },
        verdle_status: { running: [] },
        verdle_manifest: ({ id }) => Object.assign(manifest("word-sprout"), { id, name: id }),
      }),
    );
    await run.see("#catalog .tile:last-child .tile-name", "App 23");
    await run.page.mouse.move(550, 400);
    await run.page.mouse.wheel(0, 1600);
    const seen = await until("the page to scroll", () =>
      run.page.evaluate(() => {
        if (window.scrollY < 1000) return false;
        const header = document.getElementById("header").getBoundingClientRect();
        const onTop = document.elementFromPoint(550, header.height / 2);
        return { top: header.top, bottom: header.bottom, shown: onTop !== null && onTop.closest("#header") !== null };
      }),
    );
    assert.deepEqual(seen, { top: 0, bottom: 62, shown: true });
    await run.screenshot(out, "catalog-scrolled");
  });

  test("texts and addresses from outside stay text and one address", async ({ open }) => {
    const hostile = '<img src="x" id="injected">';
    const run = await open(
      launcher({
        verdle_list: { catalog: [{ id: "odd", name: hostile, pitch: "<b>bold</b>", version: "1", release: "ready" }], installed: [] },
        verdle_status: { running: [] },
        verdle_manifest: () =>
          Object.assign(manifest("word-sprout"), {
            name: hostile,
            description: "<script>window.ran = 1</script>",
            media: { header: '/h/x") , url("https://elsewhere.example/y.png', icon: "/i/\\\"q.png" },
          }),
      }),
    );
    await run.see("#catalog .tile-name", hostile);
    assert.equal(await run.text("#catalog .tile-pitch"), "<b>bold</b>");
    const art = await run.page.locator("#catalog .art").evaluate((e) => e.style.backgroundImage);
    // One address, quotes and all; a second one would also have tripped the policy.
    assert.equal(art, 'url("' + SITE + '/h/x\\") , url(\\"https://elsewhere.example/y.png")');
    await run.page.click("#catalog .tile");
    await run.see("#card-name", hostile);
    assert.equal(await run.text("#card-description"), "<script>window.ran = 1</script>");
    assert.equal(await run.page.locator("#injected").count(), 0);
    assert.equal(await run.page.evaluate(() => window.ran), undefined);
  });

  test("opening a card marked New clears the corner at once and tells the launcher", async ({ open }) => {
    const run = await open(
      launcher({
        catalog_marks: ({ rows }) => Object.fromEntries(rows.map((r) => [r.id, { update: null, fresh: r.id === "pixel-garden" }])),
        card_seen: refuse("The settings could not be saved: read-only."),
      }),
    );
    assert.equal(await run.page.locator('#catalog .tile[data-id="pixel-garden"] .flag.new').count(), 1);
    await run.page.click('#catalog .tile[data-id="pixel-garden"]');
    assert.equal(await run.page.locator('#catalog .tile[data-id="pixel-garden"] .flag.new').count(), 0);
    assert.deepEqual((await run.calledWith("card_seen")).args, { id: "pixel-garden", version: "0.9.3" });
    // A failure is not said; the corner comes back at the next full read.
    assert.equal(await run.hidden("#toast"), true);
    await run.page.click('#card [data-close="card"]');
    await run.page.click('#catalog .tile[data-id="pixel-garden"]');
    assert.equal(run.host.called("card_seen").length, 1, "an opened card is not fresh any more");
  });

  test("seed counts are asked once a minute for the same ids, and again after a failure", async ({ open }) => {
    const run = await open(launcher());
    const counts = () => run.host.called("social_counts").length;
    assert.equal(counts(), 1);
    await run.emit("apps:changed");
    await run.calledWith("verdle_models", () => run.host.called("verdle_models").length === 2);
    assert.equal(counts(), 1, "the same ids within 60 s are not asked again");

    await run.wait(60000);
    run.host.table.social_counts = refuse("The counts could not be read.");
    await run.emit("apps:changed");
    await run.calledWith("social_counts", () => counts() === 2);
    // A failed read draws the cards without piles and is asked again at the next read.
    await run.emit("apps:changed");
    await run.calledWith("social_counts", () => counts() === 3);
    assert.equal(await run.page.locator("#catalog .seeds").count(), 0);

    // Another catalog is another key, asked at once.
    run.host.table.social_counts = {};
    const list = run.host.table.verdle_list;
    run.host.table.verdle_list = { catalog: list.catalog.slice(1), installed: list.installed };
    await run.emit("apps:changed");
    await run.calledWith("social_counts", () => counts() === 4);
    assert.deepEqual(run.host.called("social_counts")[3].args.ids, ["pixel-garden", "tiny-chat", "word-sprout"]);
  });

  test("device banner: shown without a Zindle, searching by itself, offering what it found", async ({ open, out }) => {
    const search = deferred();
    const run = await open(
      launcher({
        device_current: { base: null, configured: false },
        device_find: () => search.promise,
      }),
    );
    assert.equal(await run.hidden("#device-banner"), false);
    await run.see("#device-found", "Looking on every USB cable, on this network, and at the ZindleOS client.");
    assert.equal(run.host.called("device_find").length, 1);
    search.resolve({
      command: "device", ok: true, blocked: false, unsupported: false, python: "3.12.4",
      found: [
        { name: "Kitchen Zindle", via: "network", address: "192.168.1.40", serial: "ZN-20931", base: "http://192.168.1.40:8080/v1" },
        { name: "", via: "cable", address: "10.7.0.2", serial: "", base: "http://10.7.0.2/v1" },
        { name: "Desk", via: "bluetooth", address: "desk.local", base: "http://desk.local/v1" },
      ],
    });
    await run.see("#device-found .approw .name", "Kitchen Zindle");
    assert.deepEqual(await run.texts("#device-found .approw .facts"), [
      "192.168.1.40, on this networkZN-20931",
      "10.7.0.2, over the USB cable",
      "desk.local, bluetooth",
    ]);
    assert.deepEqual(await run.texts("#device-found .approw .name"), ["Kitchen Zindle", "A Zindle", "Desk"]);
    await run.screenshot(out, "device-banner");

    // A later full read keeps the banner without starting another search.
    await run.emit("apps:changed");
    await run.calledWith("verdle_models", () => run.host.called("verdle_models").length === 2);
    assert.equal(run.host.called("device_find").length, 1);

    await run.page.click("#device-found .approw >> nth=0 >> text=Use this one");
    assert.equal(await run.page.inputValue("#device-base"), "http://192.168.1.40:8080/v1");
    assert.equal(await run.text("#device-key-label"), "API key for Kitchen Zindle");
    assert.equal(await run.hidden("#device-key-step"), false);
    assert.equal(await run.page.evaluate(() => document.activeElement.id), "device-key");
    await run.page.click("#device-found .approw >> nth=1 >> text=Use this one");
    assert.equal(await run.text("#device-key-label"), "API key for 10.7.0.2");
  });

  test("device banner: blocked, unsupported and failed searches", async ({ open }) => {
    const answers = [
      { found: [], blocked: true, unsupported: false, python: "C:\\runtime\\python.exe" },
      { command: "device", ok: false, blocked: false, unsupported: true, found: [] },
      { found: [], blocked: false, unsupported: false },
    ];
    const run = await open(
      launcher({
        device_current: { base: null, configured: false },
        device_find: () => {
          if (answers.length === 0) throw new Refusal({ message: "The verdle stopped without saying why.", commentary: [], trouble: { head: "That did not work", also: "", offerPort: null, offerLog: false } });
          return answers.shift();
        },
      }),
    );
    await run.see("#device-found .trouble h3", "macOS has not let this app onto your local network yet");
    assert.equal(await run.text("#device-found .trouble p.small"), "The verdle was looking with C:\\runtime\\python.exe.");
    assert.equal(await run.page.locator("#device-found > p").count(), 0, "no 'No Zindle answered' beside the blocked box");

    await run.page.click("#device-look");
    await run.see("#device-found", (t) => t.startsWith("The verdle inside this copy of the launcher is older"));
    assert.equal(await run.hidden("#device-manual"), false);
    assert.equal(await run.hidden("#device-key-step"), false);

    await run.page.click("#device-look");
    await run.see("#device-found", (t) => t.startsWith("No Zindle answered."));
    await run.page.click("#device-look");
    await run.see("#device-found", "The verdle stopped without saying why.");
  });

  test("device save: refusals in the page, the picked address, a failure keeps what was typed", async ({ open }) => {
    const run = await open(
      launcher({
        device_current: { base: null, configured: false },
        device_find: { found: [{ name: "Kitchen Zindle", via: "network", address: "192.168.1.40", base: "http://192.168.1.40:8080/v1" }], blocked: false, unsupported: false },
        device_save: refuse({ message: "The Zindle at http://192.168.1.40:8080/v1 did not take that key.", commentary: ["401"], trouble: { head: "That did not work", also: "", offerPort: null, offerLog: false } }),
      }),
    );
    await run.page.click("#device-manual-toggle");
    assert.equal(await run.hidden("#device-manual"), false);
    assert.equal(await run.page.evaluate(() => document.activeElement.id), "device-base");
    await run.page.click("#device-save");
    await run.see("#toast", "Pick a Zindle, or type its address in yourself.");
    await run.page.fill("#device-base", "  http://10.0.0.9/v1  ");
    await run.page.fill("#device-key", "   ");
    await run.page.click("#device-save");
    await run.see("#toast", "Paste the key. It is in ZindleOS, under Settings, API Key.");
    assert.equal(run.host.called("device_save").length, 0);

    await run.see("#device-found .approw .name", "Kitchen Zindle");
    await run.page.click("#device-found >> text=Use this one");
    await run.page.fill("#device-base", "");
    await run.page.fill("#device-key", " key-with-spaces ");
    await run.page.click("#device-save");
    assert.deepEqual((await run.calledWith("device_save")).args, { base: "http://192.168.1.40:8080/v1", key: " key-with-spaces " });
    await run.see("#toast", "The Zindle at http://192.168.1.40:8080/v1 did not take that key.");
    assert.equal(await run.page.inputValue("#device-key"), " key-with-spaces ");

    run.host.table.device_save = ({ base }) => ({ base, configured: true });
    run.host.table.device_current = { base: "http://192.168.1.40:8080/v1", configured: true };
    await run.page.click("#device-save");
    await run.see("#toast", "Saved. The key is on this computer now, and it is not shown again.");
    assert.equal(await run.page.inputValue("#device-key"), "");
    await run.see("#settings-device", (t) => t.startsWith("The Zindle on file is at http://192.168.1.40:8080/v1."));
    assert.equal(await run.hidden("#device-banner"), true);
  });
};
