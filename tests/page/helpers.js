// Opens the launcher page in Debian's Chromium with a stand-in for the
// window layer's bridge: window.launcher.<operation>(...) records each call
// and answers with a canned result, or fails with a canned message.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { chromium } = require('playwright-core');

const UI_DIR = process.env.QUELVAR_UI_DIR || path.resolve(__dirname, '..', '..', 'ui');
const PAGE_URL = pathToFileURL(path.join(UI_DIR, 'index.html')).href;

const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

const OPERATIONS = [
  'init_launcher', 'do_update', 'do_repair', 'do_play', 'get_rendering_mode',
  'set_rendering_mode', 'get_spec_data', 'save_spec', 'minimize_window', 'close_window',
];

const RENDERING = {
  current_mode: 'COMPATIBLE',
  recommended_mode: 'NATIVE',
  gpus: ['NVIDIA GeForce GTX 1060 6GB', 'Intel(R) UHD Graphics 630'],
  has_dedicated: true,
  dgvoodoo_available: true,
};

const SPEC_DATA = {
  hw: {
    ram_gb: 16, cpu_cores: 8, cpu_name: 'Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz',
    screen_w: 1920, screen_h: 1080, gpu_name: 'NVIDIA GeForce GTX 1060 6GB', recommended: 'HIGH',
  },
  settings: {
    screenwidth: 1280, screenheight: 720, depth: '16 bit', shadow: 'Realtime', terrain: 'Alto',
    texture: 'Bajo', model: 'Medio', camera: 'Lejos', fx: 'Cerca', object: 'Medio',
  },
  recommended: 'HIGH',
  current_preset: 'HIGH',
  rendering: RENDERING,
};

// Runs in the page before its own scripts, with its settings in the page
// address's query (one page serves every test; each load starts afresh).
// `results` holds a canned result per operation, `failures` a failure
// message; `bridgeDelayMs` installs window.launcher late, as a slow window
// layer would.
function installStub() {
  const stub = JSON.parse(new URLSearchParams(location.search).get('stub'));
  window.__calls = [];
  window.__stub = stub;
  const bridge = {};
  for (const op of stub.operations) {
    bridge[op] = (...args) => {
      window.__calls.push({ op, args: JSON.parse(JSON.stringify(args)) });
      if (Object.prototype.hasOwnProperty.call(window.__stub.failures, op)) {
        return Promise.reject(new Error(window.__stub.failures[op]));
      }
      const value = Object.prototype.hasOwnProperty.call(window.__stub.results, op)
          ? window.__stub.results[op] : null;
      return Promise.resolve(JSON.parse(JSON.stringify(value)));
    };
  }
  if (stub.bridgeDelayMs > 0) {
    setTimeout(() => { window.launcher = bridge; }, stub.bridgeDelayMs);
  } else {
    window.launcher = bridge;
  }
}

async function launchBrowser() {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quelvar-page-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 960, height: 620 },
  });
  const page = context.pages()[0] || await context.newPage();
  await page.addInitScript(installStub);
  const seen = { errors: [], requests: [] };
  page.on('pageerror', (err) => seen.errors.push(err.message));
  page.on('request', (req) => seen.requests.push(req.url()));
  return {
    page,
    seen,
    async close() {
      await context.close();
      fs.rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

// Loads the page afresh; `options.results` / `options.failures` override the
// defaults per operation. `errors` and `requests` collect what this load saw.
async function openPage(browser, options = {}) {
  const stub = {
    operations: OPERATIONS,
    results: Object.assign({
      get_rendering_mode: RENDERING,
      set_rendering_mode: true,
      get_spec_data: SPEC_DATA,
      save_spec: true,
    }, options.results || {}),
    failures: options.failures || {},
    bridgeDelayMs: options.bridgeDelayMs || 0,
  };
  const { page, seen } = browser;
  seen.errors = [];
  seen.requests = [];
  await page.goto(PAGE_URL + '?stub=' + encodeURIComponent(JSON.stringify(stub)));
  await page.waitForFunction(() => window.__calls.some((c) => c.op === 'init_launcher'));
  return { page, errors: seen.errors, requests: seen.requests };
}

function callsOf(page, op) {
  return page.evaluate((name) => window.__calls.filter((c) => c.op === name).map((c) => c.args), op);
}

module.exports = { launchBrowser, openPage, callsOf, PAGE_URL, SPEC_DATA, RENDERING };
