// The page's side of the program's shell (compat/web/web_shell.cpp): the
// program's files live in its own memory for the visit; opening a folder
// offers each log file in it for download.
"use strict";

var tlb7Files = {
  offerFolder(folder) {
    const module = tlb7Inbox.module;
    if (!module || !module.FS) return;
    let names = [];
    try {
      names = module.FS.readdir(folder).filter((name) => name.endsWith(".log"));
    } catch (error) {
      return;  // not made yet: nothing was logged
    }
    for (const name of names.sort()) {
      const bytes = module.FS.readFile(folder + "/" + name);
      const link = document.createElement("a");
      link.href = URL.createObjectURL(new Blob([bytes], { type: "text/plain;charset=utf-8" }));
      link.download = name;
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    }
  },
};
