// How a procedure ends, one row per way: a completion, each failure text,
// the version report, a window step that throws, a worker that throws, and
// the window closed during each stage. Every row ends with the controls back
// (untouched when closing), no procedure running, nothing waiting (no box
// open, no thread but the pump, no thread that waited on the window) and the
// right text on screen and in the log's end line. Then two windows, each with
// its own session and device, updating at once in one process.
#include "tests/unit/harness/updater_harness.h"

#include "compat/wait_hooks.h"
#include "tests/unit/harness/log_reading.h"
#include "ui/updater_dlg.h"
#include "update/firmware_images.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr char kCompleted[] = "Version update completed.";

enum class Ending {
  kRuns,          // the procedure runs to its own end
  kBoxThrows,     // the outcome's box throws instead of showing
  kWorkerThrows,  // the worker's first wait for a reply throws
  kClosed,        // the window closes during the stage `closeAt` names
};

struct EndingRow {
  const char* name;
  int button;
  const char* faults;
  Ending ending;
  // The box asked for ("report": the version report), or the completion text.
  const char* box;
  const char* log;  // in the log, besides the end line
  const char* closeAt = "";  // kClosed: "step:0/2", "status:...", "read"
  const char* ports = "";
};

void PrintTo(const EndingRow& row, std::ostream* out) { *out << row.name; }

// Throws from the worker's first wait on the reply event.
class ThrowingWait : public compat::WaitObserver {
 public:
  bool BeforeWait(HANDLE, DWORD) override {
    if (!m_thrown.exchange(true)) throw std::runtime_error("the reply wait failed");
    return true;
  }
  void AfterWait(HANDLE, DWORD) override {}
  void Signalled(HANDLE) override {}

 private:
  std::atomic<bool> m_thrown{false};
};

bool ReachedStage(UpdaterHarness& harness, const std::string& closeAt) {
  if (closeAt == "read") {
    return harness.WaitFor([&] {
      return harness.Device()->Log().Count(sim::LogDirection::kReceived, sim::MessageKind::kReadMemory) >= 1;
    });
  }
  const int control = closeAt.rfind("step:", 0) == 0 ? IDC_STEP_COUNTER : IDC_STATUS_LINE;
  return harness.WaitForText(control, closeAt.substr(closeAt.find(':') + 1));
}

class ProcedureEnds : public ::testing::TestWithParam<EndingRow> {};

TEST_P(ProcedureEnds, WithItsTextTheControlsBackAndNothingWaiting) {
  const EndingRow& row = GetParam();
  const bool update = row.button == IDC_EXECUTE;
  const std::string procedure = update ? "Execute" : "Version Check";
  TempFolder folder;
  HarnessOptions options;
  options.deviceFaults = row.faults;
  options.ports = row.ports;
  options.clockFactor = row.ending == Ending::kClosed || std::string(row.box) == kCompleted ? 20 : 100;
  UpdaterHarness harness(options);
  RunLog runLog(1, folder.Path());
  harness.Open();
  const size_t sendsBefore = headless::CrossThreadSends();
  HANDLE replyEvent = harness.Window()->Session().Probe().replyEvent.m_hObject;
  if (row.ending == Ending::kBoxThrows) headless::ThrowFromNextMessageBox();
  if (row.ending == Ending::kWorkerThrows) compat::ObserveWaits(replyEvent, std::make_shared<ThrowingWait>());

  if (row.ending == Ending::kClosed) {
    harness.Click(row.button);
    ASSERT_TRUE(ReachedStage(harness, row.closeAt)) << row.closeAt;
    harness.Close();
    EXPECT_TRUE(harness.Boxes().empty()) << harness.LastBoxText();
    EXPECT_TRUE(harness.WaitFor([] { return headless::RunningFrameworkThreads() == 0; }));
    const std::string log = WaitForEnd(runLog, procedure);
    EXPECT_NE(log.find("=== " + procedure + " ended: the window was closed while it ran"), std::string::npos) << log;
    return;
  }

  ASSERT_TRUE(harness.RunProcedure(row.button));
  compat::ObserveWaits(replyEvent, nullptr);
  // The controls as the procedure leaves them, no procedure running.
  ASSERT_TRUE(harness.WaitFor([&] { return harness.Enabled(IDC_RESCAN_DEVICE); }));
  const bool completed = std::string(row.box) == kCompleted;
  EXPECT_EQ(harness.Enabled(IDC_EXECUTE), !completed);
  EXPECT_EQ(harness.Enabled(IDC_VERSION_CHECK), !update);
  EXPECT_EQ(harness.Busy(), 0);
  // Nothing waiting.
  EXPECT_EQ(headless::PendingMessageBoxes(), 0u);
  EXPECT_TRUE(harness.WaitFor([] { return headless::RunningFrameworkThreads() == 1; }));  // the pump
  EXPECT_EQ(headless::CrossThreadSends(), sendsBefore);

  // The text: one box of the row, or the completion in the status line.
  const auto boxes = harness.Boxes();
  std::string shown;
  if (completed) {
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(harness.Text(IDC_STATUS_LINE), kCompleted);
  } else {
    ASSERT_EQ(boxes.size(), 1u);
    const bool report = std::string(row.box) == "report";
    EXPECT_EQ(boxes[0].caption, report ? "Version Information" : "Error");
    if (!report) {
      EXPECT_EQ(boxes[0].text, row.box);
    }
    shown = std::string(report ? "version box \"" : "error box \"") + (report ? "" : row.box);
  }

  const std::string log = WaitForEnd(runLog, procedure);
  const size_t end = log.find("=== " + procedure + " ended: status line \"");
  ASSERT_NE(end, std::string::npos) << log;
  const std::string endLine = log.substr(end, log.find('\n', end) - end);
  if (completed) {
    EXPECT_EQ(endLine, "=== Execute ended: status line \"Version update completed.\"\r");
  } else {
    EXPECT_NE(endLine.find("; shown before: " + shown), std::string::npos) << endLine;
  }
  if (row.log[0] != '\0') {
    EXPECT_NE(log.find(row.log), std::string::npos) << row.log;
  }
}

const EndingRow kEndings[] = {
    {"UpdateCompleted", IDC_EXECUTE, "", Ending::kRuns, kCompleted, ""},
    {"IdentityTimesOut", IDC_EXECUTE, "silent", Ending::kRuns, "Time out error(1)", ""},
    {"OtherModel", IDC_EXECUTE, "model:6B", Ending::kRuns, "Illegal device connected.", ""},
    {"NotInUpdateMode", IDC_EXECUTE, "begin-status:11", Ending::kRuns, "Please set the Version update mode.", ""},
    {"BeginRefused", IDC_EXECUTE, "begin-status:5", Ending::kRuns, "Transfer error occurred.", ""},
    {"BeginUnanswered", IDC_EXECUTE, "drop-begin:1", Ending::kRuns, "Time out error(2)", ""},
    {"EraseUnanswered", IDC_EXECUTE, "drop-erase:2", Ending::kRuns, "Time out error(3)", ""},
    {"BlockUnanswered", IDC_EXECUTE, "drop-ack:3x32", Ending::kRuns, "Time out error(4)", ""},
    {"FinishUnanswered", IDC_EXECUTE, "drop-finish:1", Ending::kRuns, "Time out error(5)", ""},
    {"IdentityNotSent", IDC_EXECUTE, "", Ending::kRuns, "Can't open MIDI Out device.", "", "", "fail=midiOutLongMsg"},
    {"VersionReported", IDC_VERSION_CHECK, "", Ending::kRuns, "report", ""},
    {"VersionReadUnanswered", IDC_VERSION_CHECK, "drop-read:2", Ending::kRuns, "Time out error(6)", ""},
    {"ErrorBoxThrows", IDC_EXECUTE, "model:6B", Ending::kBoxThrows, "Illegal device connected.",
     "! the error box failed: the message box could not be shown"},
    {"ReportBoxThrows", IDC_VERSION_CHECK, "", Ending::kBoxThrows, "report",
     "! the version report failed: the message box could not be shown"},
    {"UpdateWorkerThrows", IDC_EXECUTE, "", Ending::kWorkerThrows, "Transfer error occurred.",
     "! the procedure ended on an exception: the reply wait failed"},
    {"VersionCheckWorkerThrows", IDC_VERSION_CHECK, "", Ending::kWorkerThrows, "Transfer error occurred.",
     "! the procedure ended on an exception: the reply wait failed"},
    {"ClosedWhileIdentifying", IDC_EXECUTE, "silent", Ending::kClosed, "", "", "step:0/2"},
    {"ClosedWhileErasing", IDC_EXECUTE, "drop-erase:1", Ending::kClosed, "", "", "step:1/2"},
    {"ClosedWhileWriting", IDC_EXECUTE, "drop-ack:*", Ending::kClosed, "", "", "step:2/2"},
    {"ClosedWhileVerifying", IDC_EXECUTE, "status-ack:410,drop-read:2", Ending::kClosed, "", "",
     "status:Verifying Flash memory."},
    {"ClosedWhileReadingVersions", IDC_VERSION_CHECK, "drop-read:1", Ending::kClosed, "", "", "read"},
};

INSTANTIATE_TEST_SUITE_P(Endings, ProcedureEnds, ::testing::ValuesIn(kEndings),
                         [](const ::testing::TestParamInfo<EndingRow>& info) { return std::string(info.param.name); });

// Two windows in one process, each with its session, on devices of the two
// accepted models: nothing of one exchange (model, templates, read-back,
// buffer) is the other's, so both complete over their own flash.
TEST(TwoSessions, UpdateTheirOwnDevicesAtOnce) {
  HarnessOptions options;
  options.ports = "devices=2;number=2";  // "(2)" and "(3)": one for each window's instance number
  options.instanceNumber = 2;
  auto made = std::make_shared<std::atomic<int>>(0);
  options.setUpDevice = [made](sim::VirtualTlb7& device) {
    sim::DeviceFaults faults;
    faults.model = made->fetch_add(1) == 0 ? 0x69 : 0x6A;
    device.SetFaults(faults);
  };
  UpdaterHarness harness(options);
  harness.Open();
  HWND first = harness.Dialog();

  // The second window on the same thread, as a nested modal loop that serves both.
  harness.App().m_instanceNumber = 3;
  std::atomic<CKv3UpdatorDlg*> secondWindow{nullptr};
  std::thread opener([&] {
    headless::RunOnUiThread([&] {
      CKv3UpdatorDlg window;
      secondWindow = &window;
      window.DoModal();
      secondWindow = nullptr;
    });
  });
  ASSERT_TRUE(harness.WaitFor([&] {
    HWND newest = headless::FindDialog(IDD_UPDATER_DIALOG);
    return newest != nullptr && newest != first && !headless::DialogTitle(newest).empty();
  }));
  HWND second = headless::FindDialog(IDD_UPDATER_DIALOG);
  EXPECT_EQ(headless::DialogTitle(second), "YAVO TLB-7 System v1.10 Updater (3)");
  for (HWND dialog : {first, second}) {
    ASSERT_TRUE(headless::Control(dialog, IDC_EXECUTE).enabled);
    headless::Click(dialog, IDC_EXECUTE);
  }
  for (HWND dialog : {first, second}) {
    EXPECT_TRUE(harness.WaitFor(
        [&] { return headless::Control(dialog, IDC_STATUS_LINE).text == kCompleted; }, 60000))
        << headless::Control(dialog, IDC_STATUS_LINE).text;
  }
  EXPECT_TRUE(harness.Boxes().empty()) << harness.LastBoxText();
  headless::Close(second);
  opener.join();
  harness.Close();

  const ImageView image = FindImage(143);
  ASSERT_NE(image.data, nullptr);
  for (size_t index : {0u, 1u}) {
    sim::VirtualTlb7& device = *harness.Device(index);
    ASSERT_TRUE(device.WaitIdle());
    const std::vector<uint8_t> main = device.ReadFlash(0x25A000, static_cast<uint32_t>(image.size));
    EXPECT_TRUE(std::equal(main.begin(), main.end(), image.data)) << "device " << index;
    EXPECT_EQ(device.Log().Count(sim::LogDirection::kReceived, sim::MessageKind::kBeginUpdate), 1u);
  }
}

}  // namespace
