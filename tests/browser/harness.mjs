// What every browser session shares: the real node (from ../e2e/support.mjs)
// serving this repository's dapp/, Debian's Chromium driven by
// playwright-core, phone contexts that reach nothing beyond 127.0.0.1, the
// console watch, axe-core and screenshots.
//
// A session module calls `runBrowserSession(name, session)`; the session
// gets { url, port, home, browser } and records its verdicts with check().

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import AxeBuilder from '@axe-core/playwright';
import { chromium } from 'playwright-core';

export const SOURCE_DIR = process.env.ROZEVE_SOURCE_DIR ?? path.resolve(fileURLToPath(new URL('.', import.meta.url)), '../..');
export const DAPP_DIR = path.join(SOURCE_DIR, 'dapp');
const CHROMIUM = process.env.ROZEVE_CHROMIUM ?? '/usr/bin/chromium';

// A module of the end-to-end tests (tests/e2e/...): sessions run from a
// copy in the build, so it is found through the source directory.
export function e2eModule(name) {
  return import(pathToFileURL(path.join(SOURCE_DIR, 'tests/e2e', name)).href);
}
const support = await e2eModule('support.mjs');
export const { check, checkEqual, withTimeout, step, freePorts, postForm, HOST, Skip } = support;

// A module of the pages (dapp/assets/js/...), for the pure ones the tests
// share. The pages' .js files are ES modules with no package.json to say
// so, which node before 20.19 does not guess: they are imported from a
// copy under one, made once per process.
let pagesCopy = null;
export function pageModule(relative) {
  if (pagesCopy === null) {
    pagesCopy = fs.mkdtempSync(path.join(os.tmpdir(), 'rozeve-pages-'));
    process.on('exit', () => fs.rmSync(pagesCopy, { recursive: true, force: true }));
    fs.writeFileSync(path.join(pagesCopy, 'package.json'), '{ "type": "module" }\n');
    fs.cpSync(path.join(DAPP_DIR, 'assets', 'js'), path.join(pagesCopy, 'assets', 'js'), { recursive: true });
  }
  return import(pathToFileURL(path.join(pagesCopy, relative)).href);
}

// A browser session's whole run: node start, browser, pages, stop.
const BROWSER_RUN_TIMEOUT_MS = 420_000;
// One page state to appear (a screen, an answer shown).
export const UI_TIMEOUT_MS = 15_000;

// Chromium without what would reach outside or keep state between runs
// (playwright-core gives each launch a fresh profile directory).
export const CHROMIUM_FLAGS = [
  '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--disable-default-apps', '--mute-audio',
];

export function launchBrowser(extraArgs = []) {
  const asRoot = typeof process.getuid === 'function' && process.getuid() === 0;
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [...CHROMIUM_FLAGS, ...(asRoot ? ['--no-sandbox'] : []), ...extraArgs],
  });
}

// A mid-range Android phone, in Italian, in Rome's time zone.
export const PHONE = {
  viewport: { width: 412, height: 915 },
  screen: { width: 412, height: 915 },
  deviceScaleFactor: 1,
  isMobile: true,
  hasTouch: true,
  locale: 'it-IT',
  timezoneId: 'Europe/Rome',
  userAgent: 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Mobile Safari/537.36',
};

export const DESKTOP = {
  viewport: { width: 1280, height: 800 },
  locale: 'it-IT',
  timezoneId: 'Europe/Rome',
};

export function isLocal(url) {
  try {
    return new URL(url).hostname === HOST;
  } catch {
    return true;  // data: and blob: URLs never leave the browser
  }
}

// Every request to a host other than 127.0.0.1 fails as it would offline.
// `allowHosts` are names that Chromium's own flags map to 127.0.0.1.
export async function newContext(browser, { profile = PHONE, geolocation = null, serviceWorkers = 'block', allowHosts = [], ...rest } = {}) {
  const context = await browser.newContext({
    ...profile,
    ...(geolocation ? { geolocation, permissions: ['geolocation'] } : {}),
    serviceWorkers,
    ...rest,
  });
  const allowed = (url) => isLocal(url) || allowHosts.includes(new URL(url).hostname);
  await context.route('**/*', (route) => (allowed(route.request().url())
    ? route.continue()
    : route.abort('internetdisconnected')));
  return context;
}

// Console errors and uncaught exceptions of a page. A failed load of an
// outside host (cut off by newContext) is the test's own doing and not
// counted; every other error is.
export function watchConsole(page) {
  const errors = [];
  page.on('console', (message) => {
    if (message.type() !== 'error') return;
    const where = message.location()?.url ?? '';
    if (/^Failed to load resource/.test(message.text()) && where && !isLocal(where)) return;
    errors.push(`${message.text()} (${where})`);
  });
  page.on('pageerror', (error) => errors.push(`uncaught: ${error.message}`));
  return {
    errors,
    expectClean(what) {
      check(errors.length === 0, `${what}: no console error`, errors.join(' | '));
      errors.length = 0;
    },
  };
}

// axe-core's serious and critical findings on what the page shows now.
export async function expectAccessible(page, what) {
  const result = await new AxeBuilder({ page }).analyze();
  const bad = result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
  check(bad.length === 0, `${what}: axe finds no serious or critical violation`,
    bad.map((v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', ')}`).join(' | '));
}

export function screenshotDir() {
  const dir = process.env.ROZEVE_SCREENSHOTS ?? path.join(process.argv[3] ?? '.', 'screenshots');
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

export async function screenshot(page, name) {
  const file = path.join(screenshotDir(), `${name}.png`);
  await page.screenshot({ path: file });
  console.log(`  shot  ${file}`);
  return file;
}

// The node serves this repository's pages.
const linkPages = (home) => fs.symlinkSync(DAPP_DIR, path.join(home, 'dapp'));

// What a page module's function `name` answers for `args`, run in `page`:
// the pages format numbers with the browser's Intl, whose Italian grouping
// node's own (another ICU) may not share.
export function inPage(page, relative, name, ...args) {
  return page.evaluate(async ([module, fn, values]) => (await import(module))[fn](...values),
    [`/${relative}`, name, args]);
}

// A session against the node, with no browser of the harness's own.
export function runNodeSession(name, session, { runTimeoutMs = BROWSER_RUN_TIMEOUT_MS } = {}) {
  return support.runSession(name, session, { runTimeoutMs, prepare: linkPages });
}

export function runBrowserSession(name, session, options = {}) {
  return support.runSession(name, async (node) => {
    const browser = await launchBrowser(options.chromiumArgs ?? []);
    try {
      await session({ ...node, browser });
    } finally {
      await browser.close();
    }
  }, {
    runTimeoutMs: options.runTimeoutMs ?? BROWSER_RUN_TIMEOUT_MS,
    prepare: async (home) => {
      linkPages(home);
      if (options.prepare) await options.prepare(home);
    },
  });
}

// One JSON API call by hand, outside any browser: GET with params, or POST
// with a form body (postForm's answer).
export async function api(url, route, params = {}, method = 'POST') {
  if (method !== 'GET') return postForm(url, route, params);
  const query = new URLSearchParams(params);
  return (await step(fetch(`${url}${route}?${query}`), `GET ${route}`)).json();
}

// A session with no node and no browser: checks of files.
export async function runChecks(checks) {
  let ok = true;
  try {
    await checks();
  } catch (error) {
    console.log(`  FAIL  ${error.stack ?? error}`);
    ok = false;
  }
  process.exit(support.verdict(ok));
}
