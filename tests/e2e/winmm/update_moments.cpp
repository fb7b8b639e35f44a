// UpdateMoments (see update_moments.h).
#include "tests/e2e/winmm/update_moments.h"

#include <algorithm>
#include <cstdio>
#include <thread>
#include <utility>

#include "ui/resource.h"

namespace e2e {
namespace {

constexpr DWORD kWatchLimitMs = 30000;
constexpr int kTextLength = 256;
constexpr UINT kAnswerLimitMs = 2000;

LONGLONG Now() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return counter.QuadPart;
}

// This process's window with a status line, if it has one (the floor client
// of the benchmark has none).
HWND OwnStatusLine() {
  struct Search {
    DWORD process;
    HWND found;
  } search{GetCurrentProcessId(), nullptr};
  EnumWindows(
      [](HWND window, LPARAM parameter) -> BOOL {
        auto* search = reinterpret_cast<Search*>(parameter);
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process != search->process) return TRUE;
        search->found = GetDlgItem(window, IDC_STATUS_LINE);
        return search->found == nullptr;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace

UpdateMoments::UpdateMoments(std::string path) : m_path(std::move(path)) {}

void UpdateMoments::BeforeAnswer(size_t writeBlocks, size_t finishUpdates) {
  const LONGLONG now = Now();
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_firstBlockAnswer != 0 && m_finishAnswer == 0 && m_lastRequest != 0) m_deviceTurns.push_back(now - m_lastRequest);
  m_lastAnswer = now;
  if (m_identityAnswer == 0) m_identityAnswer = now;
  if (writeBlocks > 0 && m_firstBlockAnswer == 0) m_firstBlockAnswer = now;
  if (finishUpdates > 0 && m_finishAnswer == 0) {
    m_finishAnswer = now;
    m_writeBlocks = writeBlocks;
  }
}

void UpdateMoments::RequestArrived() {
  const LONGLONG now = Now();
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_firstBlockAnswer != 0 && m_finishAnswer == 0 && m_lastAnswer != 0) m_hostTurns.push_back(now - m_lastAnswer);
  m_lastRequest = now;
}

void UpdateMoments::AfterAnswer() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_finishAnswer == 0) return;
  }
  if (!m_watching.exchange(true)) std::thread([this] { WatchStatusLine(); }).detach();
}

void UpdateMoments::WatchStatusLine() {
  HWND status = OwnStatusLine();
  if (status != nullptr) {
    // The completion text as the program's own text table words it.
    WCHAR expected[kTextLength] = {0};
    LoadStringW(GetModuleHandleW(nullptr), IDS_UPDATE_COMPLETED, expected, kTextLength);
    const DWORD started = GetTickCount();
    // The status line is an edit control: only WM_GETTEXT reads its text,
    // and that waits for the window's thread. So it is asked only now, once
    // the update's last answer has left, every millisecond until it shows.
    while (GetTickCount() - started < kWatchLimitMs) {
      WCHAR shown[kTextLength] = {0};
      DWORD_PTR copied = 0;
      if (SendMessageTimeoutW(status, WM_GETTEXT, kTextLength, reinterpret_cast<LPARAM>(shown),
                              SMTO_BLOCK | SMTO_ABORTIFHUNG, kAnswerLimitMs, &copied) &&
          expected[0] != 0 && lstrcmpW(shown, expected) == 0) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_completionText = Now();
        break;
      }
      Sleep(1);
    }
  }
  std::lock_guard<std::mutex> hold(m_lock);
  Write();
}

void UpdateMoments::WriteIfPending() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (!m_written) Write();
}

void UpdateMoments::Write() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  // Written aside and renamed: whoever waits for the file sees all of it.
  const std::string partial = m_path + ".part";
  FILE* file = std::fopen(partial.c_str(), "wb");
  if (file == nullptr) return;
  std::fprintf(file,
               "qpc_frequency=%lld\nidentity_answer=%lld\nfirst_block_answer=%lld\nfinish_answer=%lld\n"
               "completion_text=%lld\nwrite_blocks=%u\n",
               static_cast<long long>(frequency.QuadPart), static_cast<long long>(m_identityAnswer),
               static_cast<long long>(m_firstBlockAnswer), static_cast<long long>(m_finishAnswer),
               static_cast<long long>(m_completionText), static_cast<unsigned>(m_writeBlocks));
  for (const auto& turns : {std::make_pair("host_turn", &m_hostTurns), std::make_pair("device_turn", &m_deviceTurns)}) {
    std::vector<LONGLONG> sorted = *turns.second;
    if (sorted.empty()) continue;
    std::sort(sorted.begin(), sorted.end());
    LONGLONG sum = 0;
    for (LONGLONG turn : sorted) sum += turn;
    std::fprintf(file, "%s_count=%u\n%s_sum=%lld\n%s_median=%lld\n%s_p90=%lld\n", turns.first,
                 static_cast<unsigned>(sorted.size()), turns.first, static_cast<long long>(sum), turns.first,
                 static_cast<long long>(sorted[sorted.size() / 2]), turns.first,
                 static_cast<long long>(sorted[sorted.size() * 9 / 10]));
  }
  std::fclose(file);
  std::remove(m_path.c_str());
  std::rename(partial.c_str(), m_path.c_str());
  m_written = true;
}

}  // namespace e2e
