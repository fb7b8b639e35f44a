// CKv3UpdatorDlg showing what a procedure reports. The step counter, status
// line and bar come from the session's progress record: the window's thread
// shows it every 50 ms while a procedure runs and at once when the worker
// posts that it should, step by step, so the user sees every change in the
// order it was made. The boxes: a procedure's outcome (shown by
// EndProcedure), a port that would not open, and a click refused while a
// procedure runs.
#include "ui/updater_dlg.h"

#include "log/log_records.h"
#include "ui/window_log.h"
#include "ui/window_texts.h"

#include <algorithm>

LRESULT CKv3UpdatorDlg::OnShowProgress(WPARAM, LPARAM) {
  ShowProgress();
  return 0;
}

void CKv3UpdatorDlg::OnTimer(UINT_PTR id) {
  if (id == kDisplayTimer) ShowProgress();
}

void CKv3UpdatorDlg::ShowProgress() {
  if (m_session.IsStopping()) return;
  struct ShownAtTheEnd {
    ProgressDisplay& display;
    ~ShownAtTheEnd() { display.Shown(); }
  } taken{m_session.Display()};
  for (const ProgressDisplay::Changes& step : taken.display.TakeSteps()) ShowProgressStep(step);
}

void CKv3UpdatorDlg::ShowProgressStep(const ProgressDisplay::Changes& changes) {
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
}

void CKv3UpdatorDlg::ShowErrorBox(UINT textId) {
  // The outcome: a user who looked away is called back, and an error over a
  // stage without a value shows as a full red bar rather than an empty one.
  m_outcomeShown = true;
  if (m_procedureRunning) {
    if (!m_taskbarHasValue) ShowOnTaskbar(1, 1);
    ShowOnTaskbar(TaskbarState::kError);
  }
  AfxFlashUntilForeground(m_hWnd);
  CString text;
  CString caption;
  text.LoadString(textId);
  caption.LoadString(IDS_ERROR_CAPTION);
  LogShown("error box", text);
  MessageBox(text, caption, MB_OK | MB_ICONERROR);
}

void CKv3UpdatorDlg::ShowVersionReport(const std::string& report) {
  m_outcomeShown = true;
  if (m_procedureRunning) ShowOnTaskbar(TaskbarState::kNone);
  AfxFlashUntilForeground(m_hWnd);
  LogShown("version box", report.c_str());
  MessageBox(report.c_str(), kVersionReportCaption, MB_ICONINFORMATION);
}

void CKv3UpdatorDlg::ShowRefusal(UINT textId) {
  // The user just clicked: no call back, and the running procedure's taskbar
  // button, end flash and outcome in the log stay its own.
  ShowProgress();
  CString text;
  CString caption;
  text.LoadString(textId);
  caption.LoadString(IDS_ERROR_CAPTION);
  LogLine("error box: \"%s\" (a click refused while a procedure runs)", static_cast<const char*>(text));
  MessageBox(text, caption, MB_OK | MB_ICONERROR);
}
