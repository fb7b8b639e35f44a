// The device contract's freedoms: every procedure against a virtual TLB-7 that
// takes each choice the contract leaves to a device (sim/device_choices.h and
// the erase's busy statuses), one at a time and all together. Each row must
// end as the owner of such a device needs: the version report of the tags it
// holds, or completion with the image in flash. The updates run the real
// procedure over the small plan (same requests and limits, six blocks), so a
// row that paces every answer just inside its wait stays short.
#include "tests/unit/harness/small_plan.h"
#include "tests/unit/harness/updater_harness.h"

#include "ui/updater_dlg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using sim::LogDirection;
using sim::MessageKind;

constexpr char kCompleted[] = "Version update completed.";
constexpr char kVerifying[] = "1003 text=Verifying Flash memory.";
constexpr uint32_t kTagAddresses[] = {0x3FFE0, 0x219FE0, 0x3F3FE0};
const char* const kTags[] = {"1.01", "1.02", "1.03"};
constexpr char kReport[] = "BOOT:\t\t1.01         \nUPDATER: \t1.02         \nMAIN:\t\t1.03 -> 1.10 ";

// A block's wait must not run out while the device merely takes its time;
// a row whose device answers just inside every wait runs the clock slower,
// so that a late thread wake on a loaded machine stays inside the margin.
// The sanitizers slow every thread down, and the clock with them.
#if defined(__SANITIZE_THREAD__)
constexpr double kSpeed = 0.4;
#elif defined(__SANITIZE_ADDRESS__)
constexpr double kSpeed = 0.5;
#else
constexpr double kSpeed = 1;
#endif

enum class Procedure { kVersionCheck, kCleanUpdate, kUpdateInDoubt };
const char* const kProcedureNames[] = {"VersionCheck", "CleanUpdate", "UpdateInDoubt"};

// What shows that the device took its choice (its log), beyond the ending.
enum class Shows {
  kNothingMore,
  kHostAcks,             // the host answered its notices
  kHostIdentityReplies,  // the host answered its own Identity Requests
  kNoWriteAcks,          // an update: every answer was a status reply
  kAckBeyondBlocks,      // an update: one write acknowledgement more than Write Blocks (Finish's)
};

struct Choice {
  const char* name;
  const char* items;  // the device's option text
  Shows shows = Shows::kNothingMore;
  bool slow = false;  // every answer just inside its wait
};

const Choice kChoices[] = {
    {"AsTheVirtualDeviceAlwaysDid", ""},
    {"FinishAcknowledged", "finish=ack", Shows::kAckBeyondBlocks},
    {"BlocksAnsweredByStatus0", "block=status", Shows::kNoWriteAcks},
    {"BlocksByStatusFinishByAcknowledgement", "block=status;finish=ack"},
    {"SixStatusesBeforeEachErasesZero", "fault=erase-busy:6"},
    {"OtherStatusesBeforeEachErasesZero", "fault=erase-busy:3=127"},
    {"NotInUpdateModeStatusWhileErasing", "fault=erase-busy:1=11"},
    {"Model6A", "model=6A"},
    {"IdentityFieldsElsewhere", "device-id=7F;family=05;member=7F01;revision=00000000"},
    {"UnreadBytesElsewhere", "device-id=10;unread=7F"},
    {"NoticeBeforeEveryAnswer", "notices=1", Shows::kHostAcks},
    {"OwnIdentityRequestAfterEveryAnswer", "identity-requests=1", Shows::kHostIdentityReplies},
    {"NoticesAndIdentityRequestsNowAndThen", "notices=3;identity-requests=4", Shows::kHostAcks},
    {"AsFastAsTheLinkAllows", "pace=fast;fault=erase-busy:6"},
    {"AsFastAsAMidiCableAllows", "pace=fast;link=3125;reply-link=3125"},
    {"JustInsideEveryWait", "pace=slow", Shows::kNothingMore, true},
    // Another maker's byte, and a first pair that answers the Identity
    // Request too (where names decide nothing the search by asking tells the
    // pairs apart: answering_pairs_test, at a clock that leaves its answer
    // windows room).
    {"AnotherManufacturerByte", "manufacturer=41"},
    {"IdentityOnEveryPair", "first-pair=own-input"},
    {"FirstPairAnsweredOnTheSecondInput", "first-pair=second-input"},
    {"EveryChoiceAtOnce",
     "finish=ack;block=status;fault=erase-busy:6=9;model=6A;device-id=55;family=01;member=0203;revision=04050607;"
     "unread=3C;notices=2;identity-requests=3;pace=fast"},
};

struct Row {
  Choice choice;
  Procedure procedure;
};

std::vector<Row> AllRows() {
  std::vector<Row> rows;
  for (const Choice& choice : kChoices) {
    for (Procedure procedure : {Procedure::kVersionCheck, Procedure::kCleanUpdate, Procedure::kUpdateInDoubt})
      rows.push_back({choice, procedure});
  }
  return rows;
}

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  return std::string(info.param.choice.name) + "_" + kProcedureNames[static_cast<int>(info.param.procedure)];
}

void SetUpTags(sim::VirtualTlb7& device) {
  for (int region = 0; region < 3; ++region)
    ASSERT_TRUE(device.LoadRegion(kTagAddresses[region], std::vector<uint8_t>(kTags[region], kTags[region] + 4)));
}

void ExpectShown(Shows shows, const sim::DeviceLog& log, bool update) {
  const size_t acks =
      log.Count(LogDirection::kSent, MessageKind::kWriteAck) + log.Count(LogDirection::kDropped, MessageKind::kWriteAck);
  const size_t blocks = log.Count(LogDirection::kReceived, MessageKind::kWriteBlock);
  switch (shows) {
    case Shows::kNothingMore: break;
    case Shows::kHostAcks: EXPECT_GT(log.Count(LogDirection::kReceived, MessageKind::kHostStatus), 0u); break;
    case Shows::kHostIdentityReplies:
      EXPECT_GT(log.Count(LogDirection::kReceived, MessageKind::kIdentityReply), 0u);
      break;
    case Shows::kNoWriteAcks:
      if (update) {
        EXPECT_EQ(acks, 0u);
      }
      break;
    case Shows::kAckBeyondBlocks:
      if (update) {
        EXPECT_EQ(acks, blocks + 1);
      }
      break;
  }
}

class DeviceContract : public ::testing::TestWithParam<Row> {};

TEST_P(DeviceContract, EndsAsTheOwnerNeeds) {
  const Row& row = GetParam();
  const bool update = row.procedure != Procedure::kVersionCheck;
  SmallPlan plan;
  HarnessOptions options;
  options.clockFactor = (row.choice.slow ? 10 : 25) * kSpeed;
  options.ports = row.choice.items;
  // One lost acknowledgement: the host times the block out, sends it again
  // and, in doubt, reads what it wrote back before it finishes.
  if (row.procedure == Procedure::kUpdateInDoubt) options.deviceFaults = "drop-ack:3";
  if (!update) options.setUpDevice = SetUpTags;
  SCOPED_TRACE(std::string("device \"") + row.choice.items + "\", faults \"" + options.deviceFaults + "\"");
  UpdaterHarness harness(options);
  harness.Open();
  sim::VirtualTlb7& device = *harness.Device();
  const std::vector<uint8_t> mainBefore = device.ReadFlash(kMainAddress, kSmallAddress - kMainAddress);
  headless::ClearChangeLog();
  ASSERT_TRUE(harness.RunProcedure(update ? IDC_EXECUTE : IDC_VERSION_CHECK, 120000)) << "the procedure did not end";
  ASSERT_TRUE(device.WaitIdle(20000));

  const auto boxes = harness.Boxes();
  if (!update) {
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Version Information");
    EXPECT_EQ(boxes[0].text, kReport);
  } else {
    EXPECT_TRUE(boxes.empty()) << boxes.front().text;
    EXPECT_EQ(harness.Text(IDC_STATUS_LINE), kCompleted);
    EXPECT_TRUE(device.ReadFlash(kSmallAddress, kSmallSize) == SmallImage()) << "the written range";
    EXPECT_TRUE(device.ReadFlash(kMainAddress, kSmallAddress - kMainAddress) == mainBefore) << "the rest of MAIN";
  }
  if (row.procedure == Procedure::kUpdateInDoubt) {
    const std::vector<std::string> changes = headless::ChangeLog();
    EXPECT_NE(std::find(changes.begin(), changes.end(), kVerifying), changes.end()) << "no read-back";
  }
  ExpectShown(row.choice.shows, device.Log(), update);
  if (HasFailure()) ADD_FAILURE() << "device log:\n" << device.Log().Text();
}

INSTANTIATE_TEST_SUITE_P(Choices, DeviceContract, ::testing::ValuesIn(AllRows()), RowName);

}  // namespace
