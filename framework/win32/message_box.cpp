// Message boxes of the win32 back end. The caption defaults to the
// application's name; AfxMessageBox is owned by the main window while it lives
// (it may be called from worker threads, where no window of their own exists).
#include "framework/framework.h"

namespace {

LPCSTR ApplicationName() {
  CWinApp* app = AfxGetApp();
  return app != nullptr && app->m_pszAppName != nullptr ? app->m_pszAppName : "";
}

}  // namespace

int CWnd::MessageBox(LPCSTR text, LPCSTR caption, UINT type) {
  return ::MessageBoxA(m_hWnd, text ? text : "", caption ? caption : ApplicationName(), type);
}

int AfxMessageBox(LPCSTR text, UINT type, UINT helpId) {
  CWinApp* app = AfxGetApp();
  HWND owner = app != nullptr && app->m_pMainWnd != nullptr ? app->m_pMainWnd->m_hWnd : nullptr;
  if (owner != nullptr && !::IsWindow(owner)) owner = nullptr;
  return ::MessageBoxA(owner, text ? text : "", ApplicationName(), type);
}
