// The Execute and Version Check handlers and their worker threads.
#include "ui/updater_dlg.h"

#include "update/update_procedure.h"
#include "update/version_check.h"

bool CKv3UpdatorDlg::PrepareProcedure() {
  // A click still queued while the window closes starts nothing.
  if (m_destroying) return false;
  if (m_busy == 1) {
    ShowError(IDS_IN_PROGRESS);
    return false;
  }
  m_midiOut.Close();
  if (!m_midiOut.Open(static_cast<UINT>(m_midiOutList.GetCurSel()))) {
    ShowError(IDS_CANT_OPEN_MIDI_OUT);
    return false;
  }
  m_midiIn.Close();
  m_midiIn.m_device = static_cast<UINT>(m_midiInList.GetCurSel());
  if (!m_midiIn.Start()) {
    ShowError(IDS_CANT_OPEN_MIDI_IN);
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
  m_workerIdle.ResetEvent();
  AfxBeginThread(&CKv3UpdatorDlg::UpdateWorker, this, THREAD_PRIORITY_NORMAL, 0, 0, nullptr);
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
  m_workerIdle.ResetEvent();
  AfxBeginThread(&CKv3UpdatorDlg::VersionCheckWorker, this, THREAD_PRIORITY_NORMAL, 0, 0, nullptr);
}

UINT CKv3UpdatorDlg::UpdateWorker(LPVOID window) {
  auto* self = static_cast<CKv3UpdatorDlg*>(window);
  ProcedureContext context = self->Context();
  RunUpdateWorker(context);
  self->m_workerIdle.SetEvent();  // last touch of the window
  return 0;
}

UINT CKv3UpdatorDlg::VersionCheckWorker(LPVOID window) {
  auto* self = static_cast<CKv3UpdatorDlg*>(window);
  ProcedureContext context = self->Context();
  RunVersionCheckWorker(context);
  self->m_workerIdle.SetEvent();  // last touch of the window
  AfxEndThread(0);
  return 0;
}
