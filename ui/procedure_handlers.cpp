// The Execute and Version Check handlers: they refuse or prepare on the
// window's thread, then hand the procedure to the session's worker.
#include "ui/updater_dlg.h"

bool CKv3UpdatorDlg::PrepareProcedure() {
  // A click still queued while the window closes starts nothing.
  if (m_session.IsStopping()) return false;
  if (m_busy == 1) {
    ShowError(IDS_IN_PROGRESS);
    return false;
  }
  const UINT failure = m_session.OpenPorts(static_cast<UINT>(m_midiOutList.GetCurSel()),
                                           static_cast<UINT>(m_midiInList.GetCurSel()));
  if (failure != 0) {
    ShowError(failure);
    return false;
  }
  return true;
}

void CKv3UpdatorDlg::OnExecute() {
  if (!PrepareProcedure()) return;
  m_midiInList.EnableWindow(FALSE);
  m_midiOutList.EnableWindow(FALSE);
  m_execute.EnableWindow(FALSE);
  m_rescanDevice.EnableWindow(FALSE);
  m_versionCheck.EnableWindow(FALSE);
  m_busy = 1;
  m_replyEvent->ResetEvent();
  BeginProcedure(true);
  StartWorker(true);
}

void CKv3UpdatorDlg::OnVersionCheck() {
  if (!PrepareProcedure()) return;
  m_midiInList.EnableWindow(FALSE);
  m_midiOutList.EnableWindow(FALSE);
  m_execute.EnableWindow(FALSE);
  m_rescanDevice.EnableWindow(FALSE);
  m_busy = 1;
  m_replyEvent->ResetEvent();
  ClearProgress();
  BeginProcedure(false);
  StartWorker(false);
}

void CKv3UpdatorDlg::StartWorker(bool update) {
  if (m_session.StartWorker(update)) return;
  // No thread: nothing will end this procedure, so end it here rather than
  // leave the controls locked.
  EndProcedure();
  WindowRequest restore;
  restore.kind = WindowRequest::kRestoreControls;
  CarryOut(restore);
}

LRESULT CKv3UpdatorDlg::OnWorkerEnded(WPARAM serial, LPARAM) {
  // A closing window has waited for its worker already.
  if (m_session.IsStopping() || !m_session.IsCurrentWorker(serial)) return 0;
  // One step on this thread: the worker's end, the procedure's end, then the
  // controls as the procedure left them, so no click falls between
  // "controls back" and "Execute off".
  const ProcedureEnding ending = m_session.FinishWorker();
  EndProcedure();
  for (const WindowRequest& step : ending.steps) CarryOut(step);
  return 0;
}
