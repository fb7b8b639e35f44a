// What the page tests and the web benchmark share: Debian's Chromium driven by
// playwright-core, a page with the stand-in TLB-7 loaded before its own
// scripts, and waits on what the page shows.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

// Never a downloaded browser: the system's Chromium, with nothing that calls home.
export const chromiumPath = process.env.TLB7_CHROMIUM || '/usr/bin/chromium';
const chromiumArgs = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

// A fresh profile each time (playwright makes a new user-data-dir per launch).
export function launchChromium(extraArgs = []) {
  return chromium.launch({ executablePath: chromiumPath, args: [...chromiumArgs, ...extraArgs] });
}

// The stand-in script of the web build, or of the stand-in's own build.
export function standInPath() {
  const candidates = [
    process.env.TLB7_STANDIN_JS,
    path.join(root, 'build/web/standin/tlb7-standin.js'),
    path.join(root, 'build/web-standin/standin/tlb7-standin.js'),
  ].filter(Boolean);
  const found = candidates.find((file) => fs.existsSync(file));
  if (!found) throw new Error('no tlb7-standin.js: build it (scripts/standin_build.sh or the web build)');
  return found;
}

let standInSource = null;

// The option text and the stand-in in one script: playwright does not keep
// the order of separate init scripts.
export function standInScript(options) {
  if (standInSource === null) standInSource = fs.readFileSync(standInPath(), 'utf8');
  return `window.__TLB7_STANDIN__ = ${JSON.stringify(options)};\n${standInSource}`;
}

// What a browser gives a page that asked: MIDI and SysEx (the owner allowed
// them), the screen wake lock (Chrome grants it to a shown page unasked).
// Chromium refuses every permission not named here.
export const GRANTED = ['midi', 'midi-sysex', 'screen-wake-lock'];

// A context whose pages get the stand-in with `options`; `permissions`
// (GRANTED unless said) are granted to `origin` unless `grant` is false.
// Console errors and uncaught exceptions of its pages are collected in
// `context.problems`.
export async function standInContext(browser, { origin, options = '', grant = true, permissions = GRANTED, viewport }) {
  const context = await browser.newContext({ viewport: viewport || { width: 900, height: 700 } });
  if (grant && origin) await context.grantPermissions(permissions, { origin });
  await context.addInitScript({ content: standInScript(options) });
  context.problems = [];
  context.on('page', (page) => {
    page.on('pageerror', (error) => context.problems.push(`uncaught: ${error.message}`));
    page.on('console', (message) => {
      if (message.type() === 'error') context.problems.push(`console: ${message.text()}`);
    });
  });
  return context;
}

// Resolves once `condition` (run in the page) is true; says what it last saw
// when `seconds` pass first.
export async function waitInPage(page, condition, arg, seconds, what) {
  try {
    await page.waitForFunction(condition, arg, { timeout: seconds * 1000, polling: 'raf' });
  } catch (error) {
    throw new Error(`${what}: not within ${seconds} s (${error.message.split('\n')[0]})`);
  }
}
