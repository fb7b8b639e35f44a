// The web page's scenes for the user's guide, as full-size PNGs of the page
// (scripts/guide_web_pictures.sh reduces them into docs/pictures/web-*.png):
// the start panel, a refused permission, an update half-way with the page's
// line about leaving, and the window's menu with Save Log after the update.
// Headless Chromium against the stand-in TLB-7, as the page tests run it.
//   node scripts/guide_web_pictures.mjs OUT_DIR
import fs from 'node:fs';
import path from 'node:path';

import { launchChromium, standInContext, waitInPage } from '../tests/web/harness.mjs';
import { COMPLETED, EXECUTE, FOUND, PageDriver, STATUS, servePage } from '../tests/web/page_driver.mjs';

const out = process.argv[2];
if (!out) {
  console.error('usage: node scripts/guide_web_pictures.mjs OUT_DIR');
  process.exit(2);
}
fs.mkdirSync(out, { recursive: true });

// The device holds back its answer to block 411 four times: the window stays
// half-way (block 411 starts at byte 839680) for about four seconds.
const HALF_WAY = 'Data transmit  839680 / 1679360 ';
const MARGIN = 12;

// The page's elements `selectors` together, with a margin.
async function picture(page, name, selectors) {
  const boxes = [];
  for (const selector of selectors) {
    const box = await page.locator(selector).first().boundingBox();
    if (!box) throw new Error(`${name}: ${selector} is not on the page`);
    boxes.push(box);
  }
  const left = Math.max(0, Math.min(...boxes.map((b) => b.x)) - MARGIN);
  const top = Math.max(0, Math.min(...boxes.map((b) => b.y)) - MARGIN);
  const right = Math.max(...boxes.map((b) => b.x + b.width)) + MARGIN;
  const bottom = Math.max(...boxes.map((b) => b.y + b.height)) + MARGIN;
  const file = path.join(out, `${name}.png`);
  await page.screenshot({ path: file, clip: { x: left, y: top, width: right - left, height: bottom - top } });
  console.log(`  ${name}: ${Math.round(right - left)}x${Math.round(bottom - top)}`);
}

async function scene(browser, server, options, grant, play) {
  const context = await standInContext(browser, { origin: server.origin, options, grant, viewport: { width: 760, height: 620 } });
  try {
    const page = await context.newPage();
    await page.goto(server.url);
    await page.evaluate(() => tlb7StandIn.ready);
    await play(new PageDriver(page, out, 'guide'));
  } finally {
    await context.close();
  }
}

const server = await servePage();
const browser = await launchChromium();
try {
  await scene(browser, server, 'fault=drop-ack:411x4', true, async (ui) => {
    await picture(ui.page, 'web-start', ['#start']);
    await ui.start();
    await ui.waitText(1008, FOUND, 30);
    await ui.waitEnabled(EXECUTE, true, 30);
    await ui.click(EXECUTE);
    await ui.waitText(STATUS, HALF_WAY, 60);
    await waitInPage(ui.page, () => document.querySelector('#page-status [data-kind="leave"]'), null, 10, 'the line about leaving');
    await picture(ui.page, 'web-updating', ['#dialog', '#page-status']);
    await ui.waitText(STATUS, COMPLETED, 120);
    await ui.page.click('#sysmenu-button');
    await picture(ui.page, 'web-save-log', ['#dialog']);
  });
  await scene(browser, server, 'access=refuse', false, async (ui) => {
    await ui.page.click('#start-button');
    await ui.waitNotice('permission');
    await picture(ui.page, 'web-refused', ['#start']);
  });
} finally {
  await browser.close();
  server.stop();
}
