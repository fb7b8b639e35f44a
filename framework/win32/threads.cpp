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

unsigned __stdcall RunFrameworkThread(void* raw) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
  t_ended = false;
  t_keepObject = false;
  UINT code = start->proc(start->param);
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
