// The headless back end's shared state and the test face that reads it.
#include "framework/headless/headless_state.h"

#include <algorithm>
#include <chrono>

namespace headless {
namespace detail {

State& GetState() {
  static State* state = new State;  // never destroyed: detached threads may outlive main
  return *state;
}

std::shared_ptr<WindowRecord> FindLocked(State& state, HWND window) {
  auto found = state.windows.find(window);
  return found == state.windows.end() ? nullptr : found->second;
}

void NotifyLocked(State& state) {
  ++state.generation;
  state.changed.notify_all();
}

HWND NewHandleLocked(State& state) {
  state.nextHandle += 0x10;
  return reinterpret_cast<HWND>(state.nextHandle);
}

std::string LogNameLocked(const WindowRecord& record) {
  return record.isDialog ? std::string("title") : std::to_string(record.state.id) + " text";
}

void ObserveLocked(const State& state, const WindowRecord& record) {
  if (state.observer == nullptr) return;
  if (record.isDialog)
    state.observer->TitleChanged(record.handle, record.state.text);
  else
    state.observer->ControlChanged(record.parent, record.state);
}

bool OnUiThreadLocked(const State& state) {
  // Before any dialog exists there is no such thread: every caller counts as it.
  return state.dialogOrder.empty() || state.uiThread == std::this_thread::get_id();
}

}  // namespace detail

using detail::GetState;

HWND FindDialog(int templateId) {
  auto& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  for (auto it = state.dialogOrder.rbegin(); it != state.dialogOrder.rend(); ++it) {
    auto record = detail::FindLocked(state, *it);
    if (record && record->templateId == templateId && !record->ended) return *it;
  }
  return nullptr;
}

HWND WaitForDialog(int templateId, int realTimeoutMs) {
  HWND found = nullptr;
  WaitFor([&] { return (found = FindDialog(templateId)) != nullptr; }, realTimeoutMs);
  return found;
}

ControlState Control(HWND dialog, int id) {
  auto& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  for (const auto& entry : state.windows) {
    const auto& record = *entry.second;
    if (!record.isDialog && record.parent == dialog && record.state.id == id) return record.state;
  }
  return ControlState{};
}

std::string DialogTitle(HWND dialog) {
  auto& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  auto record = detail::FindLocked(state, dialog);
  return record ? record->state.text : std::string();
}

std::vector<MenuItemRecord> SystemMenu(HWND dialog) {
  auto& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  auto record = detail::FindLocked(state, dialog);
  return record ? record->systemMenu : std::vector<MenuItemRecord>{};
}

int LiveDialogCount() {
  auto& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return static_cast<int>(state.dialogOrder.size());
}

void PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.queue.push_back({window, message, wParam, lParam, nullptr, nullptr});
  detail::NotifyLocked(state);
}

void Click(HWND dialog, int id) { PostMessage(dialog, WM_COMMAND, static_cast<WPARAM>(id & 0xFFFF), 0); }

void Press(HWND dialog, int id) {
  auto& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Decided when the dialogs' thread takes it: a disabled button ignores it.
  state.queue.push_back({dialog, 0, 0, 0, [dialog, id, &state] {
                           CDialog* target = nullptr;
                           {
                             std::lock_guard<std::mutex> inner(state.mutex);
                             auto record = detail::FindLocked(state, dialog);
                             if (!record || record->ended) return;
                             for (const auto& entry : state.windows) {
                               const auto& control = *entry.second;
                               if (control.parent == dialog && control.state.id == id && control.state.enabled)
                                 target = record->dialog;
                             }
                           }
                           LRESULT result = 0;
                           if (target != nullptr)
                             target->OnWndMsg(WM_COMMAND, static_cast<WPARAM>(id & 0xFFFF), 0, &result);
                         }, nullptr});
  detail::NotifyLocked(state);
}

void Close(HWND dialog) { PostMessage(dialog, WM_CLOSE, 0, 0); }

void SetIconic(HWND dialog, bool iconic) {
  auto& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (auto record = detail::FindLocked(state, dialog)) record->iconic = iconic;
  detail::NotifyLocked(state);
}

void SetClientSize(HWND dialog, int width, int height) {
  auto& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (auto record = detail::FindLocked(state, dialog)) {
    record->clientWidth = width;
    record->clientHeight = height;
  }
}

void RunOnUiThread(const std::function<void()>& action) {
  auto& state = GetState();
  std::unique_lock<std::mutex> lock(state.mutex);
  if (state.uiThread == std::this_thread::get_id() || state.dialogOrder.empty()) {
    lock.unlock();
    action();
    return;
  }
  auto done = std::make_shared<bool>(false);
  state.queue.push_back({nullptr, 0, 0, 0, [&action, done, &state] {
                           action();
                           std::lock_guard<std::mutex> inner(state.mutex);
                           *done = true;
                           detail::NotifyLocked(state);
                         }, nullptr});
  detail::NotifyLocked(state);
  state.changed.wait(lock, [&] { return *done; });
}

bool WaitFor(const std::function<bool()>& condition, int realTimeoutMs) {
  auto& state = GetState();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeoutMs);
  for (;;) {
    unsigned long long seen;
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      seen = state.generation;
    }
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::unique_lock<std::mutex> lock(state.mutex);
    // Re-check on every change, and now and then for state outside the records.
    state.changed.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5)),
                             [&] { return state.generation != seen; });
  }
}

std::vector<std::string> ChangeLog() {
  auto& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.changeLog;
}

void ClearChangeLog() {
  auto& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.changeLog.clear();
}

std::vector<MessageBoxRecord> MessageBoxes() {
  auto& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.boxes;
}

void HoldMessageBoxes(bool hold) {
  auto& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.holdBoxes = hold;
}

void ThrowFromNextMessageBox() {
  auto& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.throwFromNextBox = true;
}

size_t PendingMessageBoxes() {
  auto& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.pendingBoxes.size();
}

namespace {

bool AnswerPendingLocked(detail::State& state, std::deque<std::shared_ptr<detail::PendingBox>>::iterator box,
                         int result) {
  if (box == state.pendingBoxes.end()) return false;
  (*box)->result = result;
  (*box)->answered = true;
  state.pendingBoxes.erase(box);
  detail::NotifyLocked(state);
  return true;
}

}  // namespace

bool AnswerMessageBox(int result) {
  auto& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return AnswerPendingLocked(state, state.pendingBoxes.begin(), result);
}

bool AnswerBox(unsigned number, int result) {
  auto& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  auto box = std::find_if(state.pendingBoxes.begin(), state.pendingBoxes.end(),
                          [number](const std::shared_ptr<detail::PendingBox>& pending) { return pending->number == number; });
  return AnswerPendingLocked(state, box, result);
}

void SetStateObserver(StateObserver* observer) {
  auto& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.observer = observer;
}

std::vector<int> StartedThreadPriorities() {
  auto& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.threadPriorities;
}

int RunningFrameworkThreads() {
  auto& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.runningThreads;
}

std::vector<std::string> PaintLog() {
  auto& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.paintLog;
}

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  CWnd target;
  target.m_hWnd = window;
  LRESULT result = target.SendMessage(message, wParam, lParam);
  target.m_hWnd = nullptr;
  return result;
}

size_t CrossThreadSends() {
  auto& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.crossThreadSends;
}

std::vector<std::string> SystemRequests() {
  auto& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.systemRequests;
}

void ClearSystemRequests() {
  auto& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.systemRequests.clear();
}

void SetTaskbarAvailable(bool available) {
  auto& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.taskbarAvailable = available;
}

void SetForegroundWindow(HWND window) {
  auto& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.foreground = window;
  detail::NotifyLocked(state);
}

void Reset() {
  auto& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.systemRequests.clear();
  state.taskbarAvailable = true;
  state.crossThreadSends = 0;
  state.changeLog.clear();
  state.paintLog.clear();
  state.boxes.clear();
  state.holdBoxes = false;
  state.throwFromNextBox = false;
  for (auto& box : state.pendingBoxes) box->answered = true;
  state.pendingBoxes.clear();
  state.threadPriorities.clear();
  detail::NotifyLocked(state);
}

}  // namespace headless
