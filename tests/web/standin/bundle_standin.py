#!/usr/bin/env python3
"""Puts the stand-in in one script: its WebAssembly as base64, emscripten's
module factory, then standin.js, which starts the factory with those bytes.
Handing the bytes over (rather than emscripten's SINGLE_FILE) keeps the glue
from fetching a data: URL, which the page's Content-Security-Policy refuses.

usage: bundle_standin.py MODULE_JS MODULE_WASM STANDIN_JS OUTPUT_JS
"""
import base64
import os
import sys


def main():
    module_js, module_wasm, standin_js, output = sys.argv[1:5]
    with open(module_wasm, "rb") as wasm:
        encoded = base64.b64encode(wasm.read()).decode("ascii")
    with open(module_js, encoding="utf-8") as glue, open(standin_js, encoding="utf-8") as standin:
        parts = [
            "// The stand-in TLB-7 for the page tests (test only; built from tests/web/standin).\n",
            "var tlb7StandInWasm = \"%s\";\n" % encoded,
            glue.read(),
            "\n",
            standin.read(),
        ]
    with open(output + ".part", "w", encoding="utf-8") as out:
        out.write("".join(parts))
    os.replace(output + ".part", output)


if __name__ == "__main__":
    main()
