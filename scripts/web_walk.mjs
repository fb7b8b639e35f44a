// Walks the web page through the main job in headless Chromium against the
// stand-in TLB-7, as ./run --walk does for the Windows program under Wine:
// start, discovery, About box, Version Check before, Execute to the end,
// Rescan and Version Check after. Prints what the page shows, saves a
// screenshot of each step, and exits 0 only when every step showed what it
// should.
//
//   node scripts/web_walk.mjs URL STANDIN_JS SHOTS_DIR
//
// URL serves the page (scripts/web_serve.py), STANDIN_JS is the stand-in
// device's script (tlb7-standin.js).
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(path.join(root, 'tests/web/package.json'));
const { chromium } = require('playwright-core');

const [url, standInJs, shots] = process.argv.slice(2);
if (!url || !standInJs || !shots) {
  console.error('usage: node scripts/web_walk.mjs URL STANDIN_JS SHOTS_DIR');
  process.exit(2);
}
fs.mkdirSync(shots, { recursive: true });

const TITLE = 'YAVO TLB-7 System v1.10 Updater';
const FOUND = 'Device found. \r\nReady for update.';
const MAIN_OFFSET = 0x25a000;
const MAIN_SIZE = 0x19a000;
let current = '';
let page;

function step(name) {
  current = name;
  console.log(`\n=== ${name}`);
}

async function failed(why) {
  console.log(`\nFAILED at "${current}": ${why}`);
  if (page) await page.screenshot({ path: path.join(shots, 'failed.png') }).catch(() => {});
  process.exit(1);
}

// Waits until `condition` holds in the page, up to `seconds`.
async function until(condition, arg, seconds, what) {
  try {
    await page.waitForFunction(condition, arg, { timeout: seconds * 1000, polling: 50 });
  } catch (error) {
    await failed(`${what}: not within ${seconds} s`);
  }
}

const text = (id) => page.$eval(`#dialog [data-id="${id}"]`, (element) => element.dataset.text);
const enabled = (id) => page.$eval(`#dialog [data-id="${id}"]`, (element) => element.dataset.enabled === '1');

async function expectEnabled(ids, want) {
  for (const id of ids) {
    if ((await enabled(id)) !== want) await failed(`control ${id} is ${want ? 'disabled' : 'enabled'}`);
  }
}

async function openBox(caption, seconds) {
  await until((c) => [...document.querySelectorAll('dialog.msgbox .caption')].some((e) => e.dataset.text === c),
    caption, seconds, `a box "${caption}"`);
  return page.$eval('dialog.msgbox .text', (element) => element.dataset.text);
}

async function closeBox() {
  await page.click('dialog.msgbox [data-result="1"]');
  await until(() => !document.querySelector('dialog.msgbox'), null, 10, 'the box gone');
}

const shot = (name) => page.screenshot({ path: path.join(shots, `${name}.png`) });

// Version Check: the box must show MAIN at `main` against the page's 1.10.
async function versionCheck(main, picture) {
  await page.click('#dialog [data-id="1007"]');
  const report = await openBox('Version Information', 60);
  console.log(JSON.stringify(report));
  if (report !== `BOOT:\t\t1.00         \nUPDATER: \t1.00         \nMAIN:\t\t${main} -> 1.10 `) await failed('other versions');
  await shot(picture);
  await closeBox();
}

const browser = await chromium.launch({
  executablePath: process.env.TLB7_CHROMIUM || '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  const context = await browser.newContext({ viewport: { width: 760, height: 560 } });
  await context.grantPermissions(['midi', 'midi-sysex'], { origin: new URL(url).origin });
  await context.addInitScript({ content: `window.__TLB7_STANDIN__ = "";\n${fs.readFileSync(standInJs, 'utf8')}` });
  page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));

  step('1. the page: start panel, then Start and discovery');
  const loadedAt = Date.now();
  await page.goto(url);
  await page.waitForSelector('#start-button');
  await shot('0-start');
  await page.click('#start-button');
  await until(() => document.querySelector('#dialog [data-id="1008"]'), null, 30, 'the main dialog');
  await until((t) => document.querySelector('#dialog [data-id="1008"]').dataset.text === t, FOUND, 30,
    'the banner "Device found."');
  console.log(`page load to "Device found.": ${Date.now() - loadedAt} ms`);
  const title = await page.title();
  if (title !== TITLE) await failed(`the page's title is "${title}"`);
  await expectEnabled([1, 1007, 1004, 2], true);
  console.log(`title "${title}", banner ${JSON.stringify(await text(1008))}, Execute, Version Check, Rescan and Exit enabled`);
  await shot('1-discovery');

  step('2. About box (system menu)');
  await page.click('#sysmenu-button');
  await page.click('#sysmenu [data-command="16"]');
  await until(() => document.querySelector('dialog.dlg[data-template="100"]'), null, 10, 'the About box');
  const aboutTitle = await page.$eval('dialog.dlg[data-template="100"] .title', (e) => e.dataset.text);
  const aboutText = await page.$eval('dialog.dlg[data-template="100"] [data-id="1003"]', (e) => e.dataset.text);
  console.log(`About box "${aboutTitle}": ${JSON.stringify(aboutText)}`);
  if (aboutTitle !== 'About YAVO TLB-7 Firmware Updater' || aboutText !== TITLE) await failed(`the About box is titled "${aboutTitle}"`);
  await shot('2-about');
  await page.click('dialog.dlg[data-template="100"] [data-id="1"]');
  await until(() => !document.querySelector('dialog.dlg'), null, 10, 'the About box gone');

  step('3. Version Check before the update');
  await versionCheck('1.00', '3-version-before');
  await until(() => document.querySelector('#dialog [data-id="1"]').dataset.enabled === '1', null, 30, 'Execute enabled');

  step('4. Execute: the update to the end');
  const started = Date.now();
  await page.click('#dialog [data-id="1"]');
  await until(() => document.querySelector('#dialog [data-id="1003"]').dataset.text === 'Version update completed.',
    null, 180, 'the status line "Version update completed."');
  console.log(`the update took ${((Date.now() - started) / 1000).toFixed(2)} s from the click`);
  if ((await text(1006)) !== '2/2') await failed(`the step counter shows "${await text(1006)}"`);
  const bar = await page.$eval('#dialog [data-id="1002"]', (e) => [e.dataset.pos, e.dataset.upper]);
  if (bar[0] !== bar[1]) await failed(`the bar stands at ${bar[0]} of ${bar[1]}`);
  await until(() => document.querySelector('#dialog [data-id="1"]').dataset.enabled === '0', null, 10, 'Execute disabled');
  await until(() => document.querySelector('#dialog [data-id="1004"]').dataset.enabled === '1', null, 10, 'Rescan enabled');
  await shot('4-updated');
  const flash = await page.evaluate(([at, size]) => window.tlb7StandIn.readFlash(at, size).then((b) => Array.from(b)),
    [MAIN_OFFSET, MAIN_SIZE]);
  const image = fs.readFileSync(process.env.TLB7_MAIN_IMAGE || path.join(root, 'build/web/firmware/images/143.bin'));
  if (flash.length !== image.length || !image.equals(Buffer.from(flash))) await failed('MAIN is not 143.bin');
  console.log("the device's MAIN region (0x25A000, 0x19A000 bytes) equals 143.bin byte for byte");

  step('5. Rescan Device, then Version Check after the update');
  await page.click('#dialog [data-id="1004"]');
  await until((t) => document.querySelector('#dialog [data-id="1008"]').dataset.text === t, FOUND, 15, 'Device found again');
  await until(() => document.querySelector('#dialog [data-id="1007"]').dataset.enabled === '1', null, 15, 'Version Check enabled');
  await versionCheck('1.10', '5-version-after');

  step('6. Exit');
  await until(() => document.querySelector('#dialog [data-id="2"]').dataset.enabled === '1', null, 30, 'Exit enabled');
  await page.click('#dialog [data-id="2"]');
  await until(() => window.tlb7Page.state === 'ended', null, 15, 'the program ended');
  await shot('6-ended');
  console.log('the program ended');
  if (problems.length) await failed(`the page threw: ${problems.join('; ')}`);
  console.log(`\nevery step showed what it should; screenshots in ${shots}`);
} finally {
  await browser.close();
}
