// CKv3UpdatorDlg showing what the procedures asked for. Step counter, status
// line and bar go into the session's display record and the worker goes on;
// the window's thread shows the record every 50 ms while a procedure runs,
// and at once where the record says so. Everything that ends a phase (a box,
// the controls coming back, the progress emptied) first shows the record, so
// the user sees every change in the order it was made and every ending
// exactly as set.
#include "ui/updater_dlg.h"

#include "log/log_records.h"
#include "ui/window_log.h"
#include "ui/window_texts.h"

#include <algorithm>

LRESULT CKv3UpdatorDlg::OnWindowRequest(WPARAM, LPARAM request) {
  WindowRequest asked;
  if (!m_session.Claim(request, &asked)) return 0;  // its asker gave up
  CarryOut(asked);
  m_session.Answer(request);
  return 0;
}

void CKv3UpdatorDlg::CarryOut(const WindowRequest& request) {
  if (m_session.IsStopping()) return;
  switch (request.kind) {
    case WindowRequest::kShowDisplay:
      ShowDisplay(kInOrder);
      break;
    case WindowRequest::kShowError: {
      ShowDisplay(kBeforeErrorBox);
      CString text;
      CString caption;
      text.LoadString(request.textId);
      caption.LoadString(IDS_ERROR_CAPTION);
      LogShown("error box", text);
      MessageBox(text, caption, MB_OK | MB_ICONERROR);
      break;
    }
    case WindowRequest::kShowVersionReport:
      ShowDisplay(kBeforeReport);
      LogShown("version box", request.report.c_str());
      MessageBox(request.report.c_str(), kVersionReportCaption, MB_ICONINFORMATION);
      break;
    case WindowRequest::kRestoreControls:
      ShowDisplay(kInOrder);
      m_execute.EnableWindow(TRUE);
      m_rescanDevice.EnableWindow(TRUE);
      m_busy = 0;
      break;
    case WindowRequest::kClearProgress:
      ShowDisplay(kInOrder);
      m_stepCounter.SetWindowText("");
      m_statusLine.SetWindowText("");
      m_progress.SetPos(0);
      break;
    case WindowRequest::kEnableExecute:
      ShowDisplay(kInOrder);
      m_execute.EnableWindow(request.enable != 0 ? TRUE : FALSE);
      break;
  }
}

void CKv3UpdatorDlg::OnTimer(UINT_PTR id) {
  if (id == kDisplayTimer) ShowDisplay(kInOrder);
}

void CKv3UpdatorDlg::ShowDisplay(DisplayMoment moment) {
  if (m_session.IsStopping()) return;
  ProgressDisplay& display = m_session.Display();
  const ProgressDisplay::Changes changes = display.Take();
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
  display.Shown();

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
