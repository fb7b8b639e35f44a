// What the page says around the running program: the tab's title (the
// job's progress and, once it ended while the tab was not in front, its
// outcome), the lines under the window (#page-status: what leaving would do
// during an update, that the screen cannot be kept on), a notification of
// the outcome where the owner allowed them, and the web text of the system
// menu's log item.
"use strict";

// Every text of the page around the running program; docs/guide.md quotes
// each (guide_texts_test holds them together).
var tlb7PageTexts = {
  // The lines of #page-status, by data-kind.
  status: {
    "leave": "An update is running. Keep this page open: leaving or reloading it stops the update, and the " +
      "TLB-7 cannot be used until it is updated again (open this page again and click Execute).",
    "no-wake-lock": "This browser cannot keep the screen on. Keep the computer awake until the job has ended.",
  },
  notify: "Notify me when a job ends",
  saveLog: "Save Log",
  // The tab's title: {title} the window's, {percent} the bar's, {outcome}
  // the status line or the box the job ended with.
  titles: {
    working: "Working – {title}",
    progress: "{percent}% – {title}",
    error: "Error – {title}",
    outcome: "{outcome} – {title}",
  },
};

var tlb7PageStatus = {
  SAVE_LOG_COMMAND: 0x20,  // the system menu's log item
  STATUS_LINE: 1003,
  MB_ICONERROR: 0x10,
  NOTIFY_DELAY_MS: 250,    // an error box follows its call back at once

  notifiedFor: false,      // the attention already told by a notification
  // Notification.permission as last read, null until read again: each read
  // asks the browser, too slow for every step of the progress. Read again
  // whenever the owner could have changed it (see watchPermission).
  permission: null,

  // What the job ended with: an error box's text, another box's caption, else the status line.
  outcome() {
    const boxes = document.querySelectorAll("dialog.msgbox[open]");
    const box = boxes[boxes.length - 1];
    let text = "";
    if (box) {
      const error = (Number(box.dataset.type) & 0xf0) === this.MB_ICONERROR;
      text = box.querySelector(error ? ".text" : ".caption").dataset.text;
    } else {
      const line = document.querySelector(`#dialog [data-id="${this.STATUS_LINE}"]`);
      text = line ? line.dataset.text : "";
    }
    return (text || "").replace(/\s+/g, " ").trim();
  },

  fill(format, values) {
    return format.replace(/\{(\w+)\}/g, (all, name) => String(values[name]));
  },

  titleOf(system) {
    const titles = tlb7PageTexts.titles;
    const title = system.title;
    if (!title) return document.title;
    const outcome = system.attention ? this.outcome() : "";
    if (outcome) return this.fill(titles.outcome, { outcome, title });
    const progress = system.progress;
    if (progress.state === "error") return this.fill(titles.error, { title });
    if (progress.state === "normal" && progress.hasValue && progress.total > 0) {
      const percent = Math.floor((100 * Math.min(progress.done, progress.total)) / progress.total);
      return this.fill(titles.progress, { percent, title });
    }
    if (progress.state === "indeterminate" || progress.state === "normal") return this.fill(titles.working, { title });
    return title;
  },

  // The title last written: writing it, even unchanged, costs the main
  // thread a round to the browser, and most steps of the progress keep it.
  shownTitle: null,

  changed(system) {
    const title = this.titleOf(system);
    if (title !== this.shownTitle) {
      document.title = title;
      this.shownTitle = title;
    }
    this.showLine("leave", system.leaveWarning);
    this.showLine("no-wake-lock", system.awake === "unavailable");
    this.showNotifyButton();
    if (system.attention && !this.notifiedFor) {
      this.notifiedFor = true;
      setTimeout(() => this.notify(system), this.NOTIFY_DELAY_MS);
    } else if (!system.attention) {
      this.notifiedFor = false;
    }
  },

  showLine(kind, shown) {
    const status = document.getElementById("page-status");
    let line = status.querySelector(`[data-kind="${kind}"]`);
    if (shown && !line) {
      line = document.createElement("p");
      line.dataset.kind = kind;
      line.dataset.text = tlb7PageTexts.status[kind];
      line.textContent = line.dataset.text;
      status.append(line);
    } else if (!shown && line) {
      line.remove();
    }
    this.hideEmptyStatus();
  },

  hideEmptyStatus() {
    const status = document.getElementById("page-status");
    status.hidden = status.querySelector("[data-kind]") === null && this.notifyButton().hidden;
  },

  notifyButton() {
    return document.getElementById("notify-button");
  },

  notificationPermission() {
    if (!("Notification" in window)) return "unsupported";
    if (this.permission === null) this.permission = Notification.permission;
    return this.permission;
  },

  // The permission is read again after the owner's answer, when the tab
  // comes back (the browser's own settings may have changed it meanwhile)
  // and when the browser reports a change.
  watchPermission() {
    const forget = () => {
      this.permission = null;
      this.changed(tlb7System);
    };
    document.addEventListener("visibilitychange", forget);
    window.addEventListener("focus", forget);
    if (navigator.permissions && navigator.permissions.query) {
      navigator.permissions.query({ name: "notifications" }).then((status) => {
        status.addEventListener("change", forget);
      }, () => {});
    }
    return forget;
  },

  // Offered while the program runs and the owner has not yet said whether
  // the site may notify; asking needs the owner's click.
  showNotifyButton() {
    const button = this.notifyButton();
    const ask = this.notificationPermission() === "default" && window.tlb7Page && tlb7Page.state === "running";
    if (button.hidden === !ask) return;
    button.hidden = !ask;
    this.hideEmptyStatus();
  },

  notify(system) {
    if (!system.attention || !("Notification" in window) || Notification.permission !== "granted") return;
    try {
      new Notification(system.title, { body: this.outcome(), icon: "tlb7.ico", tag: "tlb7-outcome" });
    } catch (error) {
      // Some browsers notify only from a service worker: the title still calls the owner back.
    }
  },
};

tlb7View.menuTexts[tlb7PageStatus.SAVE_LOG_COMMAND] = tlb7PageTexts.saveLog;
tlb7System.listener = tlb7PageStatus;
(function notifyButton() {
  const permissionMayHaveChanged = tlb7PageStatus.watchPermission();
  const button = tlb7PageStatus.notifyButton();
  button.textContent = tlb7PageTexts.notify;
  button.dataset.text = tlb7PageTexts.notify;
  button.addEventListener("click", () => {
    Notification.requestPermission().finally(permissionMayHaveChanged);
  });
})();
