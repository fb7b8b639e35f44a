// The update behind Execute, end to end: the real window on the headless
// framework, the real ports and pump, the virtual TLB-7 with faults. Each row
// of the ending table is checked by what the user sees and what the flash holds.
#include "tests/unit/harness/updater_harness.h"

#include "compat/winmm_hooks.h"
#include "ui/updater_dlg.h"
#include "update/firmware_images.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kMainAddress = 0x25A000;
constexpr uint32_t kMainSize = 0x19A000;
constexpr char kCompleted[] = "Version update completed.";

bool MainRegionHoldsImage143(const sim::VirtualTlb7& device) {
  ImageView image = FindImage(143);
  if (image.data == nullptr || image.size != static_cast<int32_t>(kMainSize)) return false;
  std::vector<uint8_t> flash = device.ReadFlash(kMainAddress, kMainSize);
  return flash.size() == kMainSize && std::equal(flash.begin(), flash.end(), image.data);
}

size_t Received(const sim::VirtualTlb7& device, sim::MessageKind kind) {
  return device.Log().Count(sim::LogDirection::kReceived, kind);
}

// Runs one update to its end; returns the texts of the boxes shown.
std::vector<std::string> RunUpdate(UpdaterHarness& harness) {
  EXPECT_TRUE(harness.RunProcedure(IDC_EXECUTE));
  std::vector<std::string> texts;
  for (const auto& box : harness.Boxes()) texts.push_back(box.text);
  return texts;
}

void ExpectErrorBox(const UpdaterHarness& harness, const std::string& text) {
  auto boxes = harness.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, text);
  EXPECT_EQ(boxes[0].caption, "Error");
  EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONERROR));
  EXPECT_EQ(boxes[0].owner, harness.Dialog());
}

TEST(UpdateProcedure, UpdatesTheMainRegionToTheEnd) {
  UpdaterHarness harness;
  harness.Open();
  EXPECT_TRUE(RunUpdate(harness).empty());
  // RestoreControls clears m_busy just before Execute is disabled again.
  ASSERT_TRUE(harness.WaitFor([&] { return !harness.Enabled(IDC_EXECUTE); }));
  EXPECT_EQ(harness.Text(IDC_STATUS_LINE), kCompleted);
  EXPECT_EQ(harness.Text(IDC_STEP_COUNTER), "2/2");
  EXPECT_EQ(harness.Control(IDC_PROGRESS).pos, static_cast<int>(kMainSize));
  EXPECT_EQ(harness.Control(IDC_PROGRESS).rangeUpper, static_cast<int>(kMainSize));
  EXPECT_FALSE(harness.Enabled(IDC_EXECUTE));
  EXPECT_TRUE(harness.Enabled(IDC_RESCAN_DEVICE));
  EXPECT_FALSE(harness.Enabled(IDC_VERSION_CHECK));
  EXPECT_FALSE(harness.Enabled(IDC_MIDI_IN_LIST));
  EXPECT_FALSE(harness.Enabled(IDC_MIDI_OUT_LIST));
  sim::VirtualTlb7& device = *harness.Device();
  ASSERT_TRUE(device.WaitIdle());
  EXPECT_TRUE(MainRegionHoldsImage143(device));
  EXPECT_EQ(Received(device, sim::MessageKind::kWriteBlock), 820u);
  EXPECT_EQ(Received(device, sim::MessageKind::kEraseRange), 2u);
  // The last sector (with the version tag) is erased first.
  auto entries = device.Log().Entries();
  std::vector<uint32_t> erased;
  for (const auto& entry : entries)
    if (entry.direction == sim::LogDirection::kReceived && entry.kind == sim::MessageKind::kEraseRange)
      erased.push_back(entry.address);
  EXPECT_EQ(erased, (std::vector<uint32_t>{0x3F3000, kMainAddress}));
  // A new discovery gives Execute and Version Check back.
  // Discovery enables the two buttons one after the other: wait for both.
  harness.Click(IDC_RESCAN_DEVICE);
  EXPECT_TRUE(harness.WaitFor([&] { return harness.Enabled(IDC_EXECUTE) && harness.Enabled(IDC_VERSION_CHECK); }));
}

TEST(UpdateProcedure, ShowsItsStepsInOrder) {
  // A slow clock: a block timed out on a loaded machine would add the
  // read-back's steps to the clean path's.
  HarnessOptions options;
  options.clockFactor = 2;
  UpdaterHarness harness(options);
  harness.Open();
  headless::ClearChangeLog();
  RunUpdate(harness);
  std::vector<std::string> steps;
  for (const std::string& change : headless::ChangeLog()) {
    if (change.rfind("1006 text=", 0) == 0 || change == "1003 text=Erasing Flash memory." ||
        change.rfind("1002 range=", 0) == 0 || change == "1003 text=Data transmit  0 / 1679360 " ||
        change == "1003 text=Data transmit  1677312 / 1679360 " || change == "1003 text=Version update completed.") {
      if (steps.empty() || steps.back() != change) steps.push_back(change);
    }
  }
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "1006 text=0/2", "1003 text=Erasing Flash memory.", "1006 text=1/2", "1002 range=0..10",
                       "1003 text=Erasing Flash memory.", "1006 text=2/2", "1002 range=0..1679360",
                       "1003 text=Data transmit  0 / 1679360 ", "1003 text=Data transmit  1677312 / 1679360 ",
                       "1003 text=Version update completed."}));
}

TEST(UpdateProcedure, SilentDeviceTimesOutAfterThreeIdentityRequests) {
  HarnessOptions options;
  options.deviceFaults = "silent";
  options.clockFactor = 100;
  UpdaterHarness harness(options);
  harness.Open();
  DWORD started = GetTickCount();
  harness.Click(IDC_EXECUTE);
  ASSERT_TRUE(harness.WaitForBoxes(1));
  DWORD elapsed = GetTickCount() - started;
  EXPECT_GE(elapsed, 30000u);
  EXPECT_LT(elapsed, 40000u);
  ExpectErrorBox(harness, "Time out error(1)");
  ASSERT_TRUE(harness.WaitUntilIdle());
  EXPECT_EQ(Received(*harness.Device(), sim::MessageKind::kIdentityRequest), 3u);
  EXPECT_EQ(harness.Text(IDC_STEP_COUNTER), "");
  EXPECT_EQ(harness.Text(IDC_STATUS_LINE), "");
  EXPECT_EQ(harness.Control(IDC_PROGRESS).pos, 0);
  EXPECT_TRUE(harness.Enabled(IDC_EXECUTE));
  EXPECT_TRUE(harness.Enabled(IDC_RESCAN_DEVICE));
  EXPECT_FALSE(harness.Enabled(IDC_VERSION_CHECK));
}

// Failures before the plan: the progress display is emptied.
struct EarlyFailure {
  const char* name;
  const char* faults;
  const char* text;
  bool beginSent;
};

class UpdateEarlyFailure : public ::testing::TestWithParam<EarlyFailure> {};

TEST_P(UpdateEarlyFailure, ShowsItsTextAndEmptiesTheProgressDisplay) {
  const EarlyFailure& row = GetParam();
  HarnessOptions options;
  options.deviceFaults = row.faults;
  options.clockFactor = 100;
  UpdaterHarness harness(options);
  harness.Open();
  RunUpdate(harness);
  ExpectErrorBox(harness, row.text);
  EXPECT_EQ(harness.Text(IDC_STEP_COUNTER), "");
  EXPECT_EQ(harness.Text(IDC_STATUS_LINE), "");
  EXPECT_TRUE(harness.Enabled(IDC_EXECUTE));
  EXPECT_TRUE(harness.Enabled(IDC_RESCAN_DEVICE));
  EXPECT_FALSE(harness.Enabled(IDC_VERSION_CHECK));
  sim::VirtualTlb7& device = *harness.Device();
  ASSERT_TRUE(device.WaitIdle());
  EXPECT_EQ(Received(device, sim::MessageKind::kBeginUpdate), row.beginSent ? 1u : 0u);
  EXPECT_EQ(Received(device, sim::MessageKind::kEraseRange), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UpdateEarlyFailure,
    ::testing::Values(EarlyFailure{"OtherModel", "model:6B", "Illegal device connected.", false},
                      EarlyFailure{"NotInUpdateMode", "begin-status:11", "Please set the Version update mode.", true},
                      EarlyFailure{"BeginRefused", "begin-status:5", "Transfer error occurred.", true},
                      EarlyFailure{"BeginUnanswered", "drop-begin:1", "Time out error(2)", true}),
    [](const ::testing::TestParamInfo<EarlyFailure>& info) { return std::string(info.param.name); });

// Failures inside the plan or at Finish Update: the display keeps its values.
struct LateFailure {
  const char* name;
  const char* faults;
  const char* text;
  const char* step;
};

class UpdateLateFailure : public ::testing::TestWithParam<LateFailure> {};

TEST_P(UpdateLateFailure, ShowsItsTextAndLeavesTheProgressDisplay) {
  const LateFailure& row = GetParam();
  HarnessOptions options;
  options.deviceFaults = row.faults;
  options.clockFactor = 50;
  UpdaterHarness harness(options);
  harness.Open();
  RunUpdate(harness);
  ExpectErrorBox(harness, row.text);
  EXPECT_EQ(harness.Text(IDC_STEP_COUNTER), row.step);
  EXPECT_NE(harness.Text(IDC_STATUS_LINE), "");
  EXPECT_TRUE(harness.Enabled(IDC_EXECUTE));
  EXPECT_TRUE(harness.Enabled(IDC_RESCAN_DEVICE));
  EXPECT_FALSE(harness.Enabled(IDC_VERSION_CHECK));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UpdateLateFailure,
    ::testing::Values(LateFailure{"SevenEraseStatuses", "erase-busy:7", "Transfer error occurred.", "1/2"},
                      LateFailure{"EraseUnanswered", "drop-erase:2", "Time out error(3)", "1/2"},
                      // Every read of the erase's proof fails its checksum: the
                      // erase is sent seven times, then the update ends unwritten.
                      LateFailure{"EraseNeverProven", "bad-crc-read:*", "Transfer error occurred.", "1/2"},
                      LateFailure{"EraseProofUnanswered", "drop-read:1", "Time out error(3)", "1/2"},
                      LateFailure{"BlockRefused32Times", "status:3x32", "Transfer error occurred.", "2/2"},
                      LateFailure{"BlockUnanswered32Times", "drop-ack:3x32", "Time out error(4)", "2/2"},
                      LateFailure{"FinishUnanswered", "drop-finish:1", "Time out error(5)", "2/2"},
                      // The device's last word on the update is a refusal.
                      LateFailure{"FinishRefused", "status-finish:1=9", "Transfer error occurred.", "2/2"}),
    [](const ::testing::TestParamInfo<LateFailure>& info) { return std::string(info.param.name); });

// Tolerated faults: the update completes with the right flash.
struct ToleratedFault {
  const char* name;
  const char* faults;
};

class UpdateToleratesFault : public ::testing::TestWithParam<ToleratedFault> {};

TEST_P(UpdateToleratesFault, CompletesWithTheImageInFlash) {
  HarnessOptions options;
  options.deviceFaults = GetParam().faults;
  options.clockFactor = 50;
  UpdaterHarness harness(options);
  harness.Open();
  auto boxes = RunUpdate(harness);
  EXPECT_TRUE(boxes.empty()) << boxes.front();
  EXPECT_EQ(harness.Text(IDC_STATUS_LINE), kCompleted);
  ASSERT_TRUE(harness.Device()->WaitIdle());
  EXPECT_TRUE(MainRegionHoldsImage143(*harness.Device()));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UpdateToleratesFault,
    ::testing::Values(ToleratedFault{"SixEraseStatuses", "erase-busy:6"},
                      ToleratedFault{"BlockRefused31Times", "status:3x31"},
                      ToleratedFault{"BlockUnanswered31Times", "drop-ack:3x31"},
                      // Each block's failure counter starts again after its acknowledgement.
                      ToleratedFault{"TwoBlocksRefused31TimesEach", "status:3x31,status:4x31"},
                      // A reply that comes after its 1 s wait answers the next wait.
                      ToleratedFault{"LateAcknowledgement", "late-ack:5"},
                      // Other gear's Identity Reply on the line: a stray (the update reads
                      // MAIN back), and the reads still go to the accepted model.
                      ToleratedFault{"ForeignIdentityReplyInTheBlockLoop", "foreign-identity:300"},
                      // ... also when it alone answers the wait of a block whose refusal was lost.
                      ToleratedFault{"ForeignIdentityReplyStandsInForALostRefusal",
                                     "status:300,drop-ack:300,foreign-identity:300"}),
    [](const ::testing::TestParamInfo<ToleratedFault>& info) { return std::string(info.param.name); });

TEST(UpdateProcedure, ExecuteWhileRunningAnswersInProgressAndStartsNoSecondWorker) {
  HarnessOptions options;
  options.deviceFaults = "silent";
  options.clockFactor = 100;
  UpdaterHarness harness(options);
  harness.Open();
  harness.Click(IDC_EXECUTE);
  ASSERT_TRUE(harness.WaitFor([&] { return harness.Busy() == 1; }));
  harness.Click(IDC_EXECUTE);  // the click reaches the handler
  ASSERT_TRUE(harness.WaitForBoxes(1));
  EXPECT_EQ(harness.Boxes()[0].text, "In Progress.");
  EXPECT_TRUE(harness.Boxes()[0].fromUiThread);
  ASSERT_TRUE(harness.WaitForBoxes(2));
  EXPECT_EQ(harness.Boxes()[1].text, "Time out error(1)");
  EXPECT_EQ(Received(*harness.Device(), sim::MessageKind::kIdentityRequest), 3u);
}

TEST(UpdateProcedure, HandlerRefusesWhenAPortDoesNotOpen) {
  const struct {
    const char* failure;
    const char* text;
  } rows[] = {{"fail=midiOutOpen", "Can't open MIDI Out device."}, {"fail=midiInOpen", "Can't open MIDI In device."}};
  for (const auto& row : rows) {
    HarnessOptions options;
    options.ports = row.failure;
    UpdaterHarness harness(options);
    harness.Open();
    harness.Click(IDC_EXECUTE);
    ASSERT_TRUE(harness.WaitForBoxes(1));
    EXPECT_EQ(harness.LastBoxText(), row.text);
    // Nothing was disabled and no procedure started.
    EXPECT_TRUE(harness.Enabled(IDC_EXECUTE));
    EXPECT_TRUE(harness.Enabled(IDC_RESCAN_DEVICE));
    EXPECT_TRUE(harness.Enabled(IDC_VERSION_CHECK));
    EXPECT_EQ(harness.Busy(), 0);
  }
}

TEST(UpdateProcedure, FailedIdentityRequestSendSaysTheOutputCannotOpen) {
  HarnessOptions options;
  options.ports = "fail=midiOutLongMsg";
  UpdaterHarness harness(options);
  harness.Open();
  RunUpdate(harness);
  ExpectErrorBox(harness, "Can't open MIDI Out device.");
  EXPECT_EQ(harness.Text(IDC_STEP_COUNTER), "");
}

// Closing the window in each phase: no box, no crash, DoModal returns.
class UpdateClosedDuring : public ::testing::TestWithParam<ToleratedFault> {};

TEST_P(UpdateClosedDuring, EndsSilently) {
  HarnessOptions options;
  options.deviceFaults = GetParam().faults;
  options.clockFactor = 20;
  UpdaterHarness harness(options);
  harness.Open();
  harness.Click(IDC_EXECUTE);
  const std::string name = GetParam().name;
  if (name == "Identification") {
    ASSERT_TRUE(harness.WaitForText(IDC_STEP_COUNTER, "0/2"));
  } else if (name == "BeginUpdate") {
    ASSERT_TRUE(harness.WaitForText(IDC_STATUS_LINE, "Erasing Flash memory."));
  } else if (name == "Erase") {
    ASSERT_TRUE(harness.WaitForText(IDC_STEP_COUNTER, "1/2"));
  } else {
    ASSERT_TRUE(harness.WaitForText(IDC_STEP_COUNTER, "2/2"));
  }
  harness.Close();
  EXPECT_TRUE(harness.Boxes().empty()) << harness.LastBoxText();
  EXPECT_TRUE(harness.WaitFor([] { return headless::RunningFrameworkThreads() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Phases, UpdateClosedDuring,
                         ::testing::Values(ToleratedFault{"Identification", "silent"},
                                           ToleratedFault{"BeginUpdate", "drop-begin:1"},
                                           ToleratedFault{"Erase", "drop-erase:1"},
                                           ToleratedFault{"Write", "drop-ack:*"},
                                           ToleratedFault{"WriteRunning", ""}),
                         [](const ::testing::TestParamInfo<ToleratedFault>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
