// The version check behind Version Check, end to end on the headless window
// against the virtual TLB-7: the report byte for byte, "Erased", each failure
// and the control states afterwards.
#include "tests/unit/harness/updater_harness.h"

#include "ui/updater_dlg.h"
#include "update/firmware_images.h"

#include <gtest/gtest.h>

namespace {

constexpr char kReportOfTags100[] =
    "BOOT:\t\t1.00         \n"
    "UPDATER: \t1.00         \n"
    "MAIN:\t\t1.00 -> 1.10 ";

size_t ReadsReceived(const sim::VirtualTlb7& device) {
  return device.Log().Count(sim::LogDirection::kReceived, sim::MessageKind::kReadMemory);
}

void RunVersionCheck(UpdaterHarness& harness) { ASSERT_TRUE(harness.RunProcedure(IDC_VERSION_CHECK)); }

void ExpectControlsBack(const UpdaterHarness& harness) {
  EXPECT_TRUE(harness.Enabled(IDC_EXECUTE));
  EXPECT_TRUE(harness.Enabled(IDC_RESCAN_DEVICE));
  EXPECT_TRUE(harness.Enabled(IDC_VERSION_CHECK));
  EXPECT_FALSE(harness.Enabled(IDC_MIDI_IN_LIST));
  EXPECT_FALSE(harness.Enabled(IDC_MIDI_OUT_LIST));
}

// First in this program: no update has started yet in this process.
TEST(VersionCheck, ReportsTheTagsBesideThePlannedImageAndPatchesNothing) {
  UpdaterHarness harness;
  harness.Open();
  RunVersionCheck(harness);
  auto boxes = harness.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, kReportOfTags100);
  EXPECT_EQ(boxes[0].caption, "Version Information");
  EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_ICONINFORMATION));
  EXPECT_EQ(boxes[0].owner, harness.Dialog());
  ExpectControlsBack(harness);
  EXPECT_EQ(ReadsReceived(*harness.Device()), 3u);
  // The Identity Reply the updater would send still carries model 00.
  EXPECT_EQ(harness.Window()->Session().Probe().outgoing.m_identityReplyTemplate[6], 0x00);
}

TEST(VersionCheck, ErasedRegionShowsErasedWhateverItsOtherBytes) {
  HarnessOptions options;
  options.setUpDevice = [](sim::VirtualTlb7& device) {
    ASSERT_TRUE(device.LoadRegion(0x219FE0, {0xFF, '1', '2', '3'}));  // UPDATER
  };
  UpdaterHarness harness(options);
  harness.Open();
  RunVersionCheck(harness);
  EXPECT_EQ(harness.LastBoxText(),
            "BOOT:\t\t1.00         \n"
            "UPDATER: \tErased         \n"
            "MAIN:\t\t1.00 -> 1.10 ");
}

TEST(VersionCheck, ClearsTheProgressDisplayBeforeItStarts) {
  UpdaterHarness harness;
  harness.Open();
  harness.Window()->Session().SetStepCounter("2/2");
  harness.Window()->Session().SetStatusLine("old");
  RunVersionCheck(harness);
  EXPECT_EQ(harness.Text(IDC_STEP_COUNTER), "");
  EXPECT_EQ(harness.Text(IDC_STATUS_LINE), "");
  EXPECT_EQ(harness.Control(IDC_PROGRESS).pos, 0);
}

struct CheckFailure {
  const char* name;
  const char* faults;
  const char* text;
  size_t reads;  // Read Memory requests the device received
};

class VersionCheckFailure : public ::testing::TestWithParam<CheckFailure> {};

TEST_P(VersionCheckFailure, ShowsItsTextNoReportAndGivesTheControlsBack) {
  const CheckFailure& row = GetParam();
  HarnessOptions options;
  options.deviceFaults = row.faults;
  // Fast, yet a loaded machine must not make a prompt reply miss its wait.
  options.clockFactor = 25;
  UpdaterHarness harness(options);
  harness.Open();
  RunVersionCheck(harness);
  auto boxes = harness.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, row.text);
  EXPECT_EQ(boxes[0].caption, "Error");
  ExpectControlsBack(harness);
  ASSERT_TRUE(harness.Device()->WaitIdle());
  EXPECT_EQ(ReadsReceived(*harness.Device()), row.reads);
  EXPECT_EQ(harness.Text(IDC_STEP_COUNTER), "");
  EXPECT_EQ(harness.Control(IDC_PROGRESS).pos, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, VersionCheckFailure,
    ::testing::Values(CheckFailure{"SilentDevice", "silent", "Time out error(1)", 0},
                      CheckFailure{"OtherModel", "model:6B", "Illegal device connected.", 0},
                      // The later regions are not read.
                      CheckFailure{"SecondReadUnanswered", "drop-read:2", "Time out error(6)", 2},
                      CheckFailure{"ReadRefused", "status-read:1", "Illegal device connected.", 1},
                      CheckFailure{"ReadWithBadChecksum", "bad-crc-read:3", "Illegal device connected.", 3},
                      CheckFailure{"ReadWithWrongSubCommand", "bad-subcmd-read:1", "Illegal device connected.", 1}),
    [](const ::testing::TestParamInfo<CheckFailure>& info) { return std::string(info.param.name); });

TEST(VersionCheck, SecondClickWhileRunningAnswersInProgressWithoutDisturbingIt) {
  HarnessOptions options;
  options.deviceFaults = "silent";
  options.clockFactor = 100;
  UpdaterHarness harness(options);
  harness.Open();
  harness.Click(IDC_VERSION_CHECK);
  ASSERT_TRUE(harness.WaitFor([&] { return harness.Busy() == 1; }));
  EXPECT_TRUE(harness.Enabled(IDC_VERSION_CHECK));
  EXPECT_FALSE(harness.Enabled(IDC_EXECUTE));
  harness.Click(IDC_VERSION_CHECK);
  ASSERT_TRUE(harness.WaitForBoxes(2));
  auto boxes = harness.Boxes();
  EXPECT_EQ(boxes[0].text, "In Progress.");
  EXPECT_EQ(boxes[1].text, "Time out error(1)");
  EXPECT_EQ(harness.Device()->Log().Count(sim::LogDirection::kReceived, sim::MessageKind::kIdentityRequest), 3u);
}

TEST(VersionCheck, AfterAnUpdateMainShowsTheNewTag) {
  UpdaterHarness harness;
  harness.Open();
  harness.Click(IDC_EXECUTE);
  ASSERT_TRUE(harness.WaitForText(IDC_STATUS_LINE, "Version update completed.", 60000));
  ASSERT_TRUE(harness.WaitUntilIdle());
  harness.Click(IDC_RESCAN_DEVICE);
  ASSERT_TRUE(harness.WaitFor([&] { return harness.Enabled(IDC_VERSION_CHECK); }));
  RunVersionCheck(harness);
  EXPECT_EQ(harness.LastBoxText(),
            "BOOT:\t\t1.00         \n"
            "UPDATER: \t1.00         \n"
            "MAIN:\t\t1.10 -> 1.10 ");
}

TEST(VersionCheck, ImageVersionsComeFromPlannedImagesOnly) {
  char text[5];
  const struct {
    int region;
    const char* expected;
  } rows[] = {{0, "    "}, {1, "    "}, {2, "1.10"}};
  for (const auto& row : rows) {
    EXPECT_EQ(CKv3UpdatorDlg::ReadImageVersion(row.region, text), 0);
    EXPECT_STREQ(text, row.expected);
  }
  EXPECT_EQ(CKv3UpdatorDlg::ReadImageVersion(3, text), -1);
}

}  // namespace
