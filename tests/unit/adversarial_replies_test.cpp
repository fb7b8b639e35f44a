// Replies timed against the host on purpose. Each row names the moment it
// attacks: a copy of an acknowledgement that lands just after the next block
// went out (the host then runs one block ahead), a reply held back until the
// host's retry, a refusal while the host is ahead (it answers the next
// block's wait), a stale read reply or status in front of a read's own answer.
// Every row must end with MAIN equal to the image (or the report showing the
// tags the device holds); a completion over wrong flash fails the row.
#include "tests/unit/harness/reply_script.h"
#include "tests/unit/harness/updater_harness.h"

#include "ui/updater_dlg.h"
#include "update/firmware_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kMainAddress = 0x25A000;
constexpr uint32_t kMainSize = 0x19A000;
constexpr char kCompleted[] = "Version update completed.";
constexpr char kVerifying[] = "Verifying Flash memory.";
// Fast, but slow enough that a prompt reply never misses its 1 s wait, also
// with the sanitizers slowing every thread down.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr double kClockFactor = 8;
#else
constexpr double kClockFactor = 20;
#endif

struct Attack {
  const char* name;
  ReplyScript script;
  std::string deviceFaults;  // of the device behind the script ("status-ack:N" refuses block N, 1-based)
  bool readBackExpected;     // the host cannot be sure, so it reads MAIN back
};

ReplyScript CopyAck(int block) {
  ReplyScript script;
  script.copyAckOf = block;
  return script;
}
ReplyScript HoldAck(int block) {
  ReplyScript script;
  script.holdAckOf = block;
  return script;
}
ReplyScript CopyRead(int of, int onto) {
  ReplyScript script;
  script.copyReadOf = of;
  script.copyReadOnto = onto;
  return script;
}
ReplyScript StaleStatus(int onto) {
  ReplyScript script;
  script.staleStatusOnto = onto;
  return script;
}
ReplyScript StaleZeroAfterErase(int erase, int afterMs = 0) {
  ReplyScript script;
  script.staleZeroAfterErase = erase;
  script.staleZeroAfterMs = afterMs;
  return script;
}
ReplyScript StaleZeroOntoErase(int erase) {
  ReplyScript script;
  script.staleZeroOntoErase = erase;
  return script;
}

// The device behind the attack's script; `scripted` points at the script
// once the harness has made the device.
HarnessOptions AttackOptions(const Attack& attack, ScriptedDevice** scripted) {
  HarnessOptions options;
  options.clockFactor = kClockFactor;
  options.deviceFaults = attack.deviceFaults;
  const ReplyScript script = attack.script;
  options.interpose = [script, scripted](std::unique_ptr<sim::VirtualTlb7> device) -> std::unique_ptr<sim::Endpoint> {
    auto wrapper = std::make_unique<ScriptedDevice>(std::move(device), script);
    *scripted = wrapper.get();
    return wrapper;
  };
  return options;
}

const Attack kUpdateAttacks[] = {
    // Harmless on its own: the device handles every block in order.
    {"CopyOfAckJustAfterNextBlock", CopyAck(100), "", true},
    // The refusal of block 102 answers block 103's wait; 102 is never sent again.
    {"RefusalWhileAhead", CopyAck(100), "status-ack:102", true},
    // The refusal of the last block comes after the loop has ended.
    {"RefusalOfLastBlockWhileAhead", CopyAck(818), "status-ack:820", true},
    // Block 201's first answer comes just after its retry and answers it; the
    // retry's own answer then answers block 202, whose refusal answers 203.
    {"LateAckJustAfterRetryThenRefusal", HoldAck(200), "status-ack:202", true},
    // During the read-back: a copy of the first read's answer in front of the
    // second read's, and a status 0 in front of the third's.
    {"StaleReadReplyDuringReadBack", CopyRead(1, 2), "status-ack:10", true},
    {"StaleStatusDuringReadBack", StaleStatus(3), "status-ack:10", true},
    // The whole-region erase is refused and erases nothing; a stale 0 then
    // answers the host's next wait (after its 100 ms pause: 5 ms here), so
    // every wait sees one reply. Written over, MAIN would hold old AND new.
    {"EraseRefusedThenStaleZero", StaleZeroAfterErase(2, 20), "status-erase:2", true},
    // Between the two erases: a late copy of the first erase's 0 answers the
    // second's wait, and the device refuses the second with a refusal that is lost.
    {"CopyOfFirstErasesZeroAnswersASilentlyRefusedSecond", StaleZeroOntoErase(2), "status-erase:2,drop-erase:2", true},
    // A busy erase (three busy statuses, replies 7 to 9) whose final 0 (reply
    // 10) is lost, while a stale 0 comes after its first busy status: the busy
    // statuses still to come are no refusal of the proof.
    {"BusyEraseFinalZeroLostWhileStaleZeroArrives", StaleZeroAfterErase(2), "erase-busy:3,drop-reply:10", true},
};

class AdversarialUpdate : public ::testing::TestWithParam<Attack> {};

TEST_P(AdversarialUpdate, EndsWithTheImageOrAnErrorText) {
  const Attack& attack = GetParam();
  ScriptedDevice* scripted = nullptr;
  UpdaterHarness harness(AttackOptions(attack, &scripted));
  harness.Open();
  ASSERT_NE(scripted, nullptr);
  headless::ClearChangeLog();
  ASSERT_TRUE(harness.RunProcedure(IDC_EXECUTE));
  ASSERT_TRUE(harness.Device()->WaitIdle(20000));

  EXPECT_GE(scripted->Acted(), 1) << "the attack never happened";
  const std::vector<std::string> log = headless::ChangeLog();
  const bool readBack = std::find(log.begin(), log.end(), std::string("1003 text=") + kVerifying) != log.end();
  EXPECT_EQ(readBack, attack.readBackExpected);

  const auto boxes = harness.Boxes();
  if (boxes.empty()) {
    harness.WaitForText(IDC_STATUS_LINE, kCompleted, 5000);
    ASSERT_EQ(harness.Text(IDC_STATUS_LINE), kCompleted);
    ImageView image = FindImage(143);
    std::vector<uint8_t> main = harness.Device()->ReadFlash(kMainAddress, kMainSize);
    ASSERT_EQ(main.size(), kMainSize);
    EXPECT_TRUE(std::equal(main.begin(), main.end(), image.data)) << "completed over wrong flash";
  } else {
    // Allowed, but not expected from any row here: the device answers every read.
    ADD_FAILURE() << "ended with \"" << boxes.back().text << "\"";
  }
}

std::string AttackName(const ::testing::TestParamInfo<Attack>& info) { return info.param.name; }
void PrintTo(const Attack& attack, std::ostream* out) { *out << attack.name; }

INSTANTIATE_TEST_SUITE_P(Attacks, AdversarialUpdate, ::testing::ValuesIn(kUpdateAttacks), AttackName);

// The version check: three regions with tags of their own, so a reply shown
// for the wrong region is seen.
constexpr uint32_t kTagAddresses[] = {0x3FFE0, 0x219FE0, 0x3F3FE0};
const char* const kTags[] = {"1.01", "1.02", "1.03"};
constexpr char kReport[] = "BOOT:\t\t1.01         \nUPDATER: \t1.02         \nMAIN:\t\t1.03 -> 1.10 ";

const Attack kCheckAttacks[] = {
    {"CopyOfBootReplyInFrontOfUpdaters", CopyRead(1, 2), "", false},
    {"CopyOfUpdaterReplyInFrontOfMains", CopyRead(2, 3), "", false},
    {"StaleStatusInFrontOfUpdatersReply", StaleStatus(2), "", false},
};

class AdversarialVersionCheck : public ::testing::TestWithParam<Attack> {};

TEST_P(AdversarialVersionCheck, ShowsEachRegionsOwnTag) {
  const Attack& attack = GetParam();
  ScriptedDevice* scripted = nullptr;
  HarnessOptions options = AttackOptions(attack, &scripted);
  options.setUpDevice = [](sim::VirtualTlb7& device) {
    for (int region = 0; region < 3; ++region)
      ASSERT_TRUE(device.LoadRegion(kTagAddresses[region], std::vector<uint8_t>(kTags[region], kTags[region] + 4)));
  };
  UpdaterHarness harness(options);
  harness.Open();
  ASSERT_TRUE(harness.RunProcedure(IDC_VERSION_CHECK));
  EXPECT_GE(scripted->Acted(), 1) << "the attack never happened";
  const auto boxes = harness.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Version Information");
  EXPECT_EQ(boxes[0].text, kReport);
}

INSTANTIATE_TEST_SUITE_P(Attacks, AdversarialVersionCheck, ::testing::ValuesIn(kCheckAttacks), AttackName);

HarnessOptions TaggedDevice(const Attack& attack, ScriptedDevice** scripted) {
  HarnessOptions options = AttackOptions(attack, scripted);
  options.setUpDevice = [](sim::VirtualTlb7& device) {
    for (int region = 0; region < 3; ++region)
      ASSERT_TRUE(device.LoadRegion(kTagAddresses[region], std::vector<uint8_t>(kTags[region], kTags[region] + 4)));
  };
  return options;
}

// Two checks in one window, MAIN's tag changed between them; a late copy of
// the first check's MAIN answer reaches the host in front of the second's own.
TEST(AdversarialVersionCheckTwice, CopyOfEarlierChecksMainReplyIsNotShown) {
  ScriptedDevice* scripted = nullptr;
  UpdaterHarness harness(TaggedDevice({"CopyOfEarlierChecksMainReply", CopyRead(3, 6), "", false}, &scripted));
  harness.Open();
  ASSERT_TRUE(harness.RunProcedure(IDC_VERSION_CHECK));
  ASSERT_TRUE(harness.Device()->LoadRegion(kTagAddresses[2], std::vector<uint8_t>{'1', '.', '1', '0'}));
  ASSERT_TRUE(harness.RunProcedure(IDC_VERSION_CHECK));
  EXPECT_GE(scripted->Acted(), 1) << "the attack never happened";
  const auto boxes = harness.Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, kReport);
  EXPECT_EQ(boxes[1].text, "BOOT:\t\t1.01         \nUPDATER: \t1.02         \nMAIN:\t\t1.10 -> 1.10 ");
}

// The MAIN read goes unanswered while strays keep coming, faster than the
// host looks at them: the read ends at its own time-out all the same.
TEST(AdversarialVersionCheckStrays, StreamOfStraysDuringAReadEndsAtItsTimeOut) {
  ReplyScript script;
  script.strayStreamOnRead = 3;
  script.strayEveryMs = 0;
  ScriptedDevice* scripted = nullptr;
  UpdaterHarness harness(TaggedDevice({"StrayStream", script, "drop-read:3", false}, &scripted));
  harness.Open();
  ASSERT_TRUE(harness.RunProcedure(IDC_VERSION_CHECK, 30000)) << "the read waited on past its time-out";
  EXPECT_GE(scripted->Acted(), 2) << "the attack never happened";
  EXPECT_EQ(harness.LastBoxText(), "Time out error(6)");
}

}  // namespace
