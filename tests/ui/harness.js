// What every page scenario needs: the ui/ folder served under the launcher's own page
// policy, Chromium through playwright-core, and a scripted bridge in place of the launcher.
"use strict";

const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");
const zlib = require("node:zlib");

const UI = path.resolve(__dirname, "..", "..", "ui");
const SITE = "https://verdle.example";
// The page's clock stands still at this moment unless a scenario moves it.
const NOW = Date.parse("2025-06-01T12:00:00Z");

const TYPES = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".png": "image/png",
  ".svg": "image/svg+xml",
  ".ttf": "application/font-sfnt",
  ".txt": "text/plain",
};

// Serves ui/ as the launcher does: pages with its Content-Security-Policy header, and the
// files only the build makes (the fonts) from the embedded set through page_assets.
function serve(assetsTool) {
  const policy = execFileSync(assetsTool, ["--policy"], { encoding: "utf8" }).trim();
  const built = new Map();
  const server = http.createServer((req, res) => {
    const key = decodeURIComponent(new URL(req.url, "http://page").pathname);
    const file = path.join(UI, key);
    let body = null;
    if (file.startsWith(UI + path.sep) && fs.existsSync(file) && fs.statSync(file).isFile()) {
      body = fs.readFileSync(file);
    } else if (/^\/fonts\/[A-Za-z]+\.ttf$/.test(key)) {
      if (!built.has(key)) built.set(key, execFileSync(assetsTool, [key]));
      body = built.get(key);
    }
    if (key === "/favicon.ico") {
      res.writeHead(204);
      res.end();
      return;
    }
    if (body === null) {
      res.writeHead(404, { "Content-Type": "text/plain" });
      res.end("not found: " + key);
      return;
    }
    const headers = { "Content-Type": TYPES[path.extname(key)] || "text/html" };
    if (key.endsWith(".html")) headers["Content-Security-Policy"] = policy;
    res.writeHead(200, headers);
    res.end(body);
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      resolve({ origin: "http://127.0.0.1:" + server.address().port, policy, close: () => server.close() });
    });
  });
}

// A small RGBA PNG, so the service's pictures have something to show.
function png(width, height, pixel) {
  const rows = [];
  for (let y = 0; y < height; y++) {
    rows.push(Buffer.from([0]));
    for (let x = 0; x < width; x++) rows.push(Buffer.from(pixel(x, y)));
  }
  const crcTable = [];
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    crcTable.push(c >>> 0);
  }
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (kind, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(kind), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const head = Buffer.alloc(13);
  head.writeUInt32BE(width, 0);
  head.writeUInt32BE(height, 4);
  head.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", head),
    chunk("IDAT", zlib.deflateSync(Buffer.concat(rows))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// Header art and icons on the service's origin, in a colour taken from the file name.
function servicePicture(url) {
  let hash = 0;
  for (const c of url) hash = (hash * 31 + c.charCodeAt(0)) >>> 0;
  const hue = [
    [0x3c, 0x9a, 0x5f],
    [0xd9, 0x7b, 0x29],
    [0x2f, 0x6f, 0xc4],
    [0x9b, 0x4f, 0xb8],
  ][hash % 4];
  if (url.includes("/icons/")) {
    return png(32, 32, (x, y) => ((x - 15.5) ** 2 + (y - 15.5) ** 2 <= 14 ** 2 ? [...hue, 255] : [0, 0, 0, 0]));
  }
  return png(96, 64, (x, y) => {
    const glow = Math.max(0, 1 - Math.hypot(x - 70, y - 18) / 80);
    return hue.map((c) => Math.min(255, Math.round(c * (0.35 + 0.65 * glow)))).concat(255);
  });
}

// The error value a refused command rejects with: a sentence or an error object.
class Refusal {
  constructor(value) {
    this.value = value;
  }
}
const refuse = (value) => () => {
  throw new Refusal(value);
};

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject: (value) => reject(new Refusal(value)) };
}

// The scripted launcher: each command answers from the scenario's table (a value, or a
// function of the arguments that may return a promise or throw a Refusal); a command
// the table lacks answers as a command without a body does.
class Host {
  constructor(table) {
    this.table = table;
    this.calls = [];
  }

  async answer(cmd, args) {
    this.calls.push({ cmd, args });
    if (!Object.prototype.hasOwnProperty.call(this.table, cmd)) {
      return { ok: false, error: "Command " + cmd + " not found" };
    }
    const entry = this.table[cmd];
    try {
      const value = typeof entry === "function" ? await entry(args, this) : entry;
      return { ok: true, value: value === undefined ? null : value };
    } catch (error) {
      if (error instanceof Refusal) return { ok: false, error: error.value };
      return { ok: false, error: "the scenario failed: " + String(error) };
    }
  }

  called(cmd) {
    return this.calls.filter((c) => c.cmd === cmd);
  }
}

// Runs in the page before its own scripts: the bridge object the launcher would give it,
// answered by the test, and a record of every policy violation.
function bridge() {
  const listeners = new Map();
  window.__violations = [];
  document.addEventListener("securitypolicyviolation", (e) => {
    window.__violations.push(e.violatedDirective + " " + e.blockedURI);
  });
  window.__emit = (name, payload) => {
    for (const handler of listeners.get(name) || []) handler({ event: name, id: 0, payload });
  };
  const invoke = (cmd, args) =>
    window.__answer(cmd, args === undefined ? "<none>" : args).then((r) => (r.ok ? r.value : Promise.reject(r.error)));
  const listen = (name, handler) => {
    if (!listeners.has(name)) listeners.set(name, []);
    listeners.get(name).push(handler);
    return Promise.resolve(() => {
      listeners.set(name, (listeners.get(name) || []).filter((h) => h !== handler));
    });
  };
  window.__HOST__ = Object.freeze({ core: Object.freeze({ invoke }), event: Object.freeze({ listen }) });
}

// Polls from outside the page, so it works while the page's own clock stands still.
async function until(what, probe, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > end) throw new Error("gave up waiting for " + what + " (last: " + String(last) + ")");
    await new Promise((r) => setTimeout(r, 25));
  }
}

class PageRun {
  constructor(page, host, errors) {
    this.page = page;
    this.host = host;
    this.errors = errors;
  }

  emit(name, payload) {
    return this.page.evaluate(([n, p]) => window.__emit(n, p), [name, payload === undefined ? null : payload]);
  }

  text(selector) {
    return this.page.locator(selector).textContent();
  }

  texts(selector) {
    return this.page.locator(selector).allTextContents();
  }

  hidden(selector) {
    return this.page.locator(selector).evaluate((e) => e.hidden || e.closest("[hidden]") !== null);
  }

  // Waits until the page shows `want` (a text or a test) in `selector`.
  async see(selector, want) {
    const ok = typeof want === "function" ? want : (t) => t === want;
    return until(selector + " to read " + String(want), async () => {
      const t = await this.page.locator(selector).first().textContent({ timeout: 1000 });
      return ok(t) ? t || true : false;
    });
  }

  async calledWith(cmd, test = () => true) {
    return until(cmd + " to be called", () => this.host.called(cmd).find((c) => test(c.args)));
  }

  // Lets the page's clock move on, firing its timers; answers it is waiting on still arrive.
  async wait(ms) {
    await this.page.clock.runFor(ms);
  }

  async screenshot(out, name) {
    if (!out) return;
    fs.mkdirSync(out, { recursive: true });
    const file = path.join(out, name + ".png");
    await this.page.screenshot({ path: file + ".tmp.png", fullPage: false });
    fs.renameSync(file + ".tmp.png", file);
  }
}

async function openPage(browser, server, table, options = {}) {
  const context = await browser.newContext({
    viewport: options.viewport || { width: 1100, height: 720 },
    reducedMotion: "reduce",
  });
  await context.route(SITE + "/**", (route) =>
    route.fulfill({ status: 200, contentType: "image/png", body: servicePicture(route.request().url()) }),
  );
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push("page error: " + e.message));
  page.on("console", (m) => {
    if (m.type() === "error") errors.push("console: " + m.text());
  });
  const host = new Host(table);
  await page.exposeFunction("__answer", (cmd, args) => host.answer(cmd, args === "<none>" ? undefined : args));
  await page.addInitScript(bridge);
  await page.clock.install({ time: (options.now ?? NOW) - 1000 });
  await page.clock.pauseAt(options.now ?? NOW);
  await page.goto(server.origin + "/index.html");
  const run = new PageRun(page, host, errors);
  if (options.waitForBoot !== false) {
    await until("the page to finish booting", () => page.evaluate(() => document.documentElement.dataset.ready === "1"));
  }
  return run;
}

// Checked after every scenario: the page broke no policy rule and threw nothing.
async function closePage(run) {
  const violations = await run.page.evaluate(() => window.__violations).catch(() => []);
  await run.page.context().close();
  const faults = [...run.errors, ...violations.map((v) => "policy violation: " + v)];
  if (faults.length > 0) throw new Error(faults.join("; "));
}

module.exports = { NOW, SITE, Host, Refusal, refuse, deferred, serve, openPage, closePage, until };
