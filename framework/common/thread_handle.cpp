// CThreadHandle: a thread owned by its handle (see framework.h).
#include "framework/framework.h"

bool CThreadHandle::Start(AFX_THREADPROC proc, LPVOID param, int priority) {
  if (m_thread != nullptr) return false;  // one thread per handle
  m_thread = AfxBeginOwnedThread(proc, param, priority);
  return m_thread != nullptr;
}

void CThreadHandle::Join(bool handleMessages) {
  if (m_thread == nullptr) return;
  if (handleMessages)
    AfxWaitWhileHandlingMessages(m_thread->m_hThread, INFINITE);
  else
    ::WaitForSingleObject(m_thread->m_hThread, INFINITE);
  AfxReleaseOwnedThread(m_thread);
  m_thread = nullptr;
}
