// The stand-in TLB-7 for the page (test only). Loaded before the page's own
// scripts, it replaces navigator.requestMIDIAccess with a MIDIAccess whose
// ports lead to virtual TLB-7 devices compiled from sim/ (the WebAssembly
// module above this script). Configured by window.__TLB7_STANDIN__, set
// before this script runs: the option text of the test winmm.dll's
// TLB7_VMIDI with the browser's own keys (tests/web/standin/standin_setup.h).
// Tests reach it through window.tlb7StandIn (see the end of this file).
//
// Everything runs on the browser's main thread, as a browser's MIDI events
// do: a message sent reaches its device after the modelled link time, the
// device answers its requests one at a time after its modelled delays, and
// every answer comes back as a 'midimessage' event in a task of its own.
(function () {
  'use strict';

  // Frames without an origin of their own (a new tab's about:blank) get nothing.
  if (window.origin === 'null') return;

  const optionText = typeof window.__TLB7_STANDIN__ === 'string' ? window.__TLB7_STANDIN__ : '';

  // The last access item decides; read here because a browser without Web
  // MIDI must look so before the page's first script runs.
  function accessItem(text) {
    let access = 'granted';
    for (const item of text.split(';')) {
      const equals = item.indexOf('=');
      if (equals >= 0 && item.slice(0, equals).trim() === 'access') access = item.slice(equals + 1).trim();
    }
    return access;
  }

  // ---- time: one queue of due work, never run inside the caller's task ----
  //
  // Work runs in tasks of a MessageChannel of its own, and every timer is set
  // from such a task: a timer set from inside a timer's task (the page's
  // await after an answer runs in the task that delivered it) would count as
  // nested, and the browser holds nested timers to 4 ms at least. A timer
  // only wakes the channel; the last millisecond of a wait is spent passing
  // messages, since timers keep whole milliseconds.

  const due = [];  // {at, order, work}, sorted by at then order
  let order = 0;
  let timer = null;
  let timerAt = Infinity;
  const soon = new MessageChannel();
  let soonPosted = false;

  function later(at, work) {
    const entry = { at, order: order++, work };
    let i = due.length;
    while (i > 0 && (due[i - 1].at > at || (due[i - 1].at === at && due[i - 1].order > entry.order))) i--;
    due.splice(i, 0, entry);
    wake();
  }

  function wake() {
    if (soonPosted) return;
    soonPosted = true;
    soon.port2.postMessage(null);
  }

  // Everything that is due runs in one task (a reply due at once is handed
  // over in the task where the device answered), a few hundred at most so
  // that the page's own tasks still come between.
  function runDue() {
    for (let ran = 0; ran < 256 && due.length > 0 && due[0].at <= performance.now(); ran++) {
      const entry = due.shift();
      try {
        entry.work();
      } catch (error) {
        console.error('TLB-7 stand-in:', error);
      }
    }
  }

  function arm() {
    if (due.length === 0) return;
    const wait = due[0].at - performance.now();
    if (wait < 1) {
      wake();
      return;
    }
    if (timer !== null && timerAt <= due[0].at) return;
    if (timer !== null) clearTimeout(timer);
    timerAt = due[0].at;
    timer = setTimeout(() => {
      timer = null;
      timerAt = Infinity;
      wake();
    }, Math.floor(wait));
  }

  soon.port1.onmessage = () => {
    soonPosted = false;
    runDue();
    arm();
  };

  // ---- the WebAssembly devices ----

  let wasm = null;
  const call = (name, ...args) => wasm['_' + name](...args);

  function toWasm(bytes) {
    const pointer = call('standin_scratch', bytes.length);
    wasm.HEAPU8.set(bytes, pointer);
  }

  function fromWasm(count) {
    const pointer = call('standin_bytes');
    return wasm.HEAPU8.slice(pointer, pointer + count);
  }

  // ---- what the page sees: ports, wires, accesses ----

  let setup = null;        // the parsed setup (standin_setup_json)
  let setupError = '';
  let generation = 0;      // ports of an earlier configure keep their ids
  let arrivals = 0;        // ports inserted by a test, for their ids
  let outputWires = [];
  let inputWires = [];
  let devices = [];
  const accesses = new Set();
  const callCounts = { midiInOpen: 0, midiOutOpen: 0, midiOutLongMsg: 0, midiOutShortMsg: 0 };

  function failsNow(name) {
    const count = ++callCounts[name];
    if (!setup) return false;
    return setup.failures.some((f) => f.call === name && (count === f.nth || (f.onward && count > f.nth)));
  }

  // One port of the host, shared by the MIDIAccess objects that show it.
  class Wire {
    constructor(type, index, port) {
      this.type = type;
      this.index = index;
      this.id = type + '-' + generation + '-' + index;
      this.name = port.name;
      this.manufacturer = port.manufacturer;
      this.owner = port.owner;
      this.wired = port.wired;
      this.connected = true;
      this.views = new Set();  // MIDIPort objects of every access
      this.busyUntil = 0;      // outputs: when the link is free again
      this.received = 0;       // outputs: messages the host sent here
      this.bytes = 0;
      this.lost = 0;           // SysEx over the system's limit
      this.firstBytes = [];    // the start of the first messages, for a failing test to show
      this.delivered = 0;      // inputs: events handed to the page
      this.gathered = [];      // inputs, several: bytes waiting for quiet
      this.quietAt = 0;
      this.lastEvent = 0;      // inputs: when the slow consumer takes the next one
      this.clockRunning = false;
      this.clockRuns = 0;
      this.random = (setup ? setup.delivery.seed : 1) >>> 0;
    }
    openViews() {
      return [...this.views].filter((view) => view._connection === 'open');
    }
  }

  function buildWires() {
    generation++;
    outputWires = setup ? setup.outputs.map((port, i) => new Wire('output', i, port)) : [];
    inputWires = setup ? setup.inputs.map((port, i) => new Wire('input', i, port)) : [];
  }

  function sysExTooLong(bytes) {
    return setup && setup.sysExLimit > 0 && bytes[0] === 0xf0 && bytes.length > setup.sysExLimit;
  }

  // A port's statechange, on the port and on its MIDIAccess.
  function fireStateChange(view) {
    for (const target of [view, view._access]) {
      const event = new Event('statechange');
      Object.defineProperty(event, 'port', { value: view });
      target.dispatchEvent(event);
    }
  }

  // An on<type> property that stands for one listener of `type`; `onSet`
  // runs after a handler is set.
  function handlerProperty(prototype, type, onSet) {
    const slot = Symbol(type);
    Object.defineProperty(prototype, 'on' + type, {
      get() { return this[slot] || null; },
      set(handler) {
        if (this[slot]) this.removeEventListener(type, this[slot]);
        this[slot] = typeof handler === 'function' ? handler : null;
        if (this[slot]) {
          this.addEventListener(type, this[slot]);
          if (onSet) onSet.call(this);
        }
      },
      configurable: true,
    });
  }

  function domError(name, message) {
    return new DOMException(message, name);
  }

  // The MIDIPort the page holds; one per wire and access.
  class StandInPort extends EventTarget {
    constructor(access, wire) {
      super();
      this._access = access;
      this._wire = wire;
      this._connection = 'closed';
      wire.views.add(this);
    }
    get id() { return this._wire.id; }
    get name() { return this._wire.name; }
    get manufacturer() { return this._wire.manufacturer; }
    get version() { return ''; }
    get type() { return this._wire.type; }
    get state() { return this._wire.connected ? 'connected' : 'disconnected'; }
    get connection() { return this._connection; }
    open() {
      const name = this._wire.type === 'input' ? 'midiInOpen' : 'midiOutOpen';
      if (this._connection === 'open') return Promise.resolve(this);
      if (failsNow(name)) return Promise.reject(domError('InvalidAccessError', 'Port is not available.'));
      this._openNow();
      return Promise.resolve(this);
    }
    close() {
      if (this._connection !== 'closed') {
        this._connection = 'closed';
        this._changed();
      }
      return Promise.resolve(this);
    }
    _openNow() {
      const was = this._connection;
      this._connection = this._wire.connected ? 'open' : 'pending';
      if (was !== this._connection) this._changed();
    }
    _changed() {
      if (this._wire.type === 'input') updateClock(this._wire);
      fireStateChange(this);
    }
  }

  handlerProperty(StandInPort.prototype, 'statechange');

  class StandInInput extends StandInPort {}
  // Setting the handler opens the port.
  handlerProperty(StandInInput.prototype, 'midimessage', function () {
    if (this._connection === 'closed') this._openNow();
  });

  // What Chrome's send() accepts: whole messages, no running status, no
  // reserved status, SysEx only with the permission for it.
  function checkMessages(bytes, sysexEnabled) {
    const reserved = (b) => b === 0xf4 || b === 0xf5 || b === 0xf9 || b === 0xfd;
    const lengthOf = (b) => {
      if (b < 0xf0) return (b & 0xf0) === 0xc0 || (b & 0xf0) === 0xd0 ? 2 : 3;
      return { 0xf1: 2, 0xf2: 3, 0xf3: 2, 0xf6: 1 }[b] || 1;
    };
    for (let i = 0; i < bytes.length;) {
      const status = bytes[i];
      if (status < 0x80) throw new TypeError('Running status is not allowed at index ' + i + ' (' + status + ').');
      if (reserved(status) || status === 0xf7) {
        throw new TypeError('Reserved status is not allowed at index ' + i + ' (' + status + ').');
      }
      if (status === 0xf0) {
        if (!sysexEnabled) {
          throw domError('InvalidAccessError', 'System exclusive message is not allowed at index ' + i + ' (240).');
        }
        for (i++; ; i++) {
          if (i >= bytes.length) throw new TypeError('System exclusive message is not ended by end of system exclusive message.');
          const b = bytes[i];
          if (b === 0xf7) break;
          if (b >= 0x80 && (b < 0xf8 || reserved(b))) {
            throw new TypeError('System exclusive message contains a status byte at index ' + i + ' (' + b + ').');
          }
        }
        i++;
        continue;
      }
      const end = i + lengthOf(status);
      if (end > bytes.length) throw new TypeError('Message is incomplete.');
      for (let k = i + 1; k < end; k++) {
        if (bytes[k] >= 0x80) throw new TypeError('Status byte at index ' + k + ' (' + bytes[k] + ') is not allowed.');
      }
      i = end;
    }
  }

  class StandInOutput extends StandInPort {
    send(data, timestamp) {
      // Chrome takes no view of shared memory: the page must copy out of it.
      if (ArrayBuffer.isView(data) && typeof SharedArrayBuffer === 'function' && data.buffer instanceof SharedArrayBuffer) {
        throw new TypeError("Failed to execute 'send' on 'MIDIOutput': The provided ArrayBufferView value must not be shared.");
      }
      const bytes = Uint8Array.from(data);
      checkMessages(bytes, this._access.sysexEnabled);
      if (!this._wire.connected) throw domError('InvalidStateError', 'Port is disconnected.');
      if (this._connection === 'closed') this._openNow();  // sending opens the port
      if (failsNow(bytes[0] === 0xf0 ? 'midiOutLongMsg' : 'midiOutShortMsg')) {
        throw domError('InvalidStateError', 'Port is not available.');
      }
      carry(this._wire, bytes, typeof timestamp === 'number' ? timestamp : 0);
    }
    clear() {}
  }

  class StandInAccess extends EventTarget {
    constructor(sysexEnabled) {
      super();
      this.sysexEnabled = sysexEnabled;
      this.inputs = new Map();
      this.outputs = new Map();
      this._adopt();
      accesses.add(this);
    }
    // Shows the current wires, in their order (a port that arrives may come
    // before others, as a browser's lists allow); ports of wires that went
    // away disconnect. The events come once the lists are whole.
    _adopt(announce) {
      const current = new Set([...outputWires, ...inputWires]);
      const changed = [];
      for (const map of [this.inputs, this.outputs]) {
        for (const [id, view] of map) {
          if (current.has(view._wire)) continue;
          map.delete(id);
          changed.push(view);
        }
      }
      for (const [map, wires, View] of [[this.outputs, outputWires, StandInOutput], [this.inputs, inputWires, StandInInput]]) {
        const views = wires.map((wire) => {
          let view = map.get(wire.id);
          if (!view) {
            view = new View(this, wire);
            changed.push(view);
          }
          return [wire.id, view];
        });
        map.clear();
        for (const [id, view] of views) map.set(id, view);
      }
      if (announce) for (const view of changed) fireStateChange(view);
    }
  }

  handlerProperty(StandInAccess.prototype, 'statechange');

  // ---- host to device ----

  function noteTraffic(wire, bytes) {
    wire.received++;
    wire.bytes += bytes.length;
    if (wire.firstBytes.length < 16) {
      wire.firstBytes.push([...bytes.slice(0, 8)].map((b) => b.toString(16).padStart(2, '0')).join(' '));
    }
  }

  function carry(wire, bytes, timestamp) {
    noteTraffic(wire, bytes);
    if (sysExTooLong(bytes)) {
      wire.lost++;
      return;
    }
    const now = performance.now();
    const start = Math.max(now, timestamp, wire.busyUntil);
    const link = setup ? setup.link : 0;
    const arrival = link > 0 ? start + (1000 * bytes.length) / link : start;
    wire.busyUntil = arrival;
    if (!wire.wired && wire.owner >= 0) {
      // A device's first pair: it may answer the Identity Request, and nothing else.
      const plan = setup.devices[wire.owner];
      const isIdentityRequest = bytes.length === 6 && bytes[0] === 0xf0 && bytes[1] === 0x7e &&
        bytes[3] === 0x06 && bytes[4] === 0x01 && bytes[5] === 0xf7;
      const to = plan.firstPair === 'own-input' ? plan.firstInput : plan.firstPair === 'second-input' ? plan.input : -1;
      if (isIdentityRequest && to >= 0) later(arrival, () => deliver(inputWires[to], Uint8Array.from(plan.identityReply)));
      return;
    }
    if (!wire.wired || wire.owner < 0) return;  // nothing listens behind this port
    const device = devices[wire.owner];
    later(arrival, () => device.receive(bytes));
  }

  // ---- the devices ----

  class Device {
    constructor(index, plan) {
      this.index = index;
      this.number = plan.number;
      this.output = plan.output;
      this.input = plan.input;
      this.flashName = plan.flash;
      this.queue = [];
      this.working = false;
      this.unplugged = false;
      this.recording = null;   // messages received, when a test asks for them
      this.dirty = new Set();  // sectors to store
    }
    receive(bytes) {
      if (this.recording) this.recording.push(bytes);
      this.queue.push(bytes);
      if (!this.working) this.next();
    }
    next() {
      if (this.queue.length === 0) {
        this.working = false;
        return;
      }
      this.working = true;
      const bytes = this.queue.shift();
      toWasm(bytes);
      const answers = call('standin_answer', this.index, bytes.length, this.unplugged ? 1 : 0);
      const changedSize = call('standin_changed_size');
      if (changedSize > 0 && this.flashName) storeLater(this, call('standin_changed_address') >>> 0, changedSize);
      if (call('standin_unplugged_now')) setPlugged(this, false);
      // Each answer leaves after its delay, counted from the one before it.
      let at = performance.now();
      const delays = [];
      for (let k = 0; k < answers; k++) delays.push(call('standin_delay', this.index, k));
      const step = (k) => {
        if (k === answers) {
          this.next();
          return;
        }
        at += delays[k];
        later(at, () => {
          if (this.unplugged) {
            call('standin_discard', this.index);  // nothing leaves an unplugged device
            this.next();
            return;
          }
          const count = call('standin_emit', this.index);
          if (count >= 0 && this.input >= 0) deliver(inputWires[this.input], fromWasm(count));
          step(k + 1);
        });
      };
      if (answers === 0) later(at, () => this.next());
      else step(0);
    }
  }

  function setPlugged(device, plugged) {
    if (device.unplugged === !plugged) return;
    device.unplugged = !plugged;
    for (const wire of [...outputWires, ...inputWires]) {
      if (wire.owner !== device.index) continue;
      wire.connected = plugged;
      for (const view of wire.views) {
        if (view._connection !== 'closed') view._connection = plugged ? 'open' : 'pending';
        if (wire.type === 'input') updateClock(wire);
        fireStateChange(view);
      }
    }
  }

  // ---- device to host, as the delivery items say ----

  function nextRandom(wire) {
    // xorshift32: the same pieces from the same seed
    let x = wire.random || 1;
    x ^= x << 13;
    x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5;
    wire.random = x >>> 0;
    return wire.random;
  }

  function withRealTime(bytes) {
    if (bytes[0] !== 0xf0) return bytes;
    const out = [];
    let next = 0xf8;
    const realTime = () => {
      out.push(next);
      next = next === 0xf8 ? 0xfe : 0xf8;
    };
    for (let i = 0; i < bytes.length; i++) {
      if (i === bytes.length - 1) realTime();  // before the F7
      out.push(bytes[i]);
      if (i === 0 || (i % 64 === 0 && i + 1 < bytes.length)) realTime();
    }
    return Uint8Array.from(out);
  }

  function pieces(wire, bytes) {
    const delivery = setup.delivery;
    if (bytes[0] !== 0xf0 || (!delivery.randomPieces && delivery.pieces === 0)) return [bytes];
    const parts = [];
    for (let at = 0; at < bytes.length;) {
      const size = delivery.randomPieces ? 1 + (nextRandom(wire) % delivery.randomPieceMost) : delivery.pieces;
      parts.push(bytes.slice(at, at + size));
      at += size;
    }
    return parts;
  }

  function deliver(wire, bytes) {
    if (!wire.connected) return;
    if (sysExTooLong(bytes)) {
      wire.lost++;
      return;
    }
    const delivery = setup.delivery;
    const data = delivery.realTimeInSysEx ? withRealTime(bytes) : bytes;
    if (delivery.several) {
      // Held until nothing more came for the gathering time.
      wire.gathered.push(data);
      const quietAt = performance.now() + delivery.gatherMs;
      wire.quietAt = quietAt;
      later(quietAt, () => {
        if (wire.quietAt !== quietAt || wire.gathered.length === 0) return;
        const all = new Uint8Array(wire.gathered.reduce((n, part) => n + part.length, 0));
        let at = 0;
        for (const part of wire.gathered) {
          all.set(part, at);
          at += part.length;
        }
        wire.gathered = [];
        toPage(wire, all);
      });
      return;
    }
    for (const part of pieces(wire, data)) toPage(wire, part);
  }

  function toPage(wire, data) {
    const delay = setup.delivery.callbackMs;
    const at = delay > 0 ? Math.max(performance.now(), wire.lastEvent) + delay : performance.now();
    wire.lastEvent = at;
    later(at, () => dispatchMessage(wire, data));
  }

  function dispatchMessage(wire, data) {
    if (!wire.connected) return;
    const views = wire.openViews();
    if (views.length > 0) wire.delivered++;
    for (const view of views) {
      let event;
      if (typeof MIDIMessageEvent === 'function') {
        event = new MIDIMessageEvent('midimessage', { data: data.slice() });
      } else {
        event = new Event('midimessage');
        Object.defineProperty(event, 'data', { value: data.slice() });
      }
      view.dispatchEvent(event);
    }
  }

  // Clock and active sensing while an input with the clock item is open.
  function updateClock(wire) {
    const wanted = !!(setup && setup.delivery.clock && wire.connected && wire.openViews().length > 0);
    if (wanted === wire.clockRunning) return;
    wire.clockRunning = wanted;
    if (!wanted) return;
    const run = ++wire.clockRuns;
    // On a fixed beat from the start: a late tick does not delay the next.
    const started = performance.now();
    const tick = (byte, period, n) => {
      if (!wire.clockRunning || wire.clockRuns !== run) return;
      dispatchMessage(wire, Uint8Array.of(byte));
      later(started + (n + 1) * period, () => tick(byte, period, n + 1));
    };
    later(started + 20, () => tick(0xf8, 20, 1));
    later(started + 300, () => tick(0xfe, 300, 1));
  }

  // ---- the flash kept across page loads (flash=NAME) ----

  const kSector = 4096;
  let database = null;
  let storing = Promise.resolve();

  function openDatabase() {
    if (database) return database;
    database = new Promise((resolve, reject) => {
      const request = indexedDB.open('tlb7-standin', 1);
      request.onupgradeneeded = () => request.result.createObjectStore('sectors');
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    return database;
  }

  function done(request) {
    return new Promise((resolve, reject) => {
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
  }

  async function loadFlash(device) {
    const db = await openDatabase();
    const store = db.transaction('sectors', 'readonly').objectStore('sectors');
    const range = IDBKeyRange.bound([device.flashName, 0], [device.flashName, Infinity]);
    const [keys, values] = await Promise.all([done(store.getAllKeys(range)), done(store.getAll(range))]);
    keys.forEach((key, i) => {
      toWasm(values[i]);
      call('standin_load_flash', device.index, key[1] * kSector, kSector);
    });
  }

  function storeLater(device, address, size) {
    const first = Math.floor(address / kSector);
    const last = Math.floor((address + size - 1) / kSector);
    const wasIdle = device.dirty.size === 0;
    for (let sector = first; sector <= last; sector++) device.dirty.add(sector);
    if (wasIdle) setTimeout(() => storeNow(device), 0);
  }

  function storeNow(device) {
    const sectors = [...device.dirty];
    device.dirty.clear();
    const copies = sectors.map((sector) => {
      call('standin_read_flash', device.index, sector * kSector, kSector);
      return fromWasm(kSector);
    });
    storing = storing.then(async () => {
      const db = await openDatabase();
      const transaction = db.transaction('sectors', 'readwrite');
      const store = transaction.objectStore('sectors');
      sectors.forEach((sector, i) => store.put(copies[i], [device.flashName, sector]));
      await new Promise((resolve, reject) => {
        transaction.oncomplete = resolve;
        transaction.onerror = () => reject(transaction.error);
      });
    }).catch((error) => console.error('TLB-7 stand-in: the flash was not stored:', error));
  }

  // ---- configuration ----

  async function configure(text) {
    for (const device of devices) device.unplugged = true;  // the old devices answer nothing more
    for (const wire of [...outputWires, ...inputWires]) {
      wire.connected = false;
      wire.clockRunning = false;
    }
    const encoded = new TextEncoder().encode(text + '\0');
    toWasm(encoded);
    const ok = call('standin_configure', call('standin_scratch', encoded.length));
    setupError = ok ? '' : wasm.UTF8ToString(call('standin_error'));
    setup = ok ? JSON.parse(wasm.UTF8ToString(call('standin_setup_json'))) : null;
    if (!ok) console.error('TLB-7 stand-in: "' + text + '" refused: ' + setupError + '; the host has no MIDI ports');
    for (const name of Object.keys(callCounts)) callCounts[name] = 0;
    buildWires();
    devices = setup ? setup.devices.map((plan, i) => new Device(i, plan)) : [];
    for (const device of devices) {
      if (!device.flashName) continue;
      try {
        await loadFlash(device);
      } catch (error) {
        console.error(`TLB-7 stand-in: the flash "${device.flashName}" cannot be kept here (${error.message})`);
        device.flashName = '';
      }
    }
    for (const access of accesses) access._adopt(true);
    if (!ok) throw new Error(setupError);
  }

  const access = accessItem(optionText);

  const wasmBinary = Uint8Array.from(atob(tlb7StandInWasm), (c) => c.charCodeAt(0));
  const ready = tlb7StandInModule({ wasmBinary }).then((module) => {
    wasm = module;
    return configure(optionText);
  });

  let accessRequests = 0;

  function requestMIDIAccess(options) {
    accessRequests++;
    const sysex = !!(options && options.sysex);
    return ready.catch(() => {}).then(() => {
      const mode = setup ? setup.access : access;
      if (mode === 'refuse') throw domError('NotAllowedError', 'Permission denied.');
      if (mode === 'no-system') throw domError('InvalidStateError', 'Platform dependent initialization failed.');
      return new StandInAccess(sysex);
    });
  }

  // Web MIDI exists only in secure contexts; a browser without it has nothing.
  if (window.isSecureContext) {
    if (access === 'absent') {
      delete Navigator.prototype.requestMIDIAccess;
      delete navigator.requestMIDIAccess;
    } else {
      Object.defineProperty(Navigator.prototype, 'requestMIDIAccess', {
        value: requestMIDIAccess, configurable: true, writable: true,
      });
      if (navigator.permissions && navigator.permissions.query) {
        const query = navigator.permissions.query.bind(navigator.permissions);
        navigator.permissions.query = (descriptor) => {
          if (!descriptor || descriptor.name !== 'midi') return query(descriptor);
          const state = access === 'refuse' ? 'denied' : 'granted';
          return Promise.resolve(Object.assign(new EventTarget(), { name: 'midi', state, onchange: null }));
        };
      }
    }
  }

  function deviceAt(index) {
    const device = devices[index === undefined ? 0 : index];
    if (!device) throw new Error('no device ' + index);
    return device;
  }

  // ---- for tests ----
  window.tlb7StandIn = {
    ready,
    get error() { return setupError; },
    // How often the page asked for MIDI access.
    get accessRequests() { return accessRequests; },
    readFlash(address, size, index) {
      return ready.then(() => {
        const device = deviceAt(index);
        const count = call('standin_read_flash', device.index, address >>> 0, size >>> 0);
        if (count < 0) throw new RangeError('the range leaves the flash');
        return fromWasm(count);
      });
    },
    deviceLog(index) {
      return ready.then(() => wasm.UTF8ToString(call('standin_device_log', deviceAt(index).index)));
    },
    // Another maker's port that comes at `at` among the ports of its type
    // ('input' or 'output'), or the port there that goes, as when something
    // is plugged in or out: the ports after it move in the browser's lists.
    insertPort(type, at, name) {
      const wires = type === 'output' ? outputWires : inputWires;
      if (!(at >= 0 && at <= wires.length)) throw new RangeError('no position ' + at);
      const wire = new Wire(type, 'arrived-' + (++arrivals), { name, manufacturer: '', owner: -1, wired: false });
      wires.splice(at, 0, wire);
      for (const device of devices) {
        if (type === 'output' && device.output >= at) device.output++;
        if (type === 'input' && device.input >= at) device.input++;
      }
      for (const access of accesses) access._adopt(true);
    },
    removePort(type, at) {
      const wires = type === 'output' ? outputWires : inputWires;
      if (!(at >= 0 && at < wires.length)) throw new RangeError('no port ' + at);
      const [wire] = wires.splice(at, 1);
      wire.connected = false;
      for (const device of devices) {
        if (type === 'output' && device.output > at) device.output--;
        if (type === 'input') {
          if (device.input === at) device.input = -1;
          else if (device.input > at) device.input--;
        }
      }
      for (const access of accesses) access._adopt(true);
    },
    unplug(index) { setPlugged(deviceAt(index), false); },
    plug(index) { setPlugged(deviceAt(index), true); },
    configure(text) { return ready.catch(() => {}).then(() => configure(text)); },
    // Every port with what the host sent to it (outputs) or what reached the
    // page from it (inputs).
    traffic() {
      return [...outputWires, ...inputWires].map((wire) => ({
        type: wire.type, name: wire.name, owner: wire.owner, wired: wire.wired, connected: wire.connected,
        received: wire.received, bytes: wire.bytes, lost: wire.lost, firstBytes: wire.firstBytes.slice(),
        delivered: wire.delivered,
      }));
    },
    // Keeps every message the device receives from now on (recorded(index)).
    record(index) { deviceAt(index).recording = []; },
    recorded(index) { return (deviceAt(index).recording || []).slice(); },
    // Settles once the flash changes made so far are stored.
    stored() {
      for (const device of devices) if (device.dirty.size > 0) storeNow(device);
      return storing;
    },
  };
})();
