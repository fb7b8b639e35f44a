// The dialogs, message boxes and system menu of the program, drawn on the
// page from the JSON texts that framework/web/page_view.cpp posts, and the
// page's clicks sent back through the inbox (compat/web/page_inbox.js). It
// runs on the browser's main thread and never waits for the program.
//
// The main dialog (the one without an owner) is #dialog, other dialogs and
// the message boxes are modal <dialog> elements; every control is an element
// with data-id, data-enabled and data-visible, its exact text in data-text.
"use strict";

var tlb7View = {
  SC_CLOSE: 0xf060,
  DLU_X: 1.875,  // pixels per dialog unit
  DLU_Y: 1.875,
  ICON: "tlb7.ico",
  BOX_BUTTONS: [
    [["OK", 1]],
    [["OK", 1], ["Cancel", 2]],
    [["Abort", 3], ["Retry", 4], ["Ignore", 5]],
    [["Yes", 6], ["No", 7], ["Cancel", 2]],
    [["Yes", 6], ["No", 7]],
    [["Retry", 4], ["Cancel", 2]],
    [["Cancel", 2], ["Try Again", 10], ["Continue", 11]],
  ],
  BOX_ICONS: { 0x10: "error", 0x20: "question", 0x30: "warning", 0x40: "information" },

  desk: null,            // where the main dialog goes
  dialogs: new Map(),    // dialog handle -> its element
  boxes: new Map(),      // box number -> its element
  menuTexts: {},         // system menu command -> the text the page shows for it, where it has its own
  onEnded: null,         // called once the program has ended

  receive(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch (error) {
      return;
    }
    const handler = this.handlers[message.kind];
    if (handler) handler.call(this, message);
  },

  handlers: {
    dialog(m) {
      const main = m.owner === 0;
      const element = document.createElement(main ? "div" : "dialog");
      if (main && !document.getElementById("dialog")) element.id = "dialog";
      element.className = main ? "window" : "dlg";
      element.dataset.template = String(m.template);
      element.dataset.handle = String(m.dialog);
      element.append(this.titleBar(m, main));
      const client = document.createElement("div");
      client.className = "client";
      client.style.width = m.size[0] * this.DLU_X + "px";
      client.style.height = m.size[1] * this.DLU_Y + "px";
      for (const control of m.controls) client.append(this.makeControl(m.dialog, control));
      element.append(client);
      this.dialogs.set(m.dialog, element);
      if (main) {
        (this.desk || document.body).append(element);
        tlb7System.setTitle(m.title);
      } else {
        element.addEventListener("cancel", (event) => {
          event.preventDefault();
          this.sysCommand(m.dialog, this.SC_CLOSE);
        });
        document.body.append(element);
        element.showModal();
      }
    },

    destroyed(m) {
      const element = this.dialogs.get(m.dialog);
      if (!element) return;
      this.dialogs.delete(m.dialog);
      if (element.open && typeof element.close === "function") element.close();
      element.remove();
    },

    title(m) {
      const element = this.dialogs.get(m.dialog);
      if (!element) return;
      const title = element.querySelector(".title");
      title.dataset.text = m.title;
      title.textContent = m.title;
      if (element.id === "dialog") tlb7System.setTitle(m.title);
    },

    control(m) {
      const element = this.dialogs.get(m.dialog);
      if (!element) return;
      for (const control of element.querySelectorAll(".client > [data-id]")) {
        if (Number(control.dataset.id) === m.control.id) this.update(control, m.control);
      }
    },

    menu(m) {
      const element = this.dialogs.get(m.dialog);
      const menu = element && element.querySelector(".sysmenu");
      if (!menu) return;
      menu.replaceChildren();
      for (const item of m.items) {
        if (item.separator) {
          const line = document.createElement("div");
          line.className = "separator";
          menu.append(line);
          continue;
        }
        const text = this.menuTexts[item.command] || item.text;
        const entry = document.createElement("button");
        entry.type = "button";
        entry.dataset.command = String(item.command);
        entry.dataset.text = text;
        entry.append(...this.withMnemonic(text));
        entry.addEventListener("click", () => {
          menu.hidden = true;
          this.sysCommand(m.dialog, item.command);
        });
        menu.append(entry);
      }
    },

    box(m) {
      const box = document.createElement("dialog");
      box.className = "msgbox";
      box.dataset.type = String(m.type);
      box.dataset.number = String(m.number);
      const caption = this.textElement("div", "caption", m.caption);
      const body = document.createElement("div");
      body.className = "body";
      const icon = this.BOX_ICONS[m.type & 0xf0];
      if (icon) {
        const mark = document.createElement("span");
        mark.className = "icon " + icon;
        body.append(mark);
      }
      body.append(this.textElement("div", "text", m.text));
      const buttons = document.createElement("div");
      buttons.className = "buttons";
      const choices = this.BOX_BUTTONS[m.type & 0xf] || this.BOX_BUTTONS[0];
      for (const [label, result] of choices) {
        const button = document.createElement("button");
        button.type = "button";
        button.dataset.result = String(result);
        button.textContent = label;
        button.addEventListener("click", () => this.answer(m.number, result));
        buttons.append(button);
      }
      // Escape answers as the system's box does: Cancel where there is one, else a lone OK.
      box.addEventListener("cancel", (event) => {
        event.preventDefault();
        const results = choices.map((choice) => choice[1]);
        if (results.includes(2)) this.answer(m.number, 2);
        else if (results.length === 1) this.answer(m.number, results[0]);
      });
      box.append(caption, body, buttons);
      this.boxes.set(m.number, box);
      document.body.append(box);
      box.showModal();
      buttons.firstChild.focus();
      tlb7System.changed();
    },

    boxClosed(m) {
      this.removeBox(m.number);
      tlb7System.changed();
    },

    ended() {
      for (const handle of Array.from(this.dialogs.keys())) this.handlers.destroyed.call(this, { dialog: handle });
      tlb7System.setLeaveWarning(false);
      tlb7System.setAwake(false);
      if (this.onEnded) this.onEnded();
    },

    // What the program asks of the system (system_requests.js).
    awake(m) {
      tlb7System.setAwake(m.on);
    },

    leaveWarning(m) {
      tlb7System.setLeaveWarning(m.on);
    },

    taskbar(m) {
      tlb7System.setProgressState(m.state);
    },

    taskbarValue(m) {
      tlb7System.setProgressValue(m.done, m.total);
    },
  },

  titleBar(m, main) {
    const bar = document.createElement("div");
    bar.className = "titlebar";
    if (main) {
      const menuButton = document.createElement("button");
      menuButton.type = "button";
      menuButton.className = "sysmenu-button";
      if (!document.getElementById("sysmenu-button")) menuButton.id = "sysmenu-button";
      menuButton.title = "System menu";
      const icon = document.createElement("img");
      icon.src = this.ICON;
      icon.alt = "";
      menuButton.append(icon);
      const menu = document.createElement("div");
      menu.className = "sysmenu";
      if (!document.getElementById("sysmenu")) menu.id = "sysmenu";
      menu.hidden = true;
      menuButton.addEventListener("click", (event) => {
        event.stopPropagation();
        menu.hidden = !menu.hidden;
      });
      document.addEventListener("click", () => (menu.hidden = true));
      bar.append(menuButton, menu);
    }
    const title = this.textElement("span", "title", m.title);
    const close = document.createElement("button");
    close.type = "button";
    close.className = "close";
    close.title = "Close";
    close.textContent = "\u00d7";
    close.addEventListener("click", () => this.sysCommand(m.dialog, this.SC_CLOSE));
    bar.append(title, close);
    return bar;
  },

  makeControl(dialog, control) {
    const kind = control.kind.toUpperCase();
    let element;
    if (kind === "BUTTON") {
      element = document.createElement("button");
      element.type = "button";
      if ((control.style & 0xf) === 1) element.classList.add("default");
      element.addEventListener("click", () => tlb7Inbox.pushNumbers(tlb7Inbox.CLICK, dialog, control.id));
    } else if (kind === "COMBOBOX") {
      element = document.createElement("select");
    } else if (kind === "MSCTLS_PROGRESS32") {
      element = document.createElement("div");
      element.className = "progress";
      const bar = document.createElement("div");
      bar.className = "bar";
      element.append(bar);
    } else if (kind === "STATIC" && (control.style & 0x1f) === 3) {
      element = document.createElement("img");  // SS_ICON: the program's icon
      element.src = this.ICON;
      element.alt = "";
      element.className = "icon";
    } else {
      element = document.createElement("div");
      element.className = kind === "EDIT" ? "text edit" : "text";
    }
    const [x, y, width, height] = control.box;
    element.style.left = x * this.DLU_X + "px";
    element.style.top = y * this.DLU_Y + "px";
    element.style.width = width * this.DLU_X + "px";
    if (kind !== "COMBOBOX") element.style.height = height * this.DLU_Y + "px";
    element.dataset.id = String(control.id);
    this.update(element, control);
    return element;
  },

  update(element, control) {
    element.dataset.enabled = control.enabled ? "1" : "0";
    element.dataset.visible = control.visible ? "1" : "0";
    element.hidden = !control.visible;
    if (element.tagName === "BUTTON") {
      element.disabled = !control.enabled;
      element.dataset.text = control.text;
      element.replaceChildren(...this.withMnemonic(control.text));
    } else if (element.tagName === "SELECT") {
      element.disabled = !control.enabled;
      const names = Array.from(element.options, (option) => option.text);
      if (names.length !== control.items.length || names.some((name, i) => name !== control.items[i])) {
        element.replaceChildren(...control.items.map((item) => new Option(item)));
      }
      element.selectedIndex = control.selection;
    } else if (element.classList.contains("progress")) {
      element.dataset.lower = String(control.lower);
      element.dataset.upper = String(control.upper);
      element.dataset.pos = String(control.position);
      const span = control.upper - control.lower;
      const share = span > 0 ? (control.position - control.lower) / span : 0;
      element.firstChild.style.width = Math.max(0, Math.min(1, share)) * 100 + "%";
    } else if (element.tagName === "DIV") {
      element.dataset.text = control.text;
      element.textContent = control.text.replace(/\r\n/g, "\n");
      element.classList.toggle("disabled", !control.enabled);
    }
  },

  // An element that shows `text` as it is and keeps it exactly in data-text.
  textElement(tag, className, text) {
    const element = document.createElement(tag);
    element.className = className;
    element.dataset.text = text;
    element.textContent = text;
    return element;
  },

  // A menu or button text with its "&" mnemonic underlined ("&&" is a plain "&").
  withMnemonic(text) {
    const nodes = [];
    let plain = "";
    for (let i = 0; i < text.length; i++) {
      if (text[i] !== "&" || i + 1 >= text.length) {
        plain += text[i];
      } else if (text[i + 1] === "&") {
        plain += "&";
        i++;
      } else {
        nodes.push(document.createTextNode(plain));
        plain = "";
        const key = document.createElement("u");
        key.textContent = text[++i];
        nodes.push(key);
      }
    }
    nodes.push(document.createTextNode(plain));
    return nodes;
  },

  sysCommand(dialog, command) {
    tlb7Inbox.pushNumbers(tlb7Inbox.SYS_COMMAND, dialog, command);
  },

  answer(number, result) {
    if (!this.boxes.has(number)) return;
    this.removeBox(number);
    tlb7Inbox.pushNumbers(tlb7Inbox.BOX_ANSWER, number, result);
  },

  removeBox(number) {
    const box = this.boxes.get(number);
    if (!box) return;
    this.boxes.delete(number);
    if (box.open) box.close();
    box.remove();
  },
};
