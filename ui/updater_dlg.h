// CKv3UpdatorDlg: the updater's only window. It shows: it owns the controls,
// lists the device's ports, starts Execute, Rescan Device and Version Check,
// and shows what a running procedure reports and how it ended. What a
// procedure runs on (ports, exchange, receive pump, worker) belongs to its
// ProcedureSession; the operations below that carry the names of the
// protocol and the procedures are calls into it. Every window change is
// made by the window's thread.
#pragma once

#include "framework/framework.h"
#include "framework/system_requests.h"
#include "framework/thread_check.h"
#include "session/procedure_session.h"
#include "ui/resource.h"
#include "update/procedure_outcome.h"
#include "update/procedure_stage.h"

#include <string>

class CKv3UpdatorDlg : public CDialog {
  // Made on the window's thread, which owns everything of the window. The
  // session is declared before the controls: they are destroyed first, the
  // ports (in the session) last.
  const OwningThread m_windowThread;
  ProcedureSession m_session{*this};

 public:
  explicit CKv3UpdatorDlg(CWnd* parent = nullptr);
  ~CKv3UpdatorDlg() override;

  // The sentence Windows shows when the session is to end during an update.
  static constexpr const char kShutdownReason[] =
      "Updating the TLB-7 firmware. Shutting down now leaves the device unusable until it is updated again.";
  // The window shows the worker's progress at least this often (ms).
  static constexpr UINT kDisplayPeriodMs = 50;

  // Operations on the controls; the window's thread.
  void RestoreControls();  // Execute and Rescan Device back, then no longer busy
  void ClearProgress();
  void EnableExecute(BYTE enable);
  void DiscoverDevice();

  // The device protocol and the procedures' steps, run by the session.
  int SendSysEx(const uint8_t* message, int32_t length) { return m_session.SendSysEx(message, length); }
  int SendWriteBlock(BYTE model, const BYTE* data, DWORD address, DWORD length) {
    return m_session.SendWriteBlock(model, data, address, length);
  }
  int SendEraseRange(BYTE model, DWORD address, DWORD size) { return m_session.SendEraseRange(model, address, size); }
  int SendReadMemory(DWORD address, DWORD size) { return m_session.SendReadMemory(address, size); }
  int SendHostAck() { return m_session.SendHostAck(); }
  void DispatchReplies() { m_session.DispatchReplies(); }
  int RunUpdatePlan() { return m_session.RunUpdatePlan(); }
  int EraseRegion(int32_t address, int32_t size) { return m_session.EraseRegion(address, size); }
  int WriteImage(int32_t address, int32_t size, int32_t imageId) {
    return m_session.WriteImage(address, size, imageId);
  }
  int ReadDeviceVersion(int regionIndex, char* deviceText) {
    return m_session.ReadDeviceVersion(regionIndex, deviceText);
  }
  static int ReadImageVersion(int regionIndex, char* imageText) {
    return ProcedureSession::ReadImageVersion(regionIndex, imageText);
  }

  // The session, for tests that watch it (ProcedureSession::Probe).
  ProcedureSession& Session() { return m_session; }

  BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

  HICON m_hIcon = nullptr;
  CComboBox m_midiInList;     // 1000
  CComboBox m_midiOutList;    // 1001
  CProgressCtrl m_progress;   // 1002
  CButton m_execute;          // 1
  CEdit m_statusLine;         // 1003
  CButton m_rescanDevice;     // 1004
  CStatic m_bitmap;           // 1005
  CEdit m_stepCounter;        // 1006
  CButton m_versionCheck;     // 1007
  CEdit m_deviceBanner;       // 1008

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnSysCommand(UINT id, LPARAM lParam);
  void OnPaint();
  HCURSOR OnQueryDragIcon();
  void OnDestroy();
  void OnExecute();
  void OnRescanDevice();
  void OnVersionCheck();
  void OnTimer(UINT_PTR id);
  LRESULT OnShowProgress(WPARAM, LPARAM);
  LRESULT OnWorkerEnded(WPARAM serial, LPARAM);
  LRESULT OnQueryEndSession(WPARAM, LPARAM);
  LRESULT OnEndSession(WPARAM ending, LPARAM);

  DECLARE_MESSAGE_MAP()

 private:
  void ApplyEnableRule();
  // What Execute and Version Check share before they start: refuse while
  // busy, reopen both ports on the pair discovery chose (found again where it
  // stands; gone: a new search shows what is there). False when refused.
  bool PrepareProcedure();
  // The lists and buttons a starting procedure disables.
  void LockControlsFor(ProcedureKind kind);
  // OnDestroy's sequence: the session stopped (its threads waited for), a
  // running procedure ended without showing anything. Again after it
  // changes nothing.
  void StopThreadsAndProcedure();

  // A procedure's life on the window's thread (updater_dlg_procedure.cpp):
  // from its handler (BeginProcedure, then the session starts the worker) to
  // its outcome, shown in one place (EndProcedure).
  void StartProcedure(ProcedureKind kind);
  void BeginProcedure(bool update);
  void EndProcedure(const ProcedureOutcome& outcome);
  void ShowOnTaskbar(TaskbarState state);
  void ShowOnTaskbar(unsigned long long done, unsigned long long total);
  void OnTaskbarButtonCreated();

  // What the window shows of a procedure (updater_dlg_progress.cpp).
  static constexpr UINT_PTR kDisplayTimer = 1;
  void ShowProgress();
  void ShowProgressStep(const ProgressDisplay::Changes& changes);
  // The box of a command's outcome: a procedure's failure, or a port that
  // would not open. The user who looked away is called back.
  void ShowErrorBox(UINT textId);
  void ShowVersionReport(const std::string& report);
  // A click refused while a procedure runs ("In Progress."): a box of its
  // own, not the procedure's outcome.
  void ShowRefusal(UINT textId);

  // The window's thread only: the procedure running (from its handler to its
  // outcome), what Windows has been told about it, and whether its outcome
  // was shown in a box (which then got the user's attention).
  bool m_procedureRunning = false;
  bool m_updateRunning = false;
  bool m_outcomeShown = false;
  CStayAwake m_stayAwake;
  CTimerResolutionHold m_timerHold;
  CShutdownBlock m_shutdownBlock;
  CTaskbarProgress m_taskbar;
  TaskbarState m_taskbarState = TaskbarState::kNone;
  bool m_taskbarHasValue = false;
  unsigned long long m_taskbarDone = 0;
  unsigned long long m_taskbarTotal = 0;
};
