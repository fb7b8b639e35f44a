// The Execute and Version Check handlers: they refuse or prepare on the
// window's thread, then the session starts the procedure's worker.
#include "ui/updater_dlg.h"

bool CKv3UpdatorDlg::PrepareProcedure() {
  // A click still queued while the window closes starts nothing.
  if (m_session.IsStopping()) return false;
  if (m_session.IsBusy()) {
    ShowRefusal(IDS_IN_PROGRESS);
    return false;
  }
  const UINT failure = m_session.OpenPorts(static_cast<UINT>(m_midiOutList.GetCurSel()),
                                           static_cast<UINT>(m_midiInList.GetCurSel()));
  if (failure != 0) {
    ShowErrorBox(failure);
    return false;
  }
  return true;
}

void CKv3UpdatorDlg::LockControlsFor(ProcedureKind kind) {
  m_midiInList.EnableWindow(FALSE);
  m_midiOutList.EnableWindow(FALSE);
  m_execute.EnableWindow(FALSE);
  m_rescanDevice.EnableWindow(FALSE);
  // A version check leaves Version Check enabled: a second click is answered "In Progress.".
  if (kind == ProcedureKind::kUpdate) m_versionCheck.EnableWindow(FALSE);
}

void CKv3UpdatorDlg::OnExecute() {
  if (!PrepareProcedure()) return;
  LockControlsFor(ProcedureKind::kUpdate);
  StartProcedure(ProcedureKind::kUpdate);
}

void CKv3UpdatorDlg::OnVersionCheck() {
  if (!PrepareProcedure()) return;
  LockControlsFor(ProcedureKind::kVersionCheck);
  ClearProgress();
  StartProcedure(ProcedureKind::kVersionCheck);
}
