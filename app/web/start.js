// The page's start: what only a browser can lack, checked on load; the
// program loaded in the background; MIDI access asked for when the user
// clicks Start (never before); the site's stored logs put in the program's
// folder; and then the program started with them.
//
// window.tlb7Page.state: "start", "running", "ended" or "failed".
"use strict";

var tlb7Page = { state: "start" };

// The browser-only texts, one per #notice[data-kind] (docs/guide.md has a row for each).
var tlb7Notices = {
  "no-webmidi": [
    "This browser has no Web MIDI.",
    "Open this page in Chrome, Edge, Opera or another Chromium-based browser. " +
      "Firefox can use MIDI only with its site permission add-on for this page; Safari has no Web MIDI.",
  ],
  "permission": [
    "MIDI access was refused.",
    "Allow this site to use MIDI devices with System Exclusive messages (click the icon left of the address, " +
      "open the site settings, set MIDI devices to Allow), then click Start again.",
  ],
  "no-midi-system": [
    "No MIDI system available.",
    "The browser could not reach this computer's MIDI service. Connect the TLB-7, check that the system's " +
      "MIDI service runs (on Linux the ALSA sequencer), then reload the page.",
  ],
  "insecure": [
    "This page is not served securely.",
    "System Exclusive messages need a secure page: open the updater at its https:// address " +
      "(or from localhost on this computer).",
  ],
  "no-isolation": [
    "Cross-origin isolation missing.",
    "The server must send this page with the headers Cross-Origin-Opener-Policy: same-origin and " +
      "Cross-Origin-Embedder-Policy: require-corp. Tell whoever runs the site.",
  ],
  "load": [
    "The updater could not be loaded.",
    "Reload the page. If this happens again, the site does not serve all of the updater's files.",
  ],
};

function tlb7ShowNotice(kind) {
  const notice = document.getElementById("notice");
  const [headline, advice] = tlb7Notices[kind];
  const title = document.createElement("strong");
  title.textContent = headline;
  const text = document.createElement("p");
  text.textContent = advice;
  notice.replaceChildren(title, text);
  notice.dataset.kind = kind;
  notice.hidden = false;
  tlb7Page.state = "failed";
}

// What this browser or this server lacks for the updater at all, or null.
function tlb7BrowserLack() {
  if (!window.isSecureContext) return "insecure";  // Web MIDI and isolation need it first
  if (!window.crossOriginIsolated || typeof SharedArrayBuffer === "undefined") return "no-isolation";
  if (!navigator.requestMIDIAccess) return "no-webmidi";
  return null;
}

// A refused requestMIDIAccess: the user's (or the browser's settings') no,
// or a browser that could not start its MIDI service.
function tlb7RefusalKind(error) {
  const name = error && error.name;
  return name === "NotAllowedError" || name === "SecurityError" ? "permission" : "no-midi-system";
}

var tlb7Program = (function () {
  let ready, failed;
  const loaded = new Promise((resolve, reject) => {
    ready = resolve;
    failed = reject;
  });
  loaded.catch(() => {});
  return { loaded, ready, failed };
})();

var Module = {
  noInitialRun: true,
  mainScriptUrlOrBlob: "tlb7updater.js",
  onRuntimeInitialized() {
    tlb7Inbox.module = Module;
    tlb7Program.ready();
  },
  onAbort(what) {
    tlb7Program.failed(new Error(String(what)));
    if (tlb7Page.state !== "failed") tlb7ShowNotice("load");
  },
};

async function tlb7Start() {
  const button = document.getElementById("start-button");
  const lack = tlb7BrowserLack();
  if (lack) {
    tlb7ShowNotice(lack);
    return;
  }
  if (tlb7Page.state === "running" || tlb7Page.state === "ended") return;
  document.getElementById("notice").hidden = true;
  tlb7Page.state = "start";
  button.disabled = true;
  let access;
  try {
    access = await navigator.requestMIDIAccess({ sysex: true });
    if (access.sysexEnabled === false) throw Object.assign(new Error("SysEx refused"), { name: "NotAllowedError" });
  } catch (error) {
    button.disabled = false;
    tlb7ShowNotice(tlb7RefusalKind(error));
    return;
  }
  try {
    await tlb7Program.loaded;
  } catch (error) {
    tlb7ShowNotice("load");
    return;
  }
  await tlb7Files.restore(Module);
  tlb7Midi.attach(access);
  document.getElementById("start").hidden = true;
  tlb7Page.state = "running";
  tlb7PageStatus.changed(tlb7System);
  Module.callMain([]);
}

tlb7View.desk = document.getElementById("desk");
tlb7View.onEnded = () => {
  tlb7Page.state = "ended";
  tlb7Files.sync();
  tlb7PageStatus.changed(tlb7System);
  document.getElementById("ended").hidden = false;
};
document.getElementById("start-button").addEventListener("click", tlb7Start);

(function loadProgram() {
  const lack = tlb7BrowserLack();
  if (lack) {
    tlb7ShowNotice(lack);
    return;
  }
  const script = document.createElement("script");
  script.src = "tlb7updater.js";
  script.onerror = () => {
    tlb7Program.failed(new Error("tlb7updater.js did not load"));
  };
  document.body.append(script);
})();
