// Windows and controls of the headless back end: every call reads or changes
// a record under the state lock and logs the change. Calls on a window that
// no longer exists do nothing, as calls on a destroyed HWND do.
#include "framework/headless/headless_state.h"

#include <algorithm>

using headless::detail::FindLocked;
using headless::detail::GetState;
using headless::detail::NotifyLocked;
using headless::detail::WindowRecord;

namespace {

// Runs `change` on the record of `window` under the lock; returns false when
// the window is gone.
template <typename Change>
bool WithRecord(HWND window, Change change) {
  auto& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  auto record = FindLocked(state, window);
  if (!record) return false;
  change(state, *record);
  NotifyLocked(state);
  return true;
}

// A control change from a thread other than the dialogs' one is sent to that
// thread, as the system sends a control's messages: the caller waits until
// it has been made there. So a thread that changes a control while the
// dialogs' thread waits for it without handling messages hangs here as it
// would on Windows. An observer learns of the change as it is made. Returns
// false when the window is gone.
template <typename Change>
bool ChangeRecord(HWND window, Change plainChange) {
  auto change = [&plainChange](headless::detail::State& state, WindowRecord& record) {
    plainChange(state, record);
    headless::detail::ObserveLocked(state, record);
  };
  auto& state = GetState();
  std::shared_ptr<headless::detail::SentReply> reply;
  {
    std::unique_lock<std::mutex> lock(state.mutex);
    auto record = FindLocked(state, window);
    if (!record) return false;
    if (!headless::detail::OnUiThreadLocked(state)) {
      // Queued under the dialog, so its destruction answers the wait.
      HWND dialog = record->isDialog ? window : record->parent;
      reply = std::make_shared<headless::detail::SentReply>();
      state.sent.push_back({dialog, 0, 0, 0, [window, &change] { WithRecord(window, change); }, reply});
      ++state.crossThreadSends;
      NotifyLocked(state);
      state.changed.wait(lock, [&] { return reply->done; });
      return true;
    }
  }
  return WithRecord(window, change);
}

void ObserveMenuLocked(const headless::detail::State& state, const WindowRecord& record) {
  if (state.observer != nullptr) state.observer->SystemMenuChanged(record.handle, record.systemMenu);
}

void LogLocked(headless::detail::State& state, const WindowRecord& record, const std::string& what) {
  state.changeLog.push_back((record.isDialog ? std::string() : std::to_string(record.state.id) + " ") + what);
}

}  // namespace

void CWnd::SetWindowText(LPCSTR text) {
  std::string value = text ? text : "";
  ChangeRecord(m_hWnd, [&](auto& state, WindowRecord& record) {
    record.state.text = value;
    LogLocked(state, record, (record.isDialog ? "title=" : "text=") + value);
  });
}

void CWnd::GetWindowText(CString& text) const {
  std::string value;
  WithRecord(m_hWnd, [&](auto&, WindowRecord& record) { value = record.state.text; });
  text = value.c_str();
}

BOOL CWnd::EnableWindow(BOOL enable) {
  BOOL wasDisabled = FALSE;
  ChangeRecord(m_hWnd, [&](auto& state, WindowRecord& record) {
    wasDisabled = record.state.enabled ? FALSE : TRUE;
    record.state.enabled = enable != FALSE;
    LogLocked(state, record, std::string("enable=") + (enable ? "1" : "0"));
  });
  return wasDisabled;
}

BOOL CWnd::IsWindowEnabled() const {
  BOOL enabled = FALSE;
  WithRecord(m_hWnd, [&](auto&, WindowRecord& record) { enabled = record.state.enabled ? TRUE : FALSE; });
  return enabled;
}

BOOL CWnd::IsWindowVisible() const {
  BOOL visible = FALSE;
  WithRecord(m_hWnd, [&](auto&, WindowRecord& record) { visible = record.state.visible ? TRUE : FALSE; });
  return visible;
}

BOOL CWnd::IsIconic() const {
  BOOL iconic = FALSE;
  WithRecord(m_hWnd, [&](auto&, WindowRecord& record) { iconic = record.iconic ? TRUE : FALSE; });
  return iconic;
}

void CWnd::GetClientRect(LPRECT rect) const {
  *rect = RECT{0, 0, 0, 0};
  WithRecord(m_hWnd, [&](auto&, WindowRecord& record) {
    rect->right = record.clientWidth;
    rect->bottom = record.clientHeight;
  });
}

HICON CWnd::SetIcon(HICON icon, BOOL big) {
  HICON previous = nullptr;
  ChangeRecord(m_hWnd, [&](auto& state, WindowRecord& record) {
    previous = record.icons[big ? 1 : 0];
    record.icons[big ? 1 : 0] = icon;
    LogLocked(state, record, big ? "icon big" : "icon small");
  });
  return previous;
}

CMenu* CWnd::GetSystemMenu(BOOL revert) {
  bool exists = WithRecord(m_hWnd, [&](auto& state, WindowRecord& record) {
    if (!revert) return;
    record.systemMenu.clear();
    ObserveMenuLocked(state, record);
  });
  if (!exists) return nullptr;
  // The menu handle is the window's own handle: one system menu per window.
  m_systemMenu.m_hMenu = reinterpret_cast<HMENU>(m_hWnd);
  return &m_systemMenu;
}

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, LPCSTR text) {
  return WithRecord(reinterpret_cast<HWND>(m_hMenu), [&](auto& state, WindowRecord& record) {
           record.systemMenu.push_back({flags, id, text && !(flags & MF_SEPARATOR) ? text : ""});
           ObserveMenuLocked(state, record);
         })
             ? TRUE
             : FALSE;
}

int CMenu::GetMenuItemCount() const {
  int count = -1;
  WithRecord(reinterpret_cast<HWND>(m_hMenu),
             [&](auto&, WindowRecord& record) { count = static_cast<int>(record.systemMenu.size()); });
  return count;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  auto& state = GetState();
  CDialog* target = nullptr;
  std::shared_ptr<headless::detail::SentReply> reply;
  {
    std::unique_lock<std::mutex> lock(state.mutex);
    auto record = FindLocked(state, m_hWnd);
    if (!record) return 0;
    target = record->dialog;
    if (message == WM_ICONERASEBKGND)
      state.paintLog.push_back("erase hdc=" + std::to_string(static_cast<unsigned long long>(wParam)) +
                               " lparam=" + std::to_string(static_cast<long long>(lParam)));
    if (target != nullptr && !headless::detail::OnUiThreadLocked(state)) {
      // As the system does: the dialogs' thread handles it while the caller waits.
      reply = std::make_shared<headless::detail::SentReply>();
      state.sent.push_back({m_hWnd, message, wParam, lParam, nullptr, reply});
      ++state.crossThreadSends;
      NotifyLocked(state);
      state.changed.wait(lock, [&] { return reply->done; });
      return reply->result;
    }
  }
  LRESULT result = 0;
  if (target != nullptr) target->OnWndMsg(message, wParam, lParam, &result);
  return result;
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  auto& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!FindLocked(state, m_hWnd)) return FALSE;
  state.queue.push_back({m_hWnd, message, wParam, lParam, nullptr, nullptr});
  NotifyLocked(state);
  return TRUE;
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse) {
  // On the test clock, but never more often than every real millisecond.
  auto period = std::chrono::microseconds(std::max<long long>(compat::RealMicroseconds(elapse), 1000));
  auto& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!FindLocked(state, m_hWnd)) return 0;
  auto due = std::chrono::steady_clock::now() + period;
  for (auto& timer : state.timers) {
    if (timer.window == m_hWnd && timer.id == id) {
      timer.period = period;
      timer.due = due;
      NotifyLocked(state);
      return id;
    }
  }
  state.timers.push_back({m_hWnd, id, period, due});
  NotifyLocked(state);
  return id;
}

BOOL CWnd::KillTimer(UINT_PTR id) {
  auto& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  for (auto it = state.timers.begin(); it != state.timers.end(); ++it) {
    if (it->window == m_hWnd && it->id == id) {
      state.timers.erase(it);
      NotifyLocked(state);
      return TRUE;
    }
  }
  return FALSE;
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
  auto& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  HWND dialog = dx->m_pDlgWnd->m_hWnd;
  for (const auto& entry : state.windows) {
    if (!entry.second->isDialog && entry.second->parent == dialog && entry.second->state.id == id) {
      control.m_hWnd = entry.first;
      return;
    }
  }
}

void CComboBox::ResetContent() {
  ChangeRecord(m_hWnd, [&](auto& state, WindowRecord& record) {
    record.state.items.clear();
    record.state.curSel = -1;
    LogLocked(state, record, "reset");
  });
}

int CComboBox::AddString(LPCSTR text) {
  int index = CB_ERR;
  ChangeRecord(m_hWnd, [&](auto& state, WindowRecord& record) {
    record.state.items.push_back(text ? text : "");
    index = static_cast<int>(record.state.items.size()) - 1;
    LogLocked(state, record, std::string("add=") + (text ? text : ""));
  });
  return index;
}

int CComboBox::GetCount() const {
  int count = CB_ERR;
  WithRecord(m_hWnd, [&](auto&, WindowRecord& record) { count = static_cast<int>(record.state.items.size()); });
  return count;
}

int CComboBox::GetLBText(int index, LPSTR text) const {
  int length = CB_ERR;
  WithRecord(m_hWnd, [&](auto&, WindowRecord& record) {
    if (index < 0 || index >= static_cast<int>(record.state.items.size())) return;
    const std::string& item = record.state.items[static_cast<size_t>(index)];
    item.copy(text, item.size());
    text[item.size()] = '\0';
    length = static_cast<int>(item.size());
  });
  return length;
}

void CComboBox::GetLBText(int index, CString& text) const {
  std::string value;
  WithRecord(m_hWnd, [&](auto&, WindowRecord& record) {
    if (index >= 0 && index < static_cast<int>(record.state.items.size()))
      value = record.state.items[static_cast<size_t>(index)];
  });
  text = value.c_str();
}

int CComboBox::SetCurSel(int index) {
  int result = CB_ERR;
  ChangeRecord(m_hWnd, [&](auto& state, WindowRecord& record) {
    bool valid = index >= 0 && index < static_cast<int>(record.state.items.size());
    record.state.curSel = valid ? index : -1;
    result = valid ? index : CB_ERR;
    LogLocked(state, record, "sel=" + std::to_string(record.state.curSel));
  });
  return result;
}

int CComboBox::GetCurSel() const {
  int selection = CB_ERR;
  WithRecord(m_hWnd, [&](auto&, WindowRecord& record) { selection = record.state.curSel; });
  return selection;
}

void CProgressCtrl::SetRange32(int lower, int upper) {
  ChangeRecord(m_hWnd, [&](auto& state, WindowRecord& record) {
    record.state.rangeLower = lower;
    record.state.rangeUpper = upper;
    LogLocked(state, record, "range=" + std::to_string(lower) + ".." + std::to_string(upper));
  });
}

int CProgressCtrl::SetPos(int position) {
  int previous = 0;
  ChangeRecord(m_hWnd, [&](auto& state, WindowRecord& record) {
    previous = record.state.pos;
    // Like the real control, the position stays inside the range.
    int value = position;
    if (value < record.state.rangeLower) value = record.state.rangeLower;
    if (value > record.state.rangeUpper) value = record.state.rangeUpper;
    record.state.pos = value;
    LogLocked(state, record, "pos=" + std::to_string(value));
  });
  return previous;
}

int CProgressCtrl::GetPos() const {
  int position = 0;
  WithRecord(m_hWnd, [&](auto&, WindowRecord& record) { position = record.state.pos; });
  return position;
}

CPaintDC::CPaintDC(CWnd* window) : m_window(window), m_paint(nullptr) {
  m_hDC = reinterpret_cast<HDC>(static_cast<uintptr_t>(0xDC00));
  WithRecord(window->m_hWnd, [&](auto& state, WindowRecord&) { state.paintLog.push_back("begin"); });
}

CPaintDC::~CPaintDC() {
  WithRecord(m_window->m_hWnd, [&](auto& state, WindowRecord&) { state.paintLog.push_back("end"); });
}

BOOL CPaintDC::DrawIcon(int x, int y, HICON icon) {
  return WithRecord(m_window->m_hWnd,
                    [&](auto& state, WindowRecord&) {
                      state.paintLog.push_back("icon x=" + std::to_string(x) + " y=" + std::to_string(y) +
                                               (icon ? "" : " null"));
                    })
             ? TRUE
             : FALSE;
}
