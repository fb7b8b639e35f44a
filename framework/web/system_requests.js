// The browser's side of what the program asks of the system
// (framework/web/web_system_requests.cpp): the screen wake lock while a
// procedure runs, the question before the tab is left during an update, the
// progress and the call back that the tab's title carries. The page around
// the program (its `listener`) says what each means to the owner and writes
// the title; without one the title is the main dialog's.
"use strict";

var tlb7System = {
  // "off", "held", "released" (the browser let go while the tab was
  // hidden; taken again when it is shown) or "unavailable" (no wake lock in
  // this browser, or the browser refused it).
  awake: "off",
  leaveWarning: false,
  // The taskbar button's: "none", "indeterminate", "normal" or "error", and
  // the value once one was set.
  progress: { state: "none", done: 0, total: 0, hasValue: false },
  // A job ended while the tab was not in front: until it is.
  attention: false,
  title: "",        // the main dialog's
  listener: null,   // { changed(system) }

  wakeLockWanted: false,
  wakeLock: null,
  askingForWakeLock: false,

  setAwake(on) {
    this.wakeLockWanted = on;
    if (on) {
      this.takeWakeLock();
      return;
    }
    const lock = this.wakeLock;
    this.wakeLock = null;
    if (lock) lock.release().catch(() => {});
    this.set("awake", "off");
  },

  takeWakeLock() {
    if (!this.wakeLockWanted || this.wakeLock || this.askingForWakeLock) return;
    if (!navigator.wakeLock) {
      this.set("awake", "unavailable");
      return;
    }
    if (document.visibilityState !== "visible") return;  // a hidden tab is refused; taken when shown
    this.askingForWakeLock = true;
    navigator.wakeLock.request("screen").then(
      (lock) => {
        this.askingForWakeLock = false;
        if (!this.wakeLockWanted) {
          lock.release().catch(() => {});
          return;
        }
        this.wakeLock = lock;
        lock.addEventListener("release", () => {
          if (this.wakeLock !== lock) return;  // given back by the program
          this.wakeLock = null;
          this.set("awake", "released");
          this.takeWakeLock();
        });
        this.set("awake", "held");
      },
      () => {
        this.askingForWakeLock = false;
        if (this.wakeLockWanted) this.set("awake", "unavailable");
      });
  },

  setLeaveWarning(on) {
    this.set("leaveWarning", on);
  },

  setProgressState(state) {
    this.progress = Object.assign({}, this.progress, { state });
    if (state === "none") this.progress.hasValue = false;
    this.changed();
  },

  setProgressValue(done, total) {
    this.progress = Object.assign({}, this.progress, { done, total, hasValue: true });
    this.changed();
  },

  setTitle(title) {
    this.set("title", title);
  },

  // The tab is in front: shown, and its window has the focus.
  inFront() {
    return document.visibilityState === "visible" && document.hasFocus();
  },

  // As a taskbar button flashes: nothing while the tab is in front, else the
  // call back until it comes to the front. True when it called.
  flash() {
    if (this.inFront()) return false;
    this.attention = true;
    this.changed();
    return true;
  },

  frontMayHaveChanged() {
    if (document.visibilityState === "visible") this.takeWakeLock();
    if (this.attention && this.inFront()) this.set("attention", false);
  },

  set(field, value) {
    if (this[field] === value) return;
    this[field] = value;
    this.changed();
  },

  changed() {
    if (this.listener) this.listener.changed(this);
    else if (this.title) document.title = this.title;
  },
};

document.addEventListener("visibilitychange", () => tlb7System.frontMayHaveChanged());
window.addEventListener("focus", () => tlb7System.frontMayHaveChanged());
window.addEventListener("beforeunload", (event) => {
  // While an update runs the browser asks before the page goes.
  if (!tlb7System.leaveWarning) return;
  event.preventDefault();
  event.returnValue = "";
});
