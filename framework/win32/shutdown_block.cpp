// CShutdownBlock of the win32 back end: the window's shutdown block reason.
#include "framework/system_requests.h"

BOOL CShutdownBlock::Create(HWND window, const char* reason) {
  Destroy();
  if (window == nullptr || reason == nullptr) return FALSE;
  wchar_t wide[256];
  if (::MultiByteToWideChar(CP_ACP, 0, reason, -1, wide, static_cast<int>(sizeof wide / sizeof wide[0])) == 0)
    return FALSE;
  if (!::ShutdownBlockReasonCreate(window, wide)) return FALSE;
  m_window = window;
  return TRUE;
}

void CShutdownBlock::Destroy() {
  if (m_window == nullptr) return;
  ::ShutdownBlockReasonDestroy(m_window);
  m_window = nullptr;
}
