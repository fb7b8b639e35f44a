// Message boxes, threads and the module of the headless back end.
#include "framework/headless/headless_state.h"

using headless::detail::GetState;
using headless::detail::NotifyLocked;

namespace {

int ShowMessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  auto& state = GetState();
  std::unique_lock<std::mutex> lock(state.mutex);
  state.boxes.push_back({owner, caption ? caption : "", text ? text : "", type,
                         state.uiThread == std::this_thread::get_id()});
  NotifyLocked(state);
  if (!state.holdBoxes) return IDOK;
  auto box = std::make_shared<headless::detail::PendingBox>();
  box->owner = owner;
  state.pendingBoxes.push_back(box);
  NotifyLocked(state);
  state.changed.wait(lock, [&] { return box->answered; });
  return box->result;
}

thread_local UINT t_exitCode = 0;

struct ThreadStart {
  AFX_THREADPROC proc;
  LPVOID param;
  CWinThread* thread;
};

void RunFrameworkThread(ThreadStart start) {
  t_exitCode = 0;
  UINT code = start.proc(start.param);
  (void)code;
  delete start.thread;
  auto& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  --state.runningThreads;
  NotifyLocked(state);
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
  auto* thread = new CWinThread;  // owned by the thread, deleted when it ends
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

void AfxEndThread(UINT exitCode, BOOL deleteThread) { t_exitCode = exitCode; }

DWORD AfxWaitWhileHandlingMessages(HANDLE handle, DWORD timeout) {
  // Headless controls need no UI thread, so a plain wait cannot deadlock.
  return ::WaitForSingleObject(handle, timeout);
}

HINSTANCE AfxGetInstanceHandle() { return ::GetModuleHandleA(nullptr); }

HICON CWinApp::LoadIcon(UINT id) const { return ::LoadIconA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(id)); }

