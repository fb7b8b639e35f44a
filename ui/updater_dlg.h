// CKv3UpdatorDlg: the updater's only window. It shows: it owns the controls,
// finds the device, and starts Execute, Rescan Device and Version Check. What
// a procedure runs on (ports, exchange state, receive pump, worker) belongs to
// its ProcedureSession; the members here that carry the names of those parts
// only forward to it, and every window change is made by the window's thread.
#pragma once

#include "framework/framework.h"
#include "framework/system_requests.h"
#include "ui/procedure_session.h"
#include "ui/resource.h"

#include <atomic>

class CKv3UpdatorDlg : public CDialog {
 public:
  explicit CKv3UpdatorDlg(CWnd* parent = nullptr);
  ~CKv3UpdatorDlg() override;

  // The sentence Windows shows when the session is to end during an update.
  static constexpr const char kShutdownReason[] =
      "Updating the TLB-7 firmware. Shutting down now leaves the device unusable until it is updated again.";
  // The window shows the worker's progress at least this often (ms).
  static constexpr UINT kDisplayPeriodMs = 50;

  // What the procedures show, from any thread (see ProcedureSession): the
  // window's thread makes every change. Once the window is closing they
  // change nothing.
  void EnterStage(ProcedureStage stage) { m_session.EnterStage(stage); }
  void RestoreControls() { m_session.RestoreControls(); }
  void ClearProgress() { m_session.ClearProgress(); }
  void EnableExecute(BYTE enable) { m_session.EnableExecute(enable); }
  void SetStepCounter(const char* text) { m_session.SetStepCounter(text); }
  void SetStatusLine(const char* text) { m_session.SetStatusLine(text); }
  void SetProgressRange(int lower, int upper) { m_session.SetProgressRange(lower, upper); }
  void SetProgressPos(int position) { m_session.SetProgressPos(position); }
  void ShowError(UINT textId) { m_session.ShowError(textId); }
  void ShowVersionReport(const char* report) { m_session.ShowVersionReport(report); }

  void DiscoverDevice();

  // The device protocol, bound to the session's ports and exchange state.
  int SendSysEx(const uint8_t* message, int32_t length) { return m_session.SendSysEx(message, length); }
  int SendWriteBlock(BYTE model, const BYTE* data, DWORD address, DWORD length);
  int SendEraseRange(BYTE model, DWORD address, DWORD size);
  int SendReadMemory(DWORD address, DWORD size);
  int SendHostAck();
  BYTE* WaitForMessage() { return m_midiIn.WaitForMessage(); }
  void DispatchReplies() { m_session.DispatchReplies(); }

  // The procedures, bound to the session.
  int RunUpdatePlan();
  int EraseRegion(int32_t address, int32_t size);
  int WriteImage(int32_t address, int32_t size, int32_t imageId);
  int ReadDeviceVersion(int regionIndex, char* deviceText);
  static int ReadImageVersion(int regionIndex, char* imageText);

  BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

  // The session, for tests that watch it (ProcedureSession::Probe).
  ProcedureSession& Session() { return m_session; }

 private:
  ProcedureSession m_session{*this};  // before the names below, which refer into it

 public:
  // The session's parts under the names the window has always given them.
  CMidiInPort& m_midiIn = m_session.m_midiIn;
  CMidiOutPort& m_midiOut = m_session.m_midiOut;
  CDxMTimer& m_timer = m_session.m_timer;
  std::atomic<int32_t>& m_replyStatus = m_session.m_replyStatus;
  std::unique_ptr<CEvent>& m_replyEvent = m_session.m_replyEvent;
  std::atomic<uint8_t>& m_reportedModel = m_session.m_reportedModel;
  std::atomic<int32_t>& m_busy = m_session.m_busy;
  std::atomic<int32_t>& m_pumpRunning = m_session.m_pumpRunning;
  const BYTE*& m_imageData = m_session.m_imageData;
  int32_t& m_imageSize = m_session.m_imageSize;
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
  LRESULT OnWindowRequest(WPARAM, LPARAM request);
  LRESULT OnWorkerEnded(WPARAM serial, LPARAM);
  LRESULT OnQueryEndSession(WPARAM, LPARAM);
  LRESULT OnEndSession(WPARAM ending, LPARAM);

  DECLARE_MESSAGE_MAP()

 private:
  void ApplyEnableRule();
  // Steps 1 to 3 shared by Execute and Version Check: refuse while busy,
  // reopen both ports on the selected devices. False when refused.
  bool PrepareProcedure();
  // Starts the worker of a procedure whose handler has done its part; a
  // worker that cannot start gives everything back at once.
  void StartWorker(bool update);
  // OnDestroy's sequence: the session stopped (its threads waited for), a
  // running procedure ended. Again after it changes nothing.
  void StopThreadsAndProcedure();

  // What the procedures asked for, on the window's thread (procedure_view.cpp).
  void CarryOut(const WindowRequest& request);
  static constexpr UINT_PTR kDisplayTimer = 1;
  enum DisplayMoment { kInOrder, kBeforeErrorBox, kBeforeReport };
  void ShowDisplay(DisplayMoment moment);

  // A procedure's life on the window's thread (procedure_shell.cpp).
  void BeginProcedure(bool update);
  void EndProcedure();
  void ShowOnTaskbar(TaskbarState state);
  void ShowOnTaskbar(unsigned long long done, unsigned long long total);
  void OnTaskbarButtonCreated();

  // The window's thread only: the procedure running (from its handler to the
  // worker's end), what Windows has been told about it, and whether its
  // outcome was shown in a box (which then got the user's attention).
  bool m_procedureRunning = false;
  bool m_updateRunning = false;
  bool m_outcomeShown = false;
  CShutdownBlock m_shutdownBlock;
  CTaskbarProgress m_taskbar;
  TaskbarState m_taskbarState = TaskbarState::kNone;
  bool m_taskbarHasValue = false;
  unsigned long long m_taskbarDone = 0;
  unsigned long long m_taskbarTotal = 0;
};
