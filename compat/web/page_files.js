// The page's side of the program's shell (compat/web/web_shell.h): the
// program's files live in its own memory, and its log folder is kept in the
// site's storage (IndexedDB), the newest 30 runs of every tab of the site.
// Before the program runs, the stored logs are put in its folder by name
// (empty), so that its rotation counts them and no name repeats; then the
// folder is mirrored into storage every few seconds, when the tab is hidden
// and when the program ends: this run's file as it grows, and the stored
// ones the rotation removed. Save Log downloads this run's file.
"use strict";

var tlb7Files = {
  FOLDER: "/local/YAVO TLB-7 Updater",
  DATABASE: "tlb7-updater",
  STORE: "logs",          // key: the file's name, value: its bytes
  KEEP: 30,               // the newest runs kept, as in the log folder on Windows
  SYNC_MS: 2000,
  OPEN_MS: 3000,          // a storage that does not open by then is taken as none
  LOG_NAME: /^TLB7Updater_[0-9_-]+\.log$/,

  module: null,
  db: null,               // the open database, or null where the site may not store
  stored: new Set(),      // names in storage this tab put in the folder before the program ran
  written: new Map(),     // this run's files -> the size last stored

  // Before the program runs; resolves when its folder holds the stored names.
  async restore(module) {
    this.module = module;
    try {
      this.db = await this.open();
      const names = await this.request(this.db.transaction(this.STORE).objectStore(this.STORE).getAllKeys());
      module.FS.mkdirTree(this.FOLDER);
      for (const name of names) {
        if (typeof name !== "string" || !this.LOG_NAME.test(name)) continue;
        module.FS.writeFile(`${this.FOLDER}/${name}`, new Uint8Array(0));
        this.stored.add(name);
      }
    } catch (error) {
      this.db = null;  // no storage for this site: the log lives for the visit
    }
    setInterval(() => this.sync(), this.SYNC_MS);
    document.addEventListener("visibilitychange", () => {
      if (document.visibilityState === "hidden") this.sync();
    });
  },

  open() {
    return new Promise((resolve, reject) => {
      const opening = indexedDB.open(this.DATABASE, 1);
      opening.onupgradeneeded = () => opening.result.createObjectStore(this.STORE);
      opening.onsuccess = () => resolve(opening.result);
      opening.onerror = () => reject(opening.error);
      opening.onblocked = () => reject(new Error("blocked"));
      setTimeout(() => reject(new Error("the site's storage did not open")), this.OPEN_MS);
    });
  },

  request(request) {
    return new Promise((resolve, reject) => {
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
  },

  // The log files in the program's folder now.
  present() {
    try {
      return this.module.FS.readdir(this.FOLDER).filter((name) => this.LOG_NAME.test(name));
    } catch (error) {
      return [];  // not made yet
    }
  },

  // This run's files: those the program made.
  ownFiles() {
    return this.present().filter((name) => !this.stored.has(name)).sort();
  },

  // Mirrors the folder into storage; never waits.
  sync() {
    if (!this.db || !this.module) return;
    const present = new Set(this.present());
    const removed = [...this.stored].filter((name) => !present.has(name));
    const grown = [];
    for (const name of this.ownFiles()) {
      const size = this.module.FS.stat(`${this.FOLDER}/${name}`).size;
      if (this.written.get(name) !== size) grown.push([name, size]);
    }
    if (removed.length === 0 && grown.length === 0) return;
    let store;
    try {
      const transaction = this.db.transaction(this.STORE, "readwrite");
      transaction.onerror = (event) => event.preventDefault();  // a full disk costs the stored log only
      store = transaction.objectStore(this.STORE);
    } catch (error) {
      return;
    }
    for (const name of removed) {
      this.stored.delete(name);
      store.delete(name);
    }
    for (const [name, size] of grown) {
      store.put(this.module.FS.readFile(`${this.FOLDER}/${name}`), name);
      this.written.set(name, size);
    }
    // Other tabs store their runs too: the newest KEEP of them all stay, this run's always.
    store.getAllKeys().onsuccess = (event) => {
      const names = event.target.result.filter((name) => typeof name === "string" && this.LOG_NAME.test(name)).sort();
      const excess = names.length - this.KEEP;
      for (const name of names.slice(0, Math.max(0, excess))) {
        if (!this.written.has(name)) store.delete(name);
      }
    };
  },

  // Save Log: this run's newest file as a download; false when there is none.
  saveRunLog(folder) {
    if (folder !== this.FOLDER) return false;
    this.sync();
    const own = this.ownFiles();
    if (own.length === 0) return false;
    const name = own[own.length - 1];
    const bytes = this.module.FS.readFile(`${this.FOLDER}/${name}`);
    const link = document.createElement("a");
    link.href = URL.createObjectURL(new Blob([bytes], { type: "text/plain;charset=utf-8" }));
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    return true;
  },
};
