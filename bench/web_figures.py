"""The web page's figures for the report: bench/web/web_bench.mjs (node, the
page in headless Chromium against the stand-in TLB-7) run once for every
device model, and the report's lines about them, beside the Wine program's
ratios at the same models when this run measured those too.
"""

import json
import os
import subprocess
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WEB_BENCH = os.path.join(ROOT, "bench", "web", "web_bench.mjs")
RUN_LIMIT_S = 1800

# bench name, stand-in text (the Wine models' port text), goal page / floor (None: reported only)
WEB_MODELS = [
    ("instant", "", 1.10),
    ("block3", "block-ms=3", None),
    ("fast", "link=900000;block-ms=1", None),
    ("slow", "link=75000", 1.03),
]
GOAL_DOWNLOAD_BYTES = 3 * 1000 * 1000


def run_web(repeats, log):
    """Every model, program and floor alternating; {} with a failure when it could not run."""
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "web.json")
        command = ["node", WEB_BENCH, "--repeats", str(repeats), "--models",
                   ",".join(name for name, _, _ in WEB_MODELS), "--json", out]
        try:
            finished = subprocess.run(command, cwd=ROOT, capture_output=True, text=True, timeout=RUN_LIMIT_S)
        except (OSError, subprocess.TimeoutExpired) as error:
            return {"failure": str(error)}
        for line in finished.stdout.splitlines():
            log("  web: " + line)
        if finished.returncode != 0 or not os.path.exists(out):
            return {"failure": (finished.stderr or finished.stdout).strip().splitlines()[-1:] or ["no output"]}
        with open(out) as handle:
            return json.load(handle)


def goal_rows(web, row, verdict, failed):
    """Lines for the goals table."""
    lines = []
    models = web.get("models", {})
    for name, _, goal in WEB_MODELS:
        if goal is None:
            continue
        figure = models.get(name)
        label = "web page: " + (figure["label"] if figure else name)
        if not figure:
            lines.append(row % (label, "-", "-", "-", "", "<=%.2fx" % goal,
                                failed(label, {"failures": [web.get("failure", "did not run")]})))
            continue
        lines.append(row % (label, "%.3f s" % (figure["program_ms"] / 1000.0),
                            "floor %.3f s" % (figure["floor_ms"] / 1000.0), "%.3fx" % figure["ratio"], "",
                            "<=%.2fx" % goal, verdict(figure["ratio"], goal, label)))
    download = web.get("download")
    label = "web page: what it downloads"
    if download:
        lines.append(row % (label, "%.2f MB" % (download["bytes"] / 1e6), "", "", "", "<3 MB",
                            verdict(download["bytes"], GOAL_DOWNLOAD_BYTES, label)))
    return lines


def section(web, wine_models):
    """The web section: every model beside the Wine program's ratio, load time, files."""
    lines = ["The web page (Chromium, headless) against the stand-in TLB-7: the Execute click to the completion",
             "text, read in the page, against a floor in the same page (the same messages through the same",
             "MIDIAccess and stand-in, each answer awaited, plus the %d ms pause); medians of %s runs."
             % (500, web.get("repeats", "?"))]
    row = "%-28s %10s %10s %8s %12s %18s"
    lines.append(row % ("device model", "page", "floor", "ratio", "Wine ratio", "load to found"))
    for name, ports, _ in WEB_MODELS:
        figure = web.get("models", {}).get(name)
        wine = (wine_models or {}).get(ports) or {}
        wine_text = "%.3fx" % wine["ratio"] if wine.get("runs") else "-"
        if not figure:
            lines.append(row % (name, "-", "-", "-", wine_text, "-"))
            continue
        lines.append(row % (figure["label"], "%.3f s" % (figure["program_ms"] / 1000.0),
                            "%.3f s" % (figure["floor_ms"] / 1000.0), "%.3fx" % figure["ratio"], wine_text,
                            "%.0f ms" % figure["load_to_found_ms"]))
    download = web.get("download")
    if download:
        lines.append("What the page downloads: %.2f MB in %d files (%.2f MB over the wire in %d requests): %s" % (
            download["bytes"] / 1e6, len(download["files"]), download["transferred"] / 1e6, download["requests"],
            ", ".join("%s %.0f KB" % (item["file"].rsplit("/", 1)[-1] or "/", item["bytes"] / 1e3)
                      for item in download["files"])))
    lines.append("")
    return lines
