// Worker threads of the win32 back end, and the wait that keeps a UI thread
// handling messages: workers change controls by sent messages, which only go
// through while the controls' thread handles them.
#include "framework/framework.h"

#include <process.h>

#include <memory>
#include <new>

namespace {

struct ThreadStart {
  AFX_THREADPROC proc;
  LPVOID param;
  CWinThread* thread;
};

// Per framework thread, set by AfxEndThread and read by the thread's own
// trampoline when its procedure returns.
thread_local bool t_ended = false;
thread_local UINT t_exitCode = 0;
thread_local bool t_keepObject = false;

constexpr UINT kThrewExitCode = 0xFFFFFFFFu;

unsigned __stdcall RunFrameworkThread(void* raw) noexcept {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
  t_ended = false;
  t_keepObject = false;
  // Nothing may unwind out of a thread's entry: a procedure that throws ends
  // its thread with a code of its own.
  UINT code = kThrewExitCode;
  try {
    code = start->proc(start->param);
  } catch (...) {
    t_ended = false;
  }
  if (t_ended) code = t_exitCode;
  CWinThread* thread = start->thread;
  if (thread->m_bAutoDelete && !t_keepObject) {
    ::CloseHandle(thread->m_hThread);
    delete thread;
  }
  return code;
}

}  // namespace

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority, UINT stackSize, DWORD flags,
                           LPSECURITY_ATTRIBUTES attributes) {
  if (proc == nullptr) return nullptr;
  auto* thread = new (std::nothrow) CWinThread;
  auto* start = new (std::nothrow) ThreadStart{proc, param, thread};
  if (thread == nullptr || start == nullptr) {
    delete thread;
    delete start;
    return nullptr;
  }
  // Suspended first, so the priority holds from the procedure's first instruction.
  unsigned threadId = 0;
  uintptr_t handle = ::_beginthreadex(attributes, stackSize, &RunFrameworkThread, start, CREATE_SUSPENDED, &threadId);
  if (handle == 0) {
    delete thread;
    delete start;
    return nullptr;
  }
  thread->m_hThread = reinterpret_cast<HANDLE>(handle);
  thread->m_nThreadID = threadId;
  ::SetThreadPriority(thread->m_hThread, priority);
  // A caller that asked for a suspended thread (to keep the object, say) resumes it itself.
  if ((flags & CREATE_SUSPENDED) == 0) ::ResumeThread(thread->m_hThread);
  return thread;
}

CWinThread* AfxBeginOwnedThread(AFX_THREADPROC proc, LPVOID param, int priority) {
  // Suspended until the object is the caller's, so the thread cannot end and
  // delete it first.
  CWinThread* thread = AfxBeginThread(proc, param, priority, 0, CREATE_SUSPENDED, nullptr);
  if (thread == nullptr) return nullptr;
  thread->m_bAutoDelete = FALSE;
  ::ResumeThread(thread->m_hThread);
  return thread;
}

void AfxReleaseOwnedThread(CWinThread* thread) {
  if (thread == nullptr) return;
  if (thread->m_hThread != nullptr) ::CloseHandle(thread->m_hThread);
  delete thread;
}

void AfxEndThread(UINT exitCode, BOOL deleteThread) {
  t_ended = true;
  t_exitCode = exitCode;
  t_keepObject = deleteThread == FALSE;
}

DWORD AfxWaitWhileHandlingMessages(HANDLE handle, DWORD timeout) {
  const ULONGLONG start = ::GetTickCount64();
  bool quitSeen = false;
  int quitCode = 0;
  DWORD outcome = WAIT_TIMEOUT;
  for (;;) {
    DWORD remaining = INFINITE;
    if (timeout != INFINITE) {
      ULONGLONG spent = ::GetTickCount64() - start;
      remaining = spent >= timeout ? 0 : static_cast<DWORD>(timeout - spent);
    }
    // MWMO_INPUTAVAILABLE: wake for messages already queued, not only new ones.
    DWORD woke = ::MsgWaitForMultipleObjectsEx(1, &handle, remaining, QS_ALLINPUT | QS_SENDMESSAGE, MWMO_INPUTAVAILABLE);
    if (woke == WAIT_OBJECT_0 || woke == WAIT_TIMEOUT || woke == WAIT_FAILED) {
      outcome = woke;
      break;
    }
    // Input: PeekMessage also delivers the messages that other threads sent.
    MSG message;
    while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        // Belongs to the loop that this wait interrupted; handed back below.
        quitSeen = true;
        quitCode = static_cast<int>(message.wParam);
        continue;
      }
      ::TranslateMessage(&message);
      ::DispatchMessageA(&message);
    }
    if (timeout != INFINITE && remaining == 0) {
      outcome = ::WaitForSingleObject(handle, 0);
      break;
    }
  }
  if (quitSeen) ::PostQuitMessage(quitCode);
  return outcome;
}
