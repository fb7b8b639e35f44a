// A procedure's life as the window's thread sees it: from its handler to the
// end message of its worker, whose outcome it then shows in one place (or to
// the window's destruction, which shows nothing). Meanwhile the display timer
// runs, the system stays awake and holds a 1 ms timer, an update keeps a
// shutdown block reason registered and refuses the end of the session, and
// the taskbar button shows the progress. When it ends in the background, the
// button flashes.
//
// Threads: all of this runs on the window's thread, which made the window and
// so owns the shutdown reason, the taskbar object and the stay-awake request
// (Windows keeps that one per thread).
#include "ui/updater_dlg.h"

#include "log/log_records.h"
#include "ui/window_log.h"

#include <exception>

namespace {

// One step of a procedure's end. What it throws is logged and the end goes
// on, so the controls still come back and the busy flag still clears.
template <class Step>
void RunEndingStep(const char* what, Step step) {
  try {
    step();
  } catch (const std::exception& caught) {
    LogLine("! %s failed: %s", what, caught.what());
  } catch (...) {
    LogLine("! %s failed: unknown exception", what);
  }
}

}  // namespace

void CKv3UpdatorDlg::StartProcedure(ProcedureKind kind) {
  BeginProcedure(kind == ProcedureKind::kUpdate);
  if (m_session.StartProcedure(kind)) return;
  // No thread: nothing else will end this procedure, so end it here rather
  // than leave the controls locked.
  ProcedureOutcome controlsBack;
  controlsBack.restoreControls = true;
  EndProcedure(controlsBack);
}

void CKv3UpdatorDlg::BeginProcedure(bool update) {
  LogProcedureStarted(update ? "Execute" : "Version Check");
  m_session.Display().Start();
  m_procedureRunning = true;
  m_updateRunning = update;
  m_outcomeShown = false;
  m_taskbarHasValue = false;
  SetTimer(kDisplayTimer, kDisplayPeriodMs);
  if (update) m_shutdownBlock.Create(m_hWnd, kShutdownReason);
  m_stayAwake.Begin();
  m_timerHold.Begin();
}

LRESULT CKv3UpdatorDlg::OnWorkerEnded(WPARAM serial, LPARAM) {
  // A closing window has waited for its worker already.
  if (m_session.IsStopping() || !m_session.IsCurrentWorker(serial)) return 0;
  EndProcedure(m_session.FinishWorker());
  return 0;
}

void CKv3UpdatorDlg::EndProcedure(const ProcedureOutcome& outcome) {
  TLB7_ASSERT_ON_THREAD(m_windowThread, "showing a procedure's outcome");
  if (!m_procedureRunning) return;
  KillTimer(kDisplayTimer);
  // A closing window shows nothing more; the session has dropped the outcome.
  const bool closing = m_session.IsStopping();
  if (!closing) {
    RunEndingStep("showing the progress", [this] { ShowProgress(); });
    if (outcome.errorTextId != 0) {
      RunEndingStep("the error box", [&] { ShowErrorBox(outcome.errorTextId); });
    } else if (outcome.showsVersionReport) {
      RunEndingStep("the version report", [&] { ShowVersionReport(outcome.versionReport); });
    }
  }
  m_timerHold.End();
  m_stayAwake.End();
  RunEndingStep("the log's end line", [&] { LogProcedureEnd(m_statusLine, closing); });
  RunEndingStep("the taskbar", [&] {
    ShowOnTaskbar(TaskbarState::kNone);
    // A completion shows no box: it is called back here. A window that
    // closes is not.
    if (!m_outcomeShown && !closing) AfxFlashUntilForeground(m_hWnd);
  });
  m_shutdownBlock.Destroy();
  m_procedureRunning = false;
  m_updateRunning = false;
  if (closing) return;
  if (outcome.clearProgress) RunEndingStep("emptying the progress", [this] { ClearProgress(); });
  if (outcome.restoreControls) {
    RunEndingStep("giving the controls back", [this] { RestoreControls(); });
    m_session.EndBusy();  // also when a control could not be changed
  }
  if (outcome.disableExecute) RunEndingStep("turning Execute off", [this] { EnableExecute(FALSE); });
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
