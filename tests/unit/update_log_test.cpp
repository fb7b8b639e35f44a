// The update log: what a run's file says for each way a procedure ends, that
// a folder which cannot be written changes nothing but the log, that only the
// newest files are kept, and the system menu's "Open Log Folder".
#include "tests/unit/harness/updater_harness.h"

#include "app/run_log.h"
#include "compat/shell.h"
#include "compat/winmm_hooks.h"
#include "log/log_folder.h"
#include "log/log_records.h"
#include "log/update_log.h"
#include "tests/unit/harness/log_reading.h"
#include "ui/updater_dlg.h"
#include "update/firmware_images.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kMainAddress = 0x25A000;
constexpr char kCompleted[] = "Version update completed.";
constexpr char kProgramFolder[] = "YAVO TLB-7 Updater";
// Slow enough that a loaded machine answers every block within its wait.
constexpr double kClockFactor = 20;

std::vector<std::string> LogNames(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// True when `text` is UTF-8 throughout (what an editor needs to show it).
bool IsUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

// The window with a run log in a fresh local application data folder, as the
// program runs it.
class LoggedWindow {
 public:
  explicit LoggedWindow(HarnessOptions options) : m_harness(options) {
    compat::SetLocalAppDataFolder(m_appData.Path().wstring());
  }
  ~LoggedWindow() { compat::SetLocalAppDataFolder(L""); }
  UpdaterHarness& Harness() { return m_harness; }
  fs::path Folder() const { return m_appData.Path() / kProgramFolder; }

 private:
  TempFolder m_appData;
  UpdaterHarness m_harness;
};

struct EndingRow {
  const char* name;
  const char* deviceFaults;
  int button;
  sim::Call failingCall;  // kCount: none
  uint32_t failCode;
  std::vector<const char*> expected;  // each appears in the log
};

class LogOfEachEnding : public ::testing::TestWithParam<EndingRow> {};

TEST_P(LogOfEachEnding, NamesTheCause) {
  const EndingRow& row = GetParam();
  HarnessOptions options;
  options.deviceFaults = row.deviceFaults;
  options.clockFactor = kClockFactor;
  LoggedWindow window(options);
  UpdaterHarness& harness = window.Harness();
  RunLog runLog(1);
  harness.Open();
  if (row.failingCall != sim::Call::kCount) compat::VirtualMidi().Faults().FailCall(row.failingCall, 1, false, row.failCode);
  ASSERT_TRUE(harness.RunProcedure(row.button, 120000));
  const char* procedure = row.button == IDC_EXECUTE ? "Execute" : "Version Check";
  // A port that would not open ends before any procedure starts.
  const std::string text =
      row.failingCall != sim::Call::kCount ? (runLog.Log().WaitWritten(5000), ReadAll(runLog.Log().FilePath()))
                                           : WaitForEnd(runLog, procedure);

  EXPECT_EQ(runLog.Log().FilePath().parent_path(), window.Folder());
  for (const char* expected : row.expected) EXPECT_NE(text.find(expected), std::string::npos) << expected;
  // What every log says first.
  for (const char* header : {"Updater: YAVO TLB-7 System v1.10 Updater", "Images carried: BOOT", "System: ",
                             "Instance: 1", "output 2: \"MIDIOUT2 (YAVO TLB-7)\"", "input 1: \"MIDIIN2 (YAVO TLB-7)\"",
                             "chosen: output 2 \"MIDIOUT2 (YAVO TLB-7)\" and input 1"})
    EXPECT_NE(text.find(header), std::string::npos) << header;
  EXPECT_TRUE(IsUtf8(text));
  if (HasFailure()) {
    // The log without its block lines.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
      if (line.find("Write Block  address") == std::string::npos && line.find("< write ack") == std::string::npos)
        std::printf("%s\n", line.c_str());
  }
}

const EndingRow kEndings[] = {
    {"Completed", "", IDC_EXECUTE, sim::Call::kCount, 0,
     {"=== Execute started", "stage Writing ended: requests Write Block x82", "> Write Block  address 0x003F3800  length 2048",
      "exchange audit: ", "> Finish Update", "=== Execute ended: status line \"Version update completed.\""}},
    {"IdentityTimeOut", "silent", IDC_EXECUTE, sim::Call::kCount, 0,
     {"> Identity Request  (retry 2)", "! no reply within 10000 ms (time-out 3 of this procedure)",
      "error box: \"Time out error(1)\""}},
    {"NotInUpdateMode", "begin-status:11", IDC_EXECUTE, sim::Call::kCount, 0,
     {"> Begin Update", "< status  status 11", "error box: \"Please set the Version update mode.\""}},
    {"EraseBusyTooLong", "erase-busy:7", IDC_EXECUTE, sim::Call::kCount, 0,
     {"> Erase Range  address 0x", "error box: \"Transfer error occurred.\"",
      "=== Execute ended: status line \"Erasing Flash memory.\"; shown before: error box \"Transfer error occurred.\""}},
    {"BlockRefusedAlways", "status-ack:5x*", IDC_EXECUTE, sim::Call::kCount, 0,
     {"< status  status 5", "(retry 31)", "error box: \"Transfer error occurred.\""}},
    {"RefusedOnceThenMended", "status-ack:410", IDC_EXECUTE, sim::Call::kCount, 0,
     {"exchange audit: in doubt since block", "stage Verifying ended: requests Read Memory x",
      "=== Execute ended: status line \"Version update completed.\""}},
    {"Unplugged", "unplug-ack:100", IDC_EXECUTE, sim::Call::kCount, 0,
     {"! midiOutLongMsg (port 2) failed: result", "! Write Block could not be sent",
      "error box: \"Time out error(4)\""}},
    {"OutputPortInUse", "", IDC_EXECUTE, sim::Call::kOutOpen, 4,
     {"! midiOutOpen (port 2) failed: result 4, the port is in use by another program",
      "error box: \"Can't open MIDI Out device.\""}},
    {"InputPortGone", "", IDC_EXECUTE, sim::Call::kInOpen, 2,
     {"! midiInOpen (port 1) failed: result 2, no such port (the device is gone or the port list changed)",
      "error box: \"Can't open MIDI In device.\""}},
    {"VersionCheck", "", IDC_VERSION_CHECK, sim::Call::kCount, 0,
     {"=== Version Check started", "> Read Memory  address 0x", "< read data  status 0  count",
      "version box: \"", "=== Version Check ended"}},
};

INSTANTIATE_TEST_SUITE_P(UpdateLog, LogOfEachEnding, ::testing::ValuesIn(kEndings),
                         [](const ::testing::TestParamInfo<EndingRow>& info) { return info.param.name; });

TEST(UpdateLog, CleanUpdateLogStaysSmall) {
  HarnessOptions options;
  options.clockFactor = kClockFactor;
  LoggedWindow window(options);
  RunLog runLog(1);
  window.Harness().Open();
  ASSERT_TRUE(window.Harness().RunProcedure(IDC_EXECUTE, 120000));
  const std::string text = WaitForEnd(runLog, "Execute");
  ASSERT_NE(text.find(kCompleted), std::string::npos);
  EXPECT_LT(text.size(), 200u * 1024u);
}

// A log that cannot be written, from the start or part way, leaves the
// update's outcome and the flash as they are without a log.
TEST(UpdateLog, UnwritableFolderLeavesTheOutcomeUnchanged) {
  const ImageView image = FindImage(143);
  ASSERT_NE(image.data, nullptr);
  for (const char* way : {"missing", "read-only", "full"}) {
    SCOPED_TRACE(way);
    if (std::string(way) == "read-only" && ::geteuid() == 0) continue;  // root writes anyway
    HarnessOptions options;
    options.clockFactor = kClockFactor;
    LoggedWindow window(options);
    TempFolder place;
    fs::path folder = place.Path() / "logs";
    rlimit before{};
    ::getrlimit(RLIMIT_FSIZE, &before);
    if (std::string(way) == "missing") {
      std::ofstream(place.Path() / "blocker") << "a file where a folder should be";
      folder = place.Path() / "blocker" / "logs";
    } else if (std::string(way) == "read-only") {
      fs::create_directories(folder);
      fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    }
    {
      RunLog runLog(1, folder);
      if (std::string(way) == "full") {
        // Writes past a few kilobytes fail as on a full disk.
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit small = before;
        small.rlim_cur = 4096;
        ::setrlimit(RLIMIT_FSIZE, &small);
      }
      window.Harness().Open();
      ASSERT_TRUE(window.Harness().RunProcedure(IDC_EXECUTE, 120000));
      window.Harness().WaitFor([&] { return !window.Harness().Enabled(IDC_EXECUTE); }, 5000);
      EXPECT_EQ(window.Harness().Text(IDC_STATUS_LINE), kCompleted);
      EXPECT_TRUE(window.Harness().Boxes().empty());
      EXPECT_FALSE(window.Harness().Enabled(IDC_EXECUTE));
      EXPECT_TRUE(runLog.Log().WaitWritten(5000));
      EXPECT_FALSE(runLog.Log().Writing());
      window.Harness().Close();
    }
    ::setrlimit(RLIMIT_FSIZE, &before);
    const std::vector<uint8_t> flash = window.Harness().Device()->ReadFlash(kMainAddress, static_cast<uint32_t>(image.size));
    EXPECT_TRUE(std::equal(flash.begin(), flash.end(), image.data)) << "MAIN differs from the image";
  }
}

TEST(UpdateLogFiles, StartKeepsTheNewestThirtyAndTouchesNothingElse) {
  TempFolder folder;
  const std::time_t base = 1765800000;
  std::vector<std::string> old;
  for (int i = 0; i < 35; ++i) {
    old.push_back(LogFileName(base + i * 3600, 1 + i % 3));
    std::ofstream(folder.Path() / old.back()) << "an earlier run";
  }
  std::ofstream(folder.Path() / "notes.txt") << "the owner's own file";
  LogStart start;
  start.folder = folder.Path();
  start.startTime = base + 100 * 3600;
  start.instanceNumber = 2;
  {
    UpdateLog log(start);
    EXPECT_TRUE(log.Writing());
    EXPECT_EQ(log.FilePath(), folder.Path() / LogFileName(start.startTime, 2));
  }
  std::vector<std::string> expected(old.begin() + 6, old.end());
  expected.push_back(LogFileName(start.startTime, 2));
  expected.push_back("notes.txt");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(LogNames(folder.Path()), expected);
}

TEST(UpdateLogFiles, SameCopyStartedTwiceInOneSecondGetsTwoFiles) {
  TempFolder folder;
  LogStart start;
  start.folder = folder.Path();
  start.startTime = 1765800000;
  fs::path first, second;
  {
    UpdateLog log(start);
    first = log.FilePath();
  }
  {
    UpdateLog log(start);
    second = log.FilePath();
  }
  EXPECT_NE(first, second);
  EXPECT_TRUE(IsLogFileName(second.filename().string()));
  EXPECT_EQ(LogNames(folder.Path()).size(), 2u);
}

// Port names come in the system's code page: the file stays UTF-8 whatever
// they hold, and box texts stay on their line.
TEST(UpdateLogRecords, ForeignBytesAndLineEndsStayReadable) {
  TempFolder folder;
  LogStart start;
  start.folder = folder.Path();
  UpdateLog log(start);
  InstallUpdateLog(&log);
  LogLine("input 0: \"%s\"", "Synth \xE9t\xC3\xA9 \xF0\x9F\x8E\xB9");
  LogShown("version box", "BOOT 1.00\r\nMAIN 1.00\r\n");
  InstallUpdateLog(nullptr);
  LogLine("not recorded");
  ASSERT_TRUE(log.WaitWritten(5000));
  const std::string text = ReadAll(log.FilePath());
  EXPECT_TRUE(IsUtf8(text));
  EXPECT_NE(text.find("input 0: \"Synth \\xE9t\xC3\xA9 \xF0\x9F\x8E\xB9\""), std::string::npos) << text;
  EXPECT_NE(text.find("version box: \"BOOT 1.00 | MAIN 1.00\""), std::string::npos) << text;
  EXPECT_EQ(text.find("not recorded"), std::string::npos);
}

TEST(UpdateLogMenu, OpenLogFolderOpensTheFolderInTheFileManager) {
  LoggedWindow window{HarnessOptions()};
  compat::ClearShellOpened();
  window.Harness().Open();
  auto menu = headless::SystemMenu(window.Harness().Dialog());
  ASSERT_EQ(menu.size(), 3u);
  EXPECT_EQ(menu[2].id, static_cast<UINT_PTR>(IDM_OPEN_LOG_FOLDER));
  EXPECT_EQ(menu[2].text, "Open Log Folder");
  headless::PostMessage(window.Harness().Dialog(), WM_SYSCOMMAND, IDM_OPEN_LOG_FOLDER, 0);
  ASSERT_TRUE(window.Harness().WaitFor([] { return !compat::ShellOpened().empty(); }));
  EXPECT_EQ(compat::ShellOpened().front(), window.Folder().wstring());
  EXPECT_TRUE(fs::is_directory(window.Folder()));
  EXPECT_TRUE(window.Harness().IsOpen());
}

}  // namespace
