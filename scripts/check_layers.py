#!/usr/bin/env python3
"""Fails when a product folder includes a folder above it, or the window more than it shows.

Dependencies point one way: app -> dormant -> ui -> session -> update ->
protocol -> midi -> framework -> log -> platform. A file may include its own
folder and any folder below it; sim/ (the virtual device and bus) may include
nothing of the product but the codec and the platform switch. The window only
shows: ui/ may include from midi/, protocol/ and update/ only the headers of
the types it shows (UI_SHOWS); everything else it reaches through session/.
Only quoted includes of the source tree count. --self-test checks that a
fixture tree with an upward include, and one with a window that reaches past
the session, fail.
"""
import pathlib
import re
import sys

LAYERS = ["platform", "log", "framework", "midi", "protocol", "update", "session", "ui", "dormant", "app"]
RANK = {name: rank for rank, name in enumerate(LAYERS)}
SIM_MAY_INCLUDE = {"protocol/codec.h", "platform/platform.h"}
# What the window shows that is defined below the session: the text ids of
# the table, the stage of a running procedure (the taskbar button) and how a
# procedure ended.
UI_SHOWS = {"update/text_ids.h", "update/procedure_stage.h", "update/procedure_outcome.h"}
UI_SHOWS_ONLY_FROM = {"midi", "protocol", "update"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def violations(root):
    found = []
    for folder in list(LAYERS) + ["sim"]:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp", ".rc"):
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for match in INCLUDE.finditer(text):
                target = match.group(1)
                top = target.split("/", 1)[0]
                if "/" not in target:
                    continue  # beside the file itself
                if folder == "sim":
                    if top in RANK and target not in SIM_MAY_INCLUDE:
                        found.append((path, target, "sim/ includes the product"))
                    continue
                if top == "sim":
                    found.append((path, target, "the product includes sim/"))
                elif top in RANK and RANK[top] > RANK[folder]:
                    found.append((path, target, "%s/ is above %s/" % (top, folder)))
                elif folder == "ui" and top in UI_SHOWS_ONLY_FROM and target not in UI_SHOWS:
                    found.append((path, target, "the window reaches past the session"))
    return found


def self_test():
    import tempfile
    with tempfile.TemporaryDirectory() as scratch:
        root = pathlib.Path(scratch)
        files = {
            "ui/resource.h": '#include "update/text_ids.h"\n',
            "ui/shows.cpp": '#include "session/procedure_session.h"\n#include "update/procedure_outcome.h"\n',
            "ui/reaches.cpp": '#include "update/update_procedure.h"\n#include "protocol/exchange_state.h"\n',
            "update/ok.cpp": '#include "update/ok.h"\n#include "protocol/codec.h"\n',
            "update/up.cpp": '#include "ui/resource.h"\n',
            "midi/up.h": '#  include "protocol/x.h"\n',
            "sim/bus.cpp": '#include "protocol/codec.h"\n#include "update/plan.h"\n',
            "session/up.cpp": '#include "dormant/dxm_timer.h"\n',
        }
        for name, text in files.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text)
        found = sorted((str(path.relative_to(root)), target) for path, target, _ in violations(root))
        expected = [("midi/up.h", "protocol/x.h"), ("session/up.cpp", "dormant/dxm_timer.h"),
                    ("sim/bus.cpp", "update/plan.h"), ("ui/reaches.cpp", "protocol/exchange_state.h"),
                    ("ui/reaches.cpp", "update/update_procedure.h"), ("update/up.cpp", "ui/resource.h")]
        if found != expected:
            print("self-test: found %r, expected %r" % (found, expected))
            return 1
    print("self-test: upward includes and a window that reaches past the session are found")
    return 0


def main():
    if sys.argv[1:2] == ["--self-test"]:
        return self_test()
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    found = violations(root)
    for path, target, why in found:
        print("%s: includes \"%s\": %s" % (path.relative_to(root), target, why))
    if found:
        print("%d include(s) against the direction of the layers" % len(found))
        return 1
    print("includes follow the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
