// The stand-in TLB-7 on its own, in Chromium, on a blank page of a secure,
// cross-origin isolated origin that the test serves itself: the ports each
// system shows, the device's answers through them, the delivery items, what
// a browser refuses, unplugging, and a flash kept across a reload.
//   node --test tests/web/standin_test.mjs
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { launchChromium, standInContext } from './harness.mjs';

const origin = 'https://standin.test';
const blankPage = '<!doctype html><meta charset="utf-8"><title>stand-in check</title>';

// Host messages for a device of model 69, as the updater's senders build them.
const hex = (text) => text.trim().split(/\s+/).map((byte) => parseInt(byte, 16));
const kIdentityRequest = hex('F0 7E 7F 06 01 F7');
const kIdentityReply = hex('F0 7E 00 06 02 52 69 00 00 00 31 30 30 30 F7');
const kWriteBlock16 = hex(`F0 52 00 69 02 00 60 7F 01 00 10 00 00 00 11 22 33 44 55 66 3F 77 08 19 2A 3B 4C
  5D 60 6E 7F 64 14 62 5F 07 F7`);  // 16 bytes 00 11 22 .. FF at 0x3FF000 (erased in a new device)
const kBlockData = Array.from({ length: 16 }, (_, i) => 0x11 * i);
const kWriteAck = hex('F0 52 00 69 02 00 F7');
const kReadMemory16 = hex('F0 52 00 69 60 30 00 60 7F 01 00 10 00 00 00 00 F7');
const kReadReply16 = hex(`F0 52 00 69 60 04 30 00 00 10 00 00 00 11 22 33 44 55 66 3F 77 08 19 2A 3B 4C 5D
  60 6E 7F 64 14 62 5F 07 F7`);
const kReadMemory7153 = hex('F0 52 00 69 60 30 00 40 16 01 00 71 37 00 00 00 F7');  // MAIN's start
const kReadMemory3000 = hex('F0 52 00 69 60 30 00 40 16 01 00 38 17 00 00 00 F7');

// In the page: the MIDIAccess, and one exchange that collects what an input
// hands over until `until` bytes came or `ms` passed.
function probe() {
  window.probe = {
    async access(options = { sysex: true }) {
      return navigator.requestMIDIAccess(options);
    },
    async names() {
      const access = await navigator.requestMIDIAccess({ sysex: true });
      const list = (map) => [...map.values()].map((port) => `${port.name} [${port.manufacturer}]`);
      return { outputs: list(access.outputs), inputs: list(access.inputs) };
    },
    async exchange(outName, inName, messages, { until = 1, ms = 2000 } = {}) {
      const access = await navigator.requestMIDIAccess({ sysex: true });
      const find = (map, name) => [...map.values()].find((port) => port.name === name);
      const output = find(access.outputs, outName);
      const input = find(access.inputs, inName);
      const events = [];
      let bytes = 0;
      const started = performance.now();
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, ms);
        input.onmidimessage = (event) => {
          events.push({ data: [...event.data], at: performance.now() - started });
          bytes += event.data.length;
          if (bytes >= until) {
            clearTimeout(timer);
            resolve();
          }
        };
        for (const message of messages) output.send(message);
      });
      input.onmidimessage = null;
      return events;
    },
  };
}

let browser;
before(async () => {
  browser = await launchChromium();
});
after(async () => {
  await browser.close();
});

async function openPage(options) {
  const context = await standInContext(browser, { origin, options });
  await context.route(`${origin}/**`, (route) =>
    route.fulfill({
      contentType: 'text/html',
      headers: { 'Cross-Origin-Opener-Policy': 'same-origin', 'Cross-Origin-Embedder-Policy': 'require-corp' },
      body: blankPage,
    }));
  await context.addInitScript(probe);
  const page = await context.newPage();
  await page.goto(`${origin}/`);
  return { context, page };
}

async function withPage(options, body) {
  const { context, page } = await openPage(options);
  try {
    await page.evaluate(() => tlb7StandIn.ready);
    await body(page, context);
  } finally {
    await context.close();
  }
}

const joined = (events) => events.flatMap((event) => event.data);

describe('ports as each system names them', () => {
  const rows = [
    ['', ['Virtual Synth []', 'YAVO TLB-7 [Microsoft Corporation]', 'MIDIOUT2 (YAVO TLB-7) [Microsoft Corporation]'],
      ['YAVO TLB-7 [Microsoft Corporation]', 'MIDIIN2 (YAVO TLB-7) [Microsoft Corporation]']],
    ['names=macos', ['Virtual Synth []', 'YAVO TLB-7 Port 1 [YAVO]', 'YAVO TLB-7 Port 2 [YAVO]'],
      ['YAVO TLB-7 Port 1 [YAVO]', 'YAVO TLB-7 Port 2 [YAVO]']],
    ['names=linux;names-out=Midi Through Port-0;names-in=Midi Through Port-0',
      ['Midi Through Port-0 []', 'YAVO TLB-7 MIDI 1 [YAVO]', 'YAVO TLB-7 MIDI 2 [YAVO]'],
      ['Midi Through Port-0 []', 'YAVO TLB-7 MIDI 1 [YAVO]', 'YAVO TLB-7 MIDI 2 [YAVO]']],
    ['devices=2;single-out', ['MIDIOUT2 (YAVO TLB-7) [Microsoft Corporation]',
      'MIDIOUT2 (2) YAVO TLB-7 (2) [Microsoft Corporation]'],
    ['YAVO TLB-7 [Microsoft Corporation]', 'MIDIIN2 (YAVO TLB-7) [Microsoft Corporation]',
      'YAVO TLB-7 (2) [Microsoft Corporation]', 'MIDIIN2 (2) YAVO TLB-7 (2) [Microsoft Corporation]']],
    ['devices=2;names=linux;only-out;names-out=', ['YAVO TLB-7 MIDI 1 [YAVO]', 'YAVO TLB-7 MIDI 2 [YAVO]',
      'YAVO TLB-7 MIDI 1 [YAVO]', 'YAVO TLB-7 MIDI 2 [YAVO]'], []],
    ['none', [], []],
  ];
  for (const [options, outputs, inputs] of rows) {
    test(options || '(default)', () =>
      withPage(options, async (page) => {
        assert.deepEqual(await page.evaluate(() => probe.names()), { outputs, inputs });
      }));
  }
});

describe('the device answers on its second pair only', () => {
  test('an Identity Request on each port: one reply, from the second pair; every port counted', () =>
    withPage('names=linux', async (page) => {
      const onSecond = await page.evaluate(([request]) =>
        probe.exchange('YAVO TLB-7 MIDI 2', 'YAVO TLB-7 MIDI 2', [request]), [kIdentityRequest]);
      assert.deepEqual(onSecond.map((event) => event.data), [kIdentityReply]);
      const onFirst = await page.evaluate(([request]) =>
        probe.exchange('YAVO TLB-7 MIDI 1', 'YAVO TLB-7 MIDI 2', [request], { ms: 300 }), [kIdentityRequest]);
      assert.deepEqual(onFirst, []);
      const traffic = await page.evaluate(() => tlb7StandIn.traffic());
      const sent = Object.fromEntries(traffic.filter((w) => w.type === 'output').map((w) => [w.name, w.received]));
      assert.deepEqual(sent, { 'Virtual Synth': 0, 'YAVO TLB-7 MIDI 1': 1, 'YAVO TLB-7 MIDI 2': 1 });
      assert.equal(await page.evaluate(() => tlb7StandIn.deviceLog(0)),
        'rx identity-request bytes=6\ntx identity-reply bytes=15\n');
    }));

  test('a Write Block lands in flash and a Read Memory reads it back, logged as the test winmm.dll logs', () =>
    withPage('', async (page) => {
      const out = 'MIDIOUT2 (YAVO TLB-7)';
      const into = 'MIDIIN2 (YAVO TLB-7)';
      const ack = await page.evaluate(([o, i, m]) => probe.exchange(o, i, [m]), [out, into, kWriteBlock16]);
      assert.deepEqual(joined(ack), kWriteAck);
      const reply = await page.evaluate(([o, i, m, n]) => probe.exchange(o, i, [m], { until: n }),
        [out, into, kReadMemory16, kReadReply16.length]);
      assert.deepEqual(joined(reply), kReadReply16);
      const flash = await page.evaluate(() => tlb7StandIn.readFlash(0x3FF000, 16).then((b) => [...b]));
      assert.deepEqual(flash, kBlockData);
      assert.equal(await page.evaluate(() => tlb7StandIn.deviceLog()), [
        'rx write addr=3FF000 len=16 crc=ok bytes=37', 'tx write-ack bytes=7',
        'rx read addr=3FF000 len=16 bytes=17', 'tx read-reply len=16 bytes=36', ''].join('\n'));
    }));
});

describe('delivery items', () => {
  const out = 'MIDIOUT2 (YAVO TLB-7)';
  const into = 'MIDIIN2 (YAVO TLB-7)';
  const rows = [
    // [options, what the events must look like]
    ['pieces=6', (events) => events.length === 3 && events.every((e) => e.data.length <= 6)],
    ['rt-in-sysex', (events) => events.length === 1 && events[0].data.filter((b) => b >= 0xf8).length === 2],
  ];
  for (const [options, shape] of rows) {
    test(`${options}: the reply arrives as the item says, its bytes intact`, () =>
      withPage(options, async (page) => {
        const events = await page.evaluate(([o, i, m]) => probe.exchange(o, i, [m], { until: 15, ms: 1000 }),
          [out, into, kIdentityRequest]);
        assert.ok(shape(events), JSON.stringify(events));
        assert.deepEqual(joined(events).filter((b) => b < 0xf8), kIdentityReply);
      }));
  }

  test('pieces=random:7: a long reply in pieces of 1 to 64 bytes, its bytes intact', () =>
    withPage('pieces=random:7', async (page) => {
      const events = await page.evaluate(([o, i, m]) => probe.exchange(o, i, [m], { until: 3446 }),
        [out, into, kReadMemory3000]);
      const sizes = events.map((e) => e.data.length);
      assert.ok(events.length > 50 && sizes.every((n) => n >= 1 && n <= 64) && new Set(sizes).size > 10, `${sizes}`);
      const whole = joined(events);
      assert.ok(whole.length === 3446 && whole[0] === 0xf0 && whole[3445] === 0xf7);
    }));

  test('several: replies that come together share one event', () =>
    withPage('several', async (page) => {
      const events = await page.evaluate(([o, i, m]) => probe.exchange(o, i, [m, m], { until: 30 }),
        [out, into, kIdentityRequest]);
      assert.deepEqual(events.map((e) => e.data), [[...kIdentityReply, ...kIdentityReply]]);
    }));

  test('clock: clock and active sensing as messages of their own while the input is open', () =>
    withPage('clock', async (page) => {
      const events = await page.evaluate(([o, i]) => probe.exchange(o, i, [], { until: 1e9, ms: 650 }), [out, into]);
      const clocks = events.filter((e) => e.data.length === 1 && e.data[0] === 0xf8).length;
      const sensing = events.filter((e) => e.data.length === 1 && e.data[0] === 0xfe).length;
      assert.ok(clocks >= 20 && clocks <= 34 && sensing === 2, `${clocks} clocks, ${sensing} active sensing`);
    }));

  test('sysex-limit: a read reply over the limit is lost, one under it arrives', () =>
    withPage('sysex-limit=4096', async (page) => {
      const long = await page.evaluate(([o, i, m]) => probe.exchange(o, i, [m], { until: 8192, ms: 500 }),
        [out, into, kReadMemory7153]);
      assert.deepEqual(long, []);
      const short = await page.evaluate(([o, i, m]) => probe.exchange(o, i, [m], { until: 3446 }),
        [out, into, kReadMemory3000]);
      assert.equal(joined(short).length, 3446);
      const input = (await page.evaluate(() => tlb7StandIn.traffic())).find((w) => w.name === into);
      assert.equal(input.lost, 1);
    }));

  test('link and reply delay: the answer waits for both', () =>
    withPage('link=100;reply-ms=50', async (page) => {
      const events = await page.evaluate(([o, i, m]) => probe.exchange(o, i, [m], { until: 15 }),
        [out, into, kIdentityRequest]);
      // 6 bytes at 100 bytes a second, then 50 ms
      assert.ok(events.length === 1 && events[0].at >= 105, JSON.stringify(events));
    }));
});

describe('what the browser refuses', () => {
  const rows = [
    ['access=refuse', 'NotAllowedError'],
    ['access=no-system', 'InvalidStateError'],
  ];
  for (const [options, name] of rows) {
    test(`${options}: requestMIDIAccess rejects with ${name}`, () =>
      withPage(options, async (page) => {
        const error = await page.evaluate(() => probe.access().then(() => 'granted', (e) => e.name));
        assert.equal(error, name);
      }));
  }

  test('access=absent: no requestMIDIAccess at all', () =>
    withPage('access=absent', async (page) => {
      assert.equal(await page.evaluate(() => 'requestMIDIAccess' in navigator), false);
    }));

  test('a text the stand-in refuses leaves no ports and says why', () =>
    withPage('', async (page) => {
      const outcome = await page.evaluate(async () => {
        const reason = await tlb7StandIn.configure('devices=2;fail=midiInAddBuffer').then(() => '', (e) => e.message);
        const access = await navigator.requestMIDIAccess({ sysex: true });
        return { reason, ports: access.outputs.size + access.inputs.size };
      });
      assert.deepEqual(outcome, { reason: 'fail=midiInAddBuffer has no Web MIDI counterpart', ports: 0 });
    }));

  test('send() throws as Chrome does', () =>
    withPage('fail=midiOutLongMsg:2', async (page) => {
      const outcomes = await page.evaluate(async ([request]) => {
        const attempt = async (access, data) => {
          const output = [...access.outputs.values()].find((port) => port.name === 'MIDIOUT2 (YAVO TLB-7)');
          try {
            output.send(data);
            return 'sent';
          } catch (error) {
            return error.name;
          }
        };
        const withSysEx = await navigator.requestMIDIAccess({ sysex: true });
        const without = await navigator.requestMIDIAccess();
        const shared = new Uint8Array(new SharedArrayBuffer(6));
        shared.set(request);
        return [
          await attempt(without, request),           // SysEx without the permission for it
          await attempt(withSysEx, shared),          // a view of shared memory
          await attempt(withSysEx, [0x40, 0x40]),    // running status
          await attempt(withSysEx, [0xf0, 0x7e]),    // a SysEx never ended
          await attempt(withSysEx, request),         // the first SysEx send
          await attempt(withSysEx, request),         // the second: made to fail
          await attempt(withSysEx, [0x90, 60, 100]), // a note
        ];
      }, [kIdentityRequest]);
      assert.deepEqual(outcomes,
        ['InvalidAccessError', 'TypeError', 'TypeError', 'TypeError', 'sent', 'InvalidStateError', 'sent']);
    }));
});

describe('unplugging', () => {
  test('unplug and plug: the device\'s ports disconnect and come back, open ports with them', () =>
    withPage('', async (page) => {
      const seen = await page.evaluate(async ([request]) => {
        const access = await navigator.requestMIDIAccess({ sysex: true });
        const output = [...access.outputs.values()].find((port) => port.name === 'MIDIOUT2 (YAVO TLB-7)');
        const synth = [...access.outputs.values()].find((port) => port.name === 'Virtual Synth');
        await output.open();
        const changes = [];
        access.onstatechange = (event) => changes.push(`${event.port.name}: ${event.port.state}/${event.port.connection}`);
        tlb7StandIn.unplug(0);
        let sendWhileGone;
        try {
          output.send(request);
          sendWhileGone = 'sent';
        } catch (error) {
          sendWhileGone = error.name;
        }
        const gone = [output.state, output.connection, synth.state];
        tlb7StandIn.plug(0);
        return { changes, sendWhileGone, gone, back: [output.state, output.connection] };
      }, [kIdentityRequest]);
      assert.deepEqual(seen.gone, ['disconnected', 'pending', 'connected']);
      assert.equal(seen.sendWhileGone, 'InvalidStateError');
      assert.deepEqual(seen.back, ['connected', 'open']);
      assert.ok(seen.changes.includes('MIDIOUT2 (YAVO TLB-7): disconnected/pending'), seen.changes.join('; '));
      assert.ok(seen.changes.includes('MIDIIN2 (YAVO TLB-7): disconnected/closed'), seen.changes.join('; '));
      assert.ok(!seen.changes.some((change) => change.startsWith('Virtual Synth')), seen.changes.join('; '));
    }));

  test('insertPort and removePort: the lists shift around the device, whose ports keep their ids and answers', () =>
    withPage('', async (page) => {
      const seen = await page.evaluate(async () => {
        const access = await navigator.requestMIDIAccess({ sysex: true });
        const names = (map) => [...map.values()].map((port) => port.name);
        const ids = () => [...access.outputs.values(), ...access.inputs.values()]
          .filter((port) => port.name.includes('2 (YAVO')).map((port) => port.id);
        const before = ids();
        const changes = [];
        access.onstatechange = (event) => changes.push(`${event.port.name}: ${event.port.state}`);
        tlb7StandIn.insertPort('output', 0, 'Arrived Synth');
        tlb7StandIn.insertPort('input', 1, 'Arrived Keys');
        const inserted = { outputs: names(access.outputs), inputs: names(access.inputs), same: ids().join() === before.join() };
        tlb7StandIn.removePort('output', 1);
        return { inserted, removed: names(access.outputs), changes };
      });
      assert.deepEqual(seen.inserted.outputs, ['Arrived Synth', 'Virtual Synth', 'YAVO TLB-7', 'MIDIOUT2 (YAVO TLB-7)']);
      assert.deepEqual(seen.inserted.inputs, ['YAVO TLB-7', 'Arrived Keys', 'MIDIIN2 (YAVO TLB-7)']);
      assert.ok(seen.inserted.same);
      assert.deepEqual(seen.removed, ['Arrived Synth', 'YAVO TLB-7', 'MIDIOUT2 (YAVO TLB-7)']);
      assert.deepEqual(seen.changes, ['Arrived Synth: connected', 'Arrived Keys: connected', 'Virtual Synth: disconnected']);
      const reply = await page.evaluate(([request]) =>
        window.probe.exchange('MIDIOUT2 (YAVO TLB-7)', 'MIDIIN2 (YAVO TLB-7)', [request], { until: 15 }), [kIdentityRequest]);
      assert.deepEqual(reply.map((event) => event.data), [kIdentityReply]);
    }));

  test('fault=unplug-ack:1: the device pulls itself out at its first Write Block', () =>
    withPage('fault=unplug-ack:1', async (page) => {
      const events = await page.evaluate(([m]) =>
        probe.exchange('MIDIOUT2 (YAVO TLB-7)', 'MIDIIN2 (YAVO TLB-7)', [m], { ms: 300 }), [kWriteBlock16]);
      assert.deepEqual(events, []);
      const states = (await page.evaluate(() => tlb7StandIn.traffic())).map((w) => `${w.name}:${w.connected}`);
      assert.deepEqual(states, ['Virtual Synth:true', 'YAVO TLB-7:false', 'MIDIOUT2 (YAVO TLB-7):false',
        'YAVO TLB-7:false', 'MIDIIN2 (YAVO TLB-7):false']);
    }));
});

test('flash=NAME: what was written survives a reload of the page', async () => {
  const { context, page } = await openPage('flash=kept');
  try {
    await page.evaluate(() => tlb7StandIn.ready);
    await page.evaluate(([m]) =>
      probe.exchange('MIDIOUT2 (YAVO TLB-7)', 'MIDIIN2 (YAVO TLB-7)', [m]), [kWriteBlock16]);
    await page.evaluate(() => tlb7StandIn.stored());
    await page.reload();
    await page.evaluate(() => tlb7StandIn.ready);
    const flash = await page.evaluate(() => tlb7StandIn.readFlash(0x3FF000, 16).then((b) => [...b]));
    assert.deepEqual(flash, kBlockData);
    assert.equal(await page.evaluate(() => tlb7StandIn.deviceLog()), '');  // a new page, a new log
  } finally {
    await context.close();
  }
});
