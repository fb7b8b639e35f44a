// The progress display off the block loop's path: the record's rules (what is
// shown at once, what waits for the periodic update, in which order), and
// the window built on it, which keeps the worker from waiting on every block
// while the status line and the bar still move.
#include "tests/unit/harness/updater_harness.h"

#include "session/progress_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

// One call on the record, as text: "step:1/2", "status:text", "range:0,10",
// "pos:5", "stage:erasing" / "stage:writing" / "stage:verifying".
bool Apply(ProgressDisplay& display, const std::string& call) {
  const size_t colon = call.find(':');
  const std::string verb = call.substr(0, colon);
  const std::string value = call.substr(colon + 1);
  if (verb == "step") return display.SetStepCounter(value);
  if (verb == "status") return display.SetStatusLine(value);
  if (verb == "range") return display.SetRange(std::atoi(value.c_str()), std::atoi(value.c_str() + value.find(',') + 1));
  if (verb == "pos") return display.SetPosition(std::atoi(value.c_str()));
  if (verb == "stage") {
    display.EnterStage(value == "erasing"   ? ProcedureStage::kErasing
                       : value == "writing" ? ProcedureStage::kWriting
                       : value == "verifying" ? ProcedureStage::kVerifying
                                              : ProcedureStage::kIdentifying);
    return false;
  }
  ADD_FAILURE() << "unknown call " << call;
  return false;
}

struct RecordRow {
  const char* name;
  std::vector<std::string> calls;
  std::vector<std::string> shownAtOnce;  // the calls that asked to be shown at once
};

class DisplayRecord : public ::testing::TestWithParam<RecordRow> {};

TEST_P(DisplayRecord, ShowsAStageStartAndAFullBarAtOnceAndCoalescesTheRest) {
  ProgressDisplay display;
  display.Start();
  std::vector<std::string> atOnce;
  for (const std::string& call : GetParam().calls) {
    if (Apply(display, call)) atOnce.push_back(call);
  }
  EXPECT_EQ(atOnce, GetParam().shownAtOnce);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, DisplayRecord,
    ::testing::Values(
        // The block loop: the first block's text and position at once, the
        // blocks after them with the periodic update, the full bar at once.
        RecordRow{"BlockLoop",
                  {"stage:writing", "range:0,6144", "status:T 0", "pos:2048", "status:T 2048", "pos:4096",
                   "status:T 4096", "pos:6144"},
                  {"status:T 0", "pos:2048", "pos:6144"}},
        // Each erase pass: position 1 starts the stage, 10 fills the bar.
        RecordRow{"ErasePasses",
                  {"step:1/2", "stage:erasing", "range:0,10", "pos:1", "status:E", "pos:10", "pos:1", "status:E",
                   "pos:10"},
                  {"pos:1", "status:E", "pos:10", "pos:10"}},
        // A new stage starts over; step counter and range never force a showing.
        RecordRow{"VerificationAfterWriting",
                  {"stage:writing", "status:T 0", "pos:6144", "step:2/2", "stage:verifying", "range:0,6144",
                   "status:V", "pos:2048", "status:V"},
                  {"status:T 0", "pos:6144", "status:V", "pos:2048"}},
        // Before any stage (the step counter of an update's start) and in an
        // empty range, nothing fills a bar.
        RecordRow{"NoStageYet", {"step:0/2", "status:", "status:E", "range:0,0", "pos:0", "pos:0"}, {"status:", "pos:0"}}),
    [](const ::testing::TestParamInfo<RecordRow>& info) { return std::string(info.param.name); });

TEST(DisplayRecordTake, GivesEachFieldsLatestValueInTheOrderOfTheLastChanges) {
  ProgressDisplay display;
  display.Start();
  display.SetPosition(7);  // before the range: shown before it
  display.SetRange(0, 10);
  display.SetStatusLine("first");
  display.SetStepCounter("1/2");
  display.SetStatusLine("second");  // replaces "first" and moves behind the step counter
  display.EnterStage(ProcedureStage::kErasing);

  ProgressDisplay::Changes changes = display.Take();
  ProgressDisplay::Field order[ProgressDisplay::kFieldCount];
  ASSERT_EQ(changes.InOrder(order), 4);
  EXPECT_EQ(order[0], ProgressDisplay::kPosition);
  EXPECT_EQ(order[1], ProgressDisplay::kRange);
  EXPECT_EQ(order[2], ProgressDisplay::kStepCounter);
  EXPECT_EQ(order[3], ProgressDisplay::kStatusLine);
  EXPECT_EQ(changes.statusLine, "second");
  EXPECT_EQ(changes.stepCounter, "1/2");
  EXPECT_EQ(changes.position, 7);
  EXPECT_TRUE(changes.stageChanged);
  EXPECT_EQ(changes.stage, ProcedureStage::kErasing);

  // Taken but not yet shown: a call that must follow it still has to wait.
  EXPECT_TRUE(display.Pending());
  display.Shown();
  EXPECT_FALSE(display.Pending());

  // Taken once: the next Take has nothing new but still knows the bar and stage.
  display.SetPosition(8);
  changes = display.Take();
  ASSERT_EQ(changes.InOrder(order), 1);
  EXPECT_EQ(order[0], ProgressDisplay::kPosition);
  EXPECT_FALSE(changes.stageChanged);
  EXPECT_TRUE(changes.hasStage);
  EXPECT_EQ(changes.upper, 10);
  EXPECT_FALSE(display.Take().Any());

  display.Start();  // a new procedure: nothing left over, no stage
  EXPECT_FALSE(display.Take().hasStage);
}

// The worker does not wait for the window: a change to be shown at once
// keeps the values of its moment until the window takes them, however much
// changes after it, and the window shows each such step in order.
TEST(DisplayRecordTake, ShowAtOnceChangesKeepTheirValuesUntilTaken) {
  ProgressDisplay display;
  display.Start();
  display.SetStepCounter("0/2");
  EXPECT_TRUE(display.SetStatusLine("Erasing"));  // Begin Update's wait
  display.SetStatusLine("");                      // its answer, before the window looked
  display.SetStepCounter("1/2");
  display.EnterStage(ProcedureStage::kErasing);
  display.SetRange(0, 10);
  EXPECT_TRUE(display.SetPosition(1));
  EXPECT_TRUE(display.SetStatusLine("Erasing"));

  const std::vector<ProgressDisplay::Changes> steps = display.TakeSteps();
  ASSERT_EQ(steps.size(), 3u);
  ProgressDisplay::Field order[ProgressDisplay::kFieldCount];
  ASSERT_EQ(steps[0].InOrder(order), 2);
  EXPECT_EQ(order[0], ProgressDisplay::kStepCounter);
  EXPECT_EQ(steps[0].stepCounter, "0/2");
  EXPECT_EQ(steps[0].statusLine, "Erasing");
  ASSERT_EQ(steps[1].InOrder(order), 4);
  EXPECT_EQ(order[0], ProgressDisplay::kStatusLine);
  EXPECT_EQ(steps[1].statusLine, "");
  EXPECT_EQ(steps[1].stepCounter, "1/2");
  EXPECT_TRUE(steps[1].stageChanged);
  EXPECT_EQ(steps[1].position, 1);
  ASSERT_EQ(steps[2].InOrder(order), 1);
  EXPECT_EQ(steps[2].statusLine, "Erasing");
  EXPECT_TRUE(display.TakeSteps().empty());
}

std::vector<int> TransmitPositions() {
  std::vector<int> positions;
  const std::string prefix = "1003 text=Data transmit  ";
  for (const std::string& change : headless::ChangeLog()) {
    if (change.rfind(prefix, 0) == 0) positions.push_back(std::atoi(change.c_str() + prefix.size()));
  }
  return positions;
}

// Regression: every Write Block used to wait twice for the window's thread
// (status line and bar), which under Wine cost milliseconds per block.
TEST(WindowDisplay, BlockLoopGoesOnWithoutWaitingForTheWindowWhileTheDisplayMoves) {
  HarnessOptions options;
  options.setUpDevice = [](sim::VirtualTlb7& device) {
    sim::DeviceTiming timing;
    timing.blockWriteMs = 10;  // 8 s of writing: many periodic updates
    device.SetTiming(timing);
  };
  UpdaterHarness harness(options);
  harness.Open();
  headless::ClearChangeLog();
  const size_t sendsBefore = headless::CrossThreadSends();
  ASSERT_TRUE(harness.RunProcedure(IDC_EXECUTE));
  ASSERT_EQ(harness.Text(IDC_STATUS_LINE), "Version update completed.");

  // A handful per stage and ending, not two per block of 820.
  EXPECT_LT(headless::CrossThreadSends() - sendsBefore, 40u);

  // The status line went through the blocks in order, from the first to the
  // last, with many steps between.
  std::vector<int> positions = TransmitPositions();
  ASSERT_GE(positions.size(), 10u);
  EXPECT_EQ(positions.front(), 0);
  EXPECT_EQ(positions.back(), 1679360 - 2048);
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_EQ(harness.Control(IDC_PROGRESS).pos, 1679360);
}

}  // namespace
