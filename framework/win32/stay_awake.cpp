// CStayAwake of the win32 back end: the calling thread's execution state.
#include "framework/system_requests.h"

void CStayAwake::Begin() {
  if (m_held) return;
  // ES_DISPLAY_REQUIRED is left out: the screen may go dark during a long update.
  m_held = ::SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0;
  m_thread = ::GetCurrentThreadId();
}

void CStayAwake::End() {
  if (!m_held) return;
  // Only the thread that asked can take its request back; a thread that ends
  // drops its request anyway.
  if (::GetCurrentThreadId() == m_thread) ::SetThreadExecutionState(ES_CONTINUOUS);
  m_held = false;
}
