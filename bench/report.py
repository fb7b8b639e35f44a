#!/usr/bin/env python3
"""Runs the benchmarks of the native build and writes the report.

Every update figure is set beside its floor measured in the same run: an
updater run (tlb7_update_bench update) and a floor run (tlb7_update_bench
floor) over the same link and device model are made one after the other,
their order alternating, and the ratio of each pair is taken; a figure is the
median over the repeats. Writes report.txt, latency.png and results.json to
the output folder and prints the table.

Beside them: the update under the model of the Windows system timer
(--system-timer), the native ratios at the device models of the Wine
benchmark, and the real program under Wine against its measured floor
(wine_bench.py; needs --wine-bin and the Wine environment that
scripts/bench.sh sets up), with what the user sees during an update; and
the web page against the stand-in TLB-7 in headless Chromium, beside a floor
measured in the same page (web_figures.py; needs the web build's page).

usage: report.py --build BUILD_DIR --out REPORT_DIR [--repeats N] [--only NAME,...]
                 [--wine-bin DIR] [--before RESULTS_JSON]
  NAME: slow, fast, instant, sweep, scale, codec, timer, models, wine, web
  --before: an earlier results.json, whose Wine figures the report and the
            plot show beside this run's (e.g. a run before a change)
"""

import argparse
import datetime
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import png_plot  # noqa: E402
import web_figures  # noqa: E402
import wine_bench  # noqa: E402

PAUSE_MS = 500.0  # the update's fixed pause after Begin Update
SLOW = "link=75000"
FAST_LINK = "link=900000"
FAST = FAST_LINK + ";block-ms=0.5"
SWEEP_BLOCK_MS = [0, 0.5, 1, 2, 4]
COPIES = 20
BLOCKS = 820
WRITE_BLOCK_BYTES = 2359
RUN_LIMIT_S = 300

GOAL_SLOW = 1.05
GOAL_FAST = 1.15
GOAL_INSTANT_MS = 2000.0
GOAL_INSTANT_BLOCK_MS = 2.0  # the 1 ms completion poll and the work, nothing that sleeps longer
GOAL_SCALE = 1.5
GOAL_MEMORY_MIB = 32.0

# The update under the Windows system timer model (compat/system_timer.h):
# the same two goals as without it. "holds-ignored" is what a throttled
# background process would get whatever it holds; shown, no goal.
TIMER_ROWS = [("fast", FAST, "windows", GOAL_FAST), ("slow", SLOW, "windows", GOAL_SLOW)]
THROTTLED_ROWS = [("fast", FAST, "holds-ignored"), ("slow", SLOW, "holds-ignored")]

# The real program under Wine: device model, port text, goal for program / measured floor.
WINE_MODELS = [
    ("instant device", "", 1.20),
    ("3 ms per block", "block-ms=3", 1.05),
    ("900 KB/s, 1 ms per block", "link=900000;block-ms=1", 1.10),
    ("75 KB/s", SLOW, 1.02),
]
WINE_VIEW_PORTS = "link=900000;block-ms=1"  # the watched run: what the user sees
GOAL_VIEW_PER_SECOND = 5

# The existing native figures before the Wine and timer work (docs/measurements.md,
# quiet machine): they must not get worse. Tolerance: the noise between runs.
TODAY = {"slow": 1.01, "fast": 1.03, "instant_ms": 1460.0, "scale": 1.00, "memory_mib": 12.0}
TODAY_RATIO_NOISE = 0.02
TODAY_TIME_NOISE = 0.10
TODAY_MEMORY_NOISE_MIB = 2.0


def log(text):
    print(text, file=sys.stderr, flush=True)


def parse(output):
    values = {}
    for line in output.splitlines():
        key, sep, value = line.partition("=")
        if sep:
            values[key.strip()] = value.strip()
    return values


class Bench:
    def __init__(self, build):
        self.program = os.path.join(build, "bench", "tlb7_update_bench")
        self.codec = os.path.join(build, "bench", "tlb7_codec_bench")
        self.namespaces = []

    def namespace(self):
        folder = tempfile.mkdtemp(prefix="tlb7-bench-")
        self.namespaces.append(folder)
        return folder

    def cleanup(self):
        for folder in self.namespaces:
            shutil.rmtree(folder, ignore_errors=True)

    def start(self, mode, ports, namespace=None, start_at=None, timer=None):
        command = [self.program, mode, "--ports", ports]
        if mode == "update":
            command += ["--namespace", namespace or self.namespace()]
        if start_at is not None:
            command += ["--start-at", str(start_at)]
        if timer is not None:
            command += ["--system-timer", timer]
        return subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    @staticmethod
    def finish(process):
        try:
            out, err = process.communicate(timeout=RUN_LIMIT_S)
        except subprocess.TimeoutExpired:
            process.kill()
            out, err = process.communicate()
            return {"ok": "0", "failure": "no result within %d s" % RUN_LIMIT_S}
        values = parse(out)
        if values.get("ok") != "1":
            values.setdefault("failure", "exit code %s: %s" % (process.returncode, err.strip()[-300:]))
            values["ok"] = "0"
        return values

    def run(self, mode, ports, timer=None):
        return self.finish(self.start(mode, ports, timer=timer))


def median(values):
    return statistics.median(values) if values else float("nan")


def paired(bench, ports, repeats, label, timer=None):
    """Updater and floor runs side by side; returns the runs and the medians."""
    pairs = []
    failures = []
    for index in range(repeats):
        order = ("update", "floor") if index % 2 == 0 else ("floor", "update")
        result = {}
        for mode in order:
            result[mode] = bench.run(mode, ports, timer=timer)
        update, floor = result["update"], result["floor"]
        if update["ok"] != "1" or floor["ok"] != "1":
            failures.append(update.get("failure") or floor.get("failure"))
            log("  %s run %d failed: %s" % (label, index + 1, failures[-1]))
            continue
        u = float(update["total_ms"])
        f = float(floor["total_ms"])
        pairs.append({"update": update, "floor": floor, "update_ms": u, "floor_ms": f,
                      "ratio_with_pause": u / (f + PAUSE_MS), "ratio_without_pause": (u - PAUSE_MS) / f})
        log("  %s run %d: updater %.0f ms, floor %.0f ms (+%.0f ms pause), ratio %.3f" %
            (label, index + 1, u, f, PAUSE_MS, pairs[-1]["ratio_with_pause"]))

    def med(key, source=None):
        return median([float(p[source][key]) if source else p[key] for p in pairs])

    summary = {"ports": ports, "timer": timer, "runs": len(pairs), "failures": failures, "pairs": pairs}
    if pairs:
        summary.update({
            "update_ms": med("update_ms"), "floor_ms": med("floor_ms"),
            "ratio_with_pause": med("ratio_with_pause"), "ratio_without_pause": med("ratio_without_pause"),
            "phases": {phase: {"update": med(phase + "_ms", "update"), "floor": med(phase + "_ms", "floor")}
                       for phase in ("begin", "erase", "write")},
            "vmhwm_kib": max(int(p["update"].get("vmhwm_kib", 0)) for p in pairs),
        })
    return summary


def copies_at_once(bench, ports, count):
    """`count` copies in one object namespace (slots 1..count), all clicking
    Execute at the same instant; the time until the last one completes."""
    namespace = bench.namespace()
    lead = 1.0 + 0.3 * count  # seconds for the copies to start and find their devices
    start_at = time.monotonic_ns() + int(lead * 1e9)
    processes = [bench.start("update", ports, namespace=namespace, start_at=start_at) for _ in range(count)]
    results = [bench.finish(p) for p in processes]
    failed = [r.get("failure") for r in results if r["ok"] != "1"]
    if failed:
        return {"ok": False, "failure": failed[0]}
    slots = sorted(int(r["slot"]) for r in results)
    if slots != list(range(1, count + 1)):
        return {"ok": False, "failure": "slots %s" % slots}
    late_ms = max((int(r["start_ns"]) - start_at) / 1e6 for r in results)
    last_ms = max((int(r["end_ns"]) - start_at) / 1e6 for r in results)
    return {"ok": True, "last_ms": last_ms, "late_start_ms": late_ms,
            "slowest_update_ms": max(float(r["total_ms"]) for r in results),
            "vmhwm_kib": max(int(r["vmhwm_kib"]) for r in results)}


def scale(bench, repeats):
    pairs = []
    failures = []
    for index in range(repeats):
        one = copies_at_once(bench, SLOW, 1)
        many = copies_at_once(bench, SLOW, COPIES)
        if not one["ok"] or not many["ok"]:
            failures.append(one.get("failure") or many.get("failure"))
            log("  scale run %d failed: %s" % (index + 1, failures[-1]))
            continue
        pairs.append({"one": one, "many": many, "ratio": many["last_ms"] / one["last_ms"]})
        log("  scale run %d: one copy %.0f ms, last of %d copies %.0f ms (clicks up to %.0f ms late), ratio %.3f" %
            (index + 1, one["last_ms"], COPIES, many["last_ms"], many["late_start_ms"], pairs[-1]["ratio"]))
    summary = {"ports": SLOW, "copies": COPIES, "runs": len(pairs), "failures": failures, "pairs": pairs}
    if pairs:
        summary.update({
            "one_ms": median([p["one"]["last_ms"] for p in pairs]),
            "many_ms": median([p["many"]["last_ms"] for p in pairs]),
            "ratio": median([p["ratio"] for p in pairs]),
            "vmhwm_kib": max(p["many"]["vmhwm_kib"] for p in pairs),
        })
    return summary


def paired_wine(wine, ports, repeats, label):
    """Program and floor runs under Wine side by side; medians of the ratios."""
    pairs = []
    failures = []
    end_states = []
    for index in range(repeats):
        order = ("program", "floor") if index % 2 == 0 else ("floor", "program")
        result = {}
        for mode in order:
            result[mode] = wine.program(ports) if mode == "program" else wine.floor(ports)
        program, floor = result["program"], result["floor"]
        if not program["ok"] or not floor["ok"]:
            failures.append(program.get("failure") or floor.get("failure"))
            log("  %s run %d failed: %s" % (label, index + 1, failures[-1]))
            continue
        end_states.extend(wine_bench.end_state_problems(program))
        pairs.append({"program": program, "floor": floor, "ratio": program["total_ms"] / floor["total_ms"]})
        log("  %s run %d: program %.0f ms, floor %.0f ms, ratio %.3f (per block %.3f / %.3f ms, host %.3f / %.3f)" %
            (label, index + 1, program["total_ms"], floor["total_ms"], pairs[-1]["ratio"],
             program["write_ms"] / (BLOCKS - 1), floor["write_ms"] / (BLOCKS - 1), program["host_turn_ms"],
             floor["host_turn_ms"]))
    summary = {"ports": ports, "runs": len(pairs), "failures": failures, "end_state_problems": end_states,
               "pairs": pairs}
    if pairs:
        def med(side, key):
            return median([p[side][key] for p in pairs])
        summary.update({
            "program_ms": med("program", "total_ms"), "floor_ms": med("floor", "total_ms"),
            "ratio": median([p["ratio"] for p in pairs]),
            "phases": {side: {key: med(side, key + "_ms") for key in ("begin", "write", "host_turn")}
                       for side in ("program", "floor")},
            "program_tail_ms": med("program", "tail_ms"),
        })
    return summary


def watched_wine(wine):
    """One program run under Wine with the status line and bar sampled."""
    run = wine.program(WINE_VIEW_PORTS, watch=True)
    if not run["ok"]:
        log("  watched run failed: %s" % run["failure"])
        return {"ok": False, "failure": run["failure"]}
    figures = wine_bench.view_figures(run["samples"])
    figures["end_state_problems"] = wine_bench.end_state_problems(run)
    figures["samples"] = len(run["samples"])
    if figures["ok"]:
        log("  watched run: status line %.1f changes/s (fewest in a second %s), bar %.1f/s (fewest %s)" %
            (figures["status"]["per_second"], figures["status"]["fewest_in_a_second"],
             figures["bar"]["per_second"], figures["bar"]["fewest_in_a_second"]))
    return figures


def codec(bench):
    command = [bench.codec, "--benchmark_format=json", "--benchmark_repetitions=3",
               "--benchmark_report_aggregates_only=true", "--benchmark_min_time=0.2"]
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=RUN_LIMIT_S)
        report = json.loads(done.stdout)
    except (subprocess.SubprocessError, ValueError, OSError) as error:
        return {"failure": str(error)}
    rates = {}
    for entry in report.get("benchmarks", []):
        if entry.get("aggregate_name") == "median":
            name = entry["run_name"]  # e.g. "Pack/2048"
            rates[name] = entry["bytes_per_second"] / 1e6
    return {"mb_per_s": rates}


def machine():
    model = "unknown"
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return {"cpu": model, "cores": os.cpu_count(), "system": platform.platform(),
            "load": " ".join("%.2f" % v for v in os.getloadavg())}


PROBLEMS = []  # goals missed and benchmarks that did not run, for the closing line


def verdict(value, goal, name):
    if value is None or value != value:
        PROBLEMS.append(name + ": not measured")
        return "not measured"
    if value <= goal:
        return "met"
    PROBLEMS.append(name + ": goal missed")
    return "MISSED"


def failed(name, figure):
    PROBLEMS.append(name + ": runs failed")
    return "FAILED: %s" % (figure.get("failures") or ["?"])[0]


def today_figures(results):
    """(name, now, today, unit, no worse) for each existing native figure measured in this run."""
    rows = []
    for key, name in (("slow", "slow driver ratio"), ("fast", "fast USB ratio")):
        figure = results.get(key)
        if figure and figure.get("runs"):
            now = figure["ratio_with_pause"]
            rows.append((name, now, TODAY[key], "x", now <= TODAY[key] + TODAY_RATIO_NOISE))
    instant = results.get("instant")
    if instant and instant.get("runs"):
        now = instant["update_ms"] / 1000.0
        before = TODAY["instant_ms"] / 1000.0
        rows.append(("instant device wall time", now, before, " s", now <= before * (1 + TODAY_TIME_NOISE)))
    sc = results.get("scale")
    if sc and sc.get("runs"):
        rows.append(("20 copies vs one", sc["ratio"], TODAY["scale"], "x", sc["ratio"] <= TODAY["scale"] + TODAY_RATIO_NOISE))
    memory = results.get("memory_kib")
    if memory:
        mib = memory / 1024.0
        rows.append(("peak resident memory", mib, TODAY["memory_mib"], " MiB",
                     mib <= TODAY["memory_mib"] + TODAY_MEMORY_NOISE_MIB))
    return rows


def link_ms(ports):
    """Time a Write Block takes on the modelled link of `ports` (0 when instant)."""
    match = re.search(r"link=(\d+)", ports)
    return WRITE_BLOCK_BYTES * 1000.0 / int(match.group(1)) if match and int(match.group(1)) > 0 else 0.0


def wine_runs(wine):
    return sum(f.get("runs", 0) for f in wine.get("models", {}).values()) + (1 if wine.get("view", {}).get("ok") else 0)


def wine_section(results, wine):
    """The detail of the Wine figures: phases, the native ratio and the earlier run beside."""
    lines = ["Real program under Wine (Win32 build, test winmm.dll): Execute click to \"Version update completed.\"",
             "(moments read by the test winmm.dll inside the program: nothing polls the window meanwhile), against",
             "the measured floor: floor_client.exe sends the same 825 messages through the same DLL and device",
             "model with the same 1 ms done poll and 500 ms pause. Ratios are medians of per-pair ratios.",
             "begin = click (floor: first send) to the first Write Block's answer; per block = the 819 Write Blocks",
             "after the first and Finish Update (ms); host = of that, from an answer leaving the device to the next",
             "request entering the link (the rest is the link and the device); tail = Finish Update's answer to",
             "the completion text; native = the native build's ratio at the same model (its floor: no poll, pause",
             "added)."]
    before = (results.get("before") or {}).get("wine", {}).get("models", {})
    wine_row = "%-26s %9s %9s %7s %7s %7s %7s %7s %7s %8s %7s %7s"
    lines.append(wine_row % ("device model", "program", "floor", "ratio", "begin", "blk prg", "blk flr", "hst prg",
                             "hst flr", "tail", "native", "before"))
    natives = results.get("native_models", {})
    for name, ports, _ in WINE_MODELS:
        figure = wine.get("models", {}).get(ports)
        native = natives.get(ports, {})
        native_text = "%.3f" % native["ratio_with_pause"] if native.get("runs") else "-"
        earlier = before.get(ports, {})
        before_text = "%.3f" % earlier["ratio"] if earlier.get("runs") else "-"
        if not figure or not figure.get("runs"):
            lines.append(wine_row % ((name, "-", "-", "-", "-", "-", "-", "-", "-", "-") + (native_text, before_text)))
            continue
        phases = figure["phases"]
        lines.append(wine_row % (name, fmt_s(figure["program_ms"]), fmt_s(figure["floor_ms"]),
                                 "%.3f" % figure["ratio"], "%.0f ms" % phases["program"]["begin"],
                                 "%.3f" % (phases["program"]["write"] / (BLOCKS - 1)),
                                 "%.3f" % (phases["floor"]["write"] / (BLOCKS - 1)),
                                 "%.3f" % (phases["program"]["host_turn"] - link_ms(ports)),
                                 "%.3f" % (phases["floor"]["host_turn"] - link_ms(ports)),
                                 "%.1f ms" % figure["program_tail_ms"], native_text, before_text))
    seen = wine.get("view", {})
    if seen.get("ok"):
        lines.append("Watched run (%s; status line and bar sampled every 20 ms from another process): %.1f s of"
                     % (WINE_VIEW_PORTS, seen["flowing_ms"] / 1000.0))
        lines.append("blocks; status line %d changes (%.1f/s, longest gap %.0f ms), bar %d changes (%.1f/s, longest"
                     % (seen["status"]["changes"], seen["status"]["per_second"], seen["status"]["longest_gap_ms"],
                        seen["bar"]["changes"], seen["bar"]["per_second"]))
        lines.append("gap %.0f ms); %d distinct \"Data transmit  n / 1679360 \" texts, %s."
                     % (seen["bar"]["longest_gap_ms"], seen["texts_seen"] - 1,
                        "n rising, then the completion text" if not seen["problems"] else "; ".join(seen["problems"])))
    lines.append("")
    return lines


def fmt_s(ms):
    return "%.3f s" % (ms / 1000.0) if ms == ms else "-"


def write_report(out, results, repeats):
    lines = []
    info = results["machine"]
    lines.append("TLB-7 updater benchmarks, %s" % results["when"])
    lines.append("machine: %s, %d cores, %s" % (info["cpu"], info["cores"], info["system"]))
    lines.append("load average at start: %s; at end: %s" % (info["load"], results.get("load_at_end", "-")))
    lines.append("native release build, clock factor 1; each figure is the median of %d runs; an update ratio is the"
                 % repeats)
    lines.append("median of per-pair ratios (updater run next to a floor run over the same bus and device model).")
    lines.append("The floor includes the update's fixed %d ms pause after Begin Update (\"floor+pause\"); the"
                 % PAUSE_MS)
    lines.append("ratio without it, (updater - pause) / floor, is shown beside.")
    lines.append("")
    row = "%-44s %12s %14s %9s %9s %8s  %s"
    lines.append(row % ("figure", "updater", "floor+pause", "ratio", "no pause", "goal", "result"))
    lines.append("-" * 112)

    def update_row(name, key, goal, figure=None):
        figure = figure or results.get(key)
        if not figure:
            return
        if not figure.get("runs"):
            lines.append(row % (name, "-", "-", "-", "-", "<=%.2fx" % goal, failed(name, figure)))
            return
        lines.append(row % (name, fmt_s(figure["update_ms"]), fmt_s(figure["floor_ms"] + PAUSE_MS),
                            "%.3fx" % figure["ratio_with_pause"], "%.3fx" % figure["ratio_without_pause"],
                            "<=%.2fx" % goal, verdict(figure["ratio_with_pause"], goal, name)))

    update_row("update, slow driver (75 KB/s)", "slow", GOAL_SLOW)
    update_row("update, fast USB (900 KB/s, 0.5 ms/block)", "fast", GOAL_FAST)
    instant = results.get("instant")
    if instant:
        if instant.get("runs"):
            lines.append(row % ("update, instant device (wall time)", fmt_s(instant["update_ms"]),
                                fmt_s(instant["floor_ms"] + PAUSE_MS), "%.3fx" % instant["ratio_with_pause"],
                                "", "<2 s",
                                verdict(instant["update_ms"], GOAL_INSTANT_MS, "instant device")))
            # One completion poll (1 ms) per block and no other sleep; a
            # wait on the pump's 100 ms poll would show here at once.
            per_block = instant["phases"]["write"]["update"] / BLOCKS
            lines.append(row % ("  instant device, one Write Block round trip", "%.3f ms" % per_block,
                                "floor %.3f ms" % (instant["phases"]["write"]["floor"] / BLOCKS), "", "",
                                "<%g ms" % GOAL_INSTANT_BLOCK_MS,
                                verdict(per_block, GOAL_INSTANT_BLOCK_MS, "instant block round trip")))
        else:
            lines.append(row % ("update, instant device (wall time)", "-", "-", "-", "-", "<2 s",
                                failed("instant device", instant)))
    sc = results.get("scale")
    if sc:
        name = "%d copies at once vs one copy (75 KB/s)" % COPIES
        if sc.get("runs"):
            lines.append(row % (name, fmt_s(sc["many_ms"]), "one " + fmt_s(sc["one_ms"]), "%.3fx" % sc["ratio"], "",
                                "<=%.2fx" % GOAL_SCALE, verdict(sc["ratio"], GOAL_SCALE, name)))
        else:
            lines.append(row % (name, "-", "-", "-", "", "<=%.2fx" % GOAL_SCALE, failed(name, sc)))
    memory = results.get("memory_kib")
    if memory:
        mib = memory / 1024.0
        lines.append(row % ("peak resident memory of one copy (VmHWM)", "%.1f MiB" % mib, "", "", "",
                            "<%d MiB" % GOAL_MEMORY_MIB, verdict(mib, GOAL_MEMORY_MIB, "memory")))
        lines.append("  (the process also holds the virtual TLB-7: its 4 MiB of flash, its images and its thread)")
    today = today_figures(results)
    if today:
        worse = [name for name, _, _, _, ok in today if not ok]
        summary = "all %d" % len(today) if not worse else "worse: " + ", ".join(worse)
        lines.append(row % ("native figures above vs today's (see below)", summary, "", "", "", "no worse",
                            verdict(0 if not worse else 1, 0, "native figures against today's")))
    timer = results.get("timer", {})
    for key, _, _, goal in TIMER_ROWS:
        if key in timer:
            label = {"fast": "Windows timer model, 900 KB/s + 0.5 ms/block", "slow": "Windows timer model, 75 KB/s"}[key]
            update_row(label, None, goal, timer[key])
    wine = results.get("wine")
    if wine is not None:
        for name, ports, goal in WINE_MODELS:
            label = "under Wine: " + name
            figure = wine.get("models", {}).get(ports)
            if figure is None:
                lines.append(row % (label, "-", "-", "-", "", "<=%.2fx" % goal, verdict(None, goal, label)))
            elif not figure.get("runs"):
                lines.append(row % (label, "-", "-", "-", "", "<=%.2fx" % goal, failed(label, figure)))
            else:
                lines.append(row % (label, fmt_s(figure["program_ms"]), "floor " + fmt_s(figure["floor_ms"]),
                                    "%.3fx" % figure["ratio"], "", "<=%.2fx" % goal,
                                    verdict(figure["ratio"], goal, label)))
        seen = wine.get("view")
        label = "what the user sees: texts and end states"
        problems = [p for f in wine.get("models", {}).values() for p in f.get("end_state_problems", [])]
        if seen and seen.get("ok"):
            problems += seen.get("problems", []) + seen.get("end_state_problems", [])
            lines.append(row % (label, "%d runs" % wine_runs(wine), "", "", "", "same",
                                verdict(0 if not problems else 1, 0, label)))
            for problem in problems[:5]:
                lines.append("  " + problem)
            label = "status line / bar updates while blocks flow"
            fewest = [seen[k]["fewest_in_a_second"] for k in ("status", "bar")]
            if None in fewest:  # under a second of blocks: judge by the longest gap
                fewest = [1000.0 / max(seen[k]["longest_gap_ms"], 1e-3) for k in ("status", "bar")]
            lines.append(row % (label, "%.1f / %.1f /s" % (seen["status"]["per_second"], seen["bar"]["per_second"]),
                                "fewest %g / %g" % tuple(fewest), "", "", ">=%d/s" % GOAL_VIEW_PER_SECOND,
                                verdict(-min(fewest), -GOAL_VIEW_PER_SECOND, label)))
        else:
            lines.append(row % (label, "-", "", "", "", "same",
                                failed(label, {"failures": [(seen or {}).get("failure", "no watched run")]})))
    web = results.get("web")
    if web is not None:
        lines.extend(web_figures.goal_rows(web, row, verdict, failed))
    lines.append("")

    if today:
        lines.append("Native figures against today's (before the Wine and timer work, docs/measurements.md;")
        lines.append("tolerance: %.2f on a ratio, %d %% on a time, %g MiB on memory)" %
                     (TODAY_RATIO_NOISE, TODAY_TIME_NOISE * 100, TODAY_MEMORY_NOISE_MIB))
        today_row = "%-44s %12s %12s  %s"
        for name, now, before, unit, ok in today:
            lines.append(today_row % (name, ("%.3f" % now) + unit, ("%.3f" % before) + unit,
                                      "no worse" if ok else "WORSE"))
        lines.append("")

    if timer:
        lines.append("Under the Windows system timer model (sleeps and time-outs end on 15.625 ms ticks unless the")
        lines.append("process holds a finer period; the floor has no sleeps). \"holds ignored\": what a throttled")
        lines.append("background process would get whatever it holds (one run each, no goal).")
        timer_row = "%-44s %12s %14s %9s %10s"
        lines.append(timer_row % ("setting", "updater", "floor+pause", "ratio", "per block"))
        for key, label in (("fast", "900 KB/s + 0.5 ms/block, model"), ("slow", "75 KB/s, model"),
                           ("fast_ignored", "900 KB/s + 0.5 ms/block, holds ignored"),
                           ("slow_ignored", "75 KB/s, holds ignored")):
            figure = timer.get(key)
            if figure and figure.get("runs"):
                lines.append(timer_row % (label, fmt_s(figure["update_ms"]), fmt_s(figure["floor_ms"] + PAUSE_MS),
                                          "%.3fx" % figure["ratio_with_pause"],
                                          "%.3f ms" % (figure["phases"]["write"]["update"] / BLOCKS)))
            elif figure:
                lines.append(timer_row % (label, "failed", "", "", ""))
        lines.append("")

    if wine is not None:
        lines.extend(wine_section(results, wine))

    if web is not None and web.get("models"):
        lines.extend(web_figures.section(web, (wine or {}).get("models")))

    if "sweep" in results:
        lines.append("Update time against device time per block, 900 KB/s link (plot: latency.png)")
        sweep_row = "%12s %12s %12s %12s %9s %9s"
        lines.append(sweep_row % ("block ms", "updater", "floor", "floor+pause", "ratio", "no pause"))
        for point in results["sweep"]:
            if point.get("runs"):
                lines.append(sweep_row % (point["block_ms"], fmt_s(point["update_ms"]), fmt_s(point["floor_ms"]),
                                          fmt_s(point["floor_ms"] + PAUSE_MS), "%.3fx" % point["ratio_with_pause"],
                                          "%.3fx" % point["ratio_without_pause"]))
            else:
                lines.append(sweep_row % (point["block_ms"], failed("sweep at %g ms" % point["block_ms"], point),
                                          "", "", "", ""))
        lines.append("")

    phases = [(name, results[key]) for name, key in (("slow", "slow"), ("fast", "fast"), ("instant", "instant"))
              if results.get(key, {}).get("runs")]
    if phases:
        lines.append("Phases (median ms): begin = Execute to step 1/2 (identification, Begin Update, pause);")
        lines.append("erase = 1/2 to 2/2; write = 2/2 to the completion text (820 blocks, Finish Update)")
        lines.append("per block = write / %d: what one Write Block round trip costs on average" % BLOCKS)
        phase_row = "%-10s %11s %11s %11s %11s %11s %11s %10s %10s"
        lines.append(phase_row % ("setting", "begin upd", "begin floor", "erase upd", "erase floor", "write upd",
                                  "write floor", "upd/block", "flr/block"))
        for name, figure in phases:
            p = figure["phases"]
            lines.append(phase_row % (name, "%.1f" % p["begin"]["update"], "%.1f" % p["begin"]["floor"],
                                      "%.1f" % p["erase"]["update"], "%.1f" % p["erase"]["floor"],
                                      "%.1f" % p["write"]["update"], "%.1f" % p["write"]["floor"],
                                      "%.3f" % (p["write"]["update"] / BLOCKS), "%.3f" % (p["write"]["floor"] / BLOCKS)))
        lines.append("")

    rates = results.get("codec", {}).get("mb_per_s")
    if rates:
        lines.append("Codec throughput (MB/s of data bytes, median of 3; Google Benchmark)")
        codec_row = "%-14s %14s %14s %14s"
        lines.append(codec_row % ("function", "2048 B block", "1.68 MB image", "vs memcpy"))
        for label, name in (("memcpy", "Memcpy"), ("PackSeptets", "Pack"), ("UnpackSeptets", "Unpack"),
                            ("Crc32Jam", "Crc")):
            block = rates.get(name + "/2048", float("nan"))
            image = rates.get(name + "/1679360", float("nan"))
            share = block / rates.get("Memcpy/2048", float("nan"))
            lines.append(codec_row % (label, "%.0f" % block, "%.0f" % image, "%.3f" % share))
        lines.append("")
    elif "codec" in results:
        PROBLEMS.append("codec: did not run")
        lines.append("Codec benchmark failed: %s" % results["codec"].get("failure"))
        lines.append("")

    lines.append("Goals: all met." if not PROBLEMS else "Problems: " + "; ".join(PROBLEMS) + ".")

    text = "\n".join(lines) + "\n"
    with open(os.path.join(out, "report.txt"), "w") as handle:
        handle.write(text)
    return text


def plot(out, sweep):
    points = [p for p in sweep if p.get("runs")]
    if not points:
        return
    series = [
        ("updater", (200, 40, 40), 0, [(p["block_ms"], p["update_ms"] / 1000.0) for p in points]),
        ("floor + 500 ms pause", (40, 80, 200), 0, [(p["block_ms"], (p["floor_ms"] + PAUSE_MS) / 1000.0)
                                                   for p in points]),
        ("floor (link and device only)", (120, 120, 120), 6, [(p["block_ms"], p["floor_ms"] / 1000.0)
                                                               for p in points]),
    ]
    png_plot.line_chart(os.path.join(out, "latency.png"), "Full update, 900 KB/s link",
                        "device time per block (ms)", "update time (s)", series)


def run_wine(bin_dir, repeats):
    """Every device model under Wine, then the watched run."""
    if not bin_dir:
        log("Wine benchmark: no --wine-bin given")
        return {"models": {}, "view": {"ok": False, "failure": "no --wine-bin given"}}
    wine = wine_bench.WineBench(bin_dir)
    if not wine.available():
        log("Wine benchmark: the programs are missing from %s" % bin_dir)
        return {"models": {}, "view": {"ok": False, "failure": "programs missing from " + bin_dir}}
    figures = {"models": {}}
    for name, ports, _ in WINE_MODELS:
        log("under Wine, %s ..." % name)
        figures["models"][ports] = paired_wine(wine, ports, repeats, "wine " + name)
    log("under Wine, what the user sees (%s) ..." % WINE_VIEW_PORTS)
    figures["view"] = watched_wine(wine)
    shutil.rmtree(wine.work, ignore_errors=True)
    return figures


def plot_wine(out, results):
    models = results["wine"]["models"]
    before = (results.get("before") or {}).get("wine", {}).get("models", {})
    labels = {"": "INSTANT", "block-ms=3": "3 MS/BLOCK", "link=900000;block-ms=1": "900 KB/S+1 MS",
              SLOW: "75 KB/S"}

    def ratios(source):
        return [source.get(ports, {}).get("ratio") if source.get(ports, {}).get("runs") else None
                for _, ports, _ in WINE_MODELS]

    series = []
    if before:
        series.append(("before this change", (235, 160, 160), ratios(before)))
    series.append(("now", (200, 40, 40), ratios(models)))
    series.append(("goal", (150, 150, 150), [goal for _, _, goal in WINE_MODELS]))
    png_plot.bar_chart(os.path.join(out, "wine.png"), "Real program under Wine: time / measured floor",
                       "ratio", [labels[ports] for _, ports, _ in WINE_MODELS], series)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--only", default="slow,fast,instant,sweep,scale,codec,timer,models,wine,web")
    parser.add_argument("--wine-bin", default=None, help="folder of the Wine benchmark's programs (win build)")
    parser.add_argument("--before", default=None, help="an earlier results.json to show beside")
    args = parser.parse_args()
    wanted = set(args.only.split(","))
    os.makedirs(args.out, exist_ok=True)
    bench = Bench(args.build)
    results = {"when": datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), "machine": machine()}
    try:
        if "codec" in wanted:
            log("codec throughput ...")
            results["codec"] = codec(bench)
        if "instant" in wanted:
            log("instant device ...")
            results["instant"] = paired(bench, "", args.repeats, "instant")
        if "fast" in wanted or "sweep" in wanted:
            results["sweep"] = []
            for block_ms in SWEEP_BLOCK_MS if "sweep" in wanted else [0.5]:
                ports = FAST_LINK + ";block-ms=%g" % block_ms
                log("fast link, %g ms per block ..." % block_ms)
                point = paired(bench, ports, args.repeats, "block-ms=%g" % block_ms)
                point["block_ms"] = block_ms
                results["sweep"].append(point)
                if ports == FAST:
                    results["fast"] = point
            if "sweep" not in wanted:
                del results["sweep"]
        if "slow" in wanted:
            log("slow link ...")
            results["slow"] = paired(bench, SLOW, args.repeats, "slow")
        if "scale" in wanted:
            log("%d copies at once ..." % COPIES)
            results["scale"] = scale(bench, args.repeats)
        if "timer" in wanted:
            results["timer"] = {}
            for key, ports, model, _ in TIMER_ROWS:
                log("Windows timer model, %s ..." % ports)
                results["timer"][key] = paired(bench, ports, args.repeats, "timer " + key, timer=model)
            for key, ports, model in THROTTLED_ROWS:
                log("Windows timer model, holds ignored, %s ..." % ports)
                results["timer"][key + "_ignored"] = paired(bench, ports, 1, "ignored " + key, timer=model)
        if "models" in wanted:
            # The native ratio at each device model of the Wine benchmark,
            # reusing what this run measured already.
            measured = {figure["ports"]: figure for figure in
                        [results.get(k) for k in ("instant", "slow")] + results.get("sweep", [])
                        if figure and figure.get("runs") and not figure.get("timer")}
            results["native_models"] = {}
            for name, ports, _ in WINE_MODELS:
                if ports not in measured:
                    log("native at the Wine model %s ..." % name)
                    measured[ports] = paired(bench, ports, args.repeats, "native " + name)
                results["native_models"][ports] = measured[ports]
        if "wine" in wanted:
            results["wine"] = run_wine(args.wine_bin, args.repeats)
        if "web" in wanted:
            log("the web page against the stand-in ...")
            results["web"] = web_figures.run_web(args.repeats, log)
    finally:
        bench.cleanup()
    if args.before:
        try:
            with open(args.before) as handle:
                results["before"] = {"wine": json.load(handle).get("wine"), "file": args.before}
        except (OSError, ValueError) as error:
            log("--before %s: %s" % (args.before, error))
    measured = [results[key] for key in ("instant", "fast", "slow") if results.get(key, {}).get("vmhwm_kib")]
    if measured:
        results["memory_kib"] = max(figure["vmhwm_kib"] for figure in measured)
    results["load_at_end"] = " ".join("%.2f" % v for v in os.getloadavg())
    if "sweep" in results:
        plot(args.out, results["sweep"])
    if results.get("wine", {}).get("models"):
        plot_wine(args.out, results)
    with open(os.path.join(args.out, "results.json"), "w") as handle:
        json.dump(results, handle, indent=1)
    print(write_report(args.out, results, args.repeats), end="")
    pictures = [name for name, made in (("latency.png", "sweep" in results),
                                         ("wine.png", bool(results.get("wine", {}).get("models")))) if made]
    print("Report written to %s (%s)" % (args.out, ", ".join(["report.txt", "results.json"] + pictures)))
    return 1 if PROBLEMS else 0


if __name__ == "__main__":
    sys.exit(main())
