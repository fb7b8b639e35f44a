// CKv3UpdatorDlg: the updater's only window. It owns the MIDI ports, the
// exchange state where the procedures meet the receive pump, and the controls;
// it finds the device, starts the pump, and runs Execute, Rescan Device and
// Version Check. The procedures themselves live in the lower folders: the
// members here that carry their names only forward.
#pragma once

#include "framework/framework.h"
#include "framework/system_requests.h"
#include "midi/dxm_timer.h"
#include "midi/midi_in_port.h"
#include "midi/midi_out_port.h"
#include "protocol/exchange_state.h"
#include "protocol/sysex_sink.h"
#include "ui/progress_display.h"
#include "ui/resource.h"
#include "update/procedure_context.h"

#include <atomic>
#include <mutex>

class CKv3UpdatorDlg : public CDialog, public ExchangeState, public SysExSink, public ProcedureView {
 public:
  explicit CKv3UpdatorDlg(CWnd* parent = nullptr);
  ~CKv3UpdatorDlg() override;

  // The sentence Windows shows when the session is to end during an update.
  static constexpr const char kShutdownReason[] =
      "Updating the TLB-7 firmware. Shutting down now leaves the device unusable until it is updated again.";
  // The window shows the worker's progress at least this often (ms).
  static constexpr UINT kDisplayPeriodMs = 50;

  // Controls, called by the procedures from their worker threads too. Once
  // the window is closing, the procedures' calls change nothing. Step
  // counter, status line and bar go through the display record (see
  // progress_display.h); the other calls show what it holds first, so
  // everything appears in the order it was set.
  void EnterStage(ProcedureStage stage) override;
  void RestoreControls() override;
  void ClearProgress() override;
  void EnableExecute(BYTE enable) override;
  void SetStepCounter(const char* text) override;
  void SetStatusLine(const char* text) override;
  void SetProgressRange(int lower, int upper) override;
  void SetProgressPos(int position) override;
  void ShowError(UINT textId) override;
  void ShowVersionReport(const char* report) override;

  void DiscoverDevice();

  // The device protocol, bound to this window's ports and exchange state.
  int SendSysEx(const uint8_t* message, int32_t length) override;
  int SendWriteBlock(BYTE model, const BYTE* data, DWORD address, DWORD length);
  int SendEraseRange(BYTE model, DWORD address, DWORD size);
  int SendReadMemory(DWORD address, DWORD size);
  int SendHostAck();
  BYTE* WaitForMessage();
  void DispatchReplies();

  // The procedures, bound to this window.
  int RunUpdatePlan();
  int EraseRegion(int32_t address, int32_t size);
  int WriteImage(int32_t address, int32_t size, int32_t imageId);
  int ReadDeviceVersion(int regionIndex, char* deviceText);
  static int ReadImageVersion(int regionIndex, char* imageText);

  BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

  const BYTE* m_imageData = nullptr;
  int32_t m_imageSize = 0;
  CMidiInPort m_midiIn;
  CMidiOutPort m_midiOut;
  CDxMTimer m_timer;  // never started: built and destroyed with the window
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
  LRESULT OnShowDisplay(WPARAM moment, LPARAM);
  LRESULT OnProcedureEnded(WPARAM serial, LPARAM);
  LRESULT OnQueryEndSession(WPARAM, LPARAM);
  LRESULT OnEndSession(WPARAM ending, LPARAM);

  DECLARE_MESSAGE_MAP()

 private:
  static UINT ReceivePump(LPVOID window);
  static UINT UpdateWorker(LPVOID window);
  static UINT VersionCheckWorker(LPVOID window);
  void ApplyEnableRule();
  // Steps 1 to 3 shared by Execute and Version Check: refuse while busy,
  // reopen both ports on the selected devices. False when refused.
  bool PrepareProcedure();
  ProcedureContext Context();
  // OnDestroy's sequence: ports closed, the pump and a worker told to end and
  // waited for, a running procedure ended. Again after it changes nothing.
  void StopThreadsAndProcedure();

  // The display record on the screen (procedure_view.cpp).
  static constexpr UINT kShowDisplayMessage = WM_APP + 1;  // wParam: DisplayMoment
  static constexpr UINT_PTR kDisplayTimer = 1;
  enum DisplayMoment : WPARAM { kInOrder, kBeforeErrorBox, kBeforeReport };
  // From any thread: returns once the window's thread has shown it.
  void ShowDisplayNow(DisplayMoment moment);
  void ShowDisplay(DisplayMoment moment);  // the window's thread

  // A procedure's life on the window's thread (procedure_session.cpp).
  static constexpr UINT kProcedureEndedMessage = WM_APP + 2;  // wParam: the procedure's serial
  void BeginProcedure(bool update);
  void EndProcedure();
  void ShowOnTaskbar(TaskbarState state);
  void ShowOnTaskbar(unsigned long long done, unsigned long long total);
  void OnTaskbarButtonCreated();
  // Posted by a worker as its last message to the window.
  void PostProcedureEnded(unsigned serial);

  ProgressDisplay m_display;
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
  // Counts the procedures started; set by the handler before it starts the
  // worker, which reads it once: a late end message of an earlier worker is
  // then told from the current one's.
  std::atomic<unsigned> m_procedureSerial{0};

  // Set by the pump as its last act on this window; waited for by OnDestroy.
  CEvent m_pumpExited{FALSE, TRUE};
  // Signalled while no worker runs. A worker that gave the controls back may
  // still be on its way out when the next one starts, so the workers are
  // counted: the handler counts one in before it starts a worker (UI
  // thread), the worker counts itself out as its last act on this window.
  void WorkerStarting();
  void WorkerEnded();
  CEvent m_workerIdle{TRUE, TRUE};
  std::mutex m_workersLock;
  int m_workers = 0;  // under m_workersLock
  // Starts the worker of a procedure whose handler has done its part; a
  // worker that cannot start gives everything back at once.
  void StartWorker(AFX_THREADPROC worker);
  bool m_pumpStarted = false;  // UI thread only
  // Set first thing in OnDestroy (UI thread), read by the procedures' view
  // calls on the worker thread: from then on they change nothing and show
  // nothing, even before the closing status is set.
  std::atomic<bool> m_destroying{false};
};
