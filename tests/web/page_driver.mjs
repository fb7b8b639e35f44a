// Drives the updater's page through the DOM the page promises its tests
// (data-id controls, message boxes, the system menu, #start and #notice) and
// checks it against the stand-in device: what the page shows, what the device
// received, what its flash holds.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';

import { root, waitInPage } from './harness.mjs';

export const TITLE = 'YAVO TLB-7 System v1.10 Updater';
export const FOUND = 'Device found. \r\nReady for update.';
export const NONE = 'No device found.';
export const MULTIPLE = 'Multiple devices found. \r\nConnect only one device.';
export const COMPLETED = 'Version update completed.';
export const VERSION_CAPTION = 'Version Information';
export const reportWith = (main) => `BOOT:\t\t1.00         \nUPDATER: \t1.00         \nMAIN:\t\t${main} `;
export const REPORT_BEFORE = reportWith('1.00 -> 1.10');
export const REPORT_AFTER = reportWith('1.10 -> 1.10');

// Control ids of the main dialog and the message box answers.
export const EXECUTE = 1;
export const EXIT = 2;
export const IN_LIST = 1000;
export const OUT_LIST = 1001;
export const PROGRESS = 1002;
export const STATUS = 1003;
export const RESCAN = 1004;
export const STEP = 1006;
export const VERSION_CHECK = 1007;
export const BANNER = 1008;
export const IDOK = 1;
export const MB_OK_ICONERROR = 0x10;
export const MB_ICONINFORMATION = 0x40;
export const SC_ABOUT = 16;

export const MAIN = { address: 0x25a000, size: 0x19a000 };
export const BOOT = { address: 0, size: 0x40000 };
export const UPDATER = { address: 0x40000, size: 0x1da000 };

export function imageDigest(id) {
  const folder = process.env.TLB7_WEB_IMAGE_DIR || path.join(root, 'build/web/firmware/images');
  return crypto.createHash('sha256').update(fs.readFileSync(path.join(folder, `${id}.bin`))).digest('hex');
}

// ---- the page's server ----

// scripts/web_serve.py on the built page, as a host would serve it (or, with
// isolation false, without the two cross-origin isolation headers). It takes
// a free port and says which on its first line.
export async function servePage({ isolation = true } = {}) {
  const folder = process.env.TLB7_WEB_PAGE_DIR || path.join(root, 'build/web/page');
  if (!fs.existsSync(path.join(folder, 'index.html'))) throw new Error(`no page in ${folder}: build the web build first`);
  const serve = process.env.TLB7_WEB_SERVE || path.join(root, 'scripts/web_serve.py');
  const args = [serve, folder, '--port', '0'];
  if (!isolation) args.push('--no-isolation');
  const server = spawn('python3', args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let said = '';
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${serve} said nothing within 15 s: ${said}`)), 15000);
    const listen = (chunk) => {
      said += chunk;
      const match = /serving (http:\/\/[^\s]+\/)/.exec(said);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    };
    server.stdout.on('data', listen);
    server.stderr.on('data', (chunk) => {
      said += chunk;
    });
    server.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${serve} ended (${code}): ${said}`));
    });
  });
  server.stdout.resume();
  const { port } = new URL(url);
  return { url, port, origin: `http://127.0.0.1:${port}`, stop: () => server.kill() };
}

// ---- the page ----

export class PageDriver {
  constructor(page, shots, name) {
    this.page = page;
    this.shots = shots;
    this.name = name;
  }

  async shot(label) {
    fs.mkdirSync(this.shots, { recursive: true });
    const file = path.join(this.shots, `${label}.png`);
    await this.page.screenshot({ path: file });
    return file;
  }

  // Start: MIDI access is asked for now and not before.
  async start(seconds = 30) {
    const asked = await this.page.evaluate(() => tlb7StandIn.accessRequests);
    if (asked !== 0) throw new Error(`the page asked for MIDI access ${asked} times before Start was clicked`);
    await this.page.click('#start-button');
    await waitInPage(this.page, () => document.querySelector('#dialog[data-template="103"]') ||
      !document.querySelector('#notice').hidden, null, seconds, 'the main dialog or a notice after Start');
  }

  async notice() {
    return this.page.evaluate(() => {
      const notice = document.querySelector('#notice');
      return notice.hidden ? null : { kind: notice.dataset.kind, text: notice.textContent.trim() };
    });
  }

  async waitNotice(kind, seconds = 15) {
    await waitInPage(this.page, (k) => {
      const notice = document.querySelector('#notice');
      return notice && !notice.hidden && notice.dataset.kind === k;
    }, kind, seconds, `the notice "${kind}"`);
  }

  // One control of the main dialog (or of `scope`).
  async control(id, scope = '#dialog[data-template="103"]') {
    return this.page.evaluate(([i, s]) => {
      const element = document.querySelector(`${s} [data-id="${i}"]`);
      if (!element) return null;
      const state = {
        text: element.dataset.text,
        enabled: element.dataset.enabled === '1',
        visible: element.dataset.visible === '1',
      };
      if (element.tagName === 'BUTTON') state.disabledAttr = element.disabled;
      if (element.tagName === 'SELECT') {
        state.items = [...element.options].map((option) => option.text);
        state.selected = element.selectedIndex;
      }
      if (element.dataset.pos !== undefined) {
        state.range = [Number(element.dataset.lower), Number(element.dataset.upper)];
        state.pos = Number(element.dataset.pos);
      }
      return state;
    }, [id, scope]);
  }

  async text(id) {
    const control = await this.control(id);
    if (!control) throw new Error(`no control ${id} in the main dialog`);
    return control.text;
  }

  // {id: true|false} for enabled states; a button's disabled attribute must agree.
  async expectEnabled(states) {
    for (const [id, wanted] of Object.entries(states)) {
      const control = await this.control(Number(id));
      if (!control) throw new Error(`no control ${id} in the main dialog`);
      if (control.enabled !== wanted) throw new Error(`control ${id} is ${control.enabled ? 'enabled' : 'disabled'}`);
      if (control.disabledAttr !== undefined && control.disabledAttr === wanted) {
        throw new Error(`button ${id}: data-enabled says ${control.enabled}, its disabled attribute the opposite`);
      }
    }
  }

  async expectText(id, wanted) {
    const text = await this.text(id);
    if (text !== wanted) throw new Error(`control ${id} shows ${JSON.stringify(text)}, not ${JSON.stringify(wanted)}`);
  }

  async waitText(id, wanted, seconds) {
    try {
      await waitInPage(this.page, ([i, w]) => {
        const element = document.querySelector(`#dialog[data-template="103"] [data-id="${i}"]`);
        return element && element.dataset.text === w;
      }, [id, wanted], seconds, `control ${id} showing ${JSON.stringify(wanted)}`);
    } catch (error) {
      const shown = await this.text(id).catch(() => '?');
      const box = await this.box().catch(() => null);
      throw new Error(`${error.message}; it shows ${JSON.stringify(shown)}${box ? `, a box is open: ${JSON.stringify(box)}` : ''}`);
    }
  }

  async waitEnabled(id, wanted, seconds) {
    await waitInPage(this.page, ([i, w]) => {
      const element = document.querySelector(`#dialog[data-template="103"] [data-id="${i}"]`);
      return element && (element.dataset.enabled === '1') === w;
    }, [id, wanted], seconds, `control ${id} ${wanted ? 'enabled' : 'disabled'}`);
  }

  async click(id) {
    await this.page.click(`#dialog[data-template="103"] button[data-id="${id}"]`);
  }

  // The open message box, or null.
  async box() {
    return this.page.evaluate(() => {
      const boxes = document.querySelectorAll('dialog.msgbox[open]');
      if (boxes.length === 0) return null;
      const box = boxes[boxes.length - 1];
      return {
        count: boxes.length,
        caption: box.querySelector('.caption').dataset.text,
        text: box.querySelector('.text').dataset.text,
        type: Number(box.dataset.type),
        results: [...box.querySelectorAll('[data-result]')].map((button) => Number(button.dataset.result)),
      };
    });
  }

  async waitBox(caption, seconds) {
    await waitInPage(this.page, (c) => [...document.querySelectorAll('dialog.msgbox[open] .caption')]
      .some((element) => element.dataset.text === c), caption, seconds, `a message box "${caption}"`);
    return this.box();
  }

  async expectBox(caption, text, type) {
    const box = await this.box();
    if (!box || box.caption !== caption || box.text !== text || (type !== undefined && box.type !== type)) {
      throw new Error(`expected the box ${JSON.stringify({ caption, text, type })}, saw ${JSON.stringify(box)}`);
    }
  }

  async answerBox(result = IDOK) {
    await this.page.click(`dialog.msgbox[open] [data-result="${result}"]`);
    await waitInPage(this.page, () => document.querySelectorAll('dialog.msgbox').length === 0, null, 10,
      'the message box gone from the page');
  }

  async noBox() {
    const box = await this.box();
    if (box) throw new Error(`a message box is open: ${JSON.stringify(box)}`);
  }

  async systemMenu() {
    await this.page.click('#sysmenu-button');
    return this.page.evaluate(() => [...document.querySelectorAll('#sysmenu [data-command], #sysmenu .separator')]
      .map((item) => (item.classList.contains('separator') ? 'separator' : Number(item.dataset.command))));
  }

  // Opens the About box from the system menu; returns the menu's items.
  async openAbout() {
    const items = await this.systemMenu();
    await this.page.click(`#sysmenu [data-command="${SC_ABOUT}"]`);
    await waitInPage(this.page, () => document.querySelector('dialog.dlg[data-template="100"][open]'), null, 10,
      'the About box');
    return items;
  }

  // Waits until the update is at least `fraction` through its blocks (step
  // 2/2: the erase's step fills the bar too).
  async waitProgress(fraction, seconds) {
    await waitInPage(this.page, (f) => {
      const step = document.querySelector('#dialog[data-template="103"] [data-id="1006"]');
      const bar = document.querySelector('#dialog[data-template="103"] [data-id="1002"]');
      const upper = Number(bar && bar.dataset.upper);
      return step && step.dataset.text === '2/2' && upper > 0 && Number(bar.dataset.pos) >= f * upper;
    }, fraction, seconds, `the bar at ${Math.round(fraction * 100)} % of the blocks`);
  }

  // ---- the stand-in device ----

  async flashDigest(range, device = 0) {
    return this.page.evaluate(async ([a, s, d]) => {
      const bytes = await tlb7StandIn.readFlash(a, s, d);
      const digest = await crypto.subtle.digest('SHA-256', bytes);
      return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
    }, [range.address, range.size, device]);
  }

  async expectMainIsImage(device = 0) {
    const main = await this.flashDigest(MAIN, device);
    if (main !== imageDigest(143)) throw new Error(`device ${device}'s MAIN region does not hold 143.bin`);
  }

  async deviceLog(device = 0) {
    return this.page.evaluate((d) => tlb7StandIn.deviceLog(d), device);
  }

  async traffic() {
    return this.page.evaluate(() => tlb7StandIn.traffic());
  }

  // No port but the device's own ever receives a message.
  async expectOnlyDevicePortsUsed() {
    const strays = (await this.traffic()).filter((w) => w.type === 'output' && w.owner < 0 && w.received > 0);
    if (strays.length > 0) {
      throw new Error(`ports of other makers received messages: ${strays.map((w) => `${w.name} (${w.firstBytes.join(', ')})`).join('; ')}`);
    }
  }
}

// What the device's log says about one update.
export function countLog(log) {
  const lines = log.split('\n');
  const count = (pattern) => lines.filter((line) => pattern.test(line)).length;
  return {
    goodBlocks: count(/^rx write .*crc=ok/),
    badBlocks: count(/^rx write .*crc=bad/),
    erases: count(/^rx erase /),
    reads: count(/^rx read /),
    finishes: count(/^rx finish /),
    identities: count(/^rx identity-request /),
    largestReply: Math.max(0, ...lines.filter((line) => line.startsWith('tx ')).map((line) => Number(/bytes=(\d+)/.exec(line)[1]))),
  };
}
