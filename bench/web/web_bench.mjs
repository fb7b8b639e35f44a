// The web page's clean update against the stand-in TLB-7, beside a floor
// measured in the same page: the same messages, sent by a bare loop through
// the same MIDIAccess to the same stand-in, each answer awaited, with nothing
// of the program between (the update's fixed 500 ms pause after Begin Update
// added, as the native floor adds it). The program's time runs from the
// Execute click to the status line's "Version update completed.", both read
// in the page. Also: page load to "Device found." and what the page downloads.
//
//   node bench/web/web_bench.mjs [--repeats N] [--models instant,slow,...] [--json FILE]
// Environment as for tests/web/page_scenarios.mjs (TLB7_WEB_PAGE_DIR, TLB7_STANDIN_JS).
import fs from 'node:fs';

import { launchChromium, standInContext, waitInPage } from '../../tests/web/harness.mjs';
import { BANNER, COMPLETED, EXECUTE, FOUND, PageDriver, STATUS, servePage } from '../../tests/web/page_driver.mjs';

const PAUSE_MS = 500;  // the update's fixed pause after Begin Update

// Device models: the benchmark's names, the stand-in's text, the goal (page / floor).
const MODELS = {
  instant: { label: 'instant device', options: '', goal: 1.10 },
  block3: { label: '3 ms per block', options: 'block-ms=3', goal: null },
  fast: { label: '900 KB/s, 1 ms per block', options: 'link=900000;block-ms=1', goal: null },
  slow: { label: '75 KB/s', options: 'link=75000', goal: 1.03 },
};

function parseArgs(argv) {
  const args = { repeats: 3, models: ['instant', 'slow'], json: null };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--repeats') args.repeats = Number(argv[++i]);
    else if (argv[i] === '--models') args.models = argv[++i].split(',');
    else if (argv[i] === '--json') args.json = argv[++i];
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  for (const model of args.models) if (!MODELS[model]) throw new Error(`unknown model ${model}`);
  return args;
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

// In the page: when the status line and the banner first show a text, on
// performance.now()'s clock (observed, not polled).
function watchTexts() {
  window.benchMoments = {};
  const observer = new MutationObserver(() => {
    for (const element of document.querySelectorAll('[data-id="1003"], [data-id="1008"]')) {
      const key = `${element.dataset.id}:${element.dataset.text}`;
      if (!(key in window.benchMoments)) window.benchMoments[key] = performance.now();
    }
  });
  observer.observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-text'] });
}

async function openPage(browser, server, options) {
  const context = await standInContext(browser, { origin: server.origin, options });
  await context.addInitScript(watchTexts);
  const page = await context.newPage();
  const downloads = [];
  page.on('requestfinished', async (request) => {
    const sizes = await request.sizes().catch(() => null);
    if (sizes) downloads.push({ url: request.url(), bytes: sizes.responseBodySize + sizes.responseHeadersSize });
  });
  await page.goto(server.url);
  await page.evaluate(() => tlb7StandIn.ready);
  return { context, page, downloads };
}

// One update by the program; returns its time and, when asked, the messages
// the device received from the click on.
async function programRun(browser, server, options, { record }) {
  const { context, page, downloads } = await openPage(browser, server, options);
  try {
    const ui = new PageDriver(page, null, 'bench');
    await ui.start();
    await ui.waitText(BANNER, FOUND, 60);
    const found = await page.evaluate((key) => window.benchMoments[key], `1008:${FOUND}`);
    await ui.waitEnabled(EXECUTE, true, 30);
    if (record) await page.evaluate(() => tlb7StandIn.record(0));
    const clicked = await page.evaluate(() => {
      const button = document.querySelector('#dialog[data-template="103"] button[data-id="1"]');
      const at = performance.now();
      button.click();
      return at;
    });
    await ui.waitText(STATUS, COMPLETED, 600);
    const done = await page.evaluate((key) => window.benchMoments[key], `1003:${COMPLETED}`);
    await ui.expectMainIsImage();
    const messages = record
      ? await page.evaluate(() => tlb7StandIn.recorded(0).map((bytes) => btoa(String.fromCharCode(...bytes))))
      : null;
    const bytes = downloads.reduce((total, item) => total + item.bytes, 0);
    return { ms: done - clicked, loadToFoundMs: found, downloadBytes: bytes, downloads, messages };
  } finally {
    await context.close();
  }
}

// The floor: the same messages (Read Memory left out, as the native floor
// has none of the program's own reads) through the same stand-in, each
// answer awaited.
async function floorRun(browser, server, options, messages) {
  const { context, page } = await openPage(browser, server, options);
  try {
    // The page loads its program in the background: let it settle first.
    await page.waitForLoadState('networkidle');
    await page.waitForTimeout(1000);
    const ms = await page.evaluate(async (encoded) => {
      const decode = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
      const isRead = (bytes) => bytes[1] === 0x52 && bytes[4] === 0x60;
      const sequence = encoded.map(decode).filter((bytes) => !isRead(bytes));
      const access = await navigator.requestMIDIAccess({ sysex: true });
      const output = [...access.outputs.values()].find((port) => port.name === 'MIDIOUT2 (YAVO TLB-7)');
      const input = [...access.inputs.values()].find((port) => port.name === 'MIDIIN2 (YAVO TLB-7)');
      let answered = null;
      input.onmidimessage = () => {
        if (answered) answered();
      };
      await output.open();
      const started = performance.now();
      for (const message of sequence) {
        const answer = new Promise((resolve) => {
          answered = resolve;
        });
        output.send(message);
        await answer;
      }
      return performance.now() - started;
    }, messages);
    return { ms: ms + PAUSE_MS };
  } finally {
    await context.close();
  }
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const server = await servePage();
  const browser = await launchChromium();
  const results = { when: new Date().toISOString(), repeats: args.repeats, models: {} };
  try {
    let messages = null;
    let first = null;
    for (const name of args.models) {
      const model = MODELS[name];
      const runs = [];
      for (let i = 0; i < args.repeats; i++) {
        // Alternate which goes first, so a drift of the machine touches both.
        const order = i % 2 === 0 ? ['program', 'floor'] : ['floor', 'program'];
        const run = {};
        for (const side of order) {
          if (side === 'program' || messages === null) {
            const program = await programRun(browser, server, model.options, { record: messages === null });
            if (program.messages) messages = program.messages;
            if (!first) first = program;
            run.program = run.program || program.ms;
            run.loadToFoundMs = program.loadToFoundMs;
          }
          if (side === 'floor') run.floor = (await floorRun(browser, server, model.options, messages)).ms;
        }
        run.ratio = run.program / run.floor;
        runs.push(run);
        console.log(`${model.label}: program ${(run.program / 1000).toFixed(3)} s, floor ${(run.floor / 1000).toFixed(3)} s, ` +
          `ratio ${run.ratio.toFixed(3)}`);
      }
      results.models[name] = {
        label: model.label, options: model.options, goal: model.goal, runs,
        program_ms: median(runs.map((r) => r.program)), floor_ms: median(runs.map((r) => r.floor)),
        ratio: median(runs.map((r) => r.ratio)), load_to_found_ms: median(runs.map((r) => r.loadToFoundMs)),
      };
    }
    results.messages = messages ? messages.length : 0;
    if (first) {
      // Each file once, and what went over the wire (a file fetched again,
      // e.g. by every thread of the program's pool, counts each time).
      const files = new Map();
      for (const item of first.downloads) files.set(new URL(item.url).pathname, item.bytes);
      results.download = {
        bytes: [...files.values()].reduce((total, bytes) => total + bytes, 0),
        transferred: first.downloadBytes,
        requests: first.downloads.length,
        files: [...files].map(([file, bytes]) => ({ file, bytes })),
      };
    }
  } finally {
    await browser.close();
    server.stop();
  }
  for (const [name, figure] of Object.entries(results.models)) {
    const goal = figure.goal ? ` (goal <= ${figure.goal})` : '';
    console.log(`${figure.label}: program ${(figure.program_ms / 1000).toFixed(3)} s, floor ` +
      `${(figure.floor_ms / 1000).toFixed(3)} s, ratio ${figure.ratio.toFixed(3)}${goal}; ` +
      `load to "Device found." ${figure.load_to_found_ms.toFixed(0)} ms [${name}]`);
  }
  if (results.download) {
    const download = results.download;
    console.log(`the page downloads ${(download.bytes / 1e6).toFixed(2)} MB in ${download.files.length} files ` +
      `(${(download.transferred / 1e6).toFixed(2)} MB in ${download.requests} requests):`);
    for (const file of download.files) console.log(`  ${file.file} ${file.bytes}`);
  }
  if (args.json) fs.writeFileSync(args.json, JSON.stringify(results, null, 1));
}

await main();
