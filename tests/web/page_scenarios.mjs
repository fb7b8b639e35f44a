// The page scenarios: the updater's page, served by scripts/web_serve.py, in
// Debian's headless Chromium against the stand-in TLB-7 (the web twin of the
// Wine scenarios). Each row checks what the page shows, the controls' states,
// what the device received and MAIN against image 143, and saves a screenshot
// of each state it reaches.
//   node tests/web/page_scenarios.mjs [ROW ...]     (no row: every row)
// Environment: TLB7_WEB_PAGE_DIR (the built page), TLB7_STANDIN_JS,
// TLB7_WEB_IMAGE_DIR (143.bin), TLB7_WEB_SHOTS (screenshots), TLB7_CHROMIUM.
import fs from 'node:fs';
import path from 'node:path';

import { launchChromium, root, standInContext, waitInPage } from './harness.mjs';
import {
  BANNER, BOOT, COMPLETED, EXECUTE, EXIT, FOUND, IDOK, IN_LIST, MAIN, MB_ICONINFORMATION, MB_OK_ICONERROR, MULTIPLE,
  NONE, OUT_LIST, PROGRESS, PageDriver, REPORT_AFTER, REPORT_BEFORE, RESCAN, SC_ABOUT, STATUS, STEP, TITLE, UPDATER,
  VERSION_CAPTION, VERSION_CHECK, countLog, reportWith, servePage,
} from './page_driver.mjs';

const shots = process.env.TLB7_WEB_SHOTS || path.join(root, 'build/web/web-screenshots');
const UPDATE_SECONDS = 90;

function check(condition, what) {
  if (!condition) throw new Error(what);
}

// ---- steps the rows share ----

async function discovered(ui, banner = FOUND) {
  await ui.start();
  await ui.waitText(BANNER, banner, 30);
  const title = await ui.page.evaluate(() => [document.querySelector('#dialog .title').dataset.text, document.title]);
  check(title[0] === TITLE && title[1] === TITLE, `title ${JSON.stringify(title)}`);
  const found = banner === FOUND;
  await ui.expectEnabled({ [EXECUTE]: found, [VERSION_CHECK]: found, [RESCAN]: true, [EXIT]: true });
}

async function versionCheck(ui, report, shot) {
  await ui.click(VERSION_CHECK);
  await ui.waitBox(VERSION_CAPTION, 60);
  await ui.expectBox(VERSION_CAPTION, report, MB_ICONINFORMATION);
  if (shot) await ui.shot(shot);
  await ui.answerBox(IDOK);
}

// Execute to its completion, with the controls the end leaves.
async function updated(ui, shot) {
  await ui.waitEnabled(EXECUTE, true, 30);
  await ui.click(EXECUTE);
  await ui.waitEnabled(RESCAN, false, 10);
  await ui.waitText(STATUS, COMPLETED, UPDATE_SECONDS);
  await ui.expectText(STEP, '2/2');
  const bar = await ui.control(PROGRESS);
  check(bar.pos === bar.range[1] && bar.range[1] > bar.range[0], `the bar at the end: ${JSON.stringify(bar)}`);
  await ui.waitEnabled(RESCAN, true, 10);
  await ui.expectEnabled({ [EXECUTE]: false, [VERSION_CHECK]: false });
  await ui.noBox();
  if (shot) await ui.shot(shot);
  await ui.expectMainIsImage();
}

// The device's log of one whole update: 820 good blocks, nothing bad, one Finish.
function wholeUpdate(log, { readBack = false } = {}) {
  const counts = countLog(log);
  check(counts.goodBlocks >= 820 && counts.badBlocks === 0 && counts.finishes === 1,
    `the device's log: ${JSON.stringify(counts)}`);
  if (readBack) check(counts.reads > 100, `no read-back of MAIN: ${JSON.stringify(counts)}`);
  return counts;
}

async function notice(ui, kind) {
  await ui.start();
  await ui.waitNotice(kind);
  const dialog = await ui.page.evaluate(() => !!document.querySelector('#dialog'));
  check(!dialog, 'the main dialog shows beside the notice');
  const state = await ui.page.evaluate(() => window.tlb7Page && window.tlb7Page.state);
  check(state === 'failed', `tlb7Page.state is ${state}`);
  await ui.shot(`notice_${kind}`);
}

// ---- the rows ----

const rows = {
  // Discovery, About, Version Check, Execute to the end, Version Check after, Exit.
  async main_job(ui) {
    const bootBefore = await ui.flashDigest(BOOT);
    const updaterBefore = await ui.flashDigest(UPDATER);
    await ui.shot('start');
    await discovered(ui);
    await ui.expectText(STATUS, '');
    await ui.expectText(STEP, '');
    const outList = await ui.control(OUT_LIST);
    const inList = await ui.control(IN_LIST);
    check(outList.items[outList.selected] === 'MIDIOUT2 (YAVO TLB-7)' && !outList.visible,
      `MIDI OUT list: ${JSON.stringify(outList)}`);
    check(inList.items[inList.selected] === 'MIDIIN2 (YAVO TLB-7)' && !inList.visible,
      `MIDI IN list: ${JSON.stringify(inList)}`);
    await ui.shot('discovery_found');

    const menu = await ui.openAbout();
    check(menu.filter((item) => item !== 'separator')[0] === SC_ABOUT, `system menu: ${JSON.stringify(menu)}`);
    const about = await ui.control(1003, 'dialog.dlg[data-template="100"]');
    check(about && about.text === TITLE, `About box text: ${JSON.stringify(about)}`);
    await ui.shot('about_box');
    await ui.page.click('dialog.dlg[data-template="100"] [data-id="1"]');
    await waitInPage(ui.page, () => !document.querySelector('dialog.dlg[data-template="100"]'), null, 10,
      'the About box closed');

    await versionCheck(ui, REPORT_BEFORE, 'version_check_before');
    await updated(ui, 'update_completed');
    check(await ui.flashDigest(BOOT) === bootBefore && await ui.flashDigest(UPDATER) === updaterBefore,
      'BOOT or UPDATER changed');
    wholeUpdate(await ui.deviceLog());
    await ui.expectOnlyDevicePortsUsed();

    await ui.click(RESCAN);
    await ui.waitText(BANNER, FOUND, 15);
    await ui.waitEnabled(VERSION_CHECK, true, 15);
    await versionCheck(ui, REPORT_AFTER, 'version_check_after');
    await ui.click(EXIT);
    await waitInPage(ui.page, () => window.tlb7Page.state === 'ended', null, 15, 'the page ended after Exit');
    await ui.shot('exit');
  },

  // Nothing plugged in; then the device comes and Rescan finds it.
  async no_device(ui) {
    await discovered(ui, NONE);
    await ui.click(RESCAN);
    await ui.waitText(BANNER, NONE, 10);
    await ui.expectEnabled({ [EXECUTE]: false, [VERSION_CHECK]: false, [RESCAN]: true });
    await ui.shot('discovery_none');
    await ui.page.evaluate(() => tlb7StandIn.configure(''));
    await ui.click(RESCAN);
    await ui.waitText(BANNER, FOUND, 15);
    await ui.waitEnabled(EXECUTE, true, 10);
  },

  // Two devices: the counting rule refuses both; nothing is sent to either.
  async two_devices(ui) {
    await discovered(ui, MULTIPLE);
    await ui.shot('discovery_multiple');
    for (const device of [0, 1]) check(await ui.deviceLog(device) === '', `device ${device} received messages`);
  },

  // The names a browser on macOS gives: found by asking, and only the
  // device's ports asked.
  async names_macos(ui) {
    await discovered(ui);
    await ui.shot('names_macos');
    await ui.expectOnlyDevicePortsUsed();
    await versionCheck(ui, REPORT_BEFORE);
    check(countLog(await ui.deviceLog()).identities >= 1, 'the device was not asked who it is');
  },

  // The names a browser on Linux gives, beside the sequencer's own Midi Through port.
  async names_linux(ui) {
    await discovered(ui);
    await ui.shot('names_linux');
    await versionCheck(ui, REPORT_BEFORE);
    await ui.expectOnlyDevicePortsUsed();
  },

  // A refused block and a stale acknowledgement: the host cannot be sure and
  // reads MAIN back, within what Linux's sequencer carries; the update completes.
  async read_back(ui) {
    await discovered(ui);
    await ui.click(EXECUTE);
    await ui.waitText(STATUS, 'Verifying Flash memory.', UPDATE_SECONDS);
    await ui.shot('verifying');
    await ui.waitText(STATUS, COMPLETED, UPDATE_SECONDS);
    await ui.noBox();
    await ui.expectMainIsImage();
    const counts = wholeUpdate(await ui.deviceLog(), { readBack: true });
    const lost = (await ui.traffic()).reduce((n, wire) => n + wire.lost, 0);
    check(lost === 0 && counts.largestReply <= 4096,
      `messages over the system's SysEx limit: ${lost} lost, the largest reply ${counts.largestReply} bytes`);
  },

  // Pulled out while blocks are written: a vanished port ends as a vanished
  // driver does; plugged in again, Rescan and Execute complete the update.
  async unplugged(ui) {
    await discovered(ui);
    await ui.click(EXECUTE);
    await ui.waitProgress(0.3, UPDATE_SECONDS);
    await ui.shot('updating');
    await ui.page.evaluate(() => tlb7StandIn.unplug(0));
    await ui.waitBox('Error', 120);
    await ui.expectBox('Error', 'Time out error(4)', MB_OK_ICONERROR);
    await ui.shot('unplugged_error');
    await ui.answerBox(IDOK);
    await ui.waitEnabled(RESCAN, true, 30);
    check(countLog(await ui.deviceLog()).finishes === 0, 'the device saw a Finish Update');
    await ui.page.evaluate(() => tlb7StandIn.plug(0));
    await ui.click(RESCAN);
    await ui.waitText(BANNER, FOUND, 15);
    await updated(ui);
  },

  // Reloaded in the middle of the update: the device keeps its half-written
  // flash (MAIN's tag erased), the page starts again and completes.
  async reload_mid_update(ui) {
    await discovered(ui);
    await ui.click(EXECUTE);
    await ui.waitProgress(0.4, UPDATE_SECONDS);
    await ui.page.evaluate(() => tlb7StandIn.stored());
    await ui.page.reload();
    await ui.page.evaluate(() => tlb7StandIn.ready);
    await discovered(ui);
    await versionCheck(ui, reportWith('Erased -> 1.10'), 'after_reload');
    await updated(ui);
    wholeUpdate(await ui.deviceLog());
  },

  // A device that keeps sending active sensing and clock: the page takes its
  // answers from between them.
  async clock_running(ui) {
    await discovered(ui);
    await versionCheck(ui, REPORT_BEFORE, 'version_check_with_clock');
  },

  // What only a browser can lack.
  async permission_refused(ui) { await notice(ui, 'permission'); },
  async no_webmidi(ui) { await notice(ui, 'no-webmidi'); },
  async no_midi_system(ui) { await notice(ui, 'no-midi-system'); },
  async insecure(ui) { await notice(ui, 'insecure'); },
  async no_isolation(ui) { await notice(ui, 'no-isolation'); },
};

// Each row's stand-in text and how it is served.
const setups = {
  main_job: {},
  no_device: { options: 'none' },
  two_devices: { options: 'devices=2' },
  names_macos: { options: 'names=macos' },
  names_linux: { options: 'names=linux;names-out=Midi Through Port-0;names-in=Midi Through Port-0' },
  read_back: {
    options: 'names=linux;sysex-limit=4096;names-out=Midi Through Port-0;names-in=Midi Through Port-0;' +
      'fault=status-ack:400,late-ack:100',
  },
  unplugged: {},
  // Blocks slow enough that the reload comes before the end.
  reload_mid_update: { options: 'flash=reloaded;block-ms=3' },
  clock_running: { options: 'clock' },
  permission_refused: { options: 'access=refuse', grant: false },
  no_webmidi: { options: 'access=absent' },
  no_midi_system: { options: 'access=no-system' },
  // A name other than localhost over plain http is not a secure context.
  insecure: { host: 'tlb7-updater.test', grant: false },
  no_isolation: { isolation: false },
};

async function runRow(name) {
  const setup = setups[name];
  const server = await servePage({ isolation: setup.isolation !== false });
  const browserArgs = setup.host ? [`--host-resolver-rules=MAP ${setup.host} 127.0.0.1`] : [];
  const browser = await launchChromium(browserArgs);
  const origin = setup.host ? `http://${setup.host}:${server.port}` : server.origin;
  const started = Date.now();
  let ui;
  try {
    const context = await standInContext(browser, { origin, options: setup.options || '', grant: setup.grant !== false });
    const page = await context.newPage();
    fs.rmSync(path.join(shots, name), { recursive: true, force: true });
    ui = new PageDriver(page, path.join(shots, name), name);
    await page.goto(`${origin}/`);
    const standInError = await page.evaluate(() => tlb7StandIn.ready.then(() => '', (e) => e.message));
    check(standInError === '', `the stand-in refused its text: ${standInError}`);
    await rows[name](ui);
    const uncaught = context.problems.filter((problem) => problem.startsWith('uncaught'));
    check(uncaught.length === 0, `the page threw: ${uncaught.join('; ')}`);
    if (context.problems.length > 0) console.log(`console errors:\n  ${context.problems.join('\n  ')}`);
    console.log(`PASS ${name} in ${((Date.now() - started) / 1000).toFixed(1)} s (screenshots: ${ui.shots})`);
  } catch (error) {
    console.log(`FAIL ${name}: ${error.message}`);
    if (ui) {
      await ui.shot('failed').catch(() => {});
      const log = await ui.deviceLog().catch(() => '');
      if (log) console.log(`the device's log (last lines):\n${log.split('\n').slice(-12).join('\n')}`);
    }
    throw error;
  } finally {
    await browser.close();
    server.stop();
  }
}

const wanted = process.argv.slice(2);
const unknown = wanted.filter((name) => !rows[name]);
if (unknown.length > 0) {
  console.log(`unknown rows: ${unknown.join(', ')}; the rows: ${Object.keys(rows).join(' ')}`);
  process.exit(2);
}
let failed = 0;
for (const name of wanted.length > 0 ? wanted : Object.keys(rows)) {
  try {
    await runRow(name);
  } catch {
    failed++;
  }
}
process.exit(failed > 0 ? 1 : 0);
