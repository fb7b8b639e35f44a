// What the program asks of the system, as a browser page can give it: the
// screen kept on while a procedure runs (the page's wake lock; a page has no
// way to keep only the system awake), and a warning before the page is left
// or reloaded while an update runs (the browser shows its own words, not the
// reason). A page has no timer resolution to hold, no taskbar button and no
// way to flash one.
#include "framework/system_requests.h"
#include "framework/web/page_json.h"
#include "framework/web/page_view.h"

void CStayAwake::Begin() {
  if (m_held) return;
  m_held = true;
  m_thread = ::GetCurrentThreadId();
  web::PostToPage(web::JsonObject().Text("kind", "awake").Flag("on", true).Close());
}

void CStayAwake::End() {
  if (!m_held) return;
  m_held = false;
  web::PostToPage(web::JsonObject().Text("kind", "awake").Flag("on", false).Close());
}

void CTimerResolutionHold::Begin() {}
void CTimerResolutionHold::End() {}

BOOL CShutdownBlock::Create(HWND window, const char* reason) {
  Destroy();
  if (window == nullptr || reason == nullptr) return FALSE;
  m_window = window;
  web::PostToPage(web::JsonObject().Text("kind", "leaveWarning").Flag("on", true).Text("reason", reason).Close());
  return TRUE;
}

void CShutdownBlock::Destroy() {
  if (m_window == nullptr) return;
  m_window = nullptr;
  web::PostToPage(web::JsonObject().Text("kind", "leaveWarning").Flag("on", false).Close());
}

UINT CTaskbarProgress::ButtonCreatedMessage() { return 0; }
BOOL CTaskbarProgress::Attach(HWND) { return FALSE; }
void CTaskbarProgress::Detach() {}
void CTaskbarProgress::SetState(TaskbarState) {}
void CTaskbarProgress::SetValue(unsigned long long, unsigned long long) {}

BOOL AfxFlashUntilForeground(HWND) { return FALSE; }
