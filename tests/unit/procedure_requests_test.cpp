// What a procedure asks of the system, per ending of Execute and Version
// Check: the stay-awake request and the 1 ms timer made and given back, the
// shutdown reason registered and removed (updates only), the taskbar states
// in order, and the flash only when the window is not in front; a click
// refused while one runs changes none of it. Then the session-end messages,
// and a shell without a taskbar object.
#include "tests/unit/harness/updater_harness.h"

#include "tests/unit/harness/log_reading.h"
#include "ui/updater_dlg.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const std::string kReason = std::string("shutdown reason: ") + CKv3UpdatorDlg::kShutdownReason;

// The requests without the taskbar's values and its attaching and detaching,
// which come with the window rather than with a procedure.
std::vector<std::string> Requests() {
  std::vector<std::string> kept;
  for (const std::string& request : headless::SystemRequests()) {
    if (request.rfind("taskbar value", 0) == 0 || request == "taskbar attached" || request == "taskbar detached")
      continue;
    kept.push_back(request);
  }
  return kept;
}

std::vector<std::string> TaskbarValues() {
  std::vector<std::string> values;
  for (const std::string& request : headless::SystemRequests()) {
    if (request.rfind("taskbar value", 0) == 0) values.push_back(request.substr(14));
  }
  return values;
}

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const std::vector<std::string> kHeld = {"awake on", "timer throttling ignored", "timer 1 ms held"};
const std::vector<std::string> kReleased = {"timer 1 ms released", "awake off"};

enum class Procedure { kUpdate, kVersionCheck };
enum class Ending { kCompleted, kErrorBox, kClosed };

struct EndingRow {
  const char* name;
  Procedure procedure;
  const char* faults;
  Ending ending;
  bool wroteBlocks;  // the taskbar went from indeterminate to normal
};

class ProcedureEnding : public ::testing::TestWithParam<EndingRow> {};

// What the row's procedure asks, in order, when it ends with the window in
// front (or not).
std::vector<std::string> Expected(const EndingRow& row, bool inFront) {
  const bool update = row.procedure == Procedure::kUpdate;
  std::vector<std::string> flash = inFront ? std::vector<std::string>{} : std::vector<std::string>{"flash"};
  std::vector<std::string> start = Join({update ? std::vector<std::string>{kReason} : std::vector<std::string>{},
                                         kHeld, {"taskbar indeterminate"}});
  if (row.wroteBlocks) start.push_back("taskbar normal");
  std::vector<std::string> end;
  switch (row.ending) {
    case Ending::kCompleted:
      // An update tells at its end; a version check when its report comes up.
      end = update ? Join({kReleased, {"taskbar none"}, flash}) : Join({{"taskbar none"}, flash, kReleased});
      break;
    case Ending::kErrorBox:
      end = Join({{"taskbar error"}, flash, kReleased, {"taskbar none"}});
      break;
    case Ending::kClosed:
      end = Join({kReleased, {"taskbar none"}});
      break;
  }
  if (update) end.push_back("shutdown reason removed");
  return Join({start, end});
}

void RunToItsEnd(UpdaterHarness& harness, const EndingRow& row) {
  const int button = row.procedure == Procedure::kUpdate ? IDC_EXECUTE : IDC_VERSION_CHECK;
  if (row.ending != Ending::kClosed) {
    ASSERT_TRUE(harness.RunProcedure(button));
    return;
  }
  harness.Click(button);
  // Closed in the procedure's last stage: while writing, or while identifying a silent device.
  const std::string stage = row.wroteBlocks ? "taskbar normal" : "taskbar indeterminate";
  ASSERT_TRUE(harness.WaitFor([&] {
    auto requests = Requests();
    return std::find(requests.begin(), requests.end(), stage) != requests.end();
  }));
  harness.Close();
}

TEST_P(ProcedureEnding, MakesItsRequestsAndUndoesThem) {
  const EndingRow& row = GetParam();
  for (const bool inFront : {false, true}) {
    SCOPED_TRACE(inFront ? "window in front" : "window behind another program's");
    HarnessOptions options;
    options.deviceFaults = row.faults;
    // Slower for the closed rows: the window closes before the device's time-out.
    options.clockFactor = row.ending == Ending::kClosed ? 5 : 100;
    UpdaterHarness harness(options);
    harness.Open();
    ASSERT_TRUE(harness.WaitFor([] {
      auto requests = headless::SystemRequests();
      return std::find(requests.begin(), requests.end(), "taskbar attached") != requests.end();
    }));
    if (!inFront) headless::SetForegroundWindow(nullptr);
    RunToItsEnd(harness, row);
    const std::vector<std::string> expected = Expected(row, inFront);
    // The window's thread ends the procedure once the worker has gone.
    harness.WaitFor([&] { return Requests().size() >= expected.size(); });
    EXPECT_EQ(Requests(), expected);
    if (row.ending == Ending::kCompleted && row.procedure == Procedure::kUpdate) {
      // The bar's own position against the image size, forward only, to the end.
      std::vector<long> done;
      for (const std::string& value : TaskbarValues()) {
        EXPECT_EQ(value.substr(value.find('/')), "/1679360");
        done.push_back(std::stol(value));
      }
      ASSERT_FALSE(done.empty());
      // A slow run (a sanitizer on a loaded machine) can time a block out; the
      // update then reads MAIN back and the bar starts again for that pass.
      // The erase's proof and the end-of-writes check are one read each: more
      // means MAIN was read back.
      const size_t reads =
          harness.Device()->Log().Count(sim::LogDirection::kReceived, sim::MessageKind::kReadMemory);
      if (reads <= 2) {
        EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
      }
      EXPECT_EQ(done.back(), 1679360);
    }
    if (row.ending == Ending::kErrorBox && !row.wroteBlocks) {
      // No value yet: the error shows as a full red bar rather than an empty one.
      EXPECT_EQ(TaskbarValues(), std::vector<std::string>{"1/1"});
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, ProcedureEnding,
    ::testing::Values(
        EndingRow{"UpdateCompleted", Procedure::kUpdate, "", Ending::kCompleted, true},
        EndingRow{"UpdateIdentificationFails", Procedure::kUpdate, "model:6B", Ending::kErrorBox, false},
        EndingRow{"UpdateIdentificationTimesOut", Procedure::kUpdate, "silent", Ending::kErrorBox, false},
        EndingRow{"UpdateBeginRefused", Procedure::kUpdate, "begin-status:11", Ending::kErrorBox, false},
        EndingRow{"UpdateEraseFails", Procedure::kUpdate, "erase-busy:7", Ending::kErrorBox, false},
        EndingRow{"UpdateBlockRefused", Procedure::kUpdate, "status:3x32", Ending::kErrorBox, true},
        EndingRow{"UpdateBlockTimesOut", Procedure::kUpdate, "drop-ack:3x32", Ending::kErrorBox, true},
        EndingRow{"UpdateFinishTimesOut", Procedure::kUpdate, "drop-finish:1", Ending::kErrorBox, true},
        EndingRow{"UpdateClosedWhileWriting", Procedure::kUpdate, "drop-ack:*", Ending::kClosed, true},
        EndingRow{"VersionCheckReported", Procedure::kVersionCheck, "", Ending::kCompleted, false},
        EndingRow{"VersionCheckIdentificationFails", Procedure::kVersionCheck, "model:6B", Ending::kErrorBox, false},
        EndingRow{"VersionCheckReadTimesOut", Procedure::kVersionCheck, "drop-read:2", Ending::kErrorBox, false},
        EndingRow{"VersionCheckReadRefused", Procedure::kVersionCheck, "status-read:1", Ending::kErrorBox, false},
        EndingRow{"VersionCheckClosed", Procedure::kVersionCheck, "silent", Ending::kClosed, false}),
    [](const ::testing::TestParamInfo<EndingRow>& info) { return std::string(info.param.name); });

// Regression: a click refused with "In Progress." was taken for the running
// procedure's outcome: the taskbar button turned red, a completion's end flash
// did not come, and the log's end line named the refusal.
TEST(ProcedureRequests, ClickRefusedWhileRunningIsNotTheProceduresOutcome) {
  const struct {
    EndingRow row;
    int button;
  } cases[] = {
      {{"UpdateCompleted", Procedure::kUpdate, "", Ending::kCompleted, true}, IDC_EXECUTE},
      // The device takes its time to answer, so the second click comes while the check runs.
      {{"VersionCheckReported", Procedure::kVersionCheck, "delay-identity:1=3000", Ending::kCompleted, false},
       IDC_VERSION_CHECK},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.row.name);
    TempFolder folder;
    HarnessOptions options;
    options.deviceFaults = each.row.faults;
    UpdaterHarness harness(options);
    RunLog runLog(1, folder.Path());
    harness.Open();
    ASSERT_TRUE(harness.WaitFor([] {
      auto requests = headless::SystemRequests();
      return std::find(requests.begin(), requests.end(), "taskbar attached") != requests.end();
    }));
    headless::SetForegroundWindow(nullptr);
    harness.Click(each.button);
    ASSERT_TRUE(harness.WaitFor([&] { return harness.Busy() == 1; }));
    harness.Click(each.button);  // the click reaches the handler, which refuses it
    ASSERT_TRUE(harness.WaitForBoxes(1));
    EXPECT_EQ(harness.Boxes()[0].text, "In Progress.");
    ASSERT_TRUE(harness.WaitUntilIdle());

    const std::vector<std::string> expected = Expected(each.row, false);
    harness.WaitFor([&] { return Requests().size() >= expected.size(); });
    EXPECT_EQ(Requests(), expected);
    const std::string log = WaitForEnd(runLog, each.button == IDC_EXECUTE ? "Execute" : "Version Check");
    const size_t end = log.find(" ended: status line");
    ASSERT_NE(end, std::string::npos) << log;
    EXPECT_EQ(log.find("In Progress.", end), std::string::npos) << log.substr(end);
    EXPECT_NE(log.find("error box: \"In Progress.\" (a click refused while a procedure runs)"), std::string::npos);
  }
}

TEST(ProcedureRequests, TimerThatCannotBeHeldIsNotGivenBack) {
  HarnessOptions options;
  options.ports = "fail=timeBeginPeriod";
  UpdaterHarness harness(options);
  harness.Open();
  ASSERT_TRUE(harness.RunProcedure(IDC_VERSION_CHECK));
  ASSERT_TRUE(harness.WaitFor([] { return Requests().size() >= 5; }));
  EXPECT_EQ(Requests(), (std::vector<std::string>{"awake on", "timer throttling ignored", "taskbar indeterminate",
                                                  "taskbar none", "awake off"}));
}

// Answers WM_QUERYENDSESSION as the system would ask it.
LRESULT QueryEndSession(const UpdaterHarness& harness) {
  return headless::SendMessage(harness.Dialog(), WM_QUERYENDSESSION, 0, 0);
}

TEST(SessionEnd, OnlyARunningUpdateRefusesTheEndOfTheSession) {
  HarnessOptions options;
  options.deviceFaults = "silent";
  options.clockFactor = 100;
  UpdaterHarness harness(options);
  harness.Open();
  EXPECT_EQ(QueryEndSession(harness), TRUE);

  harness.Click(IDC_VERSION_CHECK);  // a version check leaves nothing to lose
  ASSERT_TRUE(harness.WaitFor([&] { return harness.Busy() == 1; }));
  EXPECT_EQ(QueryEndSession(harness), TRUE);
  ASSERT_TRUE(harness.WaitForBoxes(1));
  ASSERT_TRUE(harness.WaitUntilIdle());

  harness.Click(IDC_EXECUTE);
  ASSERT_TRUE(harness.WaitFor([&] { return harness.Busy() == 1; }));
  EXPECT_EQ(QueryEndSession(harness), FALSE);
  // Ending is called off: the update goes on to its own end.
  headless::SendMessage(harness.Dialog(), WM_ENDSESSION, FALSE, 0);
  ASSERT_TRUE(harness.WaitForBoxes(2));
  EXPECT_EQ(harness.LastBoxText(), "Time out error(1)");
  ASSERT_TRUE(harness.WaitFor([] {
    auto requests = Requests();
    return !requests.empty() && requests.back() == "shutdown reason removed";
  }));
  EXPECT_EQ(QueryEndSession(harness), TRUE);
}

TEST(SessionEnd, SessionThatEndsAnywayClosesTheWindowBeforeTheAnswer) {
  HarnessOptions options;
  options.deviceFaults = "drop-ack:*";
  options.clockFactor = 20;
  UpdaterHarness harness(options);
  harness.Open();
  harness.Click(IDC_EXECUTE);
  ASSERT_TRUE(harness.WaitFor([] {
    auto requests = Requests();
    return !requests.empty() && requests.back() == "taskbar normal";  // writing
  }));
  headless::ClearSystemRequests();

  headless::SendMessage(harness.Dialog(), WM_ENDSESSION, TRUE, 0);
  // By the time the answer is back the worker has ended and all is given back.
  EXPECT_EQ(Requests(), Join({kReleased, {"taskbar none", "shutdown reason removed"}}));
  EXPECT_TRUE(harness.WaitFor([] { return headless::RunningFrameworkThreads() == 0; }));
  EXPECT_TRUE(harness.WaitFor([] { return headless::FindDialog(IDD_UPDATER_DIALOG) == nullptr; }));
  EXPECT_TRUE(harness.Boxes().empty()) << harness.LastBoxText();
  harness.Close();
}

TEST(Taskbar, WithoutTheShellsObjectAnUpdateCompletesAsBefore) {
  UpdaterHarness harness;
  headless::SetTaskbarAvailable(false);
  harness.Open();
  headless::SetForegroundWindow(nullptr);
  ASSERT_TRUE(harness.RunProcedure(IDC_EXECUTE));
  EXPECT_EQ(harness.Text(IDC_STATUS_LINE), "Version update completed.");
  ASSERT_TRUE(harness.WaitFor([] {
    auto requests = Requests();
    return !requests.empty() && requests.back() == "shutdown reason removed";
  }));
  EXPECT_EQ(Requests(), Join({{kReason}, kHeld, kReleased, {"flash", "shutdown reason removed"}}));
  EXPECT_TRUE(TaskbarValues().empty());
}

}  // namespace
