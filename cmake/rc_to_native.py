#!/usr/bin/env python3
"""Turns ui/updater.rc into the module resources of the native build.

The native build has no resource compiler, so this script reads the resource
script itself and writes one C++ source: the text table, the dialog templates
(with the numeric styles a resource compiler would store), the icon ids and the
"BIN" images, embedded with the assembler's .incbin so that they are read in
place like the real resources. compat/resources.cpp serves them through
FindResourceA, LoadStringA and friends.

It knows only the statements ui/updater.rc uses and stops with an error on
anything else, so the two builds cannot drift apart silently:
  #include, #define, #ifdef/#ifndef/#else/#endif, #pragma (ignored)
  LANGUAGE; <id> ICON "file"; <id> <type> "file" (named or numeric type);
  <id> DIALOGEX x, y, cx, cy with STYLE, EXSTYLE, CAPTION, FONT and CONTROL lines;
  STRINGTABLE.

    rc_to_native.py --rc updater.rc [-I DIR ...] --output resources_generated.cpp
        [--wasm] [--binaries 143,...]
    rc_to_native.py --rc updater.rc [-I DIR ...] --verify-res updater.res

--wasm writes the images' assembly for WebAssembly objects (the web build),
whose sections are declared differently; --binaries keeps only the named
images (a web page carries only what it sends).

The second form compares what this script reads with a .res file that windres
compiled from the same script, and fails on any difference.
"""
import argparse
import os
import re
import struct
import sys

# Documented Win32 values of the symbols a resource script takes from <windows.h>.
WINDOWS_SYMBOLS = {
    # window styles
    "WS_OVERLAPPED": 0x00000000, "WS_POPUP": 0x80000000, "WS_CHILD": 0x40000000,
    "WS_MINIMIZE": 0x20000000, "WS_VISIBLE": 0x10000000, "WS_DISABLED": 0x08000000,
    "WS_CLIPSIBLINGS": 0x04000000, "WS_CLIPCHILDREN": 0x02000000, "WS_MAXIMIZE": 0x01000000,
    "WS_CAPTION": 0x00C00000, "WS_BORDER": 0x00800000, "WS_DLGFRAME": 0x00400000,
    "WS_VSCROLL": 0x00200000, "WS_HSCROLL": 0x00100000, "WS_SYSMENU": 0x00080000,
    "WS_THICKFRAME": 0x00040000, "WS_GROUP": 0x00020000, "WS_TABSTOP": 0x00010000,
    "WS_MINIMIZEBOX": 0x00020000, "WS_MAXIMIZEBOX": 0x00010000,
    # extended window styles
    "WS_EX_DLGMODALFRAME": 0x00000001, "WS_EX_TOPMOST": 0x00000008,
    "WS_EX_TOOLWINDOW": 0x00000080, "WS_EX_CLIENTEDGE": 0x00000200,
    "WS_EX_STATICEDGE": 0x00020000, "WS_EX_APPWINDOW": 0x00040000,
    # dialog styles
    "DS_ABSALIGN": 0x0001, "DS_SYSMODAL": 0x0002, "DS_3DLOOK": 0x0004, "DS_FIXEDSYS": 0x0008,
    "DS_NOFAILCREATE": 0x0010, "DS_LOCALEDIT": 0x0020, "DS_SETFONT": 0x0040,
    "DS_MODALFRAME": 0x0080, "DS_NOIDLEMSG": 0x0100, "DS_SETFOREGROUND": 0x0200,
    "DS_CONTROL": 0x0400, "DS_CENTER": 0x0800, "DS_CENTERMOUSE": 0x1000,
    "DS_CONTEXTHELP": 0x2000, "DS_SHELLFONT": 0x0048,
    # button styles
    "BS_PUSHBUTTON": 0x0000, "BS_DEFPUSHBUTTON": 0x0001, "BS_CHECKBOX": 0x0002,
    "BS_AUTOCHECKBOX": 0x0003, "BS_GROUPBOX": 0x0007, "BS_AUTORADIOBUTTON": 0x0009,
    # edit styles
    "ES_LEFT": 0x0000, "ES_CENTER": 0x0001, "ES_RIGHT": 0x0002, "ES_MULTILINE": 0x0004,
    "ES_UPPERCASE": 0x0008, "ES_LOWERCASE": 0x0010, "ES_PASSWORD": 0x0020,
    "ES_AUTOVSCROLL": 0x0040, "ES_AUTOHSCROLL": 0x0080, "ES_NOHIDESEL": 0x0100,
    "ES_OEMCONVERT": 0x0400, "ES_READONLY": 0x0800, "ES_WANTRETURN": 0x1000,
    "ES_NUMBER": 0x2000,
    # static styles
    "SS_LEFT": 0x0000, "SS_CENTER": 0x0001, "SS_RIGHT": 0x0002, "SS_ICON": 0x0003,
    "SS_BLACKRECT": 0x0004, "SS_SIMPLE": 0x000B, "SS_LEFTNOWORDWRAP": 0x000C,
    "SS_BITMAP": 0x000E, "SS_NOPREFIX": 0x0080, "SS_NOTIFY": 0x0100,
    "SS_CENTERIMAGE": 0x0200, "SS_SUNKEN": 0x1000,
    # combo box styles
    "CBS_SIMPLE": 0x0001, "CBS_DROPDOWN": 0x0002, "CBS_DROPDOWNLIST": 0x0003,
    "CBS_AUTOHSCROLL": 0x0040, "CBS_SORT": 0x0100, "CBS_HASSTRINGS": 0x0200,
    # progress bar styles
    "PBS_SMOOTH": 0x01, "PBS_VERTICAL": 0x04,
    # dialog commands, resource types and ids
    "IDOK": 1, "IDCANCEL": 2, "RT_MANIFEST": 24, "CREATEPROCESS_MANIFEST_RESOURCE_ID": 1,
}
WS_CHILD = WINDOWS_SYMBOLS["WS_CHILD"]
WS_VISIBLE = WINDOWS_SYMBOLS["WS_VISIBLE"]
WS_CAPTION = WINDOWS_SYMBOLS["WS_CAPTION"]
DS_SETFONT = WINDOWS_SYMBOLS["DS_SETFONT"]
# What a dialog without STYLE gets.
DEFAULT_DIALOG_STYLE = WINDOWS_SYMBOLS["WS_POPUP"] | WINDOWS_SYMBOLS["WS_BORDER"] | WINDOWS_SYMBOLS["WS_SYSMENU"]
# The predefined control classes, stored by windres as ordinals 0x80..0x85.
CONTROL_CLASSES = ["BUTTON", "EDIT", "STATIC", "LISTBOX", "SCROLLBAR", "COMBOBOX"]
RT_ICON, RT_STRING, RT_GROUP_ICON, RT_DIALOG = 3, 6, 14, 5
RT_MANIFEST = 24


class RcError(Exception):
    pass


# ---------------------------------------------------------------------------
# Preprocessing: comments, includes, object-like macros, conditionals.

def strip_comments(text):
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == '"':
            j = i + 1
            while j < n and text[j] != "\n":
                if text[j] == "\\":
                    j += 2
                    continue
                if text[j] == '"':
                    if j + 1 < n and text[j + 1] == '"':  # "" inside an rc string
                        j += 2
                        continue
                    break
                j += 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            if end < 0:
                raise RcError("unterminated comment")
            out.append("\n" * text.count("\n", i, end))
            i = end + 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


class Preprocessor:
    def __init__(self, include_dirs):
        self.include_dirs = include_dirs
        self.macros = {}      # name -> replacement text
        self.lines = []       # (file, line number, text) of the resource statements

    def find(self, name, including_dir):
        for d in [including_dir] + self.include_dirs:
            path = os.path.join(d, name)
            if os.path.isfile(path):
                return os.path.abspath(path)
        raise RcError("cannot find %r (searched %s)" % (name, ", ".join([including_dir] + self.include_dirs)))

    def is_defined(self, name):
        return name in self.macros or name in WINDOWS_SYMBOLS

    def run(self, path):
        with open(path, encoding="utf-8") as f:
            text = strip_comments(f.read())
        active = [True]
        for number, line in enumerate(text.split("\n"), 1):
            where = "%s:%d" % (path, number)
            stripped = line.strip()
            if stripped.endswith("\\"):
                raise RcError("%s: line continuations are not supported" % where)
            if stripped.startswith("#"):
                words = stripped[1:].split(None, 1)
                directive = words[0] if words else ""
                rest = words[1].strip() if len(words) > 1 else ""
                if directive in ("ifdef", "ifndef"):
                    defined = self.is_defined(rest)
                    active.append(active[-1] and (defined if directive == "ifdef" else not defined))
                elif directive == "else":
                    if len(active) < 2:
                        raise RcError("%s: #else without #if" % where)
                    active[-1] = active[-2] and not active[-1]
                elif directive == "endif":
                    if len(active) < 2:
                        raise RcError("%s: #endif without #if" % where)
                    active.pop()
                elif not active[-1]:
                    continue
                elif directive == "include":
                    if rest.startswith("<"):
                        continue  # system headers: their symbols are WINDOWS_SYMBOLS
                    m = re.match(r'"([^"]+)"$', rest)
                    if not m:
                        raise RcError("%s: bad #include" % where)
                    self.run(self.find(m.group(1), os.path.dirname(path)))
                elif directive == "define":
                    m = re.match(r"([A-Za-z_]\w*)(\s+(.*))?$", rest)
                    if not m or rest[len(m.group(1)):].startswith("("):
                        raise RcError("%s: only object-like #define is supported" % where)
                    self.macros[m.group(1)] = (m.group(3) or "").strip()
                elif directive == "undef":
                    self.macros.pop(rest, None)
                elif directive == "pragma":
                    continue
                else:
                    raise RcError("%s: unsupported directive #%s" % (where, directive))
                continue
            if active[-1] and stripped:
                self.lines.append((path, number, line))
        if len(active) != 1:
            raise RcError("%s: unterminated #if" % path)


# ---------------------------------------------------------------------------
# Tokens

TOKEN_RE = re.compile(r'''
    (?P<space>\s+)
  | (?P<string>L?"(?:[^"\\\n]|\\.|"")*")
  | (?P<number>(?:0[xX][0-9A-Fa-f]+|[0-9]+)[uUlL]*)
  | (?P<ident>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<punct>[,|()\-+~&{}])
''', re.VERBOSE)

ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "a": "\a", "\\": "\\", '"': '"', "0": "\0"}


def decode_string(literal, where):
    body = literal[2:-1] if literal.startswith("L") else literal[1:-1]
    out = []
    i = 0
    while i < len(body):
        c = body[i]
        if c == '"':          # "" stands for one quote
            out.append('"')
            i += 2
        elif c == "\\":
            e = body[i + 1]
            if e in ESCAPES:
                out.append(ESCAPES[e])
                i += 2
            elif e == "x":
                m = re.match(r"[0-9A-Fa-f]{1,2}", body[i + 2:])
                if not m:
                    raise RcError("%s: bad \\x escape" % where)
                out.append(chr(int(m.group(0), 16)))
                i += 2 + len(m.group(0))
            else:
                raise RcError("%s: unsupported escape \\%s" % (where, e))
        else:
            out.append(c)
            i += 1
    return "".join(out)


class Token:
    def __init__(self, kind, value, where):
        self.kind, self.value, self.where = kind, value, where

    def __repr__(self):
        return "%s %r" % (self.kind, self.value)


def tokenize(text, where, macros, expanding=()):
    tokens = []
    pos = 0
    while pos < len(text):
        m = TOKEN_RE.match(text, pos)
        if not m:
            raise RcError("%s: unexpected character %r" % (where, text[pos]))
        pos = m.end()
        kind = m.lastgroup
        value = m.group(kind)
        if kind == "space":
            continue
        if kind == "ident" and value in macros and value not in expanding:
            tokens += tokenize(macros[value], where, macros, expanding + (value,))
            continue
        if kind == "string":
            value = decode_string(value, where)
        elif kind == "number":
            value = int(value.rstrip("uUlL"), 0)
        tokens.append(Token(kind, value, where))
    return tokens


# ---------------------------------------------------------------------------
# Statements

class Dialog:
    def __init__(self, ident, x, y, cx, cy):
        self.id, self.x, self.y, self.cx, self.cy = ident, x, y, cx, cy
        self.caption = ""
        self.font = ""
        self.point_size = 0
        self.style = DEFAULT_DIALOG_STYLE
        self.ex_style = 0
        self.controls = []


class Control:
    def __init__(self, ident, kind, text, style, ex_style, x, y, cx, cy):
        self.id, self.kind, self.text = ident, kind, text
        self.style, self.ex_style = style, ex_style
        self.x, self.y, self.cx, self.cy = x, y, cx, cy


class Script:
    def __init__(self):
        self.dialogs = []
        self.strings = {}    # id -> text
        self.icons = []      # (id, path)
        self.manifests = []  # (id, path)
        self.binaries = []   # (id, type name, path)


class Parser:
    def __init__(self, tokens, search_dirs):
        self.tokens = tokens
        self.pos = 0
        self.search_dirs = search_dirs
        self.script = Script()

    # token access
    def peek(self, offset=0):
        i = self.pos + offset
        return self.tokens[i] if i < len(self.tokens) else None

    def where(self):
        t = self.peek()
        return t.where if t else "end of file"

    def take(self):
        t = self.peek()
        if t is None:
            raise RcError("unexpected end of file")
        self.pos += 1
        return t

    def at(self, kind, value=None):
        t = self.peek()
        return t is not None and t.kind == kind and (value is None or t.value == value)

    def at_word(self, *words):
        t = self.peek()
        return t is not None and t.kind == "ident" and t.value.upper() in words

    def expect(self, kind, value=None):
        t = self.take()
        if t.kind != kind or (value is not None and t.value != value):
            raise RcError("%s: expected %s, found %r" % (t.where, value or kind, t.value))
        return t

    def comma(self):
        self.expect("punct", ",")

    def optional_comma(self):
        if self.at("punct", ","):
            self.take()

    # expressions, with C precedence for | & + - and unary - ~
    def primary(self):
        t = self.take()
        if t.kind == "number":
            return t.value
        if t.kind == "ident":
            if t.value in WINDOWS_SYMBOLS:
                return WINDOWS_SYMBOLS[t.value]
            raise RcError("%s: unknown symbol %s" % (t.where, t.value))
        if t.kind == "punct" and t.value == "(":
            v = self.expression()
            self.expect("punct", ")")
            return v
        if t.kind == "punct" and t.value == "-":
            return -self.primary()
        if t.kind == "punct" and t.value == "~":
            return ~self.primary() & 0xFFFFFFFF
        raise RcError("%s: expected a number, found %r" % (t.where, t.value))

    def additive(self):
        v = self.primary()
        while self.at("punct", "+") or self.at("punct", "-"):
            op = self.take().value
            v = v + self.primary() if op == "+" else v - self.primary()
        return v

    def conjunction(self):
        v = self.additive()
        while self.at("punct", "&"):
            self.take()
            v &= self.additive()
        return v

    def expression(self):
        v = self.conjunction()
        while self.at("punct", "|"):
            self.take()
            v |= self.conjunction()
        return v

    def style(self, base):
        """A style list: terms joined by |, each may be prefixed NOT (clears it)."""
        value = base
        while True:
            negate = False
            if self.at_word("NOT"):
                self.take()
                negate = True
            term = self.conjunction() & 0xFFFFFFFF
            value = value & ~term if negate else value | term
            if not self.at("punct", "|"):
                return value & 0xFFFFFFFF
            self.take()

    def begin(self):
        if self.at("punct", "{"):
            self.take()
        elif self.at_word("BEGIN"):
            self.take()
        else:
            raise RcError("%s: expected BEGIN" % self.where())

    def at_end(self):
        return self.at("punct", "}") or self.at_word("END")

    def file_name(self):
        t = self.expect("string")
        base = os.path.dirname(t.where.rsplit(":", 1)[0])
        for d in [base] + self.search_dirs:
            path = os.path.join(d, t.value)
            if os.path.isfile(path):
                return os.path.abspath(path)
        raise RcError("%s: cannot find file %r" % (t.where, t.value))

    # statements
    def parse(self):
        while self.peek() is not None:
            if self.at_word("LANGUAGE"):
                self.take()
                self.expression()
                self.comma()
                self.expression()
            elif self.at_word("STRINGTABLE"):
                self.take()
                self.string_table()
            else:
                self.resource()
        return self.script

    def string_table(self):
        self.begin()
        while not self.at_end():
            where = self.where()
            ident = self.expression()
            self.optional_comma()
            text = self.expect("string").value
            if ident in self.script.strings:
                raise RcError("%s: text %d defined twice" % (where, ident))
            self.script.strings[ident] = text
        self.take()

    def resource(self):
        where = self.where()
        ident = self.expression()
        t = self.take()
        if t.kind == "ident" and t.value in WINDOWS_SYMBOLS:  # a numeric type such as RT_MANIFEST
            t = Token("number", WINDOWS_SYMBOLS[t.value], t.where)
        if t.kind == "ident" and t.value.upper() == "ICON":
            path = self.file_name()
            with open(path, "rb") as f:
                if f.read(4) != b"\0\0\1\0":
                    raise RcError("%s: %s is not an icon file" % (where, path))
            self.script.icons.append((ident, path))
        elif t.kind == "ident" and t.value.upper() == "DIALOGEX":
            self.dialog(ident)
        elif t.kind == "ident" and t.value.upper() in ("DIALOG", "MENU", "ACCELERATORS", "VERSIONINFO",
                                                      "BITMAP", "CURSOR", "RCDATA", "MENUEX"):
            raise RcError("%s: %s is not supported by this script" % (where, t.value))
        elif t.kind == "ident":
            self.script.binaries.append((ident, t.value.upper(), self.file_name()))
        elif t.kind == "number" and t.value == RT_MANIFEST:
            self.script.manifests.append((ident, self.file_name()))
        else:
            raise RcError("%s: unsupported resource type %r" % (where, t.value))

    def dialog(self, ident):
        x = self.expression(); self.comma()
        y = self.expression(); self.comma()
        cx = self.expression(); self.comma()
        cy = self.expression()
        if self.at("punct", ","):
            raise RcError("%s: a dialog help id is not supported" % self.where())
        d = Dialog(ident, x, y, cx, cy)
        while not (self.at_word("BEGIN") or self.at("punct", "{")):
            t = self.take()
            word = t.value.upper() if t.kind == "ident" else None
            if word == "STYLE":
                d.style = self.style(0)
            elif word == "EXSTYLE":
                d.ex_style = self.style(0)
            elif word == "CAPTION":
                d.caption = self.expect("string").value
                d.style |= WS_CAPTION
            elif word == "FONT":
                d.point_size = self.expression(); self.comma()
                d.font = self.expect("string").value
                for _ in range(3):  # weight, italic, charset: not kept
                    if self.at("punct", ","):
                        self.take()
                        self.expression()
                d.style |= DS_SETFONT
            else:
                raise RcError("%s: unsupported dialog statement %r" % (t.where, t.value))
        self.begin()
        while not self.at_end():
            d.controls.append(self.control())
        self.take()
        self.script.dialogs.append(d)

    def control(self):
        t = self.take()
        if t.kind != "ident" or t.value.upper() != "CONTROL":
            raise RcError("%s: only CONTROL statements are supported in a dialog, found %r" % (t.where, t.value))
        if self.at("string"):
            text = self.take().value
        else:
            text = "#%d" % self.expression()  # a resource by number, such as an icon
        self.comma()
        ident = self.expression(); self.comma()
        kind = self.expect("string").value
        if kind.upper() in CONTROL_CLASSES:
            kind = kind.upper()
        self.comma()
        style = self.style(WS_CHILD | WS_VISIBLE); self.comma()
        x = self.expression(); self.comma()
        y = self.expression(); self.comma()
        cx = self.expression(); self.comma()
        cy = self.expression()
        ex_style = 0
        if self.at("punct", ","):
            self.take()
            ex_style = self.style(0)
        if self.at("punct", ","):
            raise RcError("%s: a control help id is not supported" % self.where())
        return Control(ident, kind, text, style, ex_style, x, y, cx, cy)


def read_script(rc_path, include_dirs):
    pre = Preprocessor(include_dirs)
    pre.run(os.path.abspath(rc_path))
    tokens = []
    for path, number, line in pre.lines:
        tokens += tokenize(line, "%s:%d" % (path, number), pre.macros)
    return Parser(tokens, include_dirs).parse()


# ---------------------------------------------------------------------------
# Output: the C++ source

def c_string(text):
    out = ['"']
    for b in text.encode("utf-8"):
        c = chr(b)
        if c in '"\\':
            out.append("\\" + c)
        elif c == "\n":
            out.append("\\n")
        elif 0x20 <= b < 0x7F:
            out.append(c)
        else:
            out.append("\\%03o" % b)
    out.append('"')
    return "".join(out)


def asm_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def image_assembly(binaries, wasm):
    """Assembly that puts each image's bytes in place between two symbols."""
    if not wasm:
        asm = [".pushsection .rodata", ".balign 16"]
        for ident, _, path in binaries:
            sym = "tlb7_resource_bin_%d" % ident
            asm += [".globl %s" % sym, ".hidden %s" % sym, "%s:" % sym, ".incbin %s" % asm_string(path),
                    ".globl %s_end" % sym, ".hidden %s_end" % sym, "%s_end:" % sym, ".balign 16"]
        asm.append(".popsection")
        return asm
    # A WebAssembly data symbol lives in a section of its own and states its
    # size; the linker may place sections in any order, so the end is the
    # start plus the size (generate() writes it), not a second symbol.
    asm = []
    for ident, _, path in binaries:
        sym = "tlb7_resource_bin_%d" % ident
        asm += ['.section .rodata.%s,"",@' % sym, ".p2align 4", ".globl %s" % sym, ".hidden %s" % sym,
                ".type %s,@object" % sym, "%s:" % sym, ".incbin %s" % asm_string(path),
                ".size %s, %d" % (sym, os.path.getsize(path))]
    asm.append(".text")
    return asm


def generate(script, rc_path, wasm=False, keep_binaries=None):
    lines = [
        "// Generated by cmake/rc_to_native.py from %s: do not edit." % os.path.basename(rc_path),
        "// The module resources of the native build; compat/resources.cpp serves them.",
        '#include "compat/resources.h"',
        "",
        "namespace {",
        "",
    ]
    for d in script.dialogs:
        lines.append("const compat::DialogControlTemplate kDialog%dControls[] = {" % d.id)
        for c in d.controls:
            lines.append("    {%d, %s, %s, 0x%08Xu, 0x%08Xu, %d, %d, %d, %d}," % (
                c.id, c_string(c.kind), c_string(c.text), c.style, c.ex_style, c.x, c.y, c.cx, c.cy))
        lines += ["};", ""]
    lines.append("const compat::DialogTemplate kDialogs[] = {")
    for d in script.dialogs:
        lines.append("    {%d, %s, %s, %d, 0x%08Xu, 0x%08Xu, %d, %d, %d, %d, kDialog%dControls, %d}," % (
            d.id, c_string(d.caption), c_string(d.font), d.point_size, d.style, d.ex_style,
            d.x, d.y, d.cx, d.cy, d.id, len(d.controls)))
    lines += ["};", "", "const compat::StringResource kStrings[] = {"]
    for ident in sorted(script.strings):
        lines.append("    {%du, %s}," % (ident, c_string(script.strings[ident])))
    lines += ["};", "", "const int kIcons[] = {%s};" % ", ".join(str(i) for i, _ in script.icons), ""]
    lines.append("}  // namespace")
    lines.append("")
    binaries = [b for b in script.binaries if keep_binaries is None or b[0] in keep_binaries]
    if not binaries:
        raise RcError("no image is left to embed")
    lines.append("// The images go into .rodata as they are: read in place, never copied.")
    for ident, _, _ in binaries:
        sym = "tlb7_resource_bin_%d" % ident
        lines.append('extern "C" const unsigned char %s[];' % sym)
        if not wasm:
            lines.append('extern "C" const unsigned char %s_end[];' % sym)
    lines.append("asm(")
    for a in image_assembly(binaries, wasm):
        lines.append("    %s" % c_string(a + "\n"))
    lines.append(");")
    lines += ["", "namespace {", "", "const compat::BinaryResource kBinaries[] = {"]
    for ident, kind, path in binaries:
        end = ("tlb7_resource_bin_%d + %d" % (ident, os.path.getsize(path)) if wasm
               else "tlb7_resource_bin_%d_end" % ident)
        lines.append("    {%d, %s, tlb7_resource_bin_%d, %s}," % (ident, c_string(kind), ident, end))
    lines += [
        "};",
        "",
        "const compat::ModuleResources kModule = {",
        "    kStrings, static_cast<int>(sizeof kStrings / sizeof kStrings[0]),",
        "    kDialogs, static_cast<int>(sizeof kDialogs / sizeof kDialogs[0]),",
        "    kIcons, static_cast<int>(sizeof kIcons / sizeof kIcons[0]),",
        "    kBinaries, static_cast<int>(sizeof kBinaries / sizeof kBinaries[0]),",
        "};",
        "",
        "// Hands the tables to compat/resources.cpp when the program starts.",
        "struct Registration {",
        "  Registration() { compat::RegisterModuleResources(&kModule); }",
        "} const kRegistration;",
        "",
        "}  // namespace",
        "",
    ]
    return "\n".join(lines)


def check_complete(script):
    for name, items in (("dialog", script.dialogs), ("text", script.strings), ("icon", script.icons),
                        ("BIN image", script.binaries)):
        if not items:
            raise RcError("the script has no %s; the generated tables cannot be empty" % name)


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


# ---------------------------------------------------------------------------
# Comparison with a .res file compiled by windres

def read_res(path):
    """{(type, name): data} of a 32-bit .res file; type and name are ints or upper-case strings."""
    with open(path, "rb") as f:
        data = f.read()
    entries = {}
    pos = 0
    while pos + 8 <= len(data):
        data_size, header_size = struct.unpack_from("<II", data, pos)
        p = pos + 8
        names = []
        for _ in range(2):
            if struct.unpack_from("<H", data, p)[0] == 0xFFFF:
                names.append(struct.unpack_from("<H", data, p + 2)[0])
                p += 4
            else:
                end = p
                while struct.unpack_from("<H", data, end)[0] != 0:
                    end += 2
                names.append(data[p:end].decode("utf-16-le").upper())
                p = end + 2
        start = pos + header_size
        if data_size or names != [0, 0]:
            entries[(names[0], names[1])] = data[start:start + data_size]
        pos = (start + data_size + 3) & ~3
    return entries


def sz_or_ord(data, p):
    if struct.unpack_from("<H", data, p)[0] == 0xFFFF:
        return struct.unpack_from("<H", data, p + 2)[0], p + 4
    end = p
    while struct.unpack_from("<H", data, end)[0] != 0:
        end += 2
    return data[p:end].decode("utf-16-le"), end + 2


def parse_dialogex(data):
    ver, sig, _help, ex_style, style, count, x, y, cx, cy = struct.unpack_from("<HHIIIHhhhh", data, 0)
    if (ver, sig) != (1, 0xFFFF):
        raise RcError("not a DIALOGEX template")
    p = 26
    _menu, p = sz_or_ord(data, p)
    _cls, p = sz_or_ord(data, p)
    caption, p = sz_or_ord(data, p)
    d = Dialog(0, x, y, cx, cy)
    d.style, d.ex_style, d.caption = style, ex_style, caption
    if style & DS_SETFONT:
        d.point_size = struct.unpack_from("<H", data, p)[0]
        d.font, p = sz_or_ord(data, p + 6)
    for _ in range(count):
        p = (p + 3) & ~3
        _help, c_ex, c_style, x, y, cx, cy, ident = struct.unpack_from("<IIIhhhhi", data, p)
        p += 24
        kind, p = sz_or_ord(data, p)
        text, p = sz_or_ord(data, p)
        extra = struct.unpack_from("<H", data, p)[0]
        p += 2 + extra
        if isinstance(kind, int):
            kind = CONTROL_CLASSES[kind - 0x80]
        elif kind.upper() in CONTROL_CLASSES:
            kind = kind.upper()
        if isinstance(text, int):
            text = "#%d" % text
        d.controls.append(Control(ident, kind, text, c_style, c_ex, x, y, cx, cy))
    return d


def verify_res(script, res_path):
    res = read_res(res_path)
    problems = []

    def shown(value):
        return "0x%X" % value if isinstance(value, int) and value > 9 else repr(value)

    def same(what, mine, theirs):
        if mine != theirs:
            problems.append("%s: script reads %s, windres stored %s" % (what, shown(mine), shown(theirs)))

    for d in script.dialogs:
        data = res.get((RT_DIALOG, d.id))
        if data is None:
            problems.append("dialog %d missing from the .res" % d.id)
            continue
        r = parse_dialogex(data)
        for field in ("caption", "font", "point_size", "style", "ex_style", "x", "y", "cx", "cy"):
            same("dialog %d %s" % (d.id, field), getattr(d, field), getattr(r, field))
        same("dialog %d control count" % d.id, len(d.controls), len(r.controls))
        for i, (c, rc) in enumerate(zip(d.controls, r.controls)):
            # windres upper-cases class names; Windows compares them without case
            same("dialog %d control %d class" % (d.id, i), c.kind.upper(), rc.kind.upper())
            for field in ("id", "text", "style", "ex_style", "x", "y", "cx", "cy"):
                same("dialog %d control %d %s" % (d.id, i, field), getattr(c, field), getattr(rc, field))
    stored = {}
    for (kind, name), data in res.items():
        if kind != RT_STRING:
            continue
        p = 0
        for i in range(16):
            length = struct.unpack_from("<H", data, p)[0]
            if length:
                stored[(name - 1) * 16 + i] = data[p + 2:p + 2 + 2 * length].decode("utf-16-le")
            p += 2 + 2 * length
    same("text table", script.strings, stored)
    same("icon ids", sorted(i for i, _ in script.icons),
         sorted(name for (kind, name) in res if kind == RT_GROUP_ICON))
    same("manifest ids", sorted(i for i, _ in script.manifests),
         sorted(name for (kind, name) in res if kind == RT_MANIFEST))
    for ident, kind, path in script.binaries:
        with open(path, "rb") as f:
            if res.get((kind, ident)) != f.read():
                problems.append("%s %d: the .res does not hold the bytes of %s" % (kind, ident, path))
    return problems


def main():
    parser = argparse.ArgumentParser(description="Native module resources from a resource script.")
    parser.add_argument("--rc", required=True)
    parser.add_argument("-I", dest="include_dirs", action="append", default=[])
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--output")
    group.add_argument("--verify-res")
    parser.add_argument("--wasm", action="store_true", help="assembly for WebAssembly objects")
    parser.add_argument("--binaries", help="comma-separated ids of the only images to embed")
    args = parser.parse_args()
    keep = None
    if args.binaries:
        try:
            keep = {int(i) for i in args.binaries.split(",")}
        except ValueError:
            print("rc_to_native.py: error: --binaries takes numbers: %s" % args.binaries, file=sys.stderr)
            return 2
    try:
        script = read_script(args.rc, [os.path.abspath(d) for d in args.include_dirs])
        check_complete(script)
        if args.output:
            write_if_changed(args.output, generate(script, args.rc, args.wasm, keep))
            return 0
        problems = verify_res(script, args.verify_res)
    except (RcError, OSError) as error:
        print("rc_to_native.py: error: %s" % error, file=sys.stderr)
        return 1
    for problem in problems:
        print("rc_to_native.py: mismatch: %s" % problem, file=sys.stderr)
    if not problems:
        print("rc_to_native.py: %s matches %s" % (os.path.basename(args.rc), os.path.basename(args.verify_res)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
