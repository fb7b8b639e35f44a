// What the program asks of the system, as a browser tab can give it. The
// page's side is framework/web/system_requests.js:
// - staying awake: the screen wake lock while a procedure runs (a page has no
//   way to keep only the system awake), taken again when the tab is shown
//   after being hidden; without one the page asks the owner to keep the
//   computer awake;
// - the shutdown block reason: the browser asks before the tab is closed or
//   reloaded while an update runs (with its own words), and the page says
//   what leaving would do;
// - the taskbar button's progress: the tab's title (the percentage, or that
//   the job works or failed);
// - flashing until the window comes to the front: while the tab is not in
//   front, its title carries the outcome until it is, and a notification
//   says it where the owner allowed them.
// A page has no timer resolution to hold.
#include "framework/system_requests.h"
#include "framework/web/page_json.h"
#include "framework/web/page_view.h"

#include <emscripten/em_asm.h>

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

// The tab's title is there from the start: no button to wait for, nothing to attach.
UINT CTaskbarProgress::ButtonCreatedMessage() { return 0; }
BOOL CTaskbarProgress::Attach(HWND) { return FALSE; }
void CTaskbarProgress::Detach() {}

void CTaskbarProgress::SetState(TaskbarState state) {
  const char* name = "none";
  if (state == TaskbarState::kIndeterminate) name = "indeterminate";
  if (state == TaskbarState::kNormal) name = "normal";
  if (state == TaskbarState::kError) name = "error";
  web::PostToPage(web::JsonObject().Text("kind", "taskbar").Text("state", name).Close());
}

void CTaskbarProgress::SetValue(unsigned long long done, unsigned long long total) {
  web::PostToPage(web::JsonObject()
                      .Text("kind", "taskbarValue")
                      .Number("done", static_cast<long long>(done))
                      .Number("total", static_cast<long long>(total))
                      .Close());
}

BOOL AfxFlashUntilForeground(HWND window) {
  if (window == nullptr) return FALSE;
  // Asked on the page's thread after every change posted before it, so the
  // page draws the call back over what the window shows by then.
  return MAIN_THREAD_EM_ASM_INT({ return tlb7System.flash() ? 1 : 0; }) != 0 ? TRUE : FALSE;
}
