// The main window's script. Everything the page shows comes from a launcher command or
// event and goes in as text; the page keeps nothing of its own beyond this window's life.
"use strict";

(() => {
  // ---- Bridge and small helpers ------------------------------------------------------

  const host = window.__HOST__;
  const invoke = (cmd, args) => (args === undefined ? host.core.invoke(cmd) : host.core.invoke(cmd, args));
  const listen = (event, handler) => host.event.listen(event, handler);

  const byId = (id) => document.getElementById(id);
  const isText = (v) => typeof v === "string" && v !== "";
  const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
  const present = (v) => v !== undefined && v !== null && v !== "";
  const listOf = (v) => (Array.isArray(v) ? v : []);
  const textsOf = (v) => listOf(v).filter((x) => typeof x === "string");
  // App ids such as "constructor" are real ids, so keyed answers are read by own members only.
  const own = (object, key) =>
    isObject(object) && Object.prototype.hasOwnProperty.call(object, key) ? object[key] : undefined;
  const setOwn = (object, key, value) =>
    Object.defineProperty(object, key, { value, enumerable: true, writable: true, configurable: true });
  const percent = (fraction) => {
    const f = Number(fraction);
    return Math.round((Number.isFinite(f) ? Math.min(1, Math.max(0, f)) : 0) * 100) + "%";
  };

  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }

  function button(label, className, action, disabled) {
    const node = el("button", className, label);
    node.type = "button";
    if (disabled) node.disabled = true;
    else node.addEventListener("click", action);
    return node;
  }

  const chip = (text, tone) => el("span", tone ? "chip " + tone : "chip", text);
  const mark = () => {
    const img = el("img");
    img.src = "verdle-mark.png";
    img.alt = "";
    return img;
  };

  // A CSS string for an address that came from outside: quotes, backslashes and controls
  // are escaped so the address stays one string.
  const cssString = (text) =>
    '"' + text.replace(/[\\"\u0000-\u001f\u007f]/g, (c) => "\\" + c.charCodeAt(0).toString(16) + " ") + '"';

  // ---- Page state ----------------------------------------------------------------------

  const verdle = {
    info: null,
    settings: { autostart: false, verdleOnPath: false, manualBase: null },
    device: { configured: false, base: null },
    catalog: [],
    installed: [],
    running: [],
    manifests: new Map(),
    working: new Map(),
    device_models: null,
    needs: {},
    modelsTrouble: null,
    loading: new Set(),
    shortBy: {},
    marks: {},
    social: {},
    account: { configured: false, label: null },
    conversations: new Map(),
    socialTrouble: new Map(),
    socialWorking: new Set(),
    upgrade: null,
    trouble: new Map(),
    open: null,
  };

  const accountOf = (v) => (isObject(v) ? v : { configured: false, label: null });
  const settingsOf = (v) => (isObject(v) ? v : { autostart: false, verdleOnPath: false, manualBase: null });
  const catalogRow = (id) => verdle.catalog.find((row) => isObject(row) && row.id === id);
  const installedRow = (id) => verdle.installed.find((row) => isObject(row) && row.id === id);
  const runningEntry = (id) => verdle.running.find((entry) => isObject(entry) && entry.id === id);
  const manifestOf = (id) => {
    const manifest = verdle.manifests.get(id);
    return isObject(manifest) ? manifest : null;
  };
  const needOf = (id) => {
    const need = own(verdle.needs, id);
    return isObject(need) ? need : null;
  };
  const nameOf = (id) => {
    const row = catalogRow(id);
    if (row && isText(row.name)) return row.name;
    const inst = installedRow(id);
    if (inst && isText(inst.name)) return inst.name;
    return id;
  };
  // A library is an app whose manifest names nothing to start; without a manifest it is not.
  const isLibrary = (id) => {
    const manifest = manifestOf(id);
    return manifest !== null && manifest.entry === null;
  };

  // ---- Page shell ----------------------------------------------------------------------

  const TOAST_MS = 4200;
  const REREAD_MS = 8000;
  const POLL_MS = 8000;
  const HIDDEN_POLL_MS = 60000;

  let lastRead = 0;
  let pollTimer = null;
  let toastTimer = null;
  let updating = false;

  function sentence(error) {
    if (error === undefined || error === null || error === "") return "Something went wrong and nothing said what.";
    if (typeof error === "string") return error;
    if (isObject(error) && isText(error.message)) return error.message;
    if (typeof error === "object") {
      try {
        const text = JSON.stringify(error);
        if (typeof text === "string") return text;
      } catch (_) {
        // falls through to the plain conversion
      }
    }
    return String(error);
  }

  // The toast is a popover so that it stays readable over an open dialog; showing it
  // again puts it above a dialog opened since.
  const popover = (toast, open) => {
    if (typeof toast.showPopover !== "function") return;
    if (toast.matches(":popover-open")) toast.hidePopover();
    if (open) toast.showPopover();
  };

  function say(words) {
    const toast = byId("toast");
    toast.textContent = words;
    toast.hidden = false;
    popover(toast, true);
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => {
      toast.hidden = true;
      popover(toast, false);
    }, TOAST_MS);
  }

  function show(view) {
    for (const section of document.querySelectorAll("main > section")) {
      section.hidden = section.id !== "view-" + view;
    }
    for (const nav of document.querySelectorAll("#nav button[data-view]")) {
      nav.setAttribute("aria-pressed", nav.dataset.view === view ? "true" : "false");
    }
  }

  // The modal dialogs shown, in the order they were shown: the last one still open is on
  // top. A dialog's close event comes later than its close, so what is open is asked.
  let dialogsShown = [];

  function showDialog(dialog) {
    if (dialog.open) return;
    dialog.showModal();
    dialogsShown = dialogsShown.filter((shown) => shown !== dialog && shown.open).concat(dialog);
  }

  // The web view's own Escape closes one dialog per key event, the repeats of a held key
  // included, and may close dialogs shown without a click between them all together. One
  // press closes the top one.
  function onEscape(event) {
    if (event.key !== "Escape") return;
    dialogsShown = dialogsShown.filter((shown) => shown.open);
    if (dialogsShown.length === 0) return;
    event.preventDefault();
    if (!event.repeat) dialogsShown[dialogsShown.length - 1].close();
  }

  function reread() {
    if (verdle.info === null) return;
    if (Date.now() - lastRead < REREAD_MS) return;
    lastRead = Date.now();
    refresh();
  }

  async function refresh() {
    try {
      const [list, status, device] = await Promise.all([
        invoke("verdle_list"),
        invoke("verdle_status"),
        invoke("device_current"),
      ]);
      verdle.catalog = listOf(own(list, "catalog"));
      verdle.installed = listOf(own(list, "installed"));
      verdle.running = listOf(own(status, "running"));
      verdle.device = isObject(device) ? device : { configured: false, base: null };
    } catch (error) {
      byId("catalog-empty-note").textContent = sentence(error);
      verdle.catalog = [];
    }

    const banner = byId("device-banner");
    const wasHidden = banner.hidden;
    banner.hidden = verdle.device.configured === true;
    if (verdle.device.configured !== true && wasHidden) lookForZindles();

    lastRead = Date.now();
    await readMarks();
    readSocial();
    renderCatalog();
    renderInstalled();
    renderSettings();

    await readManifests();
    await readModels(false);
  }

  async function readManifests() {
    const wanted = [...new Set(verdle.catalog.map((row) => isObject(row) && row.id))].filter(
      (id) => isText(id) && !verdle.manifests.has(id),
    );
    if (wanted.length === 0) return;
    await Promise.allSettled(
      wanted.map((id) =>
        invoke("verdle_manifest", { id }).then((manifest) => {
          verdle.manifests.set(id, manifest);
        }),
      ),
    );
    renderCatalog();
    renderInstalled();
  }

  function statusTick() {
    if (verdle.working.size > 0) return;
    invoke("verdle_status").then(
      (status) => {
        verdle.running = listOf(own(status, "running"));
        renderInstalled();
        if (verdle.open !== null) renderCardState();
      },
      () => {},
    );
  }

  // Each tick may start an engine, so while the window is hidden (in the tray) it comes
  // far less often.
  function schedulePoll() {
    clearTimeout(pollTimer);
    pollTimer = setTimeout(
      () => {
        statusTick();
        schedulePoll();
      },
      document.visibilityState === "hidden" ? HIDDEN_POLL_MS : POLL_MS,
    );
  }

  function onVisibility() {
    if (pollTimer !== null) schedulePoll();
    if (document.visibilityState !== "hidden") reread();
  }

  async function boot() {
    try {
      verdle.info = await invoke("launcher_info");
      verdle.settings = settingsOf(await invoke("settings_read"));
      verdle.account = accountOf(await invoke("verdle_account_status"));
    } catch (_) {
      return;
    }
    invoke("models_watch").catch(() => {});
    try {
      verdle.upgrade = await invoke("update_pending");
      renderUpgrade();
    } catch (_) {
      // the strip stays as it is; an update:ready later still shows it
    }
    await refresh();
    let link;
    try {
      link = await invoke("take_deep_link");
    } catch (_) {
      return;
    }
    if (isText(link)) {
      show("verdle");
      openCard(link);
    }
    schedulePoll();
  }

  // The update strip.

  function renderUpgrade() {
    const strip = byId("update-banner");
    const upgrade = verdle.upgrade;
    if (!isObject(upgrade)) {
      strip.hidden = true;
      return;
    }
    byId("update-line").textContent = "Zindle App Verdle " + String(upgrade.version) + " is ready.";
    const notes = byId("update-notes");
    notes.textContent = isText(upgrade.notes) ? upgrade.notes : "";
    notes.hidden = !isText(upgrade.notes);
    strip.hidden = false;
  }

  function updateUnderWay(under) {
    updating = under;
    const go = byId("update-go");
    go.disabled = under;
    go.textContent = under ? "Downloading" : "Update and restart";
    byId("update-later").disabled = under;
    byId("update-bar").hidden = !under;
    if (under) byId("update-bar-fill").style.width = "0%";
  }

  function installUpdate() {
    if (!isObject(verdle.upgrade) || updating) return;
    updateUnderWay(true);
    // When it works the launcher ends for its installer, so only a failure comes back.
    invoke("update_install").catch((error) => {
      updateUnderWay(false);
      say(sentence(error));
    });
  }

  function updateProgress(fraction) {
    if (!updating || typeof fraction !== "number" || Number.isNaN(fraction)) return;
    byId("update-bar").hidden = false;
    byId("update-bar-fill").style.width = percent(fraction);
  }

  function dismissUpdate() {
    if (!isObject(verdle.upgrade)) return;
    const version = String(verdle.upgrade.version);
    verdle.upgrade = null;
    byId("update-banner").hidden = true;
    invoke("update_dismiss", { version }).catch((error) => say(sentence(error)));
  }

  // Events.

  function onInstallStep(event) {
    const step = event && event.payload;
    if (!isObject(step) || !isText(step.id)) return;
    const fraction = Number(step.fraction);
    if (!Number.isFinite(fraction)) return;
    const held = verdle.working.get(step.id);
    if (held && held.fraction > fraction) return;
    verdle.working.set(step.id, {
      line: typeof step.line === "string" ? step.line : "",
      fraction,
      mine: held ? held.mine : false,
    });
    if (verdle.open === step.id) renderCardState();
    renderInstalled();
  }

  function onAppsChanged() {
    // Steps of an operation this page did not start (the tray's update) end with this
    // event; nothing else would ever drop them.
    for (const [id, op] of verdle.working) if (!op.mine) verdle.working.delete(id);
    refresh();
  }

  function listenAll() {
    return Promise.allSettled([
      listen("install:step", onInstallStep),
      listen("apps:changed", onAppsChanged),
      listen("models:change", () => readModels(true)),
      listen("models:trouble", (event) => {
        const words = event ? event.payload : null;
        verdle.modelsTrouble = typeof words === "string" ? words : sentence(words);
        renderModels();
      }),
      listen("update:ready", (event) => {
        verdle.upgrade = event ? event.payload : null;
        renderUpgrade();
      }),
      listen("update:progress", (event) => updateProgress(event ? event.payload : null)),
      listen("deep-link:install", (event) => {
        const id = event ? event.payload : null;
        if (!isText(id)) return;
        show("verdle");
        openCard(id);
      }),
    ]);
  }

  function wireShell() {
    for (const nav of document.querySelectorAll("#nav button[data-view]")) {
      nav.addEventListener("click", () => {
        show(nav.dataset.view);
        reread();
      });
    }
    for (const close of document.querySelectorAll("[data-close]")) {
      close.addEventListener("click", () => {
        const dialog = byId(close.dataset.close);
        if (dialog && dialog.open) dialog.close();
      });
    }
    document.addEventListener("keydown", onEscape);
    window.addEventListener("focus", reread);
    document.addEventListener("visibilitychange", onVisibility);
    byId("update-go").addEventListener("click", installUpdate);
    byId("update-later").addEventListener("click", dismissUpdate);
  }

  // ---- Catalog view --------------------------------------------------------------------

  const NEW_FOR_MS = 30 * 24 * 3600 * 1000;
  const COUNTS_FOR_MS = 60000;

  let countsKey = null;
  let countsAt = 0;
  let pickedBase = null;

  // A manifest's picture address: absolute ones as they are, paths on the service's site.
  function artUrl(path) {
    if (!isText(path)) return null;
    if (path.startsWith("http")) return path;
    const site = verdle.info && verdle.info.site;
    return isText(site) ? site + path : null;
  }

  const mediaOf = (manifest, which) => (manifest && isObject(manifest.media) ? artUrl(manifest.media[which]) : null);

  function badgeOf(row, manifest) {
    if (row.release === "none" || row.release === "pending") return { text: "No release yet", tone: "" };
    if (manifest && manifest.entry === null) return { text: "Library", tone: "" };
    if (manifest && manifest.verified === true) return { text: "Reviewed", tone: "ok" };
    const added = manifest && typeof manifest.addedAt === "string" ? Date.parse(manifest.addedAt) : NaN;
    if (Number.isFinite(added) && Date.now() - added < NEW_FOR_MS) return { text: "New", tone: "warm" };
    return null;
  }

  function seedStack(pile) {
    if (!isObject(pile)) return null;
    const words = typeof pile.words === "string" ? pile.words : "";
    const box = el("span", "seeds " + String(pile.kind));
    box.setAttribute("role", "img");
    box.setAttribute("aria-label", words);
    box.title = words;
    const stack = el("span", "pile");
    if (pile.kind === "none") {
      const row = el("span", "pile-row");
      row.append(el("span", "seed hollow"));
      stack.append(row);
    } else {
      // The first row is the bottom one, so the pile builds upward.
      for (const count of listOf(pile.rows).slice().reverse()) {
        const row = el("span", "pile-row");
        for (let i = 0; i < Number(count); i++) row.append(el("span", "seed"));
        stack.append(row);
      }
    }
    box.append(stack);
    if (pile.kind === "none") box.append(el("span", "none", words));
    else if (present(pile.number)) box.append(el("span", "number", pile.number));
    return box;
  }

  function tile(row) {
    const id = row.id;
    const manifest = manifestOf(id);
    const marks = own(verdle.marks, id);
    const fresh = isObject(marks) && marks.fresh === true;
    const update = isObject(marks) && isText(marks.update);
    let badge = badgeOf(row, manifest);
    if (fresh && badge && badge.text === "New") badge = null;

    const card = el("button", "tile");
    card.type = "button";
    card.dataset.id = String(id);
    card.addEventListener("click", () => openCard(id));

    const art = el("span", "art");
    const header = mediaOf(manifest, "header");
    if (header) art.style.backgroundImage = "url(" + cssString(header) + ")";
    if (fresh) art.append(el("span", "flag new", "New"));
    if (update) art.append(el("span", "flag update", "Update available"));
    const iconUrl = mediaOf(manifest, "icon");
    if (iconUrl) {
      const icon = el("img", "icon");
      icon.src = iconUrl;
      icon.alt = "";
      art.append(icon);
    }

    const body = el("span", "tile-body");
    body.append(el("span", "tile-name", isText(row.name) ? row.name : id));
    body.append(el("span", "tile-pitch", typeof row.pitch === "string" ? row.pitch : ""));
    const foot = el("span", "tile-foot");
    const installedVersion = isText(row.installed) ? row.installed : null;
    if (installedVersion) foot.append(chip("Planted " + installedVersion));
    else if (isText(row.version)) foot.append(chip(row.version));
    const counts = own(verdle.social, id);
    const pile = seedStack(isObject(counts) ? counts.stack : null);
    if (pile) foot.append(pile);
    if (badge) foot.append(chip(badge.text, badge.tone));
    const isInstalled = installedVersion !== null || installedRow(id) !== undefined;
    foot.append(el("span", "btn small", isInstalled ? "Open the card" : "Plant it"));
    body.append(foot);

    card.append(art, body);
    return card;
  }

  function renderCatalog() {
    const grid = byId("catalog");
    const rows = verdle.catalog.filter((row) => isObject(row) && present(row.id) && row.release !== "none");
    grid.replaceChildren(...rows.map(tile));
    byId("catalog-empty").hidden = rows.length > 0;
    grid.hidden = rows.length === 0;
  }

  async function readMarks() {
    if (verdle.catalog.length === 0) {
      verdle.marks = {};
      return;
    }
    const textOrNull = (v) => (isText(v) ? v : null);
    const rows = verdle.catalog
      .filter((row) => isObject(row) && typeof row.id === "string")
      .map((row) => {
        const inst = installedRow(row.id);
        return {
          id: row.id,
          version: textOrNull(row.version),
          installed: textOrNull(row.installed),
          updateAvailable: textOrNull(inst && inst.updateAvailable),
        };
      });
    try {
      const marks = await invoke("catalog_marks", { rows });
      verdle.marks = isObject(marks) ? marks : {};
    } catch (_) {
      verdle.marks = {};
    }
  }

  function readSocial() {
    const ids = verdle.catalog.map((row) => isObject(row) && row.id).filter((id) => typeof id === "string");
    if (ids.length === 0) return;
    const key = ids.join(",");
    if (key === countsKey && Date.now() - countsAt < COUNTS_FOR_MS) return;
    countsKey = key;
    countsAt = Date.now();
    invoke("social_counts", { ids }).then(
      (counts) => {
        verdle.social = isObject(counts) ? counts : {};
        renderCatalog();
      },
      () => {
        countsKey = null;
        verdle.social = {};
        renderCatalog();
      },
    );
  }

  function clearNew(id) {
    const marks = own(verdle.marks, id);
    if (!isObject(marks) || marks.fresh !== true) return;
    marks.fresh = false;
    renderCatalog();
    const row = catalogRow(id);
    const version = row && isText(row.version) ? row.version : null;
    invoke("card_seen", { id, version }).catch(() => {});
  }

  // The device banner.

  const VIA_WORDS = {
    cable: "over the USB cable",
    network: "on this network",
    "ZindleOS client": "through the ZindleOS client",
  };

  function foundRow(device) {
    const row = el("div", "approw");
    row.append(mark());
    const middle = el("div");
    middle.append(el("div", "name", isText(device.name) ? device.name : "A Zindle"));
    const facts = el("div", "facts");
    const via = own(VIA_WORDS, device.via);
    facts.append(el("span", "", String(device.address ?? "") + ", " + (via !== undefined ? via : String(device.via ?? ""))));
    if (present(device.serial)) facts.append(el("span", "", device.serial));
    middle.append(facts);
    const actions = el("div", "actions");
    actions.append(button("Use this one", "btn small", () => useZindle(device)));
    row.append(middle, actions);
    return row;
  }

  async function lookForZindles() {
    const area = byId("device-found");
    area.replaceChildren(el("p", "muted", "Looking on every USB cable, on this network, and at the ZindleOS client."));
    let answer;
    try {
      answer = await invoke("device_find");
    } catch (error) {
      area.replaceChildren(el("p", "muted", sentence(error)));
      return;
    }
    area.replaceChildren();
    const found = isObject(answer) ? answer : {};
    if (found.blocked === true) {
      const box = el("div", "trouble");
      box.append(el("h3", "", "macOS has not let this app onto your local network yet"));
      box.append(
        el(
          "p",
          "",
          "A box asking about it appears the first time the verdle looks. If you have not answered it, answer it and press Look again. If you said no, it is System Settings, then Privacy and Security, then Local Network, then Zindle App Verdle.",
        ),
      );
      box.append(el("p", "small", "The verdle was looking with " + String(found.python ?? "") + "."));
      area.append(box);
    }
    if (found.unsupported === true) {
      area.append(
        el(
          "p",
          "muted",
          "The verdle inside this copy of the launcher is older than the command that looks for a Zindle. Type the address in yourself for now; the next launcher update carries a verdle that can look.",
        ),
      );
      byId("device-manual").hidden = false;
      byId("device-key-step").hidden = false;
      return;
    }
    const devices = listOf(found.found).filter(isObject);
    if (devices.length === 0) {
      if (found.blocked !== true) {
        area.append(
          el(
            "p",
            "muted",
            "No Zindle answered. Switch it on, plug the cable in or put it on this network, then press Look again. You can also type its address in yourself.",
          ),
        );
      }
      return;
    }
    area.append(...devices.map(foundRow));
  }

  function useZindle(device) {
    pickedBase = typeof device.base === "string" ? device.base : null;
    byId("device-base").value = pickedBase ?? "";
    const label = [device.name, device.serial, device.address].find(isText);
    byId("device-key-label").textContent = "API key for " + (label !== undefined ? label : "your Zindle");
    byId("device-key-step").hidden = false;
    byId("device-key").focus();
  }

  function toggleManual() {
    const manual = byId("device-manual");
    manual.hidden = !manual.hidden;
    if (manual.hidden) return;
    byId("device-key-step").hidden = false;
    byId("device-key-label").textContent = "API key for your Zindle";
    byId("device-base").focus();
  }

  async function saveDevice() {
    const typed = byId("device-base").value;
    const base = (typed !== "" ? typed : pickedBase ?? "").trim();
    const key = byId("device-key").value;
    if (base === "") {
      say("Pick a Zindle, or type its address in yourself.");
      return;
    }
    if (key.trim() === "") {
      say("Paste the key. It is in ZindleOS, under Settings, API Key.");
      return;
    }
    try {
      const info = await invoke("device_save", { base, key });
      if (isObject(info)) verdle.device = info;
    } catch (error) {
      say(sentence(error));
      return;
    }
    byId("device-key").value = "";
    say("Saved. The key is on this computer now, and it is not shown again.");
    await refresh();
  }

  function wireCatalog() {
    byId("catalog-retry").addEventListener("click", () => refresh());
    byId("device-look").addEventListener("click", () => lookForZindles());
    byId("device-manual-toggle").addEventListener("click", toggleManual);
    byId("device-save").addEventListener("click", () => saveDevice());
  }

  // ---- App card ------------------------------------------------------------------------

  const PERMISSION_WORDS = {
    files: "files in its own folder",
    network: "the network",
    device: "your Zindle",
    camera: "the camera",
    microphone: "the microphone",
    screen: "the screen",
  };

  // Comments being written or posted, by app id: the box is rebuilt around every social
  // command, and neither a seed nor a post that fails should take the words away.
  const drafts = new Map();

  const accountPage = () => {
    const site = verdle.info && isText(verdle.info.site) ? verdle.info.site : "https://verdle.example";
    return site + "/account/";
  };

  function needsSentence(requires) {
    const r = isObject(requires) ? requires : {};
    const device = isObject(r.device) ? r.device : {};
    const parts = [];
    if (present(r.python)) parts.push("Python " + r.python + " or newer");
    const ports = listOf(r.ports);
    if (ports.length === 1) parts.push("port " + ports[0]);
    else if (ports.length > 1) parts.push("ports " + ports.join(", "));
    const kinds = listOf(device.models);
    if (kinds.length > 0) parts.push("your Zindle, for " + kinds.join(", "));
    if (present(device.npuUnits)) parts.push(device.npuUnits + " NPU units");
    const python = verdle.info && present(verdle.info.python) ? verdle.info.python : "";
    return (
      "It needs " +
      (parts.length > 0 ? parts.join(", ") : "nothing beyond Python") +
      ". The launcher carries its own Python " +
      python +
      ", so there is nothing to install first."
    );
  }

  const joinPhrases = (phrases) =>
    phrases.length === 1 ? phrases[0] : phrases.slice(0, -1).join(", ") + " and " + phrases[phrases.length - 1];

  function permissionsSentence(permissions) {
    const declared = listOf(permissions);
    if (declared.length === 0) return "It declares no access to anything on this computer.";
    const phrases = declared.map((word) => own(PERMISSION_WORDS, word)).filter(isText);
    if (phrases.length > 0) return "It can reach " + joinPhrases(phrases) + ".";
    // Saying "no access" here would hide what the author declared.
    return "It declares access this launcher has no words for: " + declared.map(String).join(", ") + ".";
  }

  function fillFromManifest(manifest) {
    const icon = mediaOf(manifest, "icon");
    if (icon) byId("card-icon").src = icon;
    if (isText(manifest.name)) byId("card-name").textContent = manifest.name;
    const sub = [];
    if (present(manifest.version)) sub.push("Version " + manifest.version);
    if (isObject(manifest.author) && isText(manifest.author.name)) sub.push("by " + manifest.author.name);
    if (isText(manifest.license)) sub.push(manifest.license);
    byId("card-sub").textContent = sub.join(" \u00b7 ");
    if (typeof manifest.pitch === "string") byId("card-pitch").textContent = manifest.pitch;
    byId("card-description").textContent = isText(manifest.description)
      ? manifest.description
      : typeof manifest.pitch === "string"
        ? manifest.pitch
        : "";
    byId("card-needs").textContent = needsSentence(manifest.requires);
    byId("card-permissions").textContent = permissionsSentence(manifest.permissions);
  }

  async function openCard(id) {
    verdle.open = id;
    const row = catalogRow(id) || {};
    clearNew(id);
    byId("card-name").textContent = isText(row.name) ? row.name : id;
    byId("card-pitch").textContent = typeof row.pitch === "string" ? row.pitch : "";
    byId("card-sub").textContent = "";
    byId("card-needs").textContent = "Reading the catalog.";
    byId("card-permissions").textContent = "";
    byId("card-description").textContent = "";
    byId("card-icon").src = "verdle-mark.png";
    renderCardState();
    renderCardSocial();
    showDialog(byId("card"));
    readCardSocial(id);

    let manifest;
    if (verdle.manifests.has(id)) {
      manifest = verdle.manifests.get(id);
    } else {
      try {
        manifest = await invoke("verdle_manifest", { id });
        verdle.manifests.set(id, manifest);
      } catch (error) {
        if (verdle.open === id) byId("card-needs").textContent = sentence(error);
        return;
      }
    }
    if (verdle.open !== id) return;
    if (isObject(manifest)) fillFromManifest(manifest);
    renderCardState();
  }

  function troubleActions(id, trouble) {
    const actions = byId("card-trouble-actions");
    actions.replaceChildren();
    if (present(trouble.offerPort)) {
      const port = el("input");
      port.type = "number";
      port.min = "1";
      port.max = "65535";
      port.value = String(trouble.offerPort);
      port.setAttribute("aria-label", "Port");
      actions.append(
        port,
        button("Try that port", "btn small", () => {
          const chosen = Number(port.value);
          if (!Number.isInteger(chosen) || chosen < 1 || chosen > 65535) {
            say("Type a port from 1 to 65535.");
            return;
          }
          start(id, chosen, false);
        }),
      );
    }
    if (trouble.offerLog) actions.append(button("Show the log", "btn small ghost", () => showLog(id)));
    actions.append(
      button("Put it away", "btn quiet", () => {
        verdle.trouble.delete(id);
        renderCardState();
        renderInstalled();
      }),
    );
  }

  // The trouble whose actions the card shows: the status poll and model changes redraw the
  // card, and rebuilding the row each time would put a port being typed back to the offer.
  let troubleDrawn = null;

  function renderCardState() {
    const id = verdle.open;
    if (id === null) return;
    const foot = byId("card-actions");
    foot.replaceChildren();

    const op = verdle.working.get(id);
    byId("card-progress").hidden = !op;
    if (op) {
      byId("card-bar").style.width = percent(op.fraction);
      byId("card-step").textContent = op.line;
    }

    const trouble = verdle.trouble.get(id);
    byId("card-trouble").hidden = !trouble;
    if (trouble) {
      byId("card-trouble-head").textContent = trouble.head;
      byId("card-trouble-text").textContent = trouble.also !== "" ? trouble.message + " " + trouble.also : trouble.message;
      if (troubleDrawn !== trouble) troubleActions(id, trouble);
    }
    troubleDrawn = trouble || null;

    if (op) {
      foot.append(chip(op.line));
      return;
    }
    renderCardPort(id);
    renderCardModels(id);

    const inst = installedRow(id);
    if (!inst) {
      const row = catalogRow(id);
      const ready = row !== undefined && row.release === "ready";
      foot.append(button(ready ? "Plant it" : "No release yet", "btn", () => install(id), !ready));
      return;
    }
    if (runningEntry(id)) {
      foot.append(
        button("Open", "btn", () => open(id)),
        button("In browser", "btn quiet", () => openInBrowser(id)),
        button("Stop", "btn ghost", () => stop(id)),
      );
    } else if (!isLibrary(id)) {
      const need = needOf(id);
      if (need && need.canStart === false) {
        foot.append(button("Start", "btn", null, true));
        if (need.canLoadAndStart === true) foot.append(button("Load and start", "btn", () => start(id, null, true)));
      } else {
        foot.append(button("Start", "btn", () => start(id, null, false)));
      }
    } else {
      foot.append(chip("A library, so there is nothing to start"));
    }
    if (isText(inst.updateAvailable)) {
      foot.append(button("Update to " + inst.updateAvailable, "btn ghost", () => update(id)));
    }
    foot.append(button("Remove", "btn quiet", () => remove(id)));
  }

  function renderCardPort(id) {
    const line = byId("card-port");
    const run = runningEntry(id);
    const inst = installedRow(id);
    const usual = run && present(run.usualPort) ? run.usualPort : inst ? inst.usualPort : undefined;
    const manifest = manifestOf(id);
    const asked = manifest && isObject(manifest.requires) ? listOf(manifest.requires.ports) : [];
    if (!present(usual) || asked.some((port) => Number(port) === Number(usual))) {
      line.hidden = true;
      return;
    }
    line.textContent =
      asked.length > 0
        ? "It usually comes up on port " + usual + " rather than the " + asked[0] + " it asks for, because that is where it ran last."
        : "It usually comes up on port " + usual + ", because that is where it ran last.";
    line.hidden = false;
  }

  function renderCardModels(id) {
    const box = byId("card-models");
    const need = needOf(id);
    const needs = need ? listOf(need.needs).filter(isObject) : [];
    const prefers = need ? listOf(need.prefers).filter(isObject) : [];
    if (!need || (needs.length === 0 && prefers.length === 0)) {
      box.hidden = true;
      return;
    }
    byId("card-model-kinds").replaceChildren(
      ...needs.map((n) =>
        n.loaded === true
          ? chip(n.kind + ", loaded", "ok")
          : n.loaded === false
            ? chip(n.kind + ", not loaded", "bad")
            : chip(n.kind),
      ),
    );
    const better = byId("card-model-prefers");
    better.replaceChildren();
    if (prefers.length > 0) {
      better.append(
        chip("Better with"),
        ...prefers.map((p) => (p.loaded === true ? chip(p.kind + ", loaded", "ok") : chip(p.kind))),
      );
    }
    byId("card-model-sentence").textContent = typeof need.sentence === "string" ? need.sentence : "";
    box.hidden = false;
  }

  function readTrouble(id, error) {
    const t = isObject(error) && isObject(error.trouble) ? error.trouble : {};
    verdle.trouble.set(id, {
      message: sentence(error),
      head: isText(t.head) ? t.head : "That did not work",
      also: typeof t.also === "string" ? t.also : "",
      offerPort: Number.isInteger(t.offerPort) ? t.offerPort : null,
      offerLog: t.offerLog === true,
      aboutModels: false,
    });
  }

  // An operation shown with progress: held while its command runs, then a full read.
  async function held(id, line, fraction, job) {
    verdle.trouble.delete(id);
    verdle.working.set(id, { line, fraction, mine: true });
    renderCardState();
    renderInstalled();
    try {
      await job();
    } finally {
      verdle.working.delete(id);
      await refresh();
      renderCardState();
    }
  }

  function install(id) {
    return held(id, "Looking it up in the catalog", 0.05, async () => {
      try {
        await invoke("verdle_install", { id });
        say(nameOf(id) + " is planted.");
      } catch (error) {
        readTrouble(id, error);
      }
    });
  }

  function update(id) {
    return held(id, "Looking it up in the catalog", 0.05, async () => {
      try {
        const answer = await invoke("verdle_update", { id });
        say(
          isObject(answer) && answer.updated === true
            ? nameOf(id) + " is on " + answer.version + "."
            : nameOf(id) + " was already up to date.",
        );
      } catch (error) {
        readTrouble(id, error);
      }
    });
  }

  function start(id, port, load) {
    const line = load ? "Loading what it needs, then starting" : "Starting";
    return held(id, line, 0.5, async () => {
      let answer;
      try {
        answer = await invoke("verdle_start", { id, port: port ?? null, load: load === true });
      } catch (error) {
        readTrouble(id, error);
        return;
      }
      const a = isObject(answer) ? answer : {};
      const name = nameOf(id);
      if (a.started === false) {
        const kinds = listOf(a.missing)
          .map((m) => (isObject(m) ? m.kind : m))
          .filter(isText);
        let words = name + " needs " + kinds.join(" and ") + " on your Zindle, and it is not loaded.";
        if (load) {
          words +=
            " The verdle tried to load one first and could not, so either your Zindle has no model of that kind or none of them fits in the NPU units that are free.";
        }
        verdle.trouble.set(id, {
          message: words,
          head: "That did not work",
          also: "",
          offerPort: null,
          offerLog: false,
          aboutModels: true,
        });
        await readModels(true);
        return;
      }
      const models = listOf(a.loaded)
        .map((m) => (typeof m === "string" ? m : isObject(m) ? m.id : ""))
        .filter(isText);
      if (a.already === true) {
        say(name + " was already running.");
      } else {
        say(
          name +
            " is running on port " +
            a.port +
            "." +
            (models.length > 0 ? " It loaded " + models.join(" and ") + " on your Zindle first." : ""),
        );
      }
    });
  }

  async function stop(id) {
    const name = nameOf(id);
    try {
      await invoke("verdle_stop", { id });
      say(name + " is stopped.");
    } catch (error) {
      readTrouble(id, error);
    }
    await refresh();
    renderCardState();
  }

  async function remove(id) {
    const name = nameOf(id);
    try {
      const answer = await invoke("verdle_remove", { id, purge: false });
      say(isText(answer) ? answer : name + " is removed.");
      verdle.trouble.delete(id);
      const dialog = byId("card");
      if (verdle.open === id && dialog.open) dialog.close();
    } catch (error) {
      readTrouble(id, error);
    }
    await refresh();
  }

  async function open(id) {
    const name = nameOf(id);
    try {
      const answer = await invoke("open_app", { id, name });
      if (isObject(answer) && answer.where === "browser") say(name + " is open in your browser.");
    } catch (error) {
      readTrouble(id, error);
      renderCardState();
      renderInstalled();
      say(sentence(error));
    }
  }

  function openInBrowser(id) {
    const run = runningEntry(id);
    if (!run || !isText(run.url)) {
      say("That app has not said which port it took yet.");
      return;
    }
    invoke("open_external", { url: run.url }).catch((error) => say(sentence(error)));
  }

  async function showLog(id) {
    byId("logs-name").textContent = nameOf(id) + " \u00b7 verdle.log";
    let text;
    try {
      const answer = await invoke("verdle_log", { id, lines: 60 });
      text = isText(answer) ? answer : "The log is empty.";
    } catch (error) {
      text = sentence(error);
    }
    byId("logs-body").textContent = text;
    showDialog(byId("logs"));
  }

  // Seeds and comments.

  function signInLine() {
    const line = el("div", "signin");
    line.append(
      el("span", "", "Sign in with a verdle token in Settings to give seeds and comment"),
      button("Open Settings", "btn small ghost", openVerdleSettings),
    );
    return line;
  }

  function commentBox(comment) {
    const box = el("div", "comment");
    const head = el("div", "comment-head");
    const author = isObject(comment.author) ? comment.author : {};
    head.append(el("span", "", isText(author.handle) ? "@" + author.handle : String(author.name ?? "")));
    const at = typeof comment.at === "string" ? Date.parse(comment.at) : NaN;
    head.append(el("span", "", Number.isFinite(at) ? new Date(at).toLocaleString() : ""));
    box.append(head, el("p", "comment-text", String(comment.text ?? "")));
    return box;
  }

  function renderCardSocial() {
    const id = verdle.open;
    if (id === null) return;
    const count = byId("card-seed-count");
    const seedAction = byId("card-seed-action");
    const comments = byId("card-comments");
    const commentAction = byId("card-comment-action");
    count.replaceChildren();
    seedAction.replaceChildren();
    comments.replaceChildren();
    commentAction.replaceChildren();

    if (verdle.account.configured !== true) {
      seedAction.append(signInLine());
      commentAction.append(signInLine());
      return;
    }
    const busy = verdle.socialWorking.has(id);
    const social = verdle.conversations.get(id);
    if (social) {
      const pile = seedStack(social.stack);
      if (pile) count.append(pile);
      seedAction.append(
        social.mine === true
          ? button("Seed given", "btn ghost", () => toggleSeed(id), busy)
          : button("Give a seed", "btn", () => toggleSeed(id), busy),
      );
      const list = listOf(social.comments).filter(isObject);
      if (list.length > 0) comments.append(...list.map(commentBox));
      else comments.append(el("p", "muted", "No comments yet."));
    } else {
      count.append(chip(busy ? "Reading" : "Not read"));
    }

    const form = el("div", "comment-form");
    const field = el("textarea");
    field.maxLength = 1000;
    field.placeholder = "Leave a comment";
    field.setAttribute("aria-label", "Comment");
    field.value = drafts.get(id) ?? "";
    field.readOnly = busy;
    field.addEventListener("input", () => drafts.set(id, field.value));
    form.append(field, button("Post", "btn small", () => postComment(id, field.value), busy));
    commentAction.append(form);

    const trouble = verdle.socialTrouble.get(id);
    if (trouble) {
      if (trouble.state === "signedOut") {
        commentAction.append(signInLine());
      } else {
        commentAction.append(el("p", "social-error", trouble.message));
        if (trouble.state === "unverified") {
          commentAction.append(
            button("Open verdle account", "btn small ghost", () => {
              invoke("open_external", { url: accountPage() }).catch(() => {});
            }),
          );
        }
      }
    }
  }

  function acceptSocial(id, reply) {
    if (isObject(reply) && reply.state === "ok" && isObject(reply.social)) {
      const social = reply.social;
      verdle.conversations.set(id, social);
      verdle.socialTrouble.delete(id);
      const counts = isObject(verdle.social) ? verdle.social : {};
      setOwn(counts, id, { seeds: social.seeds, comments: listOf(social.comments).length, stack: social.stack });
      verdle.social = counts;
      renderCatalog();
    } else {
      const state = isObject(reply) && isText(reply.state) ? reply.state : "error";
      const message = isObject(reply) && isText(reply.message) ? reply.message : "That did not work.";
      verdle.socialTrouble.set(id, { state, message });
      if (state === "signedOut") {
        verdle.account = { configured: false, label: null };
        renderSettings();
      }
    }
    if (verdle.open === id) renderCardSocial();
  }

  async function socialCall(id, cmd, args) {
    if (verdle.socialWorking.has(id)) return null;
    verdle.socialWorking.add(id);
    if (verdle.open === id) renderCardSocial();
    let reply = null;
    try {
      reply = await invoke(cmd, args);
      acceptSocial(id, reply);
    } catch (error) {
      verdle.socialTrouble.set(id, { state: "error", message: sentence(error) });
    }
    verdle.socialWorking.delete(id);
    if (verdle.open === id) renderCardSocial();
    return reply;
  }

  function readCardSocial(id) {
    if (verdle.account.configured !== true) return;
    socialCall(id, "verdle_social", { id });
  }

  function toggleSeed(id) {
    socialCall(id, "verdle_seed_toggle", { id });
  }

  async function postComment(id, typed) {
    if (verdle.socialWorking.has(id)) return;
    const text = typed.trim();
    if (text === "") {
      drafts.delete(id);
      verdle.socialTrouble.set(id, { state: "error", message: "Write a comment first." });
      renderCardSocial();
      return;
    }
    drafts.set(id, typed);
    const reply = await socialCall(id, "verdle_comment", { id, text });
    if (isObject(reply) && reply.state === "ok") {
      drafts.delete(id);
      if (verdle.open === id) renderCardSocial();
      say("Comment posted.");
    }
  }

  // ---- Running view --------------------------------------------------------------------

  function lostSentence(inst, run) {
    const name = isText(inst.name) ? inst.name : inst.id;
    const models = isObject(run.models) ? run.models : {};
    const lost = isObject(models.lost) ? Object.values(models.lost).filter(isText) : [];
    if (lost.length > 0) return name + " was using " + lost.join(" and ") + ", and it is not loaded any more";
    const unmet = textsOf(models.unmet);
    if (unmet.length === 1) return name + " needs a " + unmet[0] + " model and none is loaded";
    return name + " needs " + unmet.join(" and ") + " models and they are not loaded";
  }

  function installedFacts(inst, run, op, need, trouble) {
    const facts = el("div", "facts");
    const add = (text) => facts.append(el("span", "", text));
    if (op) {
      add(op.line);
    } else if (run) {
      add(present(run.port) ? "Port " + run.port : "Running");
      if (present(run.uptime) && Number.isFinite(Number(run.uptime))) {
        add("Up " + Math.round(Number(run.uptime) / 60) + " min");
      }
      if (run.health === "unavailable") add("Not answering yet");
      if (run.restartToUpdate === true) add("Restart to reach " + run.installed);
    } else {
      add("Version " + String(inst.version ?? ""));
      add("Stopped");
    }
    if (isText(inst.updateAvailable)) add("Update " + inst.updateAvailable + " is ready");
    if (run && isObject(run.models) && textsOf(run.models.unmet).length > 0) {
      facts.append(chip(lostSentence(inst, run), "bad"));
    }
    if (!run && need && need.canStart === false) facts.append(chip(String(need.sentence ?? ""), "bad"));
    if (trouble) facts.append(el("span", "short", trouble.message));
    return facts;
  }

  function installedActions(id, inst, run, op, need) {
    const actions = el("div", "actions");
    if (op) {
      actions.append(chip("Working"));
    } else if (run) {
      actions.append(
        button("Open", "btn small", () => open(id)),
        button("In browser", "btn quiet", () => openInBrowser(id)),
        button("Stop", "btn small ghost", () => stop(id)),
      );
    } else if (!isLibrary(id)) {
      if (need && need.canStart === false) {
        actions.append(button("Start", "btn small", null, true));
        if (need.canLoadAndStart === true) {
          actions.append(button("Load and start", "btn small", () => start(id, null, true)));
        }
      } else {
        actions.append(button("Start", "btn small", () => start(id, null, false)));
      }
    } else {
      actions.append(chip("A library, nothing to start"));
    }
    if (isText(inst.updateAvailable) && !op) actions.append(button("Update", "btn small ghost", () => update(id)));
    actions.append(button("Log", "btn quiet", () => showLog(id)), button("Remove", "btn quiet", () => remove(id)));
    return actions;
  }

  function installedRowView(inst) {
    const id = inst.id;
    const run = runningEntry(id);
    const op = verdle.working.get(id);
    const need = needOf(id);
    const row = el("div", "approw");
    row.dataset.id = String(id);
    const icon = mark();
    const iconUrl = mediaOf(manifestOf(id), "icon");
    if (iconUrl) icon.src = iconUrl;
    const middle = el("div");
    middle.append(el("div", "name", isText(inst.name) ? inst.name : id));
    middle.append(installedFacts(inst, run, op, need, verdle.trouble.get(id)));
    if (op) {
      const bar = el("div", "bar");
      const fill = el("div");
      fill.style.width = percent(op.fraction);
      bar.append(fill);
      middle.append(bar);
    }
    row.append(icon, middle, installedActions(id, inst, run, op, need));
    return row;
  }

  function renderInstalled() {
    byId("tally").textContent = String(verdle.running.length);
    const rows = verdle.installed.filter((inst) => isObject(inst) && present(inst.id));
    const list = byId("installed");
    list.replaceChildren(...rows.map(installedRowView));
    list.hidden = rows.length === 0;
    byId("installed-empty").hidden = rows.length > 0;
  }

  // ---- Models view ---------------------------------------------------------------------

  // The installed apps with the model kinds their manifests declare, as the launcher reads them.
  function appsList() {
    return verdle.installed
      .filter((inst) => isObject(inst) && typeof inst.id === "string")
      .map((inst) => {
        const manifest = manifestOf(inst.id);
        const requires = manifest && isObject(manifest.requires) ? manifest.requires : {};
        const device = isObject(requires.device) ? requires.device : {};
        const name = isText(inst.name) ? inst.name : manifest && isText(manifest.name) ? manifest.name : inst.id;
        return { id: inst.id, name, needs: textsOf(device.models), prefers: textsOf(device.prefers) };
      });
  }

  function takeReport(report) {
    const r = isObject(report) ? report : {};
    verdle.device_models = own(r, "models") ?? null;
    verdle.shortBy = isObject(r.shortBy) ? r.shortBy : {};
    verdle.needs = isObject(r.needs) ? r.needs : {};
    verdle.modelsTrouble = null;
    // A start refused for a missing model is not true any more once the model is there.
    for (const [id, trouble] of verdle.trouble) {
      const need = needOf(id);
      if (trouble.aboutModels && need && need.canStart === true) verdle.trouble.delete(id);
    }
  }

  function redrawAfterModels() {
    renderModels();
    renderInstalled();
    if (verdle.open !== null) renderCardState();
  }

  async function readModels(fromWatch) {
    try {
      const report = await invoke(fromWatch ? "app_needs" : "verdle_models", { apps: appsList() });
      takeReport(report);
    } catch (error) {
      verdle.modelsTrouble = sentence(error);
    }
    redrawAfterModels();
    if (!fromWatch) return;
    // Status asks the device again for every running app, so it comes after the chips.
    try {
      const status = await invoke("verdle_status");
      verdle.running = listOf(own(status, "running"));
      renderInstalled();
      if (verdle.open !== null) renderCardState();
    } catch (_) {
      // the next poll or read asks again
    }
  }

  function unitsWords(units) {
    if (!present(units)) return "cost unknown";
    return Number(units) === 1 ? "1 NPU unit" : units + " NPU units";
  }

  function modelRow(model, loaded) {
    const row = el("div", "approw");
    row.dataset.id = String(model.id);
    const middle = el("div");
    middle.append(el("div", "name", String(model.id ?? "")));
    const facts = el("div", "facts");
    facts.append(el("span", "", isText(model.kind) ? model.kind : isText(model.capability) ? model.capability : "kind unknown"));
    facts.append(el("span", "", unitsWords(model.units)));
    const short = loaded ? undefined : own(verdle.shortBy, model.id);
    const isShort = typeof short === "number" && short > 0;
    if (loaded && isText(model.state)) facts.append(el("span", "", model.state));
    if (isShort) facts.append(el("span", "short", short + " more than are free"));
    middle.append(facts);
    const actions = el("div", "actions");
    if (!loaded) {
      if (isShort) {
        actions.append(chip("No room for it"));
      } else {
        const busy = verdle.loading.has(model.id);
        actions.append(button(busy ? "Loading" : "Load", "btn small", () => loadModel(model.id), busy));
      }
    }
    row.append(mark(), middle, actions);
    return row;
  }

  function renderModels() {
    const snapshot = isObject(verdle.device_models) ? verdle.device_models : {};
    const npu = isObject(snapshot.npu) ? snapshot.npu : {};
    const line = byId("npu-line");
    const bar = byId("npu-bar");
    if (verdle.modelsTrouble !== null) {
      line.textContent = verdle.modelsTrouble;
      bar.style.width = "0%";
    } else if (!present(npu.total)) {
      line.textContent = "Your Zindle did not say how many NPU units it has.";
      bar.style.width = "0%";
    } else {
      line.textContent =
        String(npu.available ?? 0) +
        " of " +
        npu.total +
        " free. A model stays resident while it is loaded, and its units are what that costs.";
      const total = Number(npu.total);
      bar.style.width = total > 0 ? percent(Number(npu.used ?? 0) / total) : "0%";
    }

    const loaded = listOf(snapshot.loaded).filter(isObject);
    byId("models-loaded").replaceChildren(...loaded.map((model) => modelRow(model, true)));
    byId("models-loaded-empty").hidden = loaded.length > 0;

    const disk = listOf(snapshot.downloaded).filter(isObject);
    byId("models-disk-note").textContent =
      disk.length > 0
        ? "These are downloaded and cost nothing until they are loaded. Loading one takes NPU units away from what is free, and anything that does not fit says so instead of offering a button."
        : "Nothing else is downloaded. ZindleOS is where a model is downloaded.";
    byId("models-disk").replaceChildren(...disk.map((model) => modelRow(model, false)));
  }

  async function loadModel(id) {
    verdle.loading.add(id);
    verdle.modelsTrouble = null;
    renderModels();
    try {
      const report = await invoke("verdle_load_model", { id, apps: appsList() });
      takeReport(report);
      say(id + " is loaded on your Zindle.");
    } catch (error) {
      verdle.modelsTrouble = sentence(error);
    }
    verdle.loading.delete(id);
    redrawAfterModels();
  }

  // ---- Settings view -------------------------------------------------------------------

  const SWITCHES = {
    "toggle-autostart": "autostart",
    "toggle-path": "verdleOnPath",
    "toggle-browser": "openInBrowser",
  };

  function renderFacts() {
    const list = byId("about");
    list.replaceChildren();
    const info = verdle.info;
    if (!isObject(info)) return;
    const engine = isText(info.verdleFrom)
      ? "verdle " + info.verdle + ", built from " + info.verdleFrom
      : "verdle " + info.verdle;
    const size = (Number(info.runtimeBytes) / 1048576).toFixed(1) + " MB";
    const facts = [
      ["Launcher", info.version],
      ["Engine", engine],
      ["Python", "CPython " + info.python],
      ["Interpreter", info.pythonPath],
      ["Built for", info.target],
      ["Runtime on disk", size + " in " + info.runtimeFiles + " files"],
      ["Apps", info.appsDir],
      ["Settings", info.configDir],
      ["Catalog", info.catalog],
    ];
    for (const [term, value] of facts) list.append(el("dt", "", term), el("dd", "", String(value ?? "")));
  }

  function renderSettings() {
    const configDir = verdle.info && present(verdle.info.configDir) ? verdle.info.configDir : "";
    byId("settings-device").textContent =
      verdle.device.configured === true
        ? "The Zindle on file is at " + verdle.device.base + ". The key is in " + configDir + ", at mode 0600."
        : "No Zindle is on file yet, so no app can reach one.";
    for (const [toggleId, key] of Object.entries(SWITCHES)) {
      byId(toggleId).setAttribute("aria-checked", verdle.settings[key] === true ? "true" : "false");
    }
    const signedIn = verdle.account.configured === true;
    byId("verdle-account-status").textContent = signedIn
      ? isText(verdle.account.label)
        ? verdle.account.label
        : "Token saved"
      : "No verdle token is saved.";
    byId("verdle-token-field").hidden = signedIn;
    byId("verdle-token-save").hidden = signedIn;
    byId("verdle-token-sign-out").hidden = !signedIn;
    renderFacts();
  }

  function openVerdleSettings() {
    show("settings");
    byId("verdle-account-settings").scrollIntoView({ behavior: "smooth", block: "start" });
    if (verdle.account.configured !== true) byId("verdle-token").focus();
  }

  async function saveToken() {
    const input = byId("verdle-token");
    const token = input.value.trim();
    if (token === "") {
      say("Paste the verdle token.");
      return;
    }
    const save = byId("verdle-token-save");
    save.disabled = true;
    try {
      verdle.account = accountOf(await invoke("verdle_account_save", { token }));
      input.value = "";
      renderSettings();
      say("Token saved.");
      if (verdle.open !== null) {
        renderCardSocial();
        readCardSocial(verdle.open);
      }
    } catch (error) {
      say(sentence(error));
    } finally {
      save.disabled = false;
    }
  }

  async function signOut() {
    try {
      verdle.account = accountOf(await invoke("verdle_account_sign_out"));
    } catch (error) {
      say(sentence(error));
      return;
    }
    verdle.conversations.clear();
    verdle.socialTrouble.clear();
    renderSettings();
    renderCardSocial();
  }

  function finding(good, message, fix) {
    const row = el("div", good ? "finding" : "finding bad");
    const words = el("div");
    if (message !== null) words.append(el("div", "", message));
    if (fix !== null) words.append(el("div", "fix", fix));
    row.append(el("span", "dot"), words);
    return row;
  }

  async function checkEverything() {
    const area = byId("doctor-findings");
    area.replaceChildren(el("p", "muted", "Checking."));
    let answer;
    try {
      answer = await invoke("verdle_doctor");
    } catch (error) {
      area.replaceChildren(el("p", "muted", sentence(error)));
      return;
    }
    const findings = listOf(own(answer, "findings")).filter(isObject);
    area.replaceChildren();
    if (findings.length === 0) {
      area.append(el("p", "muted", "Nothing to report."));
      return;
    }
    for (const f of findings) {
      const hasFix = present(f.fix);
      const message = String(f.message ?? "");
      const same = hasFix && message === "Fix: " + f.fix;
      area.append(finding(f.ok === true, same ? null : message, hasFix ? "Fix: " + f.fix : null));
    }
  }

  async function lookForUpdates() {
    const area = byId("doctor-findings");
    area.replaceChildren(el("p", "muted", "Looking."));
    let answer;
    try {
      answer = await invoke("verdle_check");
    } catch (error) {
      area.replaceChildren(el("p", "muted", sentence(error)));
      return;
    }
    const updates = listOf(own(answer, "updates")).filter(isObject);
    area.replaceChildren();
    if (updates.length === 0) area.append(el("p", "muted", "Everything you have installed is the newest the catalog has."));
    for (const u of updates) {
      area.append(
        finding(true, u.name + " " + u.installed + " can go to " + u.available + ".", isText(u.notes) ? u.notes : null),
      );
    }
    for (const id of listOf(own(answer, "unreachable"))) {
      area.append(finding(false, id + " is installed here and the catalog did not answer about it.", null));
    }
    await refresh();
  }

  async function flip(key) {
    const next = Object.assign({}, verdle.settings);
    next[key] = !(verdle.settings[key] === true);
    try {
      verdle.settings = settingsOf(await invoke("settings_write", { next }));
    } catch (error) {
      say(sentence(error));
      return;
    }
    if (key === "verdleOnPath") {
      byId("path-note").textContent =
        verdle.settings.verdleOnPath === true
          ? "Saved. Putting the command on the PATH lands in a later version; the switch remembers your answer."
          : "Adds the command line tool to your shell. Nothing here needs it.";
    }
    renderSettings();
  }

  function wireViews() {
    byId("go-verdle").addEventListener("click", () => show("verdle"));
    byId("verdle-token-save").addEventListener("click", () => saveToken());
    byId("verdle-token-get").addEventListener("click", () => {
      invoke("open_external", { url: accountPage() }).catch((error) => say(sentence(error)));
    });
    byId("verdle-token-sign-out").addEventListener("click", () => signOut());
    byId("settings-device-change").addEventListener("click", () => {
      show("verdle");
      byId("device-banner").hidden = false;
      lookForZindles();
    });
    byId("settings-doctor").addEventListener("click", () => checkEverything());
    byId("settings-updates").addEventListener("click", () => lookForUpdates());
    for (const [toggleId, key] of Object.entries(SWITCHES)) {
      byId(toggleId).addEventListener("click", () => flip(key));
    }
    byId("settings-about").addEventListener("click", () => {
      invoke("about_open").catch((error) => say(sentence(error)));
    });
  }

  // ---- Start ---------------------------------------------------------------------------

  wireShell();
  wireCatalog();
  wireViews();
  listenAll()
    .then(boot)
    .finally(() => {
      document.documentElement.dataset.ready = "1";
    });
})();
