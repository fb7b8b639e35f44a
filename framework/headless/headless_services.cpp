// Message boxes, threads and the module of the headless back end.
#include "framework/headless/headless_state.h"

#include <stdexcept>

using headless::detail::GetState;
using headless::detail::NotifyLocked;

namespace {

int ShowMessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  auto& state = GetState();
  std::unique_lock<std::mutex> lock(state.mutex);
  state.boxes.push_back({owner, caption ? caption : "", text ? text : "", type,
                         state.uiThread == std::this_thread::get_id()});
  NotifyLocked(state);
  if (state.throwFromNextBox) {
    state.throwFromNextBox = false;
    throw std::runtime_error("the message box could not be shown");
  }
  if (!state.holdBoxes) return IDOK;
  auto box = std::make_shared<headless::detail::PendingBox>();
  box->owner = owner;
  box->number = state.nextBoxNumber++;
  state.pendingBoxes.push_back(box);
  if (state.observer != nullptr) state.observer->BoxShown(box->number, state.boxes.back());
  NotifyLocked(state);
  // A box's own message loop on the dialogs' thread keeps answering the
  // messages that other threads send, as the system's does.
  const bool uiThread = state.uiThread == std::this_thread::get_id();
  while (!box->answered) {
    if (uiThread && !state.sent.empty()) {
      lock.unlock();
      headless::detail::ServeSentMessages();
      lock.lock();
      continue;
    }
    state.changed.wait(lock);
  }
  if (state.observer != nullptr) state.observer->BoxClosed(box->number);
  return box->result;
}

thread_local UINT t_exitCode = 0;

struct ThreadStart {
  AFX_THREADPROC proc;
  LPVOID param;
  CWinThread* thread;
};

void RunFrameworkThread(ThreadStart start) noexcept {
  t_exitCode = 0;
  // Nothing may unwind out of a thread's entry.
  try {
    start.proc(start.param);
  } catch (...) {
    t_exitCode = 0xFFFFFFFFu;
  }
  // An owned thread's object stays with its owner, which waits on the handle.
  HANDLE ended = start.thread->m_bAutoDelete ? nullptr : start.thread->m_hThread;
  if (start.thread->m_bAutoDelete) delete start.thread;
  auto& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  --state.runningThreads;
  NotifyLocked(state);
  if (ended != nullptr) ::SetEvent(ended);
}

CWinThread* StartThread(AFX_THREADPROC proc, LPVOID param, int priority, bool owned) {
  auto* thread = new CWinThread;
  if (owned) {
    // The handle is a manual-reset event set when the procedure has returned.
    thread->m_bAutoDelete = FALSE;
    thread->m_hThread = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  {
    auto& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.threadPriorities.push_back(priority);
    ++state.runningThreads;
    NotifyLocked(state);
  }
  std::thread(RunFrameworkThread, ThreadStart{proc, param, thread}).detach();
  return thread;
}

}  // namespace

int CWnd::MessageBox(LPCSTR text, LPCSTR caption, UINT type) {
  CWinApp* app = AfxGetApp();
  return ShowMessageBox(m_hWnd, text, caption ? caption : (app ? app->m_pszAppName : ""), type);
}

int AfxMessageBox(LPCSTR text, UINT type, UINT helpId) {
  CWinApp* app = AfxGetApp();
  HWND owner = app && app->m_pMainWnd ? app->m_pMainWnd->m_hWnd : nullptr;
  return ShowMessageBox(owner, text, app ? app->m_pszAppName : "", type);
}

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority, UINT stackSize, DWORD flags,
                           LPSECURITY_ATTRIBUTES attributes) {
  return StartThread(proc, param, priority, false);  // owned by the thread, deleted when it ends
}

CWinThread* AfxBeginOwnedThread(AFX_THREADPROC proc, LPVOID param, int priority) {
  return StartThread(proc, param, priority, true);
}

void AfxReleaseOwnedThread(CWinThread* thread) {
  if (thread == nullptr) return;
  if (thread->m_hThread != nullptr) ::CloseHandle(thread->m_hThread);
  delete thread;
}

void AfxEndThread(UINT exitCode, BOOL deleteThread) { t_exitCode = exitCode; }

DWORD AfxWaitWhileHandlingMessages(HANDLE handle, DWORD timeout) {
  {
    auto& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.uiThread != std::this_thread::get_id()) return ::WaitForSingleObject(handle, timeout);
  }
  // The dialogs' thread answers what other threads send it while it waits
  // (posted messages wait for its message loop), in slices of 1 ms.
  const DWORD started = ::GetTickCount();
  for (;;) {
    headless::detail::ServeSentMessages();
    DWORD outcome = ::WaitForSingleObject(handle, 1);
    if (outcome != WAIT_TIMEOUT) return outcome;
    if (timeout != INFINITE && ::GetTickCount() - started >= timeout) return WAIT_TIMEOUT;
  }
}

HINSTANCE AfxGetInstanceHandle() { return ::GetModuleHandleA(nullptr); }

HICON CWinApp::LoadIcon(UINT id) const { return ::LoadIconA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(id)); }

