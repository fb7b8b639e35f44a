// timed_update.exe: clicks Execute in the running updater and times the
// update for the benchmark under Wine (test only, never shipped).
//
//   timed_update.exe TITLE TIMES_FILE [--watch]
//
// Waits for the window titled TITLE and for Execute to be enabled, reads the
// performance counter, posts the click, then waits until the test winmm.dll
// has written TIMES_FILE (it does once the status line shows the completion
// text). Meanwhile it only looks for a file and for error boxes, so the
// window's thread gets no message from here while the update runs. With
// --watch it instead samples the status line and the bar every 20 ms (for
// how often the user sees them move; not for timing). Afterwards it reads
// what the window shows, closes it and prints key=value lines: ok=1 or ok=0
// with failure=, click_qpc=, qpc_frequency=, the end state, and with --watch
// one sample= line per change (counter, bar position, status text).
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/uidriver/other_windows.h"
#include "ui/resource.h"

namespace {

constexpr DWORD kWindowLimitMs = 60000;
constexpr DWORD kDeviceLimitMs = 30000;
constexpr DWORD kSettleMs = 300;  // discovery's last texts, before the click
constexpr DWORD kUpdateLimitMs = 180000;
constexpr DWORD kIdlePollMs = 50;
constexpr DWORD kWatchPollMs = 20;
constexpr DWORD kCloseLimitMs = 15000;
// After the completion text the worker still restores the controls and then
// disables Execute: the end state is read once that is over.
constexpr DWORD kEndSettleMs = 300;

LONGLONG Counter() {
  LARGE_INTEGER value;
  QueryPerformanceCounter(&value);
  return value.QuadPart;
}

template <class Condition>
bool WaitFor(DWORD limitMs, DWORD pollMs, Condition condition) {
  const DWORD started = GetTickCount();
  while (!condition()) {
    if (GetTickCount() - started >= limitMs) return false;
    Sleep(pollMs);
  }
  return true;
}

bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Tabs and line ends would break the output's lines.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

int Fail(const std::string& why) {
  std::printf("ok=0\nfailure=%s\n", OneLine(why).c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  _setmode(_fileno(stdout), _O_BINARY);  // plain "\n": the output is read by a script
  if (argc < 3 || (argc == 4 && std::string(argv[3]) != "--watch") || argc > 4) {
    std::fprintf(stderr, "usage: timed_update.exe TITLE TIMES_FILE [--watch]\n");
    return 2;
  }
  const std::string title = argv[1];
  const std::string timesFile = argv[2];
  const bool watch = argc == 4;

  HWND window = nullptr;
  if (!WaitFor(kWindowLimitMs, kIdlePollMs, [&] { return (window = uidriver::FindByTitle(title)) != nullptr; }))
    return Fail("no window titled " + title);
  const DWORD process = uidriver::ProcessOf(window);
  HWND execute = uidriver::Control(window, IDC_EXECUTE);
  HWND status = uidriver::Control(window, IDC_STATUS_LINE);
  HWND bar = uidriver::Control(window, IDC_PROGRESS);
  if (execute == nullptr || status == nullptr || bar == nullptr) return Fail("the window lacks its controls");
  if (!WaitFor(kDeviceLimitMs, kIdlePollMs, [&] { return IsWindowEnabled(execute) != FALSE; }))
    return Fail("Execute stayed disabled: no device found");
  Sleep(kSettleMs);

  struct Sample {
    LONGLONG counter;
    int position;
    std::string text;
  };
  std::vector<Sample> samples;
  std::string failure;
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  const LONGLONG click = Counter();
  uidriver::PostClick(execute);
  auto sample = [&] {
    std::string text;
    int position = 0;
    int upper = 0;
    if (uidriver::ReadText(status, &text) && uidriver::ReadProgress(bar, &position, &upper) &&
        (samples.empty() || samples.back().text != text || samples.back().position != position)) {
      samples.push_back({Counter(), position, text});
    }
  };
  const bool ended = WaitFor(kUpdateLimitMs, watch ? kWatchPollMs : kIdlePollMs, [&] {
    if (FileExists(timesFile)) return true;
    if (!uidriver::Exists(window)) {
      failure = "the window closed during the update";
      return true;
    }
    std::vector<HWND> boxes = uidriver::DialogBoxesOf(process, window);
    if (!boxes.empty()) {
      failure = "error box: " + uidriver::TextOr(GetDlgItem(boxes.front(), 0xFFFF), "?");
      return true;
    }
    if (watch) sample();
    return false;
  });
  if (!ended) failure = "no completion within the time limit";
  // The file comes once the completion text shows: that is the last sample.
  if (watch && failure.empty()) sample();

  // The end state, read once the update is over.
  if (failure.empty()) Sleep(kEndSettleMs);
  int position = -1;
  int upper = -1;
  uidriver::ReadProgress(bar, &position, &upper);
  const std::string finalStatus = uidriver::TextOr(status, "?");
  const std::string finalStep = uidriver::TextOr(uidriver::Control(window, IDC_STEP_COUNTER), "?");
  auto enabled = [&](int id) { return IsWindowEnabled(uidriver::Control(window, id)) != FALSE ? 1 : 0; };
  const int executeEnabled = enabled(IDC_EXECUTE);
  const int rescanEnabled = enabled(IDC_RESCAN_DEVICE);
  const int versionEnabled = enabled(IDC_VERSION_CHECK);
  const size_t boxes = uidriver::DialogBoxesOf(process, window).size();
  uidriver::PostClose(window);
  if (!WaitFor(kCloseLimitMs, kIdlePollMs, [&] { return !uidriver::Exists(window); }) && failure.empty())
    failure = "the window did not close";
  if (!failure.empty()) return Fail(failure);

  std::printf("ok=1\nclick_qpc=%lld\nqpc_frequency=%lld\n", static_cast<long long>(click),
              static_cast<long long>(frequency.QuadPart));
  std::printf("final_status=%s\nfinal_step=%s\nfinal_bar=%d/%d\n", OneLine(finalStatus).c_str(),
              OneLine(finalStep).c_str(), position, upper);
  std::printf("execute_enabled=%d\nrescan_enabled=%d\nversion_check_enabled=%d\nboxes=%u\n", executeEnabled,
              rescanEnabled, versionEnabled, static_cast<unsigned>(boxes));
  for (const Sample& sample : samples) {
    std::printf("sample=%lld\t%d\t%s\n", static_cast<long long>(sample.counter), sample.position,
                OneLine(sample.text).c_str());
  }
  return 0;
}
