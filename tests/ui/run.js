#!/usr/bin/env node
// Runs the page scenarios (*.test.js beside this file) in headless Chromium and prints
// "N passed, N failed". Usage:
//   node tests/ui/run.js --assets BUILD/bin/page_assets [--browser /usr/bin/chromium]
//                        [--out DIR for screenshots] [a word to pick scenarios by name]
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const { chromium } = require("playwright-core");
const { serve, openPage, closePage } = require("./harness");

function options(argv) {
  const opts = { assets: null, browser: "/usr/bin/chromium", out: null, only: null };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === "--assets" || arg === "--browser" || arg === "--out") opts[arg.slice(2)] = argv[++i];
    else opts.only = arg;
  }
  if (!opts.assets) {
    console.error("usage: run.js --assets PATH_TO_page_assets [--browser CHROMIUM] [--out DIR] [NAME]");
    process.exit(2);
  }
  return opts;
}

async function main() {
  const opts = options(process.argv.slice(2));
  const scenarios = [];
  for (const file of fs.readdirSync(__dirname).filter((f) => f.endsWith(".test.js")).sort()) {
    require(path.join(__dirname, file))((name, fn) => scenarios.push({ name, fn }));
  }
  const server = await serve(opts.assets);
  const browser = await chromium.launch({ executablePath: opts.browser, headless: true });
  let passed = 0;
  let failed = 0;
  try {
    for (const { name, fn } of scenarios) {
      if (opts.only && !name.includes(opts.only)) continue;
      const pages = [];
      const open = async (table, pageOptions) => {
        const run = await openPage(browser, server, table, pageOptions);
        pages.push(run);
        return run;
      };
      let fault = null;
      try {
        await fn({ open, out: opts.out });
      } catch (error) {
        fault = error;
      }
      for (const run of pages) {
        try {
          await closePage(run);
        } catch (error) {
          fault = fault || error;
        }
      }
      if (fault) {
        failed++;
        console.log("FAIL " + name + ": " + (fault && fault.stack ? fault.stack : String(fault)));
      } else {
        passed++;
        console.log("ok   " + name);
      }
    }
  } finally {
    await browser.close();
    server.close();
  }
  console.log(passed + " passed, " + failed + " failed");
  process.exitCode = failed > 0 ? 1 : 0;
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
