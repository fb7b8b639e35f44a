// The system requests of the headless back end: each is written down, in
// order, for the tests (headless::SystemRequests). The timer hold also holds
// compat's timer, which models the system's. A request that only the
// window's thread may make notes when another thread made it, and a stay-awake
// request ended by another thread than its own says so too: on Windows
// neither would work.
#include "framework/headless/headless_state.h"
#include "framework/system_requests.h"

using headless::detail::GetState;
using headless::detail::NotifyLocked;

namespace {

void Record(const std::string& request, bool uiThreadOnly = false) {
  auto& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  std::string entry = request;
  if (uiThreadOnly && state.uiThread != std::this_thread::get_id()) entry += " [not the window's thread]";
  state.systemRequests.push_back(entry);
  NotifyLocked(state);
}

const char* StateName(TaskbarState state) {
  switch (state) {
    case TaskbarState::kIndeterminate:
      return "indeterminate";
    case TaskbarState::kNormal:
      return "normal";
    case TaskbarState::kError:
      return "error";
    case TaskbarState::kNone:
      break;
  }
  return "none";
}

// The one taskbar object of the headless shell.
int g_taskbarObject = 0;

}  // namespace

void CStayAwake::Begin() {
  if (m_held) return;
  m_held = true;
  m_thread = ::GetCurrentThreadId();
  Record("awake on");
}

void CStayAwake::End() {
  if (!m_held) return;
  m_held = false;
  Record(::GetCurrentThreadId() == m_thread ? "awake off" : "awake off [another thread]");
}

void CTimerResolutionHold::Begin() {
  if (m_period != 0) return;
  Record("timer throttling ignored");
  UINT period = 1;
  TIMECAPS caps{};
  if (::timeGetDevCaps(&caps, sizeof caps) == TIMERR_NOERROR && caps.wPeriodMin > period) period = caps.wPeriodMin;
  if (::timeBeginPeriod(period) != TIMERR_NOERROR) return;
  m_period = period;
  Record("timer " + std::to_string(period) + " ms held");
}

void CTimerResolutionHold::End() {
  if (m_period == 0) return;
  ::timeEndPeriod(m_period);
  Record("timer " + std::to_string(m_period) + " ms released");
  m_period = 0;
}

BOOL CShutdownBlock::Create(HWND window, const char* reason) {
  Destroy();
  if (window == nullptr || reason == nullptr) return FALSE;
  m_window = window;
  Record(std::string("shutdown reason: ") + reason, true);
  return TRUE;
}

void CShutdownBlock::Destroy() {
  if (m_window == nullptr) return;
  m_window = nullptr;
  Record("shutdown reason removed", true);
}

// Registered messages start at 0xC000.
UINT CTaskbarProgress::ButtonCreatedMessage() { return 0xC0DE; }

BOOL CTaskbarProgress::Attach(HWND window) {
  Detach();
  {
    auto& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.taskbarAvailable || window == nullptr) return FALSE;
  }
  m_window = window;
  m_list = &g_taskbarObject;
  Record("taskbar attached", true);
  return TRUE;
}

void CTaskbarProgress::Detach() {
  if (m_list == nullptr) return;
  m_list = nullptr;
  m_window = nullptr;
  Record("taskbar detached", true);
}

void CTaskbarProgress::SetState(TaskbarState state) {
  if (m_list != nullptr) Record(std::string("taskbar ") + StateName(state), true);
}

void CTaskbarProgress::SetValue(unsigned long long done, unsigned long long total) {
  if (m_list != nullptr) Record("taskbar value " + std::to_string(done) + "/" + std::to_string(total), true);
}

BOOL AfxFlashUntilForeground(HWND window) {
  auto& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (window == nullptr) return FALSE;
  // The front window, or the window that owns it, at the root of its owners.
  HWND front = state.foreground;
  for (int depth = 0; front != nullptr && depth < 16; ++depth) {
    if (front == window) return FALSE;
    auto record = headless::detail::FindLocked(state, front);
    front = record ? record->parent : nullptr;
  }
  state.systemRequests.push_back("flash");
  NotifyLocked(state);
  return TRUE;
}
