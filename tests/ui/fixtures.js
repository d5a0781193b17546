// A launcher as the page meets it: the answers of a catalog of four apps, one of them
// installed and running, and a Zindle with one model loaded. Scenarios change what they need.
"use strict";

const { SITE } = require("./harness");

const info = {
  version: "0.1.5",
  verdle: "0.9.2",
  verdleFrom: "zindleapp-verdle 0.9.2",
  python: "3.12.4",
  target: "x86_64-pc-windows-msvc",
  pythonPath: "C:\\Users\\ada\\AppData\\Local\\Zindle App Verdle\\runtime\\python.exe",
  runtimeFiles: 1843,
  runtimeBytes: 52428800,
  appsDir: "C:\\Users\\ada\\zindleapps",
  configDir: "C:\\Users\\ada\\.zindleapps",
  catalog: SITE + "/manifests/",
  site: SITE,
};

const settings = {
  autostart: false,
  verdleOnPath: false,
  manualBase: null,
  openInBrowser: false,
  seen: { "hello-notes": "1.2.0", "pixel-garden": "0.9.3", "tiny-chat": "2.0.1" },
  dismissedUpdate: null,
};

const catalog = [
  { id: "hello-notes", name: "Hello Notes", pitch: "A notepad that keeps your thoughts on this computer.", version: "1.2.0", release: "ready", installed: "1.1.0" },
  { id: "pixel-garden", name: "Pixel Garden", pitch: "Grow a tiny garden out of the photos you describe to it.", version: "0.9.3", release: "ready", installed: "" },
  { id: "tiny-chat", name: "Tiny Chat", pitch: "A small chat window onto the model on your Zindle.", version: "2.0.1", release: "ready", installed: "2.0.1" },
  { id: "word-sprout", name: "Word Sprout", pitch: "A word game that grows a new puzzle every morning.", version: "0.1.0", release: "pending", installed: "" },
];

const installed = [
  { id: "hello-notes", name: "Hello Notes", version: "1.1.0", usualPort: 8731, running: true, updateAvailable: "1.2.0" },
  { id: "tiny-chat", name: "Tiny Chat", version: "2.0.1", usualPort: 8733, running: false },
];

const running = [
  {
    id: "hello-notes", name: "Hello Notes", url: "http://127.0.0.1:8731/", port: 8731, usualPort: 8731, pid: 4242,
    uptime: 150, health: "ok", version: "1.1.0", installed: "1.1.0", restartToUpdate: false,
    models: { unmet: [], lost: {} }, updateAvailable: "1.2.0",
  },
];

function manifest(id, extra) {
  const base = {
    "hello-notes": {
      name: "Hello Notes", version: "1.2.0", author: { name: "Ines Marlow" }, license: "MIT",
      pitch: "A notepad that keeps your thoughts on this computer.",
      description: "Hello Notes keeps short notes in its own folder and pins the ones you need.",
      requires: { python: "3.11", ports: [8731], device: { models: [], prefers: ["chat"] } },
      permissions: ["files"], entry: "app.py", verified: true, addedAt: "2024-11-02T09:30:00Z",
    },
    "pixel-garden": {
      name: "Pixel Garden", version: "0.9.3", author: { name: "Tomas Vell" }, license: "Apache-2.0",
      pitch: "Grow a tiny garden out of the photos you describe to it.", description: "",
      requires: { python: "3.11", ports: [8732], device: { models: ["vision"], prefers: [], npuUnits: 2 } },
      permissions: ["files", "camera", "device"], entry: "app.py", verified: false, addedAt: "2025-05-20T12:00:00Z",
    },
    "tiny-chat": {
      name: "Tiny Chat", version: "2.0.1", author: { name: "Ines Marlow" },
      pitch: "A small chat window onto the model on your Zindle.",
      description: "Talk to the chat model your Zindle has loaded, without leaving this computer.",
      requires: { python: "3.11", ports: [8733], device: { models: ["chat"], prefers: [], npuUnits: 3 } },
      permissions: ["network", "device", "microphone"], entry: "app.py", verified: true, addedAt: "2024-06-20T08:00:00Z",
    },
    "word-sprout": {
      name: "Word Sprout", version: "0.1.0", license: "MIT",
      pitch: "A word game that grows a new puzzle every morning.", description: "",
      requires: { python: "3.11", ports: [8734], device: { models: [], prefers: [] } },
      permissions: [], entry: "app.py", verified: false, addedAt: "2025-03-01T07:00:00Z",
    },
  }[id];
  return Object.assign({ id, media: { icon: "/icons/" + id + ".png", header: "/headers/" + id + ".png" } }, base, extra);
}

const snapshot = {
  npu: { total: 8, used: 3, available: 5 },
  loaded: [{ id: "chat-small", kind: "chat", capability: "text", units: 3, state: "ready" }],
  downloaded: [
    { id: "chat-large", kind: "chat", capability: "text", units: 6, state: null },
    { id: "vision-tiny", kind: "vision", capability: "image", units: 2, state: null },
  ],
};

function needsReport(apps) {
  const needs = {};
  for (const app of apps) {
    const entry = (kind) => ({ kind, loaded: kind === "chat" });
    const list = (app.needs || []).map(entry);
    const unmet = list.filter((n) => !n.loaded);
    needs[app.id] = {
      needs: list,
      prefers: (app.prefers || []).map(entry),
      state: unmet.length ? { state: "unmet", missing: [], loadable: true } : { state: list.length ? "met" : "noneDeclared" },
      canStart: unmet.length === 0,
      canLoadAndStart: unmet.length > 0,
      sentence: unmet.length ? app.name + " needs a " + unmet[0].kind + " model. The verdle can load one first." : "",
    };
  }
  return { models: snapshot, shortBy: { "chat-large": 1 }, needs };
}

const pile = (n) =>
  n === 0
    ? { kind: "none", rows: [], count: 0, number: null, words: "No seeds yet" }
    : n >= 10
      ? { kind: "heap", rows: [5, 4], count: n, number: n, words: n + " seeds" }
      : { kind: "seeds", rows: n >= 4 ? [n - Math.floor(n / 2), Math.floor(n / 2)] : [n], count: n, number: null, words: n === 1 ? "1 seed" : n + " seeds" };

const copy = (v) => JSON.parse(JSON.stringify(v));

// The launcher's answers, command by command; `changes` replaces or adds entries.
function launcher(changes = {}) {
  const table = {
    launcher_info: copy(info),
    settings_read: copy(settings),
    verdle_account_status: { configured: false, label: null },
    models_watch: null,
    update_pending: null,
    verdle_list: { catalog: copy(catalog), installed: copy(installed) },
    verdle_status: { running: copy(running) },
    device_current: { base: "http://192.168.1.40:8080/v1", configured: true },
    catalog_marks: ({ rows }) => {
      const marks = {};
      for (const row of rows) marks[row.id] = { update: row.updateAvailable, fresh: false };
      return marks;
    },
    social_counts: ({ ids }) => {
      const counts = { "hello-notes": 5, "pixel-garden": 0, "tiny-chat": 27 };
      const out = {};
      for (const id of ids) if (id in counts) out[id] = { seeds: counts[id], comments: 2, stack: pile(counts[id]) };
      return out;
    },
    verdle_manifest: ({ id }) => manifest(id),
    verdle_models: ({ apps }) => needsReport(apps),
    app_needs: ({ apps }) => needsReport(apps),
    take_deep_link: null,
  };
  return Object.assign(table, changes);
}

module.exports = { info, settings, catalog, installed, running, manifest, snapshot, needsReport, pile, launcher, copy };
