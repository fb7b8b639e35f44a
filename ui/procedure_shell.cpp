// A procedure's life as the window's thread sees it: from its handler to the
// end message of its worker (or to the window's destruction). Meanwhile the
// display timer runs, an update keeps a shutdown block reason registered and
// refuses the end of the session, and the taskbar button shows the progress.
// When it ends in the background, the button flashes.
//
// Threads: all of this runs on the window's thread, which made the window and
// so owns the shutdown reason and the taskbar object. The stay-awake request
// and the timer resolution are held by the worker itself (procedure_session.cpp).
#include "ui/updater_dlg.h"

#include "log/log_records.h"
#include "ui/window_log.h"

void CKv3UpdatorDlg::BeginProcedure(bool update) {
  LogProcedureStarted(update ? "Execute" : "Version Check");
  m_session.Display().Start();
  m_procedureRunning = true;
  m_updateRunning = update;
  m_outcomeShown = false;
  m_taskbarHasValue = false;
  SetTimer(kDisplayTimer, kDisplayPeriodMs);
  if (update) m_shutdownBlock.Create(m_hWnd, kShutdownReason);
}

void CKv3UpdatorDlg::EndProcedure() {
  if (!m_procedureRunning) return;
  KillTimer(kDisplayTimer);
  ShowDisplay(kInOrder);  // whatever the worker set after its last ending call
  LogProcedureEnd(m_statusLine, m_session.IsStopping());
  ShowOnTaskbar(TaskbarState::kNone);
  // A completion shows no box: it is called back here. A window that closes
  // is not.
  if (!m_outcomeShown && !m_session.IsStopping()) AfxFlashUntilForeground(m_hWnd);
  m_shutdownBlock.Destroy();
  m_procedureRunning = false;
  m_updateRunning = false;
}

// While an update runs the session must not end: Windows then shows the
// registered reason and lets the user decide.
LRESULT CKv3UpdatorDlg::OnQueryEndSession(WPARAM, LPARAM) { return m_updateRunning ? FALSE : TRUE; }

// The session ends all the same: close as the close box does, and before
// returning, since the process may be ended at any moment after.
LRESULT CKv3UpdatorDlg::OnEndSession(WPARAM ending, LPARAM) {
  if (ending == FALSE) return 0;
  StopThreadsAndProcedure();
  EndDialog(IDCANCEL);
  return 0;
}

BOOL CKv3UpdatorDlg::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  // A registered message: no entry of the static message map can name it.
  if (message != 0 && message == CTaskbarProgress::ButtonCreatedMessage()) {
    OnTaskbarButtonCreated();
    if (result != nullptr) *result = 0;
    return TRUE;
  }
  return CDialog::OnWndMsg(message, wParam, lParam, result);
}

void CKv3UpdatorDlg::OnTaskbarButtonCreated() {
  if (m_session.IsStopping() || !m_taskbar.Attach(m_hWnd)) return;
  // A new button (the shell may have restarted) shows what the old one did.
  if (m_taskbarHasValue) m_taskbar.SetValue(m_taskbarDone, m_taskbarTotal);
  if (m_taskbarState != TaskbarState::kNone) m_taskbar.SetState(m_taskbarState);
}

void CKv3UpdatorDlg::ShowOnTaskbar(TaskbarState state) {
  if (state == m_taskbarState) return;
  m_taskbarState = state;
  m_taskbar.SetState(state);
  if (state == TaskbarState::kNone) m_taskbarHasValue = false;
}

void CKv3UpdatorDlg::ShowOnTaskbar(unsigned long long done, unsigned long long total) {
  if (m_taskbarHasValue && done == m_taskbarDone && total == m_taskbarTotal) return;
  m_taskbarHasValue = true;
  m_taskbarDone = done;
  m_taskbarTotal = total;
  m_taskbar.SetValue(done, total);
}
