// Modal dialogs of the headless back end: DoModal builds the records from the
// dialog template and runs a message loop on the calling thread, fed by the
// messages that tests post.
#include "framework/headless/headless_state.h"
#include "framework/system_requests.h"

using headless::detail::FindLocked;
using headless::detail::GetState;
using headless::detail::NotifyLocked;
using headless::detail::QueuedMessage;
using headless::detail::WindowRecord;

namespace {

constexpr DWORD kStyleVisible = 0x10000000u;   // WS_VISIBLE
constexpr DWORD kStyleDisabled = 0x08000000u;  // WS_DISABLED
constexpr UINT kSysCommandMinimize = 0xF020;
constexpr UINT kSysCommandClose = 0xF060;
constexpr UINT kSysCommandRestore = 0xF120;

// As the win32 back end does: a dialog without a parent is owned by the
// application's main window while that lives.
HWND OwnerFor(const CDialog* dialog, const CWnd* parent) {
  if (parent != nullptr) return parent->m_hWnd;
  CWinApp* app = AfxGetApp();
  if (app == nullptr || app->m_pMainWnd == nullptr || app->m_pMainWnd == dialog) return nullptr;
  return app->m_pMainWnd->m_hWnd;
}

HWND CreateDialogRecords(CDialog* dialog, const compat::DialogTemplate& tpl, HWND owner) {
  auto& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.dialogOrder.empty()) state.uiThread = std::this_thread::get_id();
  if (owner != nullptr && !FindLocked(state, owner)) owner = nullptr;
  auto record = std::make_shared<WindowRecord>();
  record->handle = headless::detail::NewHandleLocked(state);
  record->parent = owner;
  record->isDialog = true;
  record->templateId = tpl.id;
  record->dialog = dialog;
  record->state.exists = true;
  record->state.kind = "#32770";
  record->state.text = tpl.caption ? tpl.caption : "";
  state.windows[record->handle] = record;
  state.dialogOrder.push_back(record->handle);
  state.foreground = record->handle;  // a new dialog comes to the front
  std::vector<headless::ControlState> controls;
  for (int i = 0; i < tpl.controlCount; ++i) {
    const compat::DialogControlTemplate& item = tpl.controls[i];
    auto control = std::make_shared<WindowRecord>();
    control->handle = headless::detail::NewHandleLocked(state);
    control->parent = record->handle;
    control->state.exists = true;
    control->state.id = item.id;
    control->state.kind = item.kind ? item.kind : "";
    control->state.text = item.text ? item.text : "";
    control->state.visible = (item.style & kStyleVisible) != 0;
    control->state.enabled = (item.style & kStyleDisabled) == 0;
    state.windows[control->handle] = control;
    controls.push_back(control->state);
  }
  if (state.observer != nullptr)
    state.observer->DialogCreated(record->handle, owner, tpl.id, record->state.text, controls);
  NotifyLocked(state);
  return record->handle;
}

void DestroyDialogRecords(HWND dialog) {
  auto& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  // The owner comes to the front when its dialog goes.
  if (state.foreground == dialog) {
    auto record = FindLocked(state, dialog);
    state.foreground = record ? record->parent : nullptr;
  }
  for (auto it = state.windows.begin(); it != state.windows.end();) {
    if (it->first == dialog || it->second->parent == dialog)
      it = state.windows.erase(it);
    else
      ++it;
  }
  for (auto it = state.dialogOrder.begin(); it != state.dialogOrder.end(); ++it) {
    if (*it == dialog) {
      state.dialogOrder.erase(it);
      break;
    }
  }
  if (state.observer != nullptr) state.observer->DialogDestroyed(dialog);
  // Messages for the dialog that nobody will handle now; a sender waiting
  // for its answer gets 0, as from a destroyed window.
  for (auto it = state.queue.begin(); it != state.queue.end();) {
    if (it->window == dialog)
      it = state.queue.erase(it);
    else
      ++it;
  }
  for (auto it = state.sent.begin(); it != state.sent.end();) {
    if (it->window == dialog) {
      it->reply->done = true;
      it = state.sent.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = state.timers.begin(); it != state.timers.end();) {
    if (it->window == dialog)
      it = state.timers.erase(it);
    else
      ++it;
  }
  NotifyLocked(state);
}

bool HasEnded(HWND dialog) {
  auto& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  auto record = FindLocked(state, dialog);
  return !record || record->ended;
}

// Blocks until a message is there; returns false (without one) once `dialog`
// ended. Sent messages come first, then posted ones; WM_TIMER only when
// nothing else waits, as the system makes it.
bool NextMessage(HWND dialog, QueuedMessage* message) {
  auto& state = GetState();
  std::unique_lock<std::mutex> lock(state.mutex);
  for (;;) {
    auto record = FindLocked(state, dialog);
    if (!record || record->ended) return false;
    if (!state.sent.empty()) {
      *message = std::move(state.sent.front());
      state.sent.pop_front();
      return true;
    }
    if (!state.queue.empty()) {
      *message = std::move(state.queue.front());
      state.queue.pop_front();
      return true;
    }
    headless::detail::TimerRecord* next = nullptr;
    for (auto& timer : state.timers) {
      if (next == nullptr || timer.due < next->due) next = &timer;
    }
    if (next == nullptr) {
      state.changed.wait(lock);
      continue;
    }
    auto now = std::chrono::steady_clock::now();
    if (next->due <= now) {
      next->due = now + next->period;
      *message = QueuedMessage{next->window, WM_TIMER, static_cast<WPARAM>(next->id), 0, nullptr, nullptr};
      return true;
    }
    state.changed.wait_until(lock, next->due);
  }
}

void SetIconicState(HWND dialog, bool iconic) { headless::SetIconic(dialog, iconic); }

// The window's handling of one message, as the win32 back end's dialog
// procedure does it: nothing a handler throws escapes, and a message whose
// handler threw counts as not handled.
bool Handle(CDialog* dialog, const QueuedMessage& message, LRESULT* result) {
  try {
    return dialog->OnWndMsg(message.message, message.wParam, message.lParam, result) != FALSE;
  } catch (...) {
    *result = 0;
    return false;
  }
}

// What the platform does with a message that the window did not handle.
void DefaultProcessing(CDialog* dialog, const QueuedMessage& message) {
  switch (message.message) {
    case WM_CLOSE:
      dialog->OnWndMsg(WM_COMMAND, IDCANCEL, 0, nullptr);
      break;
    case WM_SYSCOMMAND:
      switch (static_cast<UINT>(message.wParam) & 0xFFF0u) {
        case kSysCommandClose:
          headless::PostMessage(message.window, WM_CLOSE, 0, 0);
          break;
        case kSysCommandMinimize:
          SetIconicState(message.window, true);
          break;
        case kSysCommandRestore:
          SetIconicState(message.window, false);
          break;
        default:
          break;
      }
      break;
    default:
      break;
  }
}

void Deliver(const QueuedMessage& message) {
  if (message.action && !message.reply) {
    // A queued press reaches a handler too: nothing it throws escapes.
    try {
      message.action();
    } catch (...) {
    }
    return;
  }
  if (message.reply) {
    headless::detail::AnswerSent(message);
    return;
  }
  CDialog* target = nullptr;
  {
    auto& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto record = FindLocked(state, message.window);
    if (record && record->isDialog && !record->ended) target = record->dialog;
  }
  if (target == nullptr) return;
  LRESULT result = 0;
  if (!Handle(target, message, &result)) DefaultProcessing(target, message);
}

}  // namespace

namespace headless {
namespace detail {

void AnswerSent(const QueuedMessage& message) {
  CDialog* target = nullptr;
  auto& state = GetState();
  if (message.action) {
    // A control change that another thread sent (headless_window.cpp).
    message.action();
    std::lock_guard<std::mutex> lock(state.mutex);
    message.reply->done = true;
    NotifyLocked(state);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    // Also while the dialog is ending: its window lives until its WM_DESTROY is over.
    auto record = FindLocked(state, message.window);
    if (record && record->isDialog) target = record->dialog;
  }
  LRESULT result = 0;
  if (target != nullptr) Handle(target, message, &result);
  std::lock_guard<std::mutex> lock(state.mutex);
  message.reply->result = result;
  message.reply->done = true;
  NotifyLocked(state);
}

bool ServeSentMessages() {
  auto& state = GetState();
  bool served = false;
  for (;;) {
    QueuedMessage message;
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      if (state.sent.empty()) return served;
      message = std::move(state.sent.front());
      state.sent.pop_front();
    }
    AnswerSent(message);
    served = true;
  }
}

}  // namespace detail
}  // namespace headless

INT_PTR CDialog::DoModal() {
  const compat::DialogTemplate* tpl = compat::FindDialogTemplate(static_cast<int>(m_templateId));
  if (tpl == nullptr) return -1;
  m_hWnd = CreateDialogRecords(this, *tpl, OwnerFor(this, m_pParentWnd));
  HWND self = m_hWnd;
  LRESULT ignored = 0;
  OnWndMsg(WM_INITDIALOG, 0, 0, &ignored);
  // A window without an owner has a taskbar button; the shell says when it exists.
  bool owned = false;
  {
    auto& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto record = FindLocked(state, self);
    owned = record && record->parent != nullptr;
  }
  if (!owned) headless::PostMessage(self, CTaskbarProgress::ButtonCreatedMessage(), 0, 0);
  QueuedMessage message;
  while (!HasEnded(self) && NextMessage(self, &message)) Deliver(message);
  OnWndMsg(WM_DESTROY, 0, 0, &ignored);
  INT_PTR result = 0;
  {
    auto& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (auto record = FindLocked(state, self)) result = record->result;
  }
  DestroyDialogRecords(self);
  m_hWnd = nullptr;
  return result;
}

void CDialog::EndDialog(int result) {
  auto& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  auto record = FindLocked(state, m_hWnd);
  if (!record) return;
  record->ended = true;
  record->result = result;
  // A box still open on the ending window goes with it.
  for (auto it = state.pendingBoxes.begin(); it != state.pendingBoxes.end();) {
    if ((*it)->owner == m_hWnd) {
      (*it)->result = IDCANCEL;
      (*it)->answered = true;
      it = state.pendingBoxes.erase(it);
    } else {
      ++it;
    }
  }
  NotifyLocked(state);
}
