// The page's side of the program's inbox (compat/web/page_inbox.h): records
// go into the ring in the program's memory through two exported functions;
// nothing here ever waits. Kinds are those of page_inbox.h and of
// framework/web/page_commands.cpp.
"use strict";

var tlb7Inbox = {
  PORT_LIST: 1,
  MIDI_INPUT: 2,
  PORT_OPENED: 3,
  CLICK: 16,
  SYS_COMMAND: 17,
  BOX_ANSWER: 18,

  module: null,  // the program's module, once its runtime is up
  dropped: 0,    // records that found the ring full

  // Puts one record of `bytes` (a Uint8Array); false when it was dropped.
  push(kind, bytes) {
    const module = this.module;
    if (!module) return false;
    const at = module._tlb7_inbox_reserve(kind, bytes.length);
    if (!at) {
      this.dropped++;
      return false;
    }
    module.HEAPU8.set(bytes, at);
    module._tlb7_inbox_commit();
    return true;
  },

  // The heartbeat the program's clock reads (compat/web/heard_time.h); every
  // record pushed beats it as well.
  beat() {
    const module = this.module;
    if (module) module._tlb7_heartbeat(document.visibilityState === "visible" ? 1 : 0);
  },

  // A record of 32-bit numbers, little-endian.
  pushNumbers(kind, ...numbers) {
    const bytes = new Uint8Array(numbers.length * 4);
    const view = new DataView(bytes.buffer);
    numbers.forEach((number, i) => view.setUint32(i * 4, number >>> 0, true));
    return this.push(kind, bytes);
  },
};

setInterval(() => tlb7Inbox.beat(), 100);
document.addEventListener("visibilitychange", () => tlb7Inbox.beat());
