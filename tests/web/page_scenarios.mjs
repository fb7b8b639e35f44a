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

import { GRANTED, launchChromium, root, standInContext, waitInPage } from './harness.mjs';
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

// Execute to its completion, with the controls the end leaves; `device` holds 143.bin then.
async function updated(ui, shot, device = 0) {
  await ui.waitEnabled(EXECUTE, true, 30);
  await ui.click(EXECUTE);
  await ui.waitEnabled(RESCAN, false, 10);
  await completed(ui, shot, device);
}

// An update under way to its completion.
async function completed(ui, shot, device = 0) {
  await ui.waitText(STATUS, COMPLETED, UPDATE_SECONDS);
  await ui.expectText(STEP, '2/2');
  const bar = await ui.control(PROGRESS);
  check(bar.pos === bar.range[1] && bar.range[1] > bar.range[0], `the bar at the end: ${JSON.stringify(bar)}`);
  await ui.waitEnabled(RESCAN, true, 10);
  await ui.expectEnabled({ [EXECUTE]: false, [VERSION_CHECK]: false });
  await ui.noBox();
  if (shot) await ui.shot(shot);
  await ui.expectMainIsImage(device);
}

// The browser holds the page's main thread (its "Leave site?" question, a
// long task of its own): no MIDI reaches the page meanwhile. The hold starts
// in the task after the page sent the `nth` message of `bytes` bytes or more
// to the device, so the program is waiting for its answer then (the device
// answers in a later task); `held()` resolves once it is over.
const HELD_SECONDS = Number(process.env.HELD || 35);

async function holdAfterSend(page, bytes, nth) {
  await page.evaluate(([least, nth, ms]) => {
    const send = tlb7Midi.send;
    let count = 0;
    window.__held = new Promise((resolve) => {
      tlb7Midi.send = function (id, message) {
        const result = send.call(this, id, message);
        if (message.length >= least && ++count === nth) {
          tlb7Midi.send = send;
          setTimeout(() => {
            const end = performance.now() + ms;
            while (performance.now() < end) { /* held */ }
            resolve();
          }, 0);
        }
        return result;
      };
    });
  }, [bytes, nth, HELD_SECONDS * 1000]);
  return { held: () => page.evaluate(() => window.__held) };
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

// ---- what the page does for its owner around the program ----

// Loaded before the page's own scripts by the rows that need them: what the
// browser was asked for, as the page's own calls leave it.
const RECORD_WAKE_LOCKS = `(() => {
  if (!navigator.wakeLock) return;
  const request = navigator.wakeLock.request.bind(navigator.wakeLock);
  window.__wakeLocks = [];
  navigator.wakeLock.request = (type) => request(type).then((lock) => { window.__wakeLocks.push(lock); return lock; });
})();`;
const RECORD_NOTIFICATIONS = `(() => {
  window.__notifications = [];
  if (!window.Notification) return;
  window.Notification = new Proxy(window.Notification, {
    construct(target, args) {
      window.__notifications.push({ title: args[0], body: (args[1] || {}).body });
      return Reflect.construct(target, args);
    },
    get(target, name) {
      const value = target[name];
      return typeof value === 'function' ? value.bind(target) : value;
    },
  });
})();`;
const RECORD_POLICY_VIOLATIONS = `window.__violations = [];
document.addEventListener('securitypolicyviolation', (event) =>
  window.__violations.push({ directive: event.effectiveDirective, blocked: event.blockedURI }));`;

const LIMIT_TEXT = 'It is forbidden to launch more than 20 instance of this application.';
const SAVE_LOG = 32;

// The lines under the window (#page-status), by kind.
function pageLines(page) {
  return page.evaluate(() => Object.fromEntries([...document.querySelectorAll('#page-status [data-kind]')]
    .map((line) => [line.dataset.kind, line.dataset.text])));
}

function heldWakeLocks(page) {
  return page.evaluate(() => window.__wakeLocks.filter((lock) => !lock.released).length);
}

async function waitTitle(page, wanted, seconds) {
  try {
    await waitInPage(page, (w) => document.title === w, wanted, seconds, `the tab's title ${JSON.stringify(wanted)}`);
  } catch (error) {
    throw new Error(`${error.message}; it is ${JSON.stringify(await page.title())}`);
  }
}

// Puts another tab of the same window in front of `page` (Playwright's
// focus emulation off, so the page sees that it lost the focus); toFront()
// and toBack() move it again.
async function behindAnotherTab(page) {
  const session = await page.context().newCDPSession(page);
  await session.send('Emulation.setFocusEmulationEnabled', { enabled: false });
  const { targetInfo } = await session.send('Target.getTargetInfo');
  const browser = await page.context().browser().newBrowserCDPSession();
  const other = await browser.send('Target.createTarget',
    { url: 'about:blank', browserContextId: targetInfo.browserContextId, newWindow: false });
  const front = (wanted) => waitInPage(page, (w) => document.hasFocus() === w, wanted, 10,
    wanted ? 'the tab in front' : 'the tab behind another');
  await front(false);
  return {
    async toFront() {
      await browser.send('Target.activateTarget', { targetId: targetInfo.targetId });
      await front(true);
    },
    async toBack() {
      await browser.send('Target.activateTarget', { targetId: other.targetId });
      await front(false);
    },
  };
}

// A click the page's own script takes, without moving the focus to the tab.
async function clickInBackground(ui, id) {
  await ui.page.$eval(`#dialog[data-template="103"] button[data-id="${id}"]`, (button) => button.click());
}

async function waitNotification(page, count) {
  await waitInPage(page, (n) => window.__notifications.length >= n, count, 10, `${count} notification(s)`);
  return page.evaluate(() => window.__notifications);
}

// The site's stored logs (compat/web/page_files.js), by name.
function storedLogs(page) {
  return page.evaluate(async () => {
    const db = await tlb7Files.open();
    const names = await tlb7Files.request(db.transaction(tlb7Files.STORE).objectStore(tlb7Files.STORE).getAllKeys());
    db.close();
    return names;
  });
}

// A tab of the site that only holds Web Locks named as the instance slots
// `from` to `to` (as copies running in other tabs do).
async function holdSlots(context, url, from, to) {
  const holder = await context.newPage();
  await holder.goto(url);
  await holder.evaluate(([first, last]) => Promise.all(Array.from({ length: last - first + 1 }, (_, i) =>
    new Promise((taken) => navigator.locks.request(`YAVO TLB-7 System v1.10 Updater (${first + i})`,
      { ifAvailable: true }, (lock) => { taken(!!lock); return lock ? new Promise(() => {}) : null; }))))
    .then((taken) => { if (!taken.every(Boolean)) throw new Error('a slot was held already'); }), [from, to]);
  return holder;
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

  // A device that takes the contract's other choices where the page's own
  // path meets them: Finish Update acknowledged, every block answered by a
  // status 0, six busy statuses before each erase's 0. Version Check, the
  // update to its end, Version Check after.
  async device_choices(ui) {
    await discovered(ui);
    await versionCheck(ui, REPORT_BEFORE);
    await updated(ui, 'update_completed');
    const log = await ui.deviceLog();
    wholeUpdate(log);
    const lines = log.split('\n');
    const acks = lines.filter((line) => line.startsWith('tx write-ack')).length;
    const busy = lines.filter((line) => /^tx status status=07/.test(line)).length;
    check(acks === 1, `write acknowledgements sent: ${acks} (Finish's alone)`);
    check(busy >= 12, `busy statuses sent: ${busy}`);
    await ui.click(RESCAN);
    await ui.waitText(BANNER, FOUND, 15);
    await ui.waitEnabled(VERSION_CHECK, true, 15);
    await versionCheck(ui, REPORT_AFTER, 'version_check_after');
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

  // A TLB-7 that answers on both pairs, under names that tell the pairs
  // apart and under names that do not (a one-byte read tells them): one
  // device, its versions read on the second pair.
  async pairs_both_answer(ui) {
    await discovered(ui);
    await versionCheck(ui, REPORT_BEFORE);
    await ui.expectOnlyDevicePortsUsed();
    const firstInput = (await ui.traffic()).find((wire) => wire.type === 'input' && wire.owner === 0 && !wire.wired);
    check(firstInput !== undefined && firstInput.delivered > 0, 'the first pair never answered');
  },
  async pairs_crossed_plain_names(ui) {
    await discovered(ui);
    await versionCheck(ui, REPORT_BEFORE);
  },
  async pairs_two_devices(ui) {
    await discovered(ui, MULTIPLE);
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

  // Ports arrive before the device's after "Device found." (another device
  // plugged in): the update still goes to the pair the search found.
  async port_arrives(ui) {
    await discovered(ui);
    await ui.page.evaluate(() => {
      tlb7StandIn.insertPort('output', 0, 'Arrived Synth');
      tlb7StandIn.insertPort('input', 0, 'Arrived Keys');
    });
    await updated(ui, 'port_arrived_updated');
    wholeUpdate(await ui.deviceLog());
    await ui.expectOnlyDevicePortsUsed();
  },

  // The browser refuses to open the device's input, then its output (another
  // program or tab holds it): each is said within seconds, as the program
  // says a port it cannot open, and nothing reaches the device.
  async open_refused(ui) {
    await discovered(ui);
    for (const [failure, text] of [['', "Can't open MIDI In device."], ['fail=midiOutOpen', "Can't open MIDI Out device."]]) {
      if (failure) {
        await ui.page.evaluate((t) => tlb7StandIn.configure(t), failure);
        await ui.click(RESCAN);
        await ui.waitText(BANNER, FOUND, 15);
        await ui.waitEnabled(EXECUTE, true, 10);
      }
      await ui.click(EXECUTE);
      await ui.waitBox('Error', 8);
      await ui.expectBox('Error', text, MB_OK_ICONERROR);
      await ui.shot(failure ? 'output_refused' : 'input_refused');
      await ui.answerBox(IDOK);
      await ui.expectEnabled({ [EXECUTE]: true, [RESCAN]: true });
      check(await ui.deviceLog() === '', `the device received messages: ${await ui.deviceLog()}`);
    }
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

  // Held longer than the erase's 30 s wait while the device erases, and
  // while blocks go out: the time the page could not hear the device does
  // not count, so neither wait runs out and no block goes twice.
  async held_in_erase(ui) {
    await discovered(ui);
    const hold = await holdAfterSend(ui.page, 16, 2);  // the second Erase Range, the whole region
    await ui.click(EXECUTE);
    await hold.held();
    await completed(ui, 'completed_after_hold');
    const counts = wholeUpdate(await ui.deviceLog());
    check(counts.goodBlocks === 820, `blocks the device stored: ${counts.goodBlocks}`);
  },

  async held_in_blocks(ui) {
    await discovered(ui);
    const hold = await holdAfterSend(ui.page, 2048, 250);  // a Write Block, 30 % through
    await ui.click(EXECUTE);
    await hold.held();
    await completed(ui, 'completed_after_hold');
    const counts = wholeUpdate(await ui.deviceLog());
    check(counts.goodBlocks === 820, `blocks the device stored: ${counts.goodBlocks} (a wait ran out in the hold)`);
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

  // An update in front: the screen kept on (and taken again when the browser
  // let go of it), the tab's title counting, a close of the tab asked about
  // and the line saying what leaving does; all given back at the end, when
  // closing is no longer asked about.
  async while_updating(ui) {
    const { page } = ui;
    await discovered(ui);
    await ui.click(EXECUTE);
    await ui.waitProgress(0.3, UPDATE_SECONDS);
    // The title follows the bar within its next drawing.
    await waitInPage(page, (t) => new RegExp(`^([3-9][0-9]|100)% – ${t.replace(/[()]/g, '\\$&')}$`).test(document.title),
      TITLE, 10, 'the tab\'s title at the bar\'s percentage');
    check(await heldWakeLocks(page) === 1, 'no screen wake lock held during the update');
    // The browser lets go of it (as when the tab is hidden): the page takes it again.
    await page.evaluate(() => window.__wakeLocks[0].release());
    await waitInPage(page, () => window.__wakeLocks.length === 2 && !window.__wakeLocks[1].released, null, 10,
      'the screen wake lock taken again');
    const lines = await pageLines(page);
    check(lines.leave && lines.leave.includes('leaving or reloading it stops the update') && !lines['no-wake-lock'],
      `the page's lines during the update: ${JSON.stringify(lines)}`);
    await ui.shot('updating');

    const asked = page.waitForEvent('dialog', { timeout: 10000 }).catch(() => null);
    await page.close({ runBeforeUnload: true });
    const question = await asked;
    check(question && question.type() === 'beforeunload', 'closing the tab mid-update was not asked about');
    await question.dismiss();
    await ui.waitText(STATUS, COMPLETED, UPDATE_SECONDS);
    check(!page.isClosed(), 'the tab closed although the owner stayed');
    await ui.expectMainIsImage();

    await waitTitle(page, TITLE, 10);
    await waitInPage(page, () => document.getElementById('page-status').hidden, null, 10, 'the page\'s lines gone');
    check(await heldWakeLocks(page) === 0, 'the screen wake lock is still held after the update');
    let askedAfter = false;
    page.once('dialog', (dialog) => {
      askedAfter = true;
      dialog.accept();
    });
    const closed = page.waitForEvent('close');
    await page.close({ runBeforeUnload: true });
    await closed;
    check(!askedAfter, 'closing the tab after the update was asked about');
  },

  // Jobs that end while the tab is behind another call the owner back: the
  // title carries the outcome (an error box's text, the completion) until
  // the tab comes to the front, and a notification says it (the owner
  // allowed them). Without a screen wake lock the page asks to keep the
  // computer awake.
  async background_outcome(ui) {
    const { page } = ui;
    await discovered(ui);
    const tab = await behindAnotherTab(page);
    await clickInBackground(ui, EXECUTE);
    await ui.waitBox('Error', 30);
    await waitTitle(page, `Please set the Version update mode. – ${TITLE}`, 10);
    let notes = await waitNotification(page, 1);
    check(notes[0].title === TITLE && notes[0].body === 'Please set the Version update mode.',
      `the notification: ${JSON.stringify(notes)}`);
    await tab.toFront();
    await waitTitle(page, `Error – ${TITLE}`, 10);
    await ui.answerBox(IDOK);
    await waitTitle(page, TITLE, 10);

    // The device in its update mode, its blocks slow enough to see the update under way.
    await page.evaluate(() => tlb7StandIn.configure('block-ms=4'));
    await ui.click(RESCAN);
    await ui.waitText(BANNER, FOUND, 15);
    await ui.waitEnabled(EXECUTE, true, 15);
    await tab.toBack();
    await clickInBackground(ui, EXECUTE);
    await ui.waitProgress(0.3, UPDATE_SECONDS);
    const lines = await pageLines(page);
    check(lines['no-wake-lock'] === 'This browser cannot keep the screen on. Keep the computer awake until the job has ended.',
      `the page's lines without a wake lock: ${JSON.stringify(lines)}`);
    await ui.shot('no_wake_lock');
    await ui.waitText(STATUS, COMPLETED, UPDATE_SECONDS);
    await waitTitle(page, `${COMPLETED} – ${TITLE}`, 10);
    notes = await waitNotification(page, 2);
    check(notes[1].title === TITLE && notes[1].body === COMPLETED, `the notification: ${JSON.stringify(notes)}`);
    await tab.toFront();
    await waitTitle(page, TITLE, 10);
    check((await page.evaluate(() => window.__notifications.length)) === 2, 'a notification while in front');
  },

  // Save Log in the system menu downloads this run's log, named as on
  // Windows, with the ports, the blocks and the outcome; the site keeps the
  // newest 30 runs' logs, earlier visits' included.
  async save_log(ui) {
    const { page } = ui;
    const earlier = Array.from({ length: 30 }, (_, i) => `TLB7Updater_202001${String(i + 1).padStart(2, '0')}_120000_1.log`);
    await page.evaluate(async (names) => {
      const db = await tlb7Files.open();
      const store = db.transaction(tlb7Files.STORE, 'readwrite').objectStore(tlb7Files.STORE);
      await Promise.all(names.map((name) => tlb7Files.request(store.put(new TextEncoder().encode('earlier run\r\n'), name))));
      db.close();
    }, earlier);
    await discovered(ui);
    await updated(ui);
    await ui.systemMenu();
    const item = await page.$eval(`#sysmenu [data-command="${SAVE_LOG}"]`, (entry) => entry.dataset.text);
    check(item === 'Save Log', `the system menu's log item: ${JSON.stringify(item)}`);
    const [download] = await Promise.all([page.waitForEvent('download'), page.click(`#sysmenu [data-command="${SAVE_LOG}"]`)]);
    const name = download.suggestedFilename();
    check(/^TLB7Updater_\d{8}_\d{6}_1\.log$/.test(name), `the log's name: ${name}`);
    const log = fs.readFileSync(await download.path(), 'utf8');
    const lines = log.split('\r\n');
    check(lines.includes('Instance: 1') && lines.some((line) => line.endsWith('output 2: "MIDIOUT2 (YAVO TLB-7)"')) &&
      lines.some((line) => line.endsWith('input 1: "MIDIIN2 (YAVO TLB-7)"')), 'the log does not name the ports');
    const blocks = lines.filter((line) => / > Write Block {2}address 0x[0-9A-F]{8} {2}length 2048$/.test(line)).length;
    check(blocks === 820, `the log names ${blocks} Write Blocks`);
    check(lines.some((line) => line.endsWith('=== Execute ended: status line "Version update completed."')),
      'the log does not end the update with its outcome');
    const { hostname } = new URL(page.url());
    check(!log.includes(hostname), 'the log names the site');

    await waitInPage(page, async (n) => {
      const db = await tlb7Files.open();
      const count = await tlb7Files.request(db.transaction(tlb7Files.STORE).objectStore(tlb7Files.STORE).count());
      db.close();
      return count === 30;
    }, null, 10, 'the site\'s storage back at 30 logs');
    const stored = await storedLogs(page);
    check(stored.includes(name) && !stored.includes(earlier[0]) && stored.includes(earlier[1]),
      `the site's logs: ${JSON.stringify(stored)}`);
  },

  // Two tabs take instance slots 1 and 2, as two windows do; each finds the
  // device its number names and tab 2 updates its own. With the other
  // eighteen slots held, a 21st tab shows the program's limit; a closed
  // tab's slot is taken again.
  async instance_slots(ui) {
    const { page } = ui;
    const context = page.context();
    await discovered(ui, MULTIPLE);  // the first copy counts every TLB-7
    const second = new PageDriver(await context.newPage(), ui.shots, 'second');
    await second.page.goto(page.url());
    await second.start();
    await second.waitText(BANNER, FOUND, 30);
    await waitTitle(second.page, `${TITLE} (2)`, 10);
    const outList = await second.control(OUT_LIST);
    check(outList.items[outList.selected] === 'MIDIOUT2 (2) YAVO TLB-7 (2)', `tab 2's MIDI OUT: ${JSON.stringify(outList)}`);
    await second.shot('tab_2');
    await updated(second, 'tab_2_updated', 1);
    check(await second.deviceLog(0) === '', 'tab 2 sent to the first device');
    await page.evaluate(() => tlb7StandIn.unplug(1));
    await ui.click(RESCAN);
    await ui.waitText(BANNER, FOUND, 15);

    const holder = await holdSlots(context, page.url(), 3, 20);
    const refused = new PageDriver(await context.newPage(), ui.shots, 'refused');
    await refused.page.goto(page.url());
    await refused.page.click('#start-button');
    await refused.waitBox('TLB7Updater', 30);
    await refused.expectBox('TLB7Updater', LIMIT_TEXT, 0);
    check(!(await refused.page.$('#dialog')), 'the 21st tab shows the window');
    await refused.shot('tab_21');
    await refused.answerBox(IDOK);
    await waitInPage(refused.page, () => tlb7Page.state === 'ended', null, 10, 'the 21st tab\'s program ended');
    await refused.page.close();

    await page.close();
    const again = new PageDriver(await context.newPage(), ui.shots, 'again');
    await again.page.goto(second.page.url());
    await again.start();
    await waitInPage(again.page, () => document.querySelector('#dialog .title'), null, 30, 'the window in a new tab');
    await waitTitle(again.page, TITLE, 10);
    await holder.close();
  },

  // The page runs only its own code: nothing it loads breaks its policy, an
  // inline script put into it does not run, and it reaches no other site.
  async policy(ui) {
    const { page } = ui;
    const response = await page.goto(page.url());
    const headers = response.headers();
    check(headers['content-security-policy'] && headers['cross-origin-opener-policy'] === 'same-origin' &&
      headers['cross-origin-embedder-policy'] === 'require-corp', `the page's headers: ${JSON.stringify(headers)}`);
    await discovered(ui);
    check((await page.evaluate(() => window.__violations)).length === 0,
      `the page broke its own policy: ${JSON.stringify(await page.evaluate(() => window.__violations))}`);
    const outcome = await page.evaluate(async () => {
      const script = document.createElement('script');
      script.textContent = 'window.__injected = true;';
      document.body.append(script);
      const reached = await fetch('https://tlb7-updater.test/').then(() => true, () => false);
      await new Promise((resolve) => setTimeout(resolve, 100));
      return { ran: window.__injected === true, reached, violations: window.__violations };
    });
    check(!outcome.ran, 'an inline script put into the page ran');
    check(!outcome.reached, 'the page reached another site');
    // The page's own policy and the host's header each report what they refused.
    const directives = [...new Set(outcome.violations.map((violation) => violation.directive))].sort();
    check(JSON.stringify(directives) === JSON.stringify(['connect-src', 'script-src-elem']),
      `what the policy refused: ${JSON.stringify(outcome.violations)}`);
  },
};

// Each row's stand-in text and how it is served.
const setups = {
  main_job: {},
  device_choices: { options: 'finish=ack;block=status;fault=erase-busy:6' },
  no_device: { options: 'none' },
  two_devices: { options: 'devices=2' },
  names_macos: { options: 'names=macos' },
  pairs_both_answer: { options: 'names=macos;first-pair=own-input;manufacturer=41' },
  pairs_crossed_plain_names: { options: 'names=plain;first-pair=second-input' },
  pairs_two_devices: { options: 'names=wms;first-pair=own-input;devices=2' },
  names_linux: { options: 'names=linux;names-out=Midi Through Port-0;names-in=Midi Through Port-0' },
  read_back: {
    options: 'names=linux;sysex-limit=4096;names-out=Midi Through Port-0;names-in=Midi Through Port-0;' +
      'fault=status-ack:400,late-ack:100',
  },
  unplugged: {},
  port_arrives: {},
  open_refused: { options: 'fail=midiInOpen' },
  // Blocks slow enough that the reload comes before the end.
  reload_mid_update: { options: 'flash=reloaded;block-ms=3' },
  clock_running: { options: 'clock' },
  // The device takes a little time for each request, so the hold comes
  // before its answer.
  held_in_erase: { options: 'sector-ms=5' },
  held_in_blocks: { options: 'block-ms=5' },
  permission_refused: { options: 'access=refuse', grant: false },
  no_webmidi: { options: 'access=absent' },
  no_midi_system: { options: 'access=no-system' },
  // A name other than localhost over plain http is not a secure context.
  insecure: { host: 'tlb7-updater.test', grant: false },
  no_isolation: { isolation: false },
  // Blocks slow enough that the close attempt comes before the end.
  while_updating: { options: 'block-ms=4', init: [RECORD_WAKE_LOCKS] },
  // The owner allowed notifications; this browser gives no screen wake lock.
  background_outcome: {
    options: 'fault=begin-status:11',
    permissions: ['midi', 'midi-sysex', 'notifications'],
    init: [RECORD_NOTIFICATIONS],
  },
  save_log: {},
  instance_slots: { options: 'devices=2' },
  policy: { init: [RECORD_POLICY_VIOLATIONS] },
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
    const context = await standInContext(browser, {
      origin, options: setup.options || '', grant: setup.grant !== false, permissions: setup.permissions || GRANTED,
    });
    for (const script of setup.init || []) await context.addInitScript({ content: script });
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
