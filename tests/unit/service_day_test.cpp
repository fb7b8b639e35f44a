// A service bench's day in one process: hundreds of procedures, one after
// the other, without a restart. Updates over a small plan (six blocks at the
// end of MAIN, the same requests and limits), clean or with a fault that
// makes them read their blocks back, now and then a whole MAIN read back,
// version checks, and between them the day's incidents: a send the driver
// keeps (the next procedure cannot open the port until the driver recovers),
// the device unplugged and plugged in again, a device that refuses or drops
// an answer, the window closed in the middle of an update and a new one
// opened. After every incident the next update must complete.
//
// Every procedure must end as its kind may: completed over the image, the
// report of the tags the device holds, or one error box with its text and
// the controls back. None may complete over wrong flash. Between procedure 10
// and the last, the process may not grow: open kernel handles and file
// descriptors, threads, the product's heap blocks and the open MIDI devices
// stay as they were, and resident memory stays within a small margin.
//
// DAY_PROCEDURES (default 60, fewer under the sanitizers) and DAY_SEED set the
// day; scripts/service_day_figures.sh runs a whole one. The last line is the
// summary that the script reads.
#include "tests/unit/harness/small_plan.h"
#include "tests/unit/harness/updater_harness.h"

#include "compat/winmm_hooks.h"
#include "protocol/exchange_state.h"
#include "ui/updater_dlg.h"
#include "update/firmware_images.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int32_t kMainSize = static_cast<int32_t>(kMainEnd - kMainAddress);
constexpr int32_t kImageId = 143;

constexpr char kCompleted[] = "Version update completed.";
constexpr char kVerifying[] = "1003 text=Verifying Flash memory.";
constexpr char kCantOpenOut[] = "Can't open MIDI Out device.";
const std::set<std::string> kFailureTexts = {
    "Time out error(1)", "Time out error(2)", "Time out error(3)", "Time out error(4)",
    "Time out error(5)", "Time out error(6)", "Illegal device connected.",
    "Please set the Version update mode.", "Transfer error occurred.", kCantOpenOut,
};
constexpr uint32_t kTagAddresses[] = {0x3FFE0, 0x219FE0, 0x3F3FE0};
const char* const kTags[] = {"1.01", "1.02", "1.03"};
constexpr char kReport[] = "BOOT:\t\t1.01         \nUPDATER: \t1.02         \nMAIN:\t\t1.03 -> 1.10 ";

#if defined(__SANITIZE_THREAD__)
constexpr double kClockFactor = 8;
constexpr int kDefaultProcedures = 24;
constexpr int kWholeMainWeight = 0;  // whole updates under the sanitizers are the soak's
#elif defined(__SANITIZE_ADDRESS__)
constexpr double kClockFactor = 10;
constexpr int kDefaultProcedures = 30;
constexpr int kWholeMainWeight = 0;
#else
constexpr double kClockFactor = 20;
constexpr int kDefaultProcedures = 60;
constexpr int kWholeMainWeight = 6;
#endif
constexpr int kProcedureLimitMs = 120000;  // real time after which a procedure counts as hung
constexpr int kMeasureAfter = 10;  // procedures before the first measurement (the opening episodes' end, at least)
constexpr long kAllocatedMarginKib = 256;

uint32_t EnvironmentNumber(const char* name, uint32_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : fallback;
}

// --- What the process holds ---------------------------------------------------

struct Holdings {
  size_t handles = 0;        // compat kernel objects
  int descriptors = 0;       // open file descriptors
  int threads = 0;
  long residentKib = 0;
  long allocatedKib = 0;     // malloc's blocks in use
  long long heapBlocks = 0;  // HeapAlloc blocks
  size_t midiDevices = 0;    // open in the virtual driver
};

int CountDescriptors() {
  int count = 0;
  if (DIR* folder = opendir("/proc/self/fd")) {
    while (readdir(folder) != nullptr) ++count;
    closedir(folder);
  }
  return count - 3;  // ".", ".." and the folder's own descriptor
}

Holdings Measure() {
  Holdings now;
  now.handles = compat::OpenHandleCount();
  now.descriptors = CountDescriptors();
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) now.threads = std::atoi(line.c_str() + 8);
  }
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  now.residentKib = resident * (sysconf(_SC_PAGESIZE) / 1024);
  const struct mallinfo2 heap = mallinfo2();
  now.allocatedKib = static_cast<long>((heap.uordblks + heap.hblkhd) / 1024);
  now.heapBlocks = compat::LiveHeapBlocks();
  now.midiDevices = compat::VirtualMidi().OpenDevices();
  return now;
}

bool NoMoreThan(const Holdings& now, const Holdings& before) {
  return now.handles <= before.handles && now.descriptors <= before.descriptors && now.threads <= before.threads &&
         now.heapBlocks <= before.heapBlocks && now.midiDevices == before.midiDevices;
}

std::string Describe(const Holdings& h) {
  char text[240];
  std::snprintf(text, sizeof text,
                "handles=%zu fds=%d threads=%d rss_kib=%ld allocated_kib=%ld heap_blocks=%lld midi_devices=%zu",
                h.handles, h.descriptors, h.threads, h.residentKib, h.allocatedKib, h.heapBlocks, h.midiDevices);
  return text;
}

// --- The day -------------------------------------------------------------------

enum class Kind {
  kUpdate,           // clean
  kUpdateReadBack,   // a fault that puts the writes in doubt: the blocks are read back
  kWholeMain,        // the real plan with a refused block: all of MAIN read back
  kVersionCheck,
  kStuckSend,        // the driver keeps a send: fails with its text
  kWhileStuck,       // the port still held by the driver: "Can't open MIDI Out device."
  kUnplugged,        // the device pulled out during the update: fails with its text
  kRefused,          // the device refuses or drops an answer: a text of its own
  kClosed,           // the window closed in the middle; a new one opened
  kRecovery,         // the update after an incident
};
const char* const kKindNames[] = {"update",    "update read back", "whole MAIN read back", "version check",
                                  "stuck send", "while stuck",     "unplugged",            "refused",
                                  "window closed", "recovery update"};

enum class Outcome { kCompleted, kReported, kFailed, kClosed, kWrongFlash, kWrongReport, kOther };
const char* const kOutcomeNames[] = {"completed", "reported", "failed", "closed",
                                     "WRONG FLASH", "WRONG REPORT", "OTHER"};

struct Result {
  Outcome outcome = Outcome::kOther;
  std::string text;
  bool readBack = false;
};

struct Refusal {
  const char* faults;
  const char* text;
};
const Refusal kRefusals[] = {
    {"status-finish:1=5", "Transfer error occurred."},
    {"begin-status:11", "Please set the Version update mode."},
    {"drop-finish:1", "Time out error(5)"},
};

class Day {
 public:
  explicit Day(uint32_t seed) : m_random(seed) {
    HarnessOptions options;
    options.clockFactor = kClockFactor;
    m_harness = std::make_unique<UpdaterHarness>(options);
    m_harness->Open();
  }
  sim::VirtualTlb7& Device() { return *m_harness->Device(); }

  Result Run(Kind kind) {
    switch (kind) {
      case Kind::kUpdate:
        return Update(false);
      case Kind::kRecovery:
        EndIncident();
        return Update(false);
      case Kind::kUpdateReadBack: {
        const std::string block = std::to_string(Between(1, 6));
        const std::string faults[] = {"status:" + block, "dup-ack:" + block, "late-ack:" + block + "=1500",
                                      "foreign-identity:" + block};
        return WithDeviceFaults(faults[Between(0, 3)], [&] { return Update(false); });
      }
      case Kind::kWholeMain:
        return WithDeviceFaults("status:" + std::to_string(Between(1, 820)), [&] { return Update(true); });
      case Kind::kVersionCheck:
        return VersionCheck();
      case Kind::kStuckSend:
        compat::VirtualMidi().Faults().Arm(sim::Effect::kHeldUntilReleased, static_cast<uint32_t>(Between(1, 12)));
        return Update(false);
      case Kind::kWhileStuck:
        return VersionCheck();
      case Kind::kUnplugged:
        return WithDeviceFaults("unplug:" + std::to_string(Between(1, 6)), [&] { return Update(false); });
      case Kind::kRefused: {
        const Refusal& refusal = kRefusals[Between(0, 2)];
        return WithDeviceFaults(refusal.faults, [&] { return Update(false); });
      }
      case Kind::kClosed:
        return CloseDuringUpdate();
    }
    return Result();
  }

  // The test devices' own records (the device's log of every message, the
  // driver's call log) emptied: what grows after that is the program's.
  void ClearRecords() {
    Device().WaitIdle(60000);
    Device().Log().Clear();
    compat::VirtualMidi().Faults().ClearRecord();
  }

  // A reply that came after its procedure ended (a late or doubled answer)
  // waits in the input port's queue until the next procedure opens the port.
  // A version check of the clean device takes it out, so that a measurement
  // sees what the process keeps, not what is in flight. Not counted in the day.
  bool Settle() {
    const Result result = VersionCheck();
    ClearRecords();
    return result.outcome == Outcome::kReported;
  }

  // After an incident: the driver recovered, the device plugged in again.
  void EndIncident() {
    Device().WaitIdle(60000);
    sim::VirtualDriver& driver = compat::VirtualMidi();
    driver.ReleaseHeldHeaders();
    driver.Faults().Clear();
    Device().SetFaults(sim::DeviceFaults());
    Device().SetUnplugged(false);
    for (size_t i = 0; i < driver.Bus().OutputCount(); ++i) driver.Bus().Output(i)->SetUnplugged(false);
  }

  int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

 private:
  // Before each procedure: the records of the last one cleared, and a new
  // discovery, which gives Execute and Version Check back.
  bool Ready() {
    headless::Reset();
    m_harness->Click(IDC_RESCAN_DEVICE);
    return m_harness->WaitFor(
        [&] { return m_harness->Enabled(IDC_EXECUTE) && m_harness->Enabled(IDC_VERSION_CHECK); }, 20000);
  }

  template <class Procedure>
  Result WithDeviceFaults(const std::string& text, Procedure procedure) {
    sim::DeviceFaults faults;
    EXPECT_TRUE(sim::ParseDeviceFaults(text, &faults)) << text;
    Device().SetFaults(faults);
    Result result = procedure();
    Device().WaitIdle(60000);
    Device().SetFaults(sim::DeviceFaults());
    return result;
  }

  // The written range's old bytes replaced, so that only a real write makes
  // it right.
  void Scramble(uint32_t address, size_t size) {
    std::vector<uint8_t> bytes(size);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(m_random());
    Device().LoadRegion(address, bytes);
  }

  bool ControlsBack() {
    return m_harness->Enabled(IDC_EXECUTE) && m_harness->Enabled(IDC_RESCAN_DEVICE) &&
           m_harness->Window()->Session().Probe().busy.load() == 0;
  }

  // One error box with a failure text and the controls back.
  Result Failed(const std::vector<headless::MessageBoxRecord>& boxes) {
    Result result;
    result.text = boxes[0].text;
    if (boxes[0].caption == "Error" && kFailureTexts.count(boxes[0].text) != 0 && ControlsBack())
      result.outcome = Outcome::kFailed;
    return result;
  }

  Result Update(bool wholeMain) {
    Result result;
    if (!Ready()) return result;
    const std::vector<uint8_t>& small = SmallImage();
    ImageView real{nullptr, 0};
    if (wholeMain) {
      SetTestPlan(nullptr, 0, 0, ImageView{nullptr, 0});
      real = FindImage(kImageId);  // the small plan's image while that plan is set
      Scramble(kMainAddress, static_cast<size_t>(kMainSize));
    } else {
      Scramble(kSmallAddress, static_cast<size_t>(kSmallSize));
    }
    const bool ended = m_harness->RunProcedure(IDC_EXECUTE, kProcedureLimitMs);
    Device().WaitIdle(60000);
    if (wholeMain) SmallPlan::Install();
    if (!ended) {
      result.text = "did not end";
      return result;
    }
    const std::vector<std::string> changes = headless::ChangeLog();
    result.readBack = std::find(changes.begin(), changes.end(), kVerifying) != changes.end();
    const auto boxes = m_harness->Boxes();
    if (boxes.empty() && m_harness->Text(IDC_STATUS_LINE) == kCompleted) {
      const bool right = wholeMain ? Device().ReadFlash(kMainAddress, static_cast<uint32_t>(kMainSize)) ==
                                         std::vector<uint8_t>(real.data, real.data + real.size)
                                   : Device().ReadFlash(kSmallAddress, kSmallSize) == small;
      result.outcome = right ? Outcome::kCompleted : Outcome::kWrongFlash;
      result.text = kCompleted;
      return result;
    }
    if (boxes.size() == 1) return Failed(boxes);
    result.text = boxes.empty() ? "no text" : std::to_string(boxes.size()) + " boxes";
    return result;
  }

  Result VersionCheck() {
    Result result;
    if (!Ready()) return result;
    for (int region = 0; region < 3; ++region)
      Device().LoadRegion(kTagAddresses[region], std::vector<uint8_t>(kTags[region], kTags[region] + 4));
    if (!m_harness->RunProcedure(IDC_VERSION_CHECK, kProcedureLimitMs)) {
      result.text = "did not end";
      return result;
    }
    const auto boxes = m_harness->Boxes();
    if (boxes.size() == 1 && boxes[0].caption == "Version Information") {
      result.text = boxes[0].text;
      result.outcome = boxes[0].text == kReport && ControlsBack() ? Outcome::kReported : Outcome::kWrongReport;
      return result;
    }
    if (boxes.size() == 1) return Failed(boxes);
    result.text = std::to_string(boxes.size()) + " boxes";
    return result;
  }

  Result CloseDuringUpdate() {
    Result result;
    if (!Ready()) return result;
    Scramble(kSmallAddress, static_cast<size_t>(kSmallSize));
    m_harness->Click(IDC_EXECUTE);
    m_harness->WaitFor([] { return false; }, Between(0, 60));
    m_harness->Close();
    const bool ended = m_harness->WaitFor([] { return headless::RunningFrameworkThreads() == 0; }, 20000);
    Device().WaitIdle(60000);
    m_harness->Open();
    result.outcome = ended && m_harness->IsOpen() ? Outcome::kClosed : Outcome::kOther;
    result.text = ended ? "closed" : "threads left running";
    return result;
  }

  std::mt19937 m_random;
  std::unique_ptr<UpdaterHarness> m_harness;
};

// What each kind may end as.
bool AsItMay(Kind kind, const Result& result) {
  switch (kind) {
    case Kind::kUpdate:
    case Kind::kUpdateReadBack:
    case Kind::kWholeMain:
    case Kind::kRecovery:
      return result.outcome == Outcome::kCompleted;
    case Kind::kVersionCheck:
      return result.outcome == Outcome::kReported;
    case Kind::kStuckSend:
    case Kind::kUnplugged:
      return result.outcome == Outcome::kFailed;
    case Kind::kWhileStuck:
      return result.outcome == Outcome::kFailed && result.text == kCantOpenOut;
    case Kind::kRefused:
      return result.outcome == Outcome::kFailed &&
             std::any_of(std::begin(kRefusals), std::end(kRefusals),
                         [&](const Refusal& refusal) { return result.text == refusal.text; });
    case Kind::kClosed:
      return result.outcome == Outcome::kClosed;
  }
  return false;
}

// The procedures of one episode: a plain procedure, or an incident and what
// follows it. The day opens with one episode of each kind, so that whatever
// the process touches the first time is in the measure at procedure 10;
// then they come at random, by weight.
struct Weighted {
  int weight;
  std::vector<Kind> kinds;
};
const std::vector<Weighted>& Episodes() {
  static const std::vector<Weighted> episodes = {
      {30, {Kind::kUpdate}},
      {20, {Kind::kUpdateReadBack}},
      {kWholeMainWeight, {Kind::kWholeMain}},
      {25, {Kind::kVersionCheck}},
      {4, {Kind::kStuckSend, Kind::kWhileStuck, Kind::kRecovery}},
      {5, {Kind::kUnplugged, Kind::kRecovery}},
      {5, {Kind::kRefused, Kind::kRecovery}},
      {6, {Kind::kClosed, Kind::kRecovery}},
  };
  return episodes;
}

int OpeningEpisodes() {
  const auto& episodes = Episodes();
  return static_cast<int>(std::count_if(episodes.begin(), episodes.end(), [](const Weighted& e) { return e.weight > 0; }));
}

std::vector<Kind> NextEpisode(Day& day, int episode) {
  const std::vector<Weighted>& episodes = Episodes();
  for (const Weighted& opening : episodes) {
    if (opening.weight == 0) continue;
    if (episode-- == 0) return opening.kinds;
  }
  int total = 0;
  for (const Weighted& episode : episodes) total += episode.weight;
  int pick = day.Between(0, total - 1);
  for (const Weighted& episode : episodes) {
    if (pick < episode.weight) return episode.kinds;
    pick -= episode.weight;
  }
  return {Kind::kUpdate};
}

TEST(ServiceDay, HundredsOfProceduresInOneProcess) {
  const uint32_t seed = EnvironmentNumber("DAY_SEED", 20261228);
  const int procedures = static_cast<int>(EnvironmentNumber("DAY_PROCEDURES", kDefaultProcedures));
  const bool eachLine = std::getenv("DAY_LINES") != nullptr;
  std::printf("service day: %d procedures from seed %u at clock x%g\n", procedures, seed, kClockFactor);
  SmallPlan plan;
  Day day(seed);
  const auto started = std::chrono::steady_clock::now();

  std::map<std::string, int> tally;  // "kind: outcome"
  int outcomes[7] = {};
  int readBacks = 0;
  int notAsItMay = 0;
  int done = 0;
  Holdings early;
  int earlyAt = 0;
  for (int episodes = 0; done < procedures; ++episodes) {
    const std::vector<Kind> episode = NextEpisode(day, episodes);
    for (Kind kind : episode) {
      const Result result = day.Run(kind);
      ++done;
      ++outcomes[static_cast<int>(result.outcome)];
      ++tally[std::string(kKindNames[static_cast<int>(kind)]) + ": " + kOutcomeNames[static_cast<int>(result.outcome)]];
      if (result.readBack) ++readBacks;
      const bool fine = AsItMay(kind, result);
      if (!fine) {
        ++notAsItMay;
        ADD_FAILURE() << "procedure " << done << " (" << kKindNames[static_cast<int>(kind)] << ") ended "
                      << kOutcomeNames[static_cast<int>(result.outcome)] << ": \"" << result.text << "\"";
      }
      if (eachLine || !fine)
        std::printf("day %d %s -> %s \"%s\"%s\n", done, kKindNames[static_cast<int>(kind)],
                    kOutcomeNames[static_cast<int>(result.outcome)], result.text.c_str(),
                    result.readBack ? " [read back]" : "");
    }
    day.EndIncident();
    day.ClearRecords();
    if (earlyAt == 0 && done >= kMeasureAfter && episodes + 1 >= OpeningEpisodes()) {
      ASSERT_TRUE(day.Settle());
      early = Measure();
      earlyAt = done;
    }
  }
  ASSERT_TRUE(day.Settle());
  // A thread that has just ended its work may still be on its way out: what
  // the process keeps is what is left once that has had a moment.
  Holdings late = Measure();
  for (int wait = 0; wait < 150 && earlyAt != 0 && !NoMoreThan(late, early); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    late = Measure();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  for (const auto& entry : tally) std::printf("service day: %s %d\n", entry.first.c_str(), entry.second);
  std::printf("service day at procedure %d: %s\n", earlyAt, Describe(early).c_str());
  std::printf("service day at procedure %d: %s\n", done, Describe(late).c_str());
  if (earlyAt != 0) {
    EXPECT_LE(late.handles, early.handles);
    EXPECT_LE(late.descriptors, early.descriptors);
    EXPECT_LE(late.threads, early.threads);
    EXPECT_LE(late.heapBlocks, early.heapBlocks);
    EXPECT_EQ(late.midiDevices, early.midiDevices);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // What the program has allocated; resident memory also holds what the
    // allocator keeps for reuse, so it is reported, not held to a bound.
    EXPECT_LE(late.allocatedKib - early.allocatedKib, kAllocatedMarginKib);
#endif
  }
  EXPECT_EQ(0, outcomes[static_cast<int>(Outcome::kWrongFlash)]);
  std::printf(
      "service day summary: procedures=%d completed=%d reported=%d failed=%d closed=%d wrong_flash=%d "
      "wrong_report=%d other=%d not_as_it_may=%d read_back=%d seconds=%.1f early_at=%d %s -> %s\n",
      done, outcomes[0], outcomes[1], outcomes[2], outcomes[3], outcomes[4], outcomes[5], outcomes[6], notAsItMay,
      readBacks, seconds, earlyAt, Describe(early).c_str(), Describe(late).c_str());
}

}  // namespace
