// CKv3UpdatorDlg as the procedures' view: what their workers show. Step
// counter, status line and bar go into the display record and the worker
// goes on; the window's thread shows the record every 50 ms while a
// procedure runs, and at once where the record says so. Every call that
// ends a phase (a box, the controls coming back, the progress emptied) first
// waits until the window's thread has shown the record, so the user sees
// every change in the order it was made and every ending exactly as set.
#include "ui/updater_dlg.h"

#include "log/log_records.h"
#include "ui/window_log.h"
#include "ui/window_texts.h"

#include <algorithm>

void CKv3UpdatorDlg::EnterStage(ProcedureStage stage) {
  LogStage(StageName(stage));
  if (!m_destroying) m_display.EnterStage(stage);
}

void CKv3UpdatorDlg::SetStepCounter(const char* text) {
  if (!m_destroying && m_display.SetStepCounter(text ? text : "")) ShowDisplayNow(kInOrder);
}

void CKv3UpdatorDlg::SetStatusLine(const char* text) {
  if (!m_destroying && m_display.SetStatusLine(text ? text : "")) ShowDisplayNow(kInOrder);
}

void CKv3UpdatorDlg::SetProgressRange(int lower, int upper) {
  if (!m_destroying && m_display.SetRange(lower, upper)) ShowDisplayNow(kInOrder);
}

void CKv3UpdatorDlg::SetProgressPos(int position) {
  if (!m_destroying && m_display.SetPosition(position)) ShowDisplayNow(kInOrder);
}

void CKv3UpdatorDlg::RestoreControls() {
  if (m_destroying) return;
  ShowDisplayNow(kInOrder);
  m_execute.EnableWindow(TRUE);
  m_rescanDevice.EnableWindow(TRUE);
  m_busy = 0;
}

void CKv3UpdatorDlg::ClearProgress() {
  if (m_destroying) return;
  ShowDisplayNow(kInOrder);
  m_stepCounter.SetWindowText("");
  m_statusLine.SetWindowText("");
  m_progress.SetPos(0);
}

void CKv3UpdatorDlg::EnableExecute(BYTE enable) {
  if (m_destroying) return;
  ShowDisplayNow(kInOrder);
  m_execute.EnableWindow(enable != 0 ? TRUE : FALSE);
}

void CKv3UpdatorDlg::ShowError(UINT textId) {
  if (m_destroying) return;
  ShowDisplayNow(kBeforeErrorBox);
  CString text;
  CString caption;
  text.LoadString(textId);
  caption.LoadString(IDS_ERROR_CAPTION);
  LogShown("error box", text);
  MessageBox(text, caption, MB_OK | MB_ICONERROR);
}

void CKv3UpdatorDlg::ShowVersionReport(const char* report) {
  if (m_destroying) return;
  ShowDisplayNow(kBeforeReport);
  LogShown("version box", report);
  MessageBox(report, kVersionReportCaption, MB_ICONINFORMATION);
}

void CKv3UpdatorDlg::ShowDisplayNow(DisplayMoment moment) {
  // Nothing left to show: no need to wait for the window's thread.
  if (moment == kInOrder && !m_display.Pending()) return;
  // On the window's own thread this is a call; from a worker, one message
  // that waits for the window's thread (only a few per procedure).
  SendMessage(kShowDisplayMessage, moment);
}

LRESULT CKv3UpdatorDlg::OnShowDisplay(WPARAM moment, LPARAM) {
  ShowDisplay(static_cast<DisplayMoment>(moment));
  return 0;
}

void CKv3UpdatorDlg::OnTimer(UINT_PTR id) {
  if (id == kDisplayTimer) ShowDisplay(kInOrder);
}

void CKv3UpdatorDlg::ShowDisplay(DisplayMoment moment) {
  if (m_destroying) return;
  const ProgressDisplay::Changes changes = m_display.Take();
  ProgressDisplay::Field fields[ProgressDisplay::kFieldCount];
  const int count = changes.InOrder(fields);
  for (int i = 0; i < count; ++i) {
    switch (fields[i]) {
      case ProgressDisplay::kStepCounter:
        m_stepCounter.SetWindowText(changes.stepCounter.c_str());
        break;
      case ProgressDisplay::kStatusLine:
        m_statusLine.SetWindowText(changes.statusLine.c_str());
        break;
      case ProgressDisplay::kRange:
        m_progress.SetRange32(changes.lower, changes.upper);
        break;
      case ProgressDisplay::kPosition:
        m_progress.SetPos(changes.position);
        break;
      case ProgressDisplay::kFieldCount:
        break;
    }
  }
  m_display.Shown();

  // The taskbar button, until the outcome is shown: no measurable progress
  // while identifying and erasing, the bar's own while writing and verifying.
  if (m_procedureRunning && !m_outcomeShown && changes.hasStage) {
    const bool measurable =
        changes.stage == ProcedureStage::kWriting || changes.stage == ProcedureStage::kVerifying;
    if (!measurable) {
      ShowOnTaskbar(TaskbarState::kIndeterminate);
    } else {
      ShowOnTaskbar(TaskbarState::kNormal);
      const long long total = static_cast<long long>(changes.upper) - changes.lower;
      const long long done = static_cast<long long>(changes.position) - changes.lower;
      if (total > 0) ShowOnTaskbar(static_cast<unsigned long long>(std::max(0LL, std::min(done, total))),
                                   static_cast<unsigned long long>(total));
    }
  }

  if (moment == kBeforeErrorBox || moment == kBeforeReport) {
    // The procedure's outcome: a user who looked away is called back.
    m_outcomeShown = true;
    if (m_procedureRunning) {
      if (moment == kBeforeErrorBox) {
        // An error over a stage without a value would show an empty bar.
        if (!m_taskbarHasValue) ShowOnTaskbar(1, 1);
        ShowOnTaskbar(TaskbarState::kError);
      } else {
        ShowOnTaskbar(TaskbarState::kNone);
      }
    }
    AfxFlashUntilForeground(m_hWnd);
  }
}
