// The page's side of the program's WinMM (compat/web/web_midi.cpp): it holds
// the browser's MIDIAccess on the main thread, reports the connected ports
// again whenever one comes or goes, carries the input of the ports the
// program opened into its inbox, and sends what the program sends. The
// program calls openInput, openOutput, closeInput and send and waits for
// their answer; none of them waits for anything (the browser's answer to a
// port's open() follows through the inbox).
"use strict";

var tlb7Midi = {
  access: null,
  listening: new Map(),  // input handle -> {port, listener}

  attach(access) {
    this.access = access;
    access.addEventListener("statechange", () => this.reportPorts());
    this.reportPorts();
  },

  // At most 256 per direction, as the program takes them.
  connected(ports) {
    return Array.from(ports.values()).filter((port) => port.state !== "disconnected").slice(0, 256);
  },

  // The port list of compat/web/browser_ports.h.
  reportPorts() {
    const encoder = new TextEncoder();
    const outputs = this.connected(this.access.outputs);
    const inputs = this.connected(this.access.inputs);
    const parts = [];
    const word = (value) => {
      const bytes = new Uint8Array(4);
      new DataView(bytes.buffer).setUint32(0, value, true);
      parts.push(bytes);
    };
    const text = (value) => {
      const bytes = encoder.encode(String(value || "").slice(0, 256));
      word(bytes.length);
      parts.push(bytes);
    };
    word(outputs.length);
    word(inputs.length);
    for (const port of outputs.concat(inputs)) {
      text(port.id);
      text(port.name);
    }
    const list = new Uint8Array(parts.reduce((total, part) => total + part.length, 0));
    let at = 0;
    for (const part of parts) {
      list.set(part, at);
      at += part.length;
    }
    tlb7Inbox.push(tlb7Inbox.PORT_LIST, list);
  },

  // 0 when the input port `id` is there: it delivers to `handle` from now
  // on, and how the browser answers its open() comes as a PORT_OPENED
  // record (refused: it no longer delivers). 1 when the port is gone.
  openInput(id, handle) {
    const port = this.access && this.access.inputs.get(id);
    if (!port || port.state === "disconnected") return 1;
    const listener = (event) => this.deliver(handle, event.data);
    port.addEventListener("midimessage", listener);
    this.listening.set(handle, { port, listener });
    this.open(port, handle, () => this.closeInput(handle));
    return 0;
  },

  // The same for the output port `id`, which delivers nothing.
  openOutput(id, handle) {
    const port = this.access && this.access.outputs.get(id);
    if (!port || port.state === "disconnected") return 1;
    this.open(port, handle, null);
    return 0;
  },

  // Asks the browser to open `port` and reports its answer for `handle`: a
  // port another program or tab holds is refused.
  open(port, handle, onRefused) {
    const answer = (refused) => {
      if (refused && onRefused) onRefused();
      tlb7Inbox.pushNumbers(tlb7Inbox.PORT_OPENED, handle, refused ? 1 : 0);
    };
    if (port.connection === "open" || typeof port.open !== "function") {
      answer(false);
      return;
    }
    let opening;
    try {
      opening = Promise.resolve(port.open());
    } catch (error) {
      answer(true);
      return;
    }
    opening.then(() => answer(false), () => answer(true));
  },

  closeInput(handle) {
    const entry = this.listening.get(handle);
    if (!entry) return;
    entry.port.removeEventListener("midimessage", entry.listener);
    this.listening.delete(handle);
  },

  deliver(handle, data) {
    if (!data || !data.length) return;
    const record = new Uint8Array(4 + data.length);
    new DataView(record.buffer).setUint32(0, handle, true);
    record.set(data, 4);
    tlb7Inbox.push(tlb7Inbox.MIDI_INPUT, record);
  },

  // 0 once `bytes` went to the output port `id`; 1 when the port is gone or refused them.
  send(id, bytes) {
    const port = this.access && this.access.outputs.get(id);
    if (!port || port.state === "disconnected") return 1;
    try {
      port.send(bytes);
      return 0;
    } catch (error) {
      return 1;
    }
  },
};
