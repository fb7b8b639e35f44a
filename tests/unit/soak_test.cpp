// Randomised soak: many full updates, end to end, against virtual TLB-7s that
// show random mixes and rates of every fault the device and the driver can
// cause, and now and then a user who closes the window. Every run must end; a
// run that says "Version update completed." must leave MAIN equal to the image;
// every other run shows exactly one failure text (or nothing, when the window
// was closed) and gives the controls back, and a second Execute on the same
// device, now without faults, then leaves MAIN equal to the image.
//
// SOAK_SEED chooses the first run's seed (run i uses SOAK_SEED + i, so one run
// is repeated with SOAK_SEED=<its seed> SOAK_RUNS=1); SOAK_RUNS the number of
// runs (default 20, fewer under the sanitizers). Each run prints one line; the
// last line is the summary that scripts/reliability_figures.sh reads.
#include "tests/unit/harness/updater_harness.h"

#include "compat/winmm_hooks.h"
#include "ui/updater_dlg.h"
#include "update/firmware_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kMainAddress = 0x25A000;
constexpr uint32_t kMainSize = 0x19A000;
constexpr uint32_t kBlockSize = 2048;
constexpr uint32_t kBlocks = kMainSize / kBlockSize;  // 820
constexpr char kCompleted[] = "Version update completed.";

// Every text an update can end with when it fails.
const std::set<std::string> kFailureTexts = {
    "Time out error(1)",         "Time out error(2)",          "Time out error(3)",
    "Time out error(4)",         "Time out error(5)",          "Illegal device connected.",
    "Please set the Version update mode.", "Transfer error occurred.", "Can't open MIDI Out device.",
    "Time out error(6)",
};
constexpr char kVerifying[] = "Verifying Flash memory.";

// The clock runs at most x20 (50 ms of real time per 1 s block wait) so that a
// slow machine does not make replies late; the sanitizers slow every thread
// down, so the clock runs slower with them.
#if defined(__SANITIZE_THREAD__)
constexpr double kClockFactor = 8;
constexpr int kDefaultRuns = 6;
#elif defined(__SANITIZE_ADDRESS__)
constexpr double kClockFactor = 10;
constexpr int kDefaultRuns = 10;
#else
constexpr double kClockFactor = 20;
constexpr int kDefaultRuns = 20;
#endif
// Real time after which a run counts as hung: far above the slowest mix.
constexpr int kHangSeconds = 300;

// --- The random mix -------------------------------------------------------------

struct Mix {
  std::vector<std::string> device;  // fault items of the virtual TLB-7
  std::vector<std::string> driver;  // port-set items of the virtual driver
  int closeAfterMs = -1;            // real ms after Execute when the user closes the window

  std::string DeviceText() const { return Join(device, ","); }
  std::string PortText() const { return Join(driver, ";"); }
  static std::string Join(const std::vector<std::string>& items, const char* separator) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : separator) + item;
    return text;
  }
};

class MixMaker {
 public:
  explicit MixMaker(uint32_t seed) : m_random(seed) {}

  Mix Make() {
    Mix mix;
    // Faults of whole phases, each now and then.
    if (Chance(0.01)) mix.device.push_back("silent");
    if (Chance(0.02)) mix.device.push_back("model:6B");
    if (Chance(0.10)) mix.device.push_back("drop-identity:1" + Times(1, 3));
    if (Chance(0.05)) Shift(mix, "dup-identity:1");
    if (Chance(0.05)) Shift(mix, "late-identity:1=" + std::to_string(Between(10100, 10400)));
    if (Chance(0.03)) mix.device.push_back("corrupt-identity:1=" + std::to_string(Between(1, 6)));
    if (Chance(0.03)) mix.device.push_back("begin-status:" + std::string(Chance(0.5) ? "11" : "5"));
    if (Chance(0.03)) mix.device.push_back("drop-begin:1");
    if (Chance(0.05)) Shift(mix, "dup-begin:1");
    if (Chance(0.20)) mix.device.push_back("erase-busy:" + std::to_string(Between(1, 7)));
    if (Chance(0.03)) mix.device.push_back("drop-erase:" + std::to_string(Between(1, 2)));
    if (Chance(0.05)) Shift(mix, "dup-erase:" + std::to_string(Between(1, 2)));
    // Erases that do not happen: refused (status 5, nothing erased), silent
    // (refused and the refusal lost), or busy whose final 0 is lost; mostly
    // with a copy of the reply before, whose stale 0 answers the erase's wait.
    if (Chance(0.15)) {
      const int pass = Between(1, 2);
      const std::string erase = "erase:" + std::to_string(pass);
      switch (Between(0, 2)) {
        case 0: mix.device.push_back("status-" + erase); break;
        case 1:
          mix.device.push_back("status-" + erase);
          mix.device.push_back("drop-" + erase);
          break;
        default: {
          // Identity Reply and Begin Update's status come first; then each
          // pass's busy statuses and its 0.
          const int busy = Between(1, 5);
          mix.device.push_back("erase-busy:" + std::to_string(busy));
          mix.device.push_back("drop-reply:" + std::to_string(2 + pass * (busy + 1)));
        }
      }
      if (Chance(0.7)) Shift(mix, pass == 1 ? "dup-begin:1" : "dup-erase:1");
    }
    if (Chance(0.03)) mix.device.push_back("drop-finish:1");
    if (Chance(0.05)) Shift(mix, "dup-finish:1");
    if (Chance(0.05)) mix.device.push_back("status-finish:1=" + std::to_string(Between(1, 127)));

    // Faults of single blocks, at a rate chosen per run.
    const double rates[] = {0, 0.0005, 0.002, 0.005, 0.01};
    const double rate = rates[Between(0, 4)];
    for (uint32_t block = 1; block <= kBlocks; ++block) {
      const std::string n = std::to_string(block);
      if (Chance(rate)) mix.device.push_back("drop-ack:" + n + Times(1, Chance(0.1) ? 33 : 3));
      if (Chance(rate)) mix.device.push_back("status:" + n + Times(1, Chance(0.1) ? 33 : 3) + "=" + Status());
      if (Chance(rate)) mix.device.push_back("corrupt-ack:" + n + "=" + std::to_string(Between(1, 5)));
      // Delays stay well inside the 1 s wait, also at the fast clock.
      if (Chance(rate)) mix.device.push_back("delay-ack:" + n + "=" + std::to_string(Between(50, 600)));
      if (Chance(rate)) mix.device.push_back("identity:" + n);
      if (Chance(rate)) mix.device.push_back("notice:" + n + "=" + std::to_string(Pick({1, 4, 5})));
      if (Chance(rate)) mix.device.push_back("garbage:" + n);
      if (Chance(rate / 2)) Shift(mix, "dup-ack:" + n);
      if (Chance(rate / 2)) Shift(mix, "late-ack:" + n + "=" + std::to_string(Between(1100, 1900)));
      if (Chance(rate / 10)) mix.device.push_back("unplug:" + n);
    }

    // Faults of the driver: a buffer handed back as MIM_LONGERROR, a long
    // message whose done flag never comes, a send that fails.
    const int messages = static_cast<int>(kBlocks) + 5;
    if (Chance(0.25)) mix.driver.push_back("fail=corrupt-input:" + std::to_string(Between(1, messages)));
    if (Chance(0.05)) mix.driver.push_back("fail=done-never-comes:" + std::to_string(Between(1, messages)));
    if (Chance(0.15)) mix.driver.push_back("fail=midiOutLongMsg:" + std::to_string(Between(2, messages)));

    // A user who closes the window in the middle.
    if (Chance(0.05)) mix.closeAfterMs = Between(0, 600);
    return mix;
  }

 private:
  bool Chance(double probability) { return std::uniform_real_distribution<double>(0, 1)(m_random) < probability; }
  int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
  int Pick(std::initializer_list<int> values) {
    return *(values.begin() + Between(0, static_cast<int>(values.size()) - 1));
  }
  std::string Times(int low, int high) {
    int times = Between(low, high);
    return times == 1 ? "" : "x" + std::to_string(times);
  }
  std::string Status() { return std::to_string(Between(1, 127)); }
  // A late or duplicated reply: it answers a later wait, so the host can run
  // one request ahead of the device.
  static void Shift(Mix& mix, const std::string& item) { mix.device.push_back(item); }

  std::mt19937 m_random;
};

// --- One run ----------------------------------------------------------------------

enum class Outcome { kCompleted, kWrongFlash, kFailed, kClosed, kUnexpected };

struct RunResult {
  Outcome outcome = Outcome::kUnexpected;
  std::string detail;  // the text shown, or what was wrong
  std::string trace;   // for a bad run: where it went wrong
  bool verified = false;  // MAIN was read back before the end
  bool retried = false;   // a failed run was followed by a second Execute
  bool eraseAgain = false;  // the whole-region erase was not proven and was sent again
};

// Whole-region Erase Ranges the device received: one per update, more when
// an erase that a stale 0 answered was not proven.
int WholeRegionErases(const sim::VirtualTlb7& device) {
  int count = 0;
  for (const sim::DeviceLogEntry& entry : device.Log().Entries()) {
    if (entry.direction == sim::LogDirection::kReceived && entry.kind == sim::MessageKind::kEraseRange &&
        entry.address == kMainAddress && entry.length == kMainSize)
      ++count;
  }
  return count;
}

bool MainHoldsImage(const sim::VirtualTlb7& device, std::string* where) {
  ImageView image = FindImage(143);
  std::vector<uint8_t> flash = device.ReadFlash(kMainAddress, kMainSize);
  if (image.data == nullptr || flash.size() != kMainSize) {
    *where = "no image or no flash";
    return false;
  }
  for (uint32_t i = 0; i < kMainSize; ++i) {
    if (flash[i] != image.data[i]) {
      char text[128];
      std::snprintf(text, sizeof text, "MAIN differs first in block %u (address %06X): %02X, image %02X",
                    i / kBlockSize + 1, kMainAddress + i / kBlockSize * kBlockSize, flash[i], image.data[i]);
      *where = text;
      return false;
    }
  }
  return true;
}

// The device's log around the first Write Block for `address`, or for the
// block before it when the device never received that one (or its end).
std::string LogAround(const sim::VirtualTlb7& device, uint32_t address, bool useAddress) {
  std::vector<sim::DeviceLogEntry> entries = device.Log().Entries();
  size_t at = entries.size();
  for (uint32_t wanted : {address, address - kBlockSize}) {
    for (size_t i = 0; useAddress && at == entries.size() && i < entries.size(); ++i) {
      if (entries[i].kind == sim::MessageKind::kWriteBlock && entries[i].address == wanted) at = i;
    }
  }
  size_t first = at > 12 ? at - 12 : 0;
  size_t last = std::min(entries.size(), at + 16);
  std::string text;
  for (size_t i = first; i < last; ++i) text += "    " + sim::FormatLogEntry(entries[i]) + "\n";
  return text;
}

// The host's side: the blocks it sent, as its status line showed them, around
// the block at `position` in the image.
std::string SendsAround(uint32_t position) {
  std::vector<std::string> sends;
  for (const std::string& change : headless::ChangeLog()) {
    if (change.rfind("1003 text=Data transmit", 0) == 0) sends.push_back(change.substr(10));
  }
  size_t at = sends.size();
  for (uint32_t back = 0; at == sends.size() && back <= 2 * kBlockSize && back <= position; back += kBlockSize) {
    const std::string near = "Data transmit  " + std::to_string(position - back) + " ";
    for (size_t i = 0; i < sends.size(); ++i) {
      if (sends[i].rfind(near, 0) == 0) {
        at = i;
        break;
      }
    }
  }
  size_t first = at > 6 ? at - 6 : 0;
  size_t last = std::min(sends.size(), at + 10);
  std::string text;
  for (size_t i = first; i < last; ++i) text += "    " + sends[i] + "\n";
  return text;
}

bool ChangeLogHas(const std::string& change) {
  std::vector<std::string> log = headless::ChangeLog();
  return std::find(log.begin(), log.end(), change) != log.end();
}

// Ends the process when a run does not end: the harness could not be taken down.
class Watchdog {
 public:
  Watchdog() : m_thread([this] { Watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_quit = true;
    }
    m_changed.notify_all();
    m_thread.join();
  }
  void Arm(const std::string& what, const sim::VirtualTlb7* device) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_what = what;
    m_device = device;
    m_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kHangSeconds);
    m_armed = true;
  }
  void Disarm() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_armed = false;
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_quit) {
      if (m_armed && std::chrono::steady_clock::now() > m_deadline) {
        std::printf("soak HANG: %s did not end within %d s\n  device log tail:\n%s", m_what.c_str(), kHangSeconds,
                    m_device ? LogAround(*m_device, 0, false).c_str() : "");
        std::vector<std::string> changes = headless::ChangeLog();
        std::printf("  last control changes:\n");
        for (size_t i = changes.size() > 10 ? changes.size() - 10 : 0; i < changes.size(); ++i) {
          std::printf("    %s\n", changes[i].c_str());
        }
        std::fflush(stdout);
        std::_Exit(3);
      }
      m_changed.wait_for(lock, std::chrono::milliseconds(500));
    }
  }

  // Under m_lock: the soak's thread arms and disarms, the watch thread reads.
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_armed = false;
  bool m_quit = false;
  std::string m_what;
  const sim::VirtualTlb7* m_device = nullptr;
  std::chrono::steady_clock::time_point m_deadline;
  std::thread m_thread;  // last: starts once the rest exists
};

// After a failed run: the same device, its faults gone (and plugged in again),
// updated by a second Execute in the same window. True when that completes
// with MAIN equal to the image.
bool UpdateAgainWithoutFaults(UpdaterHarness& harness, sim::VirtualTlb7& device, std::string* why) {
  device.WaitIdle(60000);
  device.SetFaults(sim::DeviceFaults());
  device.SetModel(sim::VirtualTlb7::kDefaultModel);
  device.SetUnplugged(false);
  sim::VirtualBus& bus = compat::VirtualMidi().Bus();
  for (size_t i = 0; i < bus.OutputCount(); ++i) bus.Output(i)->SetUnplugged(false);
  compat::VirtualMidi().Faults().Clear();
  compat::VirtualMidi().Faults().SetUnplugged(false);
  headless::ClearChangeLog();
  const size_t boxesBefore = harness.Boxes().size();
  if (!harness.RunProcedure(IDC_EXECUTE, kHangSeconds * 1000)) {
    *why = "did not end";
    return false;
  }
  device.WaitIdle(60000);
  if (harness.Boxes().size() != boxesBefore) {
    *why = "showed \"" + harness.Boxes().back().text + "\"";
    return false;
  }
  if (!ChangeLogHas(std::string("1003 text=") + kCompleted)) {
    *why = "did not complete";
    return false;
  }
  return MainHoldsImage(device, why);
}

RunResult RunOnce(const Mix& mix, const std::string& name, Watchdog& watchdog) {
  HarnessOptions options;
  options.deviceFaults = mix.DeviceText();
  options.ports = mix.PortText();
  options.clockFactor = kClockFactor;
  UpdaterHarness harness(options);
  harness.Open();
  sim::VirtualTlb7& device = *harness.Device();
  watchdog.Arm(name, &device);

  RunResult result;
  harness.Click(IDC_EXECUTE);
  bool closed = false;
  if (mix.closeAfterMs >= 0) {
    harness.WaitFor([] { return false; }, mix.closeAfterMs);
    harness.Close();
    closed = true;
  } else {
    // A failed identification can end the procedure before the test sees it start.
    harness.WaitFor([&] { return harness.Busy() == 1 || !harness.Boxes().empty(); });
    while (!harness.WaitUntilIdle(kHangSeconds * 1000)) {
    }  // the watchdog ends a run that never does
  }
  device.WaitIdle(60000);

  result.eraseAgain = WholeRegionErases(device) > 1;
  const bool completed = ChangeLogHas(std::string("1003 text=") + kCompleted);
  result.verified = ChangeLogHas(std::string("1003 text=") + kVerifying);
  std::vector<headless::MessageBoxRecord> boxes = harness.Boxes();
  if (boxes.size() > 1 || (completed && !boxes.empty())) {
    result.detail = "shown:";
    for (const auto& box : boxes) result.detail += " \"" + box.text + "\"";
    if (completed) result.detail += " and completed";
  } else if (completed) {
    std::string where;
    if (MainHoldsImage(device, &where)) {
      result.outcome = Outcome::kCompleted;
    } else {
      result.outcome = Outcome::kWrongFlash;
      result.detail = where;
      uint32_t address = 0;
      unsigned block = 0;
      if (std::sscanf(where.c_str(), "MAIN differs first in block %u (address %x)", &block, &address) == 2) {
        result.trace = "  device log:\n" + LogAround(device, address, true) + "  host sends (status line):\n" +
                       SendsAround(address - kMainAddress);
      }
    }
  } else if (boxes.size() == 1) {
    result.detail = boxes[0].text;
    const bool restored = closed || (harness.Enabled(IDC_EXECUTE) && harness.Enabled(IDC_RESCAN_DEVICE) &&
                                     harness.Busy() == 0);
    if (kFailureTexts.count(boxes[0].text) && boxes[0].caption == "Error" && restored) {
      result.outcome = Outcome::kFailed;
      if (!closed) {
        result.retried = true;
        std::string why;
        if (!UpdateAgainWithoutFaults(harness, device, &why)) {
          result.outcome = Outcome::kUnexpected;
          result.detail += "; the next Execute " + why;
        }
      }
    } else if (!restored) {
      result.detail += " (controls not given back)";
    }
  } else if (closed) {
    result.outcome = Outcome::kClosed;
  } else {
    result.detail = "ended without a text";
  }
  if (!closed) harness.Close();
  if (!harness.WaitFor([] { return headless::RunningFrameworkThreads() == 0; }, 20000)) {
    result.outcome = Outcome::kUnexpected;
    result.detail += " (threads left running after the window closed)";
  }
  if (result.outcome == Outcome::kUnexpected && result.trace.empty()) {
    result.trace = "  device log tail:\n" + LogAround(device, 0, false);
  }
  watchdog.Disarm();
  return result;
}

uint32_t EnvironmentNumber(const char* name, uint32_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
}

TEST(Soak, EveryRunEndsAsItMay) {
  const uint32_t seed = EnvironmentNumber("SOAK_SEED", 20240601);
  const uint32_t runs = EnvironmentNumber("SOAK_RUNS", kDefaultRuns);
  const char* splitsText = std::getenv("SOAK_SPLITS");
  const std::string splits = splitsText != nullptr ? splitsText : "";
  std::printf("soak: %u runs from seed %u at clock x%g%s\n", runs, seed, kClockFactor,
              splits.empty() ? "" : (", splits " + splits).c_str());
  Watchdog watchdog;
  int counts[5] = {};
  int verified = 0;
  int retried = 0;
  for (uint32_t i = 0; i < runs; ++i) {
    const uint32_t runSeed = seed + i;
    Mix mix = MixMaker(runSeed).Make();
    // SOAK_SPLITS=random: the driver hands every reply back cut at random.
    if (splits == "random") mix.driver.push_back("pieces=random:" + std::to_string(runSeed));
    char name[64];
    std::snprintf(name, sizeof name, "seed %u (run %u of %u)", runSeed, i + 1, runs);
    std::printf("soak %s: device \"%s\" driver \"%s\"%s\n", name, mix.DeviceText().c_str(), mix.PortText().c_str(),
                mix.closeAfterMs >= 0 ? (" close after " + std::to_string(mix.closeAfterMs) + " ms").c_str() : "");
    std::fflush(stdout);
    auto started = std::chrono::steady_clock::now();
    RunResult result = RunOnce(mix, name, watchdog);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ++counts[static_cast<int>(result.outcome)];
    if (result.verified) ++verified;
    if (result.retried) ++retried;
    const char* outcomes[] = {"completed, MAIN = image", "COMPLETED WITH WRONG FLASH", "failed", "closed",
                              "UNEXPECTED"};
    std::printf("soak %s -> %s%s%s%s%s%s (%.2f s)\n", name, outcomes[static_cast<int>(result.outcome)],
                result.detail.empty() ? "" : ": ", result.detail.c_str(), result.verified ? " [read back]" : "",
                result.retried ? " [updated again]" : "", result.eraseAgain ? " [erase sent again]" : "", seconds);
    if (!result.trace.empty()) std::printf("%s", result.trace.c_str());
    std::fflush(stdout);
    if (result.outcome == Outcome::kUnexpected) ADD_FAILURE() << name << ": " << result.detail;
    if (result.outcome == Outcome::kWrongFlash) ADD_FAILURE() << name << " completed over wrong flash: " << result.detail;
  }
  std::printf(
      "soak summary: runs=%u completed=%d wrong_flash=%d failed=%d closed=%d unexpected=%d hangs=0 read_back=%d "
      "updated_again=%d\n",
      runs, counts[0], counts[1], counts[2], counts[3], counts[4], verified, retried);
}

}  // namespace
