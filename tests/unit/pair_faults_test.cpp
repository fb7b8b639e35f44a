// Every fault, and every pair of faults, at every reply of a small update and
// of the version check. The update runs the real procedure over a plan of six
// blocks at the end of MAIN (same requests, same limits), against a device
// whose faults are defined against the host's steps (fault_script_device.h),
// so one run is a dozen exchanges, a few milliseconds, and plays out the same
// on any machine.
//
// Each run must end, and end in one of: completion with the written range
// equal to the image and the rest of MAIN untouched; one error box with a
// failure text and the controls given back; for the version check, the report
// of the tags the device holds. A run that does not prints its fault script
// ("FAULT_SCRIPT=execute/3:drop,4:refuse"), which replays it alone and can be
// kept as a row of kFixtures.
//
// The read-back path gets the same: an update put in doubt by one lost
// acknowledgement ("6:drop") reads its blocks back in the page's chunks of one
// block, finds block 3 holding a byte its erase left 0 (sim's stuck:) and
// repairs it: erases its sector, writes blocks 2 and 3 again, and reads both
// again. Every fault and pair of faults from the read-back's first read on
// (the repair's erase, its rewrites, the reads again, Finish) is tried there.
//
// PAIR_FAULTS=all runs every pair (scripts/pair_fault_figures.sh does, with
// the triples: PAIR_FAULTS=triples; PAIR_FAULTS=singles stops after the single
// faults), with a line per run; by default ./test runs every single fault and
// a fixed, seeded sample of the pairs.
// The last line of each enumeration is the summary that the script reads.
#include "tests/unit/harness/fault_script_device.h"
#include "tests/unit/harness/small_plan.h"
#include "tests/unit/harness/updater_harness.h"

#include "compat/winmm_hooks.h"
#include "ui/updater_dlg.h"
#include "update/carried_sizes.h"
#include "update/firmware_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr char kCompleted[] = "Version update completed.";
const std::set<std::string> kFailureTexts = {
    "Time out error(1)", "Time out error(2)", "Time out error(3)", "Time out error(4)",
    "Time out error(5)", "Time out error(6)", "Illegal device connected.",
    "Please set the Version update mode.", "Transfer error occurred.", "Can't open MIDI Out device.",
};
// Three regions with tags of their own, so a tag shown for the wrong region is seen.
constexpr uint32_t kTagAddresses[] = {0x3FFE0, 0x219FE0, 0x3F3FE0};
const char* const kTags[] = {"1.01", "1.02", "1.03"};
constexpr char kReport[] = "BOOT:\t\t1.01         \nUPDATER: \t1.02         \nMAIN:\t\t1.03 -> 1.10 ";

// Waits end as soon as the device has settled, so the clock only runs the
// pauses (500 ms after Begin Update, 100 ms between tries) and the bound on a
// send's completion (10 s): that bound must stay far above what a loaded
// machine, or a sanitizer, takes to pass a message on.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr double kClockFactor = 10;
#else
constexpr double kClockFactor = 25;
#endif
constexpr int kRunLimitMs = 30000;  // real time after which a run counts as hung

// kRepair: an update whose read-back repairs a block (see the top).
enum class Procedure { kExecute, kVersionCheck, kRepair };
const char* ProcedureName(Procedure procedure) {
  return procedure == Procedure::kExecute ? "execute" : procedure == Procedure::kRepair ? "repair" : "check";
}
bool IsUpdate(Procedure procedure) { return procedure != Procedure::kVersionCheck; }

// The repair's bad block: a byte its erase leaves 0 where the image holds
// another, past what the erase's proof reads.
constexpr int kRepairBlock = 3;
uint32_t RepairStuckAddress() {
  int32_t offset = kRepairBlock * 2048 + 1000;
  while (SmallImage()[static_cast<size_t>(offset)] == 0) ++offset;
  return kSmallAddress + static_cast<uint32_t>(offset);
}
std::string RepairDeviceFaults() {
  char text[48];
  std::snprintf(text, sizeof text, "stuck:@%X", RepairStuckAddress());
  return text;
}
// What puts the repair's update in doubt: the first block's acknowledgement lost.
const FaultScript kRepairBase = {{6, ReplyFault::kDrop}};

// The page's chunks of one block while it lives: block 3's sector-mate, block
// 2, lies in the chunk read before it.
class OneBlockChunks {
 public:
  explicit OneBlockChunks(bool on) : m_on(on) {
    if (m_on) SetTestSysExLimit(4096);
  }
  ~OneBlockChunks() {
    if (m_on) SetTestSysExLimit(0);
  }

 private:
  bool m_on;
};

enum class Outcome {
  kCompleted,       // completion over the image
  kFailed,          // an error box with a failure text, controls given back
  kReported,        // the version report of the tags the device holds
  kFalseCompletion, // completion over flash that does not hold the image
  kWrongReport,     // a version report with a tag the region does not hold
  kBadEnding,       // anything else: no text, two boxes, controls left locked
  kHang,
};
constexpr int kOutcomes = 7;
const char* const kOutcomeNames[kOutcomes] = {"completed", "failed with its text", "report as held",
                                              "completed over wrong flash", "wrong report",
                                              "other ending", "hang"};
const char* const kOutcomeKeys[kOutcomes] = {"completed", "failed", "reported", "wrong-flash",
                                             "wrong-report", "other", "hang"};
bool Sound(Outcome outcome) {
  return outcome == Outcome::kCompleted || outcome == Outcome::kFailed || outcome == Outcome::kReported;
}

struct RunResult {
  Outcome outcome = Outcome::kBadEnding;
  std::string text;              // the box or status text it ended with
  std::vector<AskedKind> asked;  // the replies asked for, in order
  bool unsettled = false;
  int applied = 0;
};

// `device`: items of the device's option text (the contract's choices, faults of its own).
RunResult RunScript(Procedure procedure, const FaultScript& script, const std::string& device = "") {
  SmallPlan plan;
  OneBlockChunks chunks(procedure == Procedure::kRepair);
  FaultScriptDevice* scripted = nullptr;
  HarnessOptions options;
  options.clockFactor = kClockFactor;
  if (procedure == Procedure::kRepair) options.deviceFaults = RepairDeviceFaults();
  options.ports = device;
  options.interpose = [&](std::unique_ptr<sim::VirtualTlb7> device) -> std::unique_ptr<sim::Endpoint> {
    auto wrapper = std::make_unique<FaultScriptDevice>(std::move(device), script);
    scripted = wrapper.get();
    return wrapper;
  };
  if (procedure == Procedure::kVersionCheck) {
    options.setUpDevice = [](sim::VirtualTlb7& device) {
      for (int region = 0; region < 3; ++region)
        device.LoadRegion(kTagAddresses[region], std::vector<uint8_t>(kTags[region], kTags[region] + 4));
    };
  }
  RunResult result;
  UpdaterHarness harness(options);
  harness.Open();
  if (scripted == nullptr || harness.Window() == nullptr) return result;
  const std::vector<uint8_t> mainBefore = harness.Device()->ReadFlash(kMainAddress, kSmallAddress - kMainAddress);
  CKv3UpdatorDlg* window = harness.Window();
  scripted->WatchHost(window->Session().Probe().replyEvent.m_hObject);
  const sim::FaultPlan& calls = compat::VirtualMidi().Faults();
  const uint64_t resets = calls.Count(sim::Call::kOutReset);
  const bool ended =
      harness.RunProcedure(IsUpdate(procedure) ? IDC_EXECUTE : IDC_VERSION_CHECK, kRunLimitMs);
  scripted->StopWatching();
  result.asked = scripted->Asked();
  // A send that the driver did not finish within its bound (a starved thread)
  // is taken back with a reset: the run then went another way than its script.
  result.unsettled = scripted->Unsettled() || calls.Count(sim::Call::kOutReset) != resets;
  result.applied = scripted->Applied();
  if (!ended) {
    result.text = harness.Text(IDC_STATUS_LINE) + " busy " + std::to_string(harness.Busy()) + " boxes " +
                  std::to_string(harness.Boxes().size());
    result.outcome = Outcome::kHang;
    return result;
  }
  harness.Device()->WaitIdle(5000);

  const auto boxes = harness.Boxes();
  const bool controlsBack = harness.Enabled(IDC_EXECUTE) && harness.Enabled(IDC_RESCAN_DEVICE);
  if (boxes.size() == 1 && boxes[0].caption == "Error") {
    result.text = boxes[0].text;
    result.outcome = kFailureTexts.count(boxes[0].text) != 0 && controlsBack ? Outcome::kFailed : Outcome::kBadEnding;
    return result;
  }
  if (procedure == Procedure::kVersionCheck) {
    if (boxes.size() == 1 && boxes[0].caption == "Version Information") {
      result.text = boxes[0].text;
      result.outcome = boxes[0].text == kReport && controlsBack ? Outcome::kReported : Outcome::kWrongReport;
    }
    return result;
  }
  result.text = harness.Text(IDC_STATUS_LINE);
  if (!boxes.empty() || result.text != kCompleted) return result;
  const std::vector<uint8_t> written = harness.Device()->ReadFlash(kSmallAddress, kSmallSize);
  const std::vector<uint8_t> rest = harness.Device()->ReadFlash(kMainAddress, kSmallAddress - kMainAddress);
  result.outcome = written == SmallImage() && rest == mainBefore ? Outcome::kCompleted : Outcome::kFalseCompletion;
  return result;
}

// A run that went another way than its script because a thread was starved
// (rare, on a loaded machine) is run again, twice at most.
RunResult RunSettled(Procedure procedure, const FaultScript& script, int* reruns, const std::string& device = "") {
  RunResult result = RunScript(procedure, script, device);
  for (int again = 0; again < 2 && result.unsettled; ++again) {
    ++*reruns;
    result = RunScript(procedure, script, device);
  }
  return result;
}

// --- Enumeration ------------------------------------------------------------------

struct Tally {
  int runs = 0;
  int outcomes[kOutcomes] = {};
  int unsettled = 0;
  int reruns = 0;
  int notApplied = 0;  // a fault whose reply never came (the run ended before it)
  std::map<std::string, int> texts;
  double seconds = 0;
};

constexpr ReplyFault kAllFaults[kReplyFaultKinds] = {
    ReplyFault::kDrop,           ReplyFault::kCopyBeforeNext,    ReplyFault::kCopyAfterNext,
    ReplyFault::kCopyAfterNextWait, ReplyFault::kDelayAfterNext, ReplyFault::kDelayAfterNextWait,
    ReplyFault::kRefuse,         ReplyFault::kUndone,
};

class Enumeration {
 public:
  // `undetectable`: completions over wrong flash are counted and printed, not
  // failed (three faults can hide a refused block from any audit: see the README).
  explicit Enumeration(Procedure procedure, bool undetectable = false)
      : m_procedure(procedure), m_undetectable(undetectable), m_eachRun(std::getenv("PAIR_FAULTS") != nullptr) {}

  RunResult Try(const FaultScript& script) {
    RunResult result = RunSettled(m_procedure, script, &m_tally.reruns);
    ++m_tally.runs;
    ++m_tally.outcomes[static_cast<int>(result.outcome)];
    if (result.unsettled) ++m_tally.unsettled;
    if (result.applied < static_cast<int>(script.size())) {
      ++m_tally.notApplied;
      std::printf("fault not reached: %s/%s\n", ProcedureName(m_procedure), FaultScriptText(script).c_str());
    }
    if (result.outcome == Outcome::kFailed) ++m_tally.texts[result.text];
    if (m_eachRun)
      std::printf("run %s/%s: %s \"%s\"\n", ProcedureName(m_procedure), FaultScriptText(script).c_str(),
                  kOutcomeKeys[static_cast<int>(result.outcome)], result.text.c_str());
    if (m_undetectable && result.outcome == Outcome::kFalseCompletion && !result.unsettled) {
      std::printf("undetected: %s/%s\n", ProcedureName(m_procedure), FaultScriptText(script).c_str());
    } else if (!Sound(result.outcome) || result.unsettled) {
      ADD_FAILURE() << "FAULT_SCRIPT=" << ProcedureName(m_procedure) << "/" << FaultScriptText(script) << " ended: "
                    << kOutcomeNames[static_cast<int>(result.outcome)] << " \"" << result.text << "\""
                    << (result.unsettled ? " (unsettled)" : "");
    }
    return result;
  }

  // Every fault that applies to each reply of `asked` from `first` (1-based) on,
  // each added to `base`.
  std::vector<FaultScript> Extensions(const FaultScript& base, const std::vector<AskedKind>& asked, int first,
                                      int last) const {
    std::vector<FaultScript> scripts;
    for (int reply = first; reply <= last && reply <= static_cast<int>(asked.size()); ++reply) {
      for (ReplyFault fault : kAllFaults) {
        if (!FaultApplies(fault, asked[static_cast<size_t>(reply) - 1])) continue;
        FaultScript script = base;
        script.push_back({reply, fault});
        scripts.push_back(script);
      }
    }
    return scripts;
  }

  // One line per part for scripts/pair_fault_figures.sh, then the failure texts.
  void Print(const char* part) {
    std::printf("pair faults: %s %s: runs=%d seconds=%.1f", ProcedureName(m_procedure), part, m_tally.runs,
                m_tally.seconds);
    for (int i = 0; i < kOutcomes; ++i) std::printf(" %s=%d", kOutcomeKeys[i], m_tally.outcomes[i]);
    std::printf(" unsettled=%d reruns=%d not-reached=%d\n", m_tally.unsettled, m_tally.reruns, m_tally.notApplied);
    for (const auto& text : m_tally.texts) std::printf("    \"%s\" %d\n", text.first.c_str(), text.second);
    std::fflush(stdout);
  }

  Tally& tally() { return m_tally; }

 private:
  Procedure m_procedure;
  bool m_undetectable;
  bool m_eachRun;  // a line per run, for the figures' log
  Tally m_tally;
};

std::string Mode() {
  const char* text = std::getenv("PAIR_FAULTS");
  return text != nullptr ? text : "";
}

// What ./test runs, per procedure: every single fault and 400 of the update's
// pairs (the version check's few hundred whole); under the sanitizers, which
// look for races rather than for fault paths and run each script some fifty
// times slower, 30 of each. A fixed seed, so CI runs the same ones every time.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr size_t kSampledSingles = 30;
constexpr size_t kSampledPairs[] = {30, 30, 30};
#else
constexpr size_t kSampledSingles = 1000;
constexpr size_t kSampledPairs[] = {400, 1000, 400};
#endif

// A fixed part of `scripts` when `limit` is smaller than all of them.
bool Sample(std::vector<FaultScript>* scripts, size_t limit, const char* what, Procedure procedure) {
  if (scripts->size() <= limit) return false;
  std::mt19937 random(20261215);
  std::shuffle(scripts->begin(), scripts->end(), random);
  std::printf("%s: %zu of the %zu %s, sampled\n", ProcedureName(procedure), limit, scripts->size(), what);
  scripts->resize(limit);
  return true;
}

// A run's reply kinds, for the faults that go after it.
struct Explored {
  FaultScript script;
  std::vector<AskedKind> asked;
};

std::vector<Explored> TryAll(Enumeration& enumeration, const std::vector<FaultScript>& scripts) {
  std::vector<Explored> explored;
  const auto started = std::chrono::steady_clock::now();
  for (const FaultScript& script : scripts) explored.push_back({script, enumeration.Try(script).asked});
  enumeration.tally().seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return explored;
}

// The first reply the repair's enumeration aims at: the read-back's first
// read (the first Read Memory after the base fault's reply); 0: none.
int FirstReadBackReply(const std::vector<AskedKind>& asked) {
  for (size_t i = static_cast<size_t>(kRepairBase.back().reply); i < asked.size(); ++i) {
    if (asked[i] == AskedKind::kRead) return static_cast<int>(i) + 1;
  }
  return 0;
}

void Enumerate(Procedure procedure) {
  const std::string mode = Mode();
  Enumeration single(procedure);
  const Outcome cleanOutcome = IsUpdate(procedure) ? Outcome::kCompleted : Outcome::kReported;
  // The faults every script starts with: none, or what puts the repair's
  // update in doubt.
  const FaultScript base = procedure == Procedure::kRepair ? kRepairBase : FaultScript{};
  // The clean run names the replies every fault is aimed at: one that a
  // starved thread on a loaded machine sent another way is run again.
  RunResult clean = single.Try(base);
  for (int again = 0; again < 2 && clean.outcome != cleanOutcome; ++again) clean = single.Try(base);
  ASSERT_EQ(clean.outcome, cleanOutcome)
      << "the clean run ended \"" << clean.text << "\"";
  const int replies = static_cast<int>(clean.asked.size());
  std::printf("%s: the clean run asks for %d replies:", ProcedureName(procedure), replies);
  for (AskedKind kind : clean.asked) std::printf(" %s", AskedKindName(kind));
  std::printf("\n");
  const int first = procedure == Procedure::kRepair ? FirstReadBackReply(clean.asked) : 1;
  ASSERT_GT(first, 0) << "the run read nothing back";
  if (procedure == Procedure::kRepair) {
    const size_t erases = static_cast<size_t>(std::count(clean.asked.begin(), clean.asked.end(), AskedKind::kErase));
    ASSERT_EQ(erases, 3u) << "the read-back repaired no sector";
    std::printf("repair: faults from reply %d on (the read-back's first read)\n", first);
  }

  // Every single fault; each run's replies are where its second faults go.
  std::vector<FaultScript> ones = single.Extensions(base, clean.asked, first, replies);
  const bool singlesSampled = mode.empty() && Sample(&ones, kSampledSingles, "single faults", procedure);
  const std::vector<Explored> singles = TryAll(single, ones);
  single.Print(singlesSampled ? "singles (sampled)" : "singles");
  if (mode == "singles") return;

  // Two faults on one reply, in either order; two faults on two replies, the
  // second at every later reply of the run that the first one makes.
  std::vector<FaultScript> pairs;
  for (int reply = first; reply <= replies; ++reply) {
    const AskedKind kind = clean.asked[static_cast<size_t>(reply) - 1];
    for (ReplyFault one : kAllFaults) {
      for (ReplyFault other : kAllFaults) {
        if (one == other || !FaultApplies(one, kind) || !FaultApplies(other, kind)) continue;
        FaultScript script = base;
        script.push_back({reply, one});
        script.push_back({reply, other});
        pairs.push_back(script);
      }
    }
  }
  for (const Explored& run : singles) {
    for (const FaultScript& script :
         single.Extensions(run.script, run.asked, run.script.back().reply + 1, static_cast<int>(run.asked.size())))
      pairs.push_back(script);
  }
  const bool all = mode == "all" || mode == "triples";
  const bool sampled = !all && Sample(&pairs, kSampledPairs[static_cast<int>(procedure)], "pairs", procedure);
  Enumeration pair(procedure);
  const std::vector<Explored> explored = TryAll(pair, pairs);
  pair.Print(sampled ? "pairs (sampled)" : "pairs");

  if (mode != "triples" || procedure == Procedure::kRepair) return;
  // Three faults, one of them a refusal, on four consecutive replies at most:
  // every third fault at or after the second of each pair on two replies.
  constexpr int kWindow = 4;
  std::vector<FaultScript> triples;
  for (const Explored& run : explored) {
    const FaultScript& two = run.script;
    if (two[0].reply == two[1].reply || two[1].reply - two[0].reply >= kWindow) continue;
    for (const FaultScript& script : pair.Extensions(two, run.asked, two[1].reply, two[0].reply + kWindow - 1)) {
      const bool refusal = std::any_of(script.begin(), script.end(),
                                       [](const ScriptedFault& item) { return item.fault == ReplyFault::kRefuse; });
      // Two on the second's reply: once, in the order of the fault list.
      if (!refusal || (script[2].reply == script[1].reply && script[2].fault <= script[1].fault)) continue;
      triples.push_back(script);
    }
  }
  Enumeration triple(procedure, true);
  TryAll(triple, triples);
  triple.Print("triples with a refusal");
}

TEST(PairFaults, Execute) { Enumerate(Procedure::kExecute); }

TEST(PairFaults, VersionCheck) { Enumerate(Procedure::kVersionCheck); }

TEST(PairFaults, Repair) { Enumerate(Procedure::kRepair); }

// Scripts that once ended wrong, kept so they stay right; some must end with
// one text in particular. Replies of the clean update: 12 is the end read's
// answer, 13 Finish Update's.
struct Fixture {
  const char* name;
  Procedure procedure;
  const char* script;
  const char* text = nullptr;  // the error box or status line it must end with; null: any sound ending
  const char* device = "";     // the device's option text (sim/device_options.h)
};
const Fixture kFixtures[] = {
    // The erase of the whole range answered 0 but not done: the writes land
    // on the old firmware, and the end read looks inside the tag sector only.
    {"WholeRangeEraseUndone", Procedure::kExecute, "4:undone"},
    // The whole-range erase refused (nothing erased), and a stale copy of the
    // first erase's status 0 then answers the host's next wait for it.
    {"EraseRefusedThenStaleZero", Procedure::kExecute, "3:copy-after-next-wait,4:refuse"},
    // The device's last word on the update is a refusal: not a completion.
    {"FinishRefused", Procedure::kExecute, "13:refuse", "Transfer error occurred."},
    // Finish's answer lost while a copy of the end read's answer comes after
    // the request: a read's answer does not stand in for Finish's.
    {"FinishLostBehindACopyOfTheEndRead", Procedure::kExecute, "12:copy-after-next,13:drop", "Time out error(5)"},
    // A copy of Finish's own answer changes nothing.
    {"FinishAnsweredTwice", Procedure::kExecute, "13:copy-before-next", kCompleted},
    // The read-back's repair (replies 13 to 16 read blocks 0 to 3, 17 erases
    // the sector of blocks 2 and 3, 18 and 19 write them again): block 2's
    // rewrite lost, although block 2 lies in a chunk read before block 3's.
    // Read again, written again: completed over the image.
    {"RepairRewriteOfAnEarlierChunkLost", Procedure::kRepair, "6:drop,18:refuse,18:drop", kCompleted},
    // The repair's erase refused: sent again after the silence that follows.
    {"RepairEraseRefused", Procedure::kRepair, "6:drop,17:refuse", kCompleted},
    // A device may answer Finish with a write acknowledgement: it completes
    // as a status 0 does; lost, it is the time-out; a refusal stays one.
    {"FinishAcknowledged", Procedure::kExecute, "", kCompleted, "finish=ack"},
    {"FinishAcknowledgementLost", Procedure::kExecute, "13:drop", "Time out error(5)", "finish=ack"},
    {"FinishRefusedByADeviceThatAcknowledgesIt", Procedure::kExecute, "13:refuse", "Transfer error occurred.",
     "finish=ack"},
    // A copy of the last block's acknowledgement came before Finish went
    // out (the update reads back over it): it does not answer Finish.
    {"EarlierAcknowledgementDoesNotAnswerFinish", Procedure::kExecute, "11:copy-before-next,13:drop",
     "Time out error(5)", "finish=ack"},
    // What the updater cannot rule out: a copy of an acknowledgement that
    // reaches the host after Finish went out completes ahead of a refusal.
    {"AcknowledgementCopyAfterFinishCompletesAheadOfARefusal", Procedure::kExecute,
     "11:copy-after-next-wait,13:refuse", kCompleted},
};
void PrintTo(const Fixture& fixture, std::ostream* out) { *out << fixture.name; }

class PairFaultFixture : public ::testing::TestWithParam<Fixture> {};

// Whether every fault of `script` met a reply to the request it meets in the
// clean run: a run that took another path (it read back first, which a run
// now and then does without a fault of its own) says nothing of a row's text.
bool MetWhereMeant(const FaultScript& script, const RunResult& run, const RunResult& clean) {
  for (const ScriptedFault& fault : script) {
    const size_t at = static_cast<size_t>(fault.reply) - 1;
    if (at >= run.asked.size() || at >= clean.asked.size() || run.asked[at] != clean.asked[at]) return false;
  }
  return true;
}

TEST_P(PairFaultFixture, EndsSoundly) {
  FaultScript script;
  ASSERT_TRUE(ParseFaultScript(GetParam().script, &script));
  int reruns = 0;
  const std::string device = GetParam().device;
  RunResult result = RunSettled(GetParam().procedure, script, &reruns, device);
  // The rows are aimed at the clean run's own path. A run now and then takes
  // a longer one (a wait that ended before its request reached the device,
  // then a read-back), so the shortest of three clean runs is the reference,
  // and a faulted run that went another way is run again.
  const Outcome cleanOutcome = IsUpdate(GetParam().procedure) ? Outcome::kCompleted : Outcome::kReported;
  const FaultScript base = GetParam().procedure == Procedure::kRepair ? kRepairBase : FaultScript{};
  RunResult clean = RunSettled(GetParam().procedure, base, &reruns, device);
  for (int again = 0; again < 2; ++again) {
    RunResult other = RunSettled(GetParam().procedure, base, &reruns, device);
    if (other.outcome == cleanOutcome && (clean.outcome != cleanOutcome || other.asked.size() < clean.asked.size()))
      clean = std::move(other);
  }
  ASSERT_EQ(clean.outcome, cleanOutcome) << "the clean run ended \"" << clean.text << "\"";
  const auto metWhereMeant = [&] {
    return MetWhereMeant(script, result, clean) && result.applied == static_cast<int>(script.size());
  };
  for (int again = 0; again < 3 && !metWhereMeant(); ++again)
    result = RunSettled(GetParam().procedure, script, &reruns, device);
  ASSERT_TRUE(MetWhereMeant(script, result, clean)) << "four runs took another path than the clean one";
  EXPECT_EQ(result.applied, static_cast<int>(script.size())) << "the faults never met their replies";
  EXPECT_TRUE(Sound(result.outcome)) << kOutcomeNames[static_cast<int>(result.outcome)] << " \"" << result.text
                                     << "\"";
  if (GetParam().text != nullptr) {
    EXPECT_EQ(result.text, GetParam().text);
  }
  EXPECT_FALSE(result.unsettled);
}

std::string FixtureName(const ::testing::TestParamInfo<Fixture>& info) { return info.param.name; }
INSTANTIATE_TEST_SUITE_P(Kept, PairFaultFixture, ::testing::ValuesIn(kFixtures), FixtureName);

// FAULT_SCRIPT=execute/3:drop,4:refuse replays one script.
TEST(PairFaults, Replay) {
  const char* text = std::getenv("FAULT_SCRIPT");
  if (text == nullptr) GTEST_SKIP() << "FAULT_SCRIPT not set";
  const std::string line = text;
  const size_t slash = line.find('/');
  ASSERT_NE(slash, std::string::npos) << line;
  FaultScript script;
  ASSERT_TRUE(ParseFaultScript(line.substr(slash + 1), &script)) << line;
  const std::string name = line.substr(0, slash);
  const Procedure procedure =
      name == "check" ? Procedure::kVersionCheck : name == "repair" ? Procedure::kRepair : Procedure::kExecute;
  int reruns = 0;
  const RunResult result = RunSettled(procedure, script, &reruns);
  std::printf("replies:");
  for (AskedKind kind : result.asked) std::printf(" %s", AskedKindName(kind));
  std::printf("\nended: %s \"%s\"; %d of its faults met their reply; run again %d times\n",
              kOutcomeNames[static_cast<int>(result.outcome)], result.text.c_str(), result.applied, reruns);
  EXPECT_TRUE(Sound(result.outcome));
}

}  // namespace
