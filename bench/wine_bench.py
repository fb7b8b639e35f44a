"""The real program under Wine against its measured floor (used by report.py).

A program run starts TLB7Updater.exe with the test winmm.dll (TLB7_VMIDI: the
device model plus times=FILE) and timed_update.exe, which reads the
performance counter, posts the Execute click and waits for the DLL's file.
The DLL takes the device's moments inside the program's process and, once the
Finish Update answer has left, the moment the status line shows "Version
update completed.". A floor run starts floor_client.exe with the same model:
the same messages through the same DLL with the same 1 ms done poll and 500 ms
pause. Every moment is a reading of the same counter (QueryPerformanceCounter,
shared by the processes of one Wine server), so nothing polls the program's
window while the update runs.

The caller provides the Wine environment (WINEPREFIX, DISPLAY,
WINEDLLOVERRIDES=winmm=n; scripts/bench.sh sets them up).
"""

import os
import re
import subprocess
import tempfile

TITLE = "YAVO TLB-7 System v1.10 Updater"
COMPLETED = "Version update completed."
IMAGE_SIZE = 1679360
BLOCKS = 820
RUN_LIMIT_S = 300
TRANSMIT = re.compile(r"^Data transmit  (\d+) / %d $" % IMAGE_SIZE)


def windows_path(path):
    """A Unix path as Wine's Z: drive names it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def read_pairs(text):
    values = {}
    for line in text.splitlines():
        key, sep, value = line.partition("=")
        if sep and key != "sample":
            values[key.strip()] = value.strip()
    return values


class WineBench:
    def __init__(self, bin_dir):
        self.bin_dir = bin_dir
        self.work = tempfile.mkdtemp(prefix="tlb7-wine-bench-")
        self.count = 0

    def _program(self, name):
        return os.path.join(self.bin_dir, name)

    def available(self):
        return all(os.path.isfile(self._program(name)) for name in
                   ("TLB7Updater.exe", "winmm.dll", "floor_client.exe", "timed_update.exe"))

    def _times_file(self):
        self.count += 1
        path = os.path.join(self.work, "times-%d.txt" % self.count)
        for stale in (path, path + ".part"):
            if os.path.exists(stale):
                os.remove(stale)
        return path

    @staticmethod
    def _environment(ports, times):
        env = dict(os.environ)
        env["TLB7_VMIDI"] = ";".join(item for item in (ports, "times=" + times) if item)
        return env

    def _start(self, command, env, name):
        """Output goes to a file, never a pipe: Wine's own processes that a
        program starts (the desktop, services) inherit its handles and would
        keep a pipe open long after the program ended."""
        output = open(os.path.join(self.work, name + ".out"), "w+")
        process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=output,
                                   stderr=subprocess.STDOUT)
        return process, output

    @staticmethod
    def _finish(process, output, limit, name):
        try:
            process.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            output.close()
            return "ok=0\nfailure=%s gave no answer within %d s\n" % (name, limit)
        output.seek(0)
        text = output.read().replace("\r\n", "\n")
        output.close()
        return text

    @staticmethod
    def _moments(path):
        try:
            with open(path) as handle:
                values = read_pairs(handle.read())
            return {key: int(value) for key, value in values.items()}
        except (OSError, ValueError):
            return None

    def program(self, ports, watch=False):
        """One update by the real program; figures in ms."""
        times = self._times_file()
        env = self._environment(ports, times)
        updater = self._start(["wine", self._program("TLB7Updater.exe")], env, "updater")
        command = ["wine", self._program("timed_update.exe"), TITLE, windows_path(times)]
        if watch:
            command.append("--watch")
        output = self._finish(*self._start(command, env, "timed_update"), RUN_LIMIT_S, "timed_update.exe")
        # It closed the window: the program ends by itself.
        self._finish(*updater, 30, "TLB7Updater.exe")
        seen = read_pairs(output)
        if seen.get("ok") != "1":
            return {"ok": False, "failure": seen.get("failure", "timed_update.exe: %s" % output.strip()[-200:])}
        moments = self._moments(times)
        if not moments or not moments.get("completion_text"):
            return {"ok": False, "failure": "the test winmm.dll saw no completion text"}
        per_ms = 1000.0 / moments["qpc_frequency"]
        click = int(seen["click_qpc"])
        result = {
            "ok": True,
            "total_ms": (moments["completion_text"] - click) * per_ms,
            "begin_ms": (moments["first_block_answer"] - click) * per_ms,
            "write_ms": (moments["finish_answer"] - moments["first_block_answer"]) * per_ms,
            "tail_ms": (moments["completion_text"] - moments["finish_answer"]) * per_ms,
            "write_blocks": moments["write_blocks"],
            "host_turn_ms": turn_ms(moments, "host_turn", per_ms),
            "end_state": {key: seen.get(key) for key in ("final_status", "final_step", "final_bar", "execute_enabled",
                                                         "rescan_enabled", "version_check_enabled", "boxes")},
        }
        if watch:
            result["samples"] = [(int(counter) * per_ms, int(position), text)
                                 for counter, position, text in
                                 (line[len("sample="):].split("\t", 2) for line in output.splitlines()
                                  if line.startswith("sample=") and line.count("\t") >= 2)]
        return result

    def floor(self, ports):
        """One run of the floor client; figures in ms."""
        times = self._times_file()
        output = self._finish(*self._start(["wine", self._program("floor_client.exe")],
                                           self._environment(ports, times), "floor_client"),
                              RUN_LIMIT_S, "floor_client.exe")
        seen = read_pairs(output)
        if seen.get("ok") != "1":
            return {"ok": False, "failure": seen.get("failure", "floor_client.exe: %s" % output.strip()[-200:])}
        moments = self._moments(times)
        if not moments or not moments.get("finish_answer"):
            return {"ok": False, "failure": "the test winmm.dll wrote no moments for the floor"}
        per_ms = 1000.0 / moments["qpc_frequency"]
        start = int(seen["start_qpc"])
        return {
            "ok": True,
            "total_ms": (moments["finish_answer"] - start) * per_ms,
            "begin_ms": (moments["first_block_answer"] - start) * per_ms,
            "write_ms": (moments["finish_answer"] - moments["first_block_answer"]) * per_ms,
            "write_blocks": moments["write_blocks"],
            "host_turn_ms": turn_ms(moments, "host_turn", per_ms),
        }


def turn_ms(moments, name, per_ms):
    """Mean of one share of the Write Block round trips (see update_moments.h)."""
    count = moments.get(name + "_count", 0)
    return moments[name + "_sum"] * per_ms / count if count else float("nan")


def end_state_problems(run):
    """What differs from the end of a completed update, as the window shows it."""
    state = run["end_state"]
    expected = {"final_status": COMPLETED, "final_step": "2/2", "final_bar": "%d/%d" % (IMAGE_SIZE, IMAGE_SIZE),
                "execute_enabled": "0", "rescan_enabled": "1", "version_check_enabled": "0", "boxes": "0"}
    problems = ["%s=%r (expected %r)" % (key, state.get(key), value)
                for key, value in expected.items() if state.get(key) != value]
    if run.get("write_blocks") != BLOCKS:
        problems.append("the device received %s Write Blocks" % run.get("write_blocks"))
    return problems


def view_figures(samples):
    """From the samples of a watched run: how the status line and the bar
    moved while blocks flowed (from the first "Data transmit" text to the
    completion text)."""
    first = next((i for i, s in enumerate(samples) if TRANSMIT.match(s[2])), None)
    last = next((i for i, s in enumerate(samples) if s[2] == COMPLETED), None)
    if first is None or last is None or last <= first:
        return {"ok": False, "failure": "the samples hold no \"Data transmit\" text followed by the completion text"}
    flowing = samples[first:last + 1]
    start, end = flowing[0][0], flowing[-1][0]
    problems = []
    positions = []
    for _, position, text in flowing[:-1]:
        match = TRANSMIT.match(text)
        if not match:
            problems.append("unexpected status text %r" % text)
        else:
            positions.append(int(match.group(1)))
    if positions != sorted(positions):
        problems.append("the transmitted byte count went backwards")

    def changes(index):
        moments = [flowing[0][0]]
        for before, after in zip(flowing, flowing[1:]):
            if before[index] != after[index]:
                moments.append(after[0])
        return moments

    figures = {"ok": True, "problems": problems, "flowing_ms": end - start,
               "texts_seen": len(set(s[2] for s in flowing))}
    for name, index in (("status", 2), ("bar", 1)):
        moments = changes(index)
        whole_seconds = int((end - start) // 1000)
        per_second = [sum(1 for m in moments if start + 1000 * k <= m < start + 1000 * (k + 1))
                      for k in range(whole_seconds)]
        figures[name] = {
            "changes": len(moments) - 1,
            "per_second": (len(moments) - 1) / ((end - start) / 1000.0) if end > start else 0.0,
            "fewest_in_a_second": min(per_second) if per_second else None,
            "longest_gap_ms": max((b - a for a, b in zip(moments, moments[1:])), default=0.0),
        }
    return figures
