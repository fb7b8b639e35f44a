// The Execute and Version Check handlers: they refuse or prepare on the
// window's thread (the ports of the pair discovery chose, found again where
// they stand now), then the session starts the procedure's worker.
#include "ui/updater_dlg.h"

bool CKv3UpdatorDlg::PrepareProcedure() {
  // A click still queued while the window closes starts nothing.
  if (m_session.IsStopping()) return false;
  if (m_session.IsBusy()) {
    ShowRefusal(IDS_IN_PROGRESS);
    return false;
  }
  // The pair discovery chose, wherever it stands now: the list positions may
  // have shifted since, as ports came or went.
  switch (m_session.OpenChosenPair()) {
    case ProcedureSession::PairOpening::kReady:
      return true;
    case ProcedureSession::PairOpening::kOutputFailed:
      ShowErrorBox(IDS_CANT_OPEN_MIDI_OUT);
      return false;
    case ProcedureSession::PairOpening::kInputFailed:
      ShowErrorBox(IDS_CANT_OPEN_MIDI_IN);
      return false;
    case ProcedureSession::PairOpening::kGone:
      // The device is no longer where it was found: show what a new search finds.
      OnRescanDevice();
      return false;
  }
  return false;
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
