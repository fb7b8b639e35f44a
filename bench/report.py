#!/usr/bin/env python3
"""Runs the benchmarks of the native build and writes the report.

Every update figure is set beside its floor measured in the same run: an
updater run (tlb7_update_bench update) and a floor run (tlb7_update_bench
floor) over the same link and device model are made one after the other,
their order alternating, and the ratio of each pair is taken; a figure is the
median over the repeats. Writes report.txt, latency.png and results.json to
the output folder and prints the table.

usage: report.py --build BUILD_DIR --out REPORT_DIR [--repeats N] [--only NAME,...]
  NAME: slow, fast, instant, sweep, scale, codec
"""

import argparse
import datetime
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import png_plot  # noqa: E402

PAUSE_MS = 500.0  # the update's fixed pause after Begin Update
SLOW = "link=75000"
FAST_LINK = "link=900000"
FAST = FAST_LINK + ";block-ms=0.5"
SWEEP_BLOCK_MS = [0, 0.5, 1, 2, 4]
COPIES = 20
BLOCKS = 820
RUN_LIMIT_S = 300

GOAL_SLOW = 1.05
GOAL_FAST = 1.15
GOAL_INSTANT_MS = 2000.0
GOAL_INSTANT_BLOCK_MS = 2.0  # the 1 ms completion poll and the work, nothing that sleeps longer
GOAL_SCALE = 1.5
GOAL_MEMORY_MIB = 32.0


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

    def start(self, mode, ports, namespace=None, start_at=None):
        command = [self.program, mode, "--ports", ports]
        if mode == "update":
            command += ["--namespace", namespace or self.namespace()]
        if start_at is not None:
            command += ["--start-at", str(start_at)]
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

    def run(self, mode, ports):
        return self.finish(self.start(mode, ports))


def median(values):
    return statistics.median(values) if values else float("nan")


def paired(bench, ports, repeats, label):
    """Updater and floor runs side by side; returns the runs and the medians."""
    pairs = []
    failures = []
    for index in range(repeats):
        order = ("update", "floor") if index % 2 == 0 else ("floor", "update")
        result = {}
        for mode in order:
            result[mode] = bench.run(mode, ports)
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

    summary = {"ports": ports, "runs": len(pairs), "failures": failures, "pairs": pairs}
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

    def update_row(name, key, goal):
        figure = results.get(key)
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
    lines.append("")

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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--only", default="slow,fast,instant,sweep,scale,codec")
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
    finally:
        bench.cleanup()
    measured = [results[key] for key in ("instant", "fast", "slow") if results.get(key, {}).get("vmhwm_kib")]
    if measured:
        results["memory_kib"] = max(figure["vmhwm_kib"] for figure in measured)
    results["load_at_end"] = " ".join("%.2f" % v for v in os.getloadavg())
    if "sweep" in results:
        plot(args.out, results["sweep"])
    with open(os.path.join(args.out, "results.json"), "w") as handle:
        json.dump(results, handle, indent=1)
    print(write_report(args.out, results, args.repeats), end="")
    print("Report written to %s (report.txt, results.json%s)" %
          (args.out, ", latency.png" if "sweep" in results else ""))
    return 1 if PROBLEMS else 0


if __name__ == "__main__":
    sys.exit(main())
