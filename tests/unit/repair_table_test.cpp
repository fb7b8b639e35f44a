// The read-back's repairs: an update in doubt (one lost acknowledgement)
// reads its range back, finds a block whose bits a write cannot set (a byte
// the erase did not set to FF: flash outside its contract, `stuck:` of
// sim/device_faults.h) and repairs it by erasing the block's 4 KB sector and
// writing both of its blocks again. The sector's other block (its mate) lies
// in the same chunk of the read-back, in the chunk before or in the chunk
// after, in the platform's chunks of seven blocks and in the page's chunks of
// one (SetTestSysExLimit). Faults go on the repair's own exchanges: a rewrite
// lost, refused or answered twice, its erase refused or lost, the flash bad
// for good. Every row must end with MAIN equal to the image and "Version
// update completed.", or with its error text and no completion.
//
// The real procedure runs over a plan of 16 blocks at the end of MAIN
// (SetTestPlan), against a device whose faults are defined against the
// host's steps (fault_script_device.h): a run plays out the same on any
// machine and a time-out costs no time.
#include "tests/unit/harness/fault_script_device.h"
#include "tests/unit/harness/small_plan.h"
#include "tests/unit/harness/updater_harness.h"

#include "compat/winmm_hooks.h"
#include "sim/device_messages.h"
#include "ui/updater_dlg.h"
#include "update/carried_sizes.h"
#include "update/firmware_images.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <utility>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr char kCompleted[] = "Version update completed.";
constexpr char kTransfer[] = "Transfer error occurred.";
constexpr char kEraseTimeout[] = "Time out error(3)";
constexpr char kBlockTimeout[] = "Time out error(4)";

constexpr int32_t kBlock = 2048;
constexpr int32_t kBlocks = 16;
constexpr int32_t kPlanSize = kBlocks * kBlock;
constexpr uint32_t kPlanAddress = kMainEnd - kPlanSize;  // sector-aligned: a sector is blocks 2k and 2k+1
constexpr int32_t kStuckOffset = 1000;  // inside the block, past what the erase's proof reads
constexpr int32_t kImageId = 143;

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr double kClockFactor = 10;
#else
constexpr double kClockFactor = 25;
#endif
constexpr int kRunLimitMs = 60000;

const std::vector<uint8_t>& PlanImage() {
  static const std::vector<uint8_t> image = [] {
    std::vector<uint8_t> bytes(kPlanSize);
    std::mt19937 random(35);
    // Never 0: a byte the erase left 0 then always needs the sector erased.
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(1 + random() % 0x7F);
    const ImageView real = FindImage(kImageId);  // before any test plan is set
    std::memcpy(bytes.data() + kPlanSize - kTrailerSize, real.data + real.size - kTrailerSize, kTrailerSize);
    return bytes;
  }();
  return image;
}

// The plan of 16 blocks while it lives, and the read-back's chunk.
class RepairPlan {
 public:
  explicit RepairPlan(int chunkBlocks) {
    static const PlanEntry entries[] = {
        {kPlanErase, static_cast<int32_t>(kPlanAddress), kPlanSize, 0},
        {kPlanWrite, static_cast<int32_t>(kPlanAddress), kPlanSize, kImageId},
    };
    const std::vector<uint8_t>& image = PlanImage();
    SetTestPlan(entries, 2, kImageId, ImageView{image.data(), kPlanSize});
    // 4096: replies within 4 KB, as on the page: chunks of one block.
    SetTestSysExLimit(chunkBlocks == 1 ? 4096 : 0);
  }
  ~RepairPlan() {
    SetTestSysExLimit(0);
    SetTestPlan(nullptr, 0, 0, ImageView{nullptr, 0});
  }
  RepairPlan(const RepairPlan&) = delete;
  RepairPlan& operator=(const RepairPlan&) = delete;
};

uint32_t StuckAddress(int block) { return kPlanAddress + static_cast<uint32_t>(block * kBlock + kStuckOffset); }

// The stuck byte of `block`: once (the first pass's erases that cover it,
// the tag sector's pass too for the last sector), or for good.
std::string StuckFault(int block, bool always) {
  const bool tagSector = block >= kBlocks - 2;
  char text[64];
  std::snprintf(text, sizeof text, "stuck:@%X%s", StuckAddress(block), always ? "x*" : tagSector ? "x2" : "");
  return text;
}

struct RunResult {
  bool completed = false;     // the completion text, no box
  bool imageWhole = false;    // MAIN: the range equal to the image, the rest untouched
  bool failedWithText = false;  // one error box, a failure text, the controls back
  std::string text;
  std::vector<AskedKind> asked;
  bool unsettled = false;
  int applied = 0;
  size_t erases = 0;  // Erase Range requests the device received
};

RunResult Run(int chunkBlocks, const std::string& deviceFaults, const FaultScript& script) {
  RepairPlan plan(chunkBlocks);
  FaultScriptDevice* scripted = nullptr;
  HarnessOptions options;
  options.clockFactor = kClockFactor;
  options.deviceFaults = deviceFaults;
  options.interpose = [&](std::unique_ptr<sim::VirtualTlb7> device) -> std::unique_ptr<sim::Endpoint> {
    auto wrapper = std::make_unique<FaultScriptDevice>(std::move(device), script);
    scripted = wrapper.get();
    return wrapper;
  };
  RunResult result;
  UpdaterHarness harness(options);
  harness.Open();
  if (scripted == nullptr || harness.Window() == nullptr) return result;
  const std::vector<uint8_t> mainBefore = harness.Device()->ReadFlash(kMainAddress, kPlanAddress - kMainAddress);
  scripted->WatchHost(harness.Window()->Session().Probe().replyEvent.m_hObject);
  const sim::FaultPlan& calls = compat::VirtualMidi().Faults();
  const uint64_t resets = calls.Count(sim::Call::kOutReset);
  const bool ended = harness.RunProcedure(IDC_EXECUTE, kRunLimitMs);
  scripted->StopWatching();
  result.asked = scripted->Asked();
  result.unsettled = scripted->Unsettled() || calls.Count(sim::Call::kOutReset) != resets;
  result.applied = scripted->Applied();
  if (!ended) {
    result.text = "hang: " + harness.Text(IDC_STATUS_LINE);
    return result;
  }
  harness.Device()->WaitIdle(5000);
  result.erases = harness.Device()->Log().Count(sim::LogDirection::kReceived, sim::MessageKind::kEraseRange);
  const auto boxes = harness.Boxes();
  const bool controlsBack = harness.Enabled(IDC_EXECUTE) && harness.Enabled(IDC_RESCAN_DEVICE);
  if (boxes.size() == 1 && boxes[0].caption == "Error") {
    result.text = boxes[0].text;
    result.failedWithText = controlsBack && harness.Text(IDC_STATUS_LINE) != kCompleted;
    return result;
  }
  result.text = harness.Text(IDC_STATUS_LINE);
  result.completed = boxes.empty() && result.text == kCompleted;
  const std::vector<uint8_t> written = harness.Device()->ReadFlash(kPlanAddress, kPlanSize);
  const std::vector<uint8_t> rest = harness.Device()->ReadFlash(kMainAddress, kPlanAddress - kMainAddress);
  result.imageWhole = written == PlanImage() && rest == mainBefore;
  return result;
}

// A run that a starved thread took off its script is run again, twice at most.
RunResult RunSettled(int chunkBlocks, const std::string& deviceFaults, const FaultScript& script) {
  RunResult result = Run(chunkBlocks, deviceFaults, script);
  for (int again = 0; again < 2 && result.unsettled; ++again) result = Run(chunkBlocks, deviceFaults, script);
  return result;
}

// The update in doubt: the first block's acknowledgement lost (replies 1 to 5
// are the Identity Reply, Begin Update's, both erases' and the proof's).
constexpr int kFirstBlockReply = 6;

// --- The table ----------------------------------------------------------------------

enum class Variant {
  kRepaired,               // the repair alone
  kMateRewriteLost,        // the mate's rewrite not carried out, its answer lost
  kMateRewriteRefused,     // ... refused
  kMateRewriteDuplicated,  // its acknowledgement twice, the copy just after the next request
  kMateRewriteUnanswered,  // done, its acknowledgement lost
  kBadRewriteLost,         // the bad block's rewrite not carried out, its answer lost
  kBadRewriteRefused,      // ... refused
  kEraseRefused,           // the repair's erase refused once
  kEraseUndone,            // the repair's erase answered 0, not done
  kEraseLost,              // the repair's erase not carried out, its answer lost
  kStaysBad,               // the byte stays 0 through every erase
  kRewriteAlwaysRefused,   // every try of the first rewrite refused
  kRewriteNeverAnswered,   // no try of the first rewrite answered
};

const char* VariantName(Variant variant) {
  switch (variant) {
    case Variant::kRepaired: return "Repaired";
    case Variant::kMateRewriteLost: return "MateRewriteLost";
    case Variant::kMateRewriteRefused: return "MateRewriteRefused";
    case Variant::kMateRewriteDuplicated: return "MateRewriteDuplicated";
    case Variant::kMateRewriteUnanswered: return "MateRewriteUnanswered";
    case Variant::kBadRewriteLost: return "BadRewriteLost";
    case Variant::kBadRewriteRefused: return "BadRewriteRefused";
    case Variant::kEraseRefused: return "EraseRefused";
    case Variant::kEraseUndone: return "EraseUndone";
    case Variant::kEraseLost: return "EraseLost";
    case Variant::kStaysBad: return "StaysBad";
    case Variant::kRewriteAlwaysRefused: return "RewriteAlwaysRefused";
    case Variant::kRewriteNeverAnswered: return "RewriteNeverAnswered";
  }
  return "?";
}

// What the row ends with: null for completion over the image.
const char* ExpectedText(Variant variant) {
  switch (variant) {
    case Variant::kEraseLost: return kEraseTimeout;
    case Variant::kStaysBad:
    case Variant::kRewriteAlwaysRefused: return kTransfer;
    case Variant::kRewriteNeverAnswered: return kBlockTimeout;
    default: return nullptr;
  }
}

struct Row {
  int chunkBlocks;  // 7: the platform's chunks; 1: the page's
  int badBlock;     // the block with the stuck byte; its mate is badBlock ^ 1
  const char* where;  // the bad block's place in its chunk and its mate's chunk
  Variant variant;
};

std::string RowName(const Row& row) {
  return "Chunk" + std::to_string(row.chunkBlocks) + "_Block" + std::to_string(row.badBlock) + "_" + row.where + "_" +
         VariantName(row.variant);
}
void PrintTo(const Row& row, std::ostream* out) { *out << RowName(row); }

struct Place {
  int chunkBlocks;
  int badBlock;
  const char* where;
};

// Seven-block chunks are blocks 0-6, 7-13, 14-15; sectors are blocks 2k, 2k+1.
const Place kPlaces[] = {
    {7, 0, "FirstMateSameChunk"},
    {7, 3, "MiddleMateSameChunk"},
    {7, 6, "LastMateNextChunk"},
    {7, 7, "FirstMatePreviousChunk"},
    {7, 13, "LastMateSameChunk"},
    {7, 14, "FirstMateSameChunkTagSector"},
    {1, 0, "MateNextChunk"},
    {1, 1, "MatePreviousChunk"},
    {1, 6, "MateNextChunk"},
    {1, 7, "MatePreviousChunk"},
    {1, 15, "MatePreviousChunkTagSector"},
};

const Variant kVariants[] = {
    Variant::kRepaired,          Variant::kMateRewriteLost,       Variant::kMateRewriteRefused,
    Variant::kMateRewriteDuplicated, Variant::kMateRewriteUnanswered, Variant::kBadRewriteLost,
    Variant::kBadRewriteRefused, Variant::kEraseRefused,          Variant::kEraseUndone,
    Variant::kEraseLost,         Variant::kStaysBad,              Variant::kRewriteAlwaysRefused,
    Variant::kRewriteNeverAnswered,
};

std::vector<Row> AllRows() {
  std::vector<Row> rows;
  for (const Place& place : kPlaces) {
    for (Variant variant : kVariants) rows.push_back({place.chunkBlocks, place.badBlock, place.where, variant});
  }
  return rows;
}

// Where the repair's exchanges are in the repaired run: its erase is the
// third Erase Range, its rewrites (lower block first) the two requests after.
struct RepairReplies {
  int erase = 0;
  int bad = 0;
  int mate = 0;
};

bool FindRepair(const std::vector<AskedKind>& asked, int badBlock, RepairReplies* replies) {
  int erases = 0;
  for (size_t i = 0; i < asked.size(); ++i) {
    if (asked[i] != AskedKind::kErase || ++erases != 3) continue;
    if (i + 2 >= asked.size() || asked[i + 1] != AskedKind::kWrite || asked[i + 2] != AskedKind::kWrite) return false;
    replies->erase = static_cast<int>(i) + 1;
    const int lower = replies->erase + 1;
    const int higher = replies->erase + 2;
    const bool badIsLower = (badBlock & 1) == 0;
    replies->bad = badIsLower ? lower : higher;
    replies->mate = badIsLower ? higher : lower;
    return true;
  }
  return false;
}

class RepairTable : public ::testing::TestWithParam<Row> {};

TEST_P(RepairTable, CompletesOnlyOverTheImage) {
  const Row& row = GetParam();
  const FaultScript base = {{kFirstBlockReply, ReplyFault::kDrop}};
  const std::string stuckOnce = StuckFault(row.badBlock, false);

  // The repaired run names the replies the row's faults are aimed at; it is
  // run once per place (the Repaired row of each place checks it again).
  static std::map<std::pair<int, int>, RepairReplies> known;
  const auto place = std::make_pair(row.chunkBlocks, row.badBlock);
  if (known.count(place) == 0) {
    const RunResult repaired = RunSettled(row.chunkBlocks, stuckOnce, base);
    ASSERT_FALSE(repaired.unsettled);
    ASSERT_TRUE(repaired.completed && repaired.imageWhole) << "the repair alone ended \"" << repaired.text << "\"";
    ASSERT_EQ(repaired.erases, 3u) << "two erases of the first pass and the repair's";
    RepairReplies found;
    ASSERT_TRUE(FindRepair(repaired.asked, row.badBlock, &found)) << "no repair: an erase and two rewrites";
    known[place] = found;
  }
  const RepairReplies at = known[place];

  FaultScript script = base;
  std::string faults = stuckOnce;
  switch (row.variant) {
    case Variant::kRepaired: break;
    case Variant::kMateRewriteLost: script.insert(script.end(), {{at.mate, ReplyFault::kRefuse}, {at.mate, ReplyFault::kDrop}}); break;
    case Variant::kMateRewriteRefused: script.push_back({at.mate, ReplyFault::kRefuse}); break;
    case Variant::kMateRewriteDuplicated: script.push_back({at.mate, ReplyFault::kCopyAfterNext}); break;
    case Variant::kMateRewriteUnanswered: script.push_back({at.mate, ReplyFault::kDrop}); break;
    case Variant::kBadRewriteLost: script.insert(script.end(), {{at.bad, ReplyFault::kRefuse}, {at.bad, ReplyFault::kDrop}}); break;
    case Variant::kBadRewriteRefused: script.push_back({at.bad, ReplyFault::kRefuse}); break;
    case Variant::kEraseRefused: script.push_back({at.erase, ReplyFault::kRefuse}); break;
    case Variant::kEraseUndone: script.push_back({at.erase, ReplyFault::kUndone}); break;
    case Variant::kEraseLost: script.insert(script.end(), {{at.erase, ReplyFault::kRefuse}, {at.erase, ReplyFault::kDrop}}); break;
    case Variant::kStaysBad: faults = StuckFault(row.badBlock, true); break;
    case Variant::kRewriteAlwaysRefused:
      // Write Blocks are numbered by block (a block sent again keeps its
      // number): the first pass's are 1 to 16, the repair's first rewrite 17.
      faults += ",status-ack:17x*";
      break;
    case Variant::kRewriteNeverAnswered:
      // Its first try and the 31 tries after it, each done and unanswered.
      for (int reply = at.erase + 1; reply < at.erase + 1 + 32; ++reply) script.push_back({reply, ReplyFault::kDrop});
      break;
  }
  const RunResult result = RunSettled(row.chunkBlocks, faults, script);
  std::printf("repair row %s: %s \"%s\", %zu replies, %zu erases\n", RowName(row).c_str(),
              result.completed ? (result.imageWhole ? "completed over the image" : "COMPLETED OVER WRONG FLASH")
                               : result.failedWithText ? "failed" : "OTHER ENDING",
              result.text.c_str(), result.asked.size(), result.erases);
  std::string asked;
  for (AskedKind kind : result.asked) asked += std::string(" ") + AskedKindName(kind);
  EXPECT_FALSE(result.unsettled) << "the run went off its script";
  EXPECT_EQ(result.applied, static_cast<int>(script.size())) << "faults that never met their reply";
  // No completion over wrong flash, whatever else.
  if (result.completed) {
    EXPECT_TRUE(result.imageWhole) << "completed over wrong flash: " << FaultScriptText(script) << " " << faults;
  }
  const char* expected = ExpectedText(row.variant);
  if (expected == nullptr) {
    EXPECT_TRUE(result.completed && result.imageWhole)
        << "ended \"" << result.text << "\"; " << FaultScriptText(script) << " " << faults << "; replies:" << asked;
  } else {
    EXPECT_TRUE(result.failedWithText) << "ended \"" << result.text << "\"";
    EXPECT_EQ(result.text, expected) << FaultScriptText(script) << " " << faults << "; replies:" << asked;
  }
  if (row.variant == Variant::kStaysBad) {
    // Repaired again and again, within the chunk's 32 tries (31 repairs,
    // the 32nd difference ends it): never for ever.
    EXPECT_EQ(result.erases, 2u + 31u);
  }
}

std::string ParamName(const ::testing::TestParamInfo<Row>& info) { return RowName(info.param); }
INSTANTIATE_TEST_SUITE_P(Repairs, RepairTable, ::testing::ValuesIn(AllRows()), ParamName);

// The parser's name of the fault the table is built on.
TEST(RepairTableFaults, StuckParses) {
  sim::DeviceFaults faults;
  ASSERT_TRUE(sim::ParseDeviceFaults("stuck:@3EC3E8x*=0x10", &faults));
  ASSERT_EQ(faults.stuck.size(), 1u);
  EXPECT_EQ(faults.stuck[0].address, 0x3EC3E8u);
  EXPECT_EQ(faults.stuck[0].value, 0x10);
  EXPECT_EQ(faults.stuck[0].times, 0u);
  ASSERT_TRUE(sim::ParseDeviceFaults("stuck:@1000", &faults));
  EXPECT_EQ(faults.stuck[0].times, 1u);
  EXPECT_EQ(faults.stuck[0].value, 0);
  EXPECT_FALSE(sim::ParseDeviceFaults("stuck:1000", &faults));
  EXPECT_FALSE(sim::ParseDeviceFaults("stuck:@1000=256", &faults));
}

}  // namespace
