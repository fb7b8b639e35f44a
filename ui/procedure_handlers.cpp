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
  BeginProcedure(true);
  StartWorker(&CKv3UpdatorDlg::UpdateWorker);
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
  StartWorker(&CKv3UpdatorDlg::VersionCheckWorker);
}

void CKv3UpdatorDlg::StartWorker(AFX_THREADPROC worker) {
  WorkerStarting();
  if (AfxBeginThread(worker, this, THREAD_PRIORITY_NORMAL, 0, 0, nullptr) != nullptr) return;
  // No thread: nothing will end this procedure, so end it here rather than
  // leave the controls locked and the window waiting for a worker at closing.
  WorkerEnded();
  EndProcedure();
  RestoreControls();
}

void CKv3UpdatorDlg::WorkerStarting() {
  std::lock_guard<std::mutex> hold(m_workersLock);
  if (m_workers++ == 0) m_workerIdle.ResetEvent();
}

void CKv3UpdatorDlg::WorkerEnded() {
  std::lock_guard<std::mutex> hold(m_workersLock);
  if (--m_workers == 0) m_workerIdle.SetEvent();
}

namespace {

// What a worker holds while it works, on its own thread: the system stays
// awake (Windows keeps that request per thread, and drops it with the
// thread), and the timer ticks every millisecond, so that the 1 ms poll of a
// send lasts 1 ms and not a 15.6 ms tick.
struct WorkerHolds {
  WorkerHolds() {
    awake.Begin();
    timer.Begin();
  }
  CStayAwake awake;
  CTimerResolutionHold timer;
};

}  // namespace

UINT CKv3UpdatorDlg::UpdateWorker(LPVOID window) {
  auto* self = static_cast<CKv3UpdatorDlg*>(window);
  const unsigned serial = self->m_procedureSerial.load();
  {
    WorkerHolds holds;
    ProcedureContext context = self->Context();
    RunUpdateWorker(context);
  }
  self->PostProcedureEnded(serial);
  self->WorkerEnded();  // last touch of the window
  return 0;
}

UINT CKv3UpdatorDlg::VersionCheckWorker(LPVOID window) {
  auto* self = static_cast<CKv3UpdatorDlg*>(window);
  const unsigned serial = self->m_procedureSerial.load();
  {
    WorkerHolds holds;
    ProcedureContext context = self->Context();
    RunVersionCheckWorker(context);
  }
  self->PostProcedureEnded(serial);
  self->WorkerEnded();  // last touch of the window
  AfxEndThread(0);
  return 0;
}
