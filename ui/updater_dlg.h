// CKv3UpdatorDlg: the updater's only window. It owns the MIDI ports, the
// exchange state where the procedures meet the receive pump, and the controls;
// it finds the device, starts the pump, and runs Execute, Rescan Device and
// Version Check. The procedures themselves live in the lower folders: the
// members here that carry their names only forward.
#pragma once

#include "framework/framework.h"
#include "midi/dxm_timer.h"
#include "midi/midi_in_port.h"
#include "midi/midi_out_port.h"
#include "protocol/exchange_state.h"
#include "protocol/sysex_sink.h"
#include "ui/resource.h"
#include "update/procedure_context.h"

#include <atomic>

class CKv3UpdatorDlg : public CDialog, public ExchangeState, public SysExSink, public ProcedureView {
 public:
  explicit CKv3UpdatorDlg(CWnd* parent = nullptr);
  ~CKv3UpdatorDlg() override;

  // Controls, called by the procedures from their worker threads too. Once
  // the window is closing, the procedures' calls change nothing.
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

  // Set by the pump as its last act on this window; waited for by OnDestroy.
  CEvent m_pumpExited{FALSE, TRUE};
  // Signalled while no worker runs: the handler resets it before it starts a
  // worker (UI thread), the worker sets it as its last act on this window.
  CEvent m_workerIdle{TRUE, TRUE};
  bool m_pumpStarted = false;  // UI thread only
  // Set first thing in OnDestroy (UI thread), read by the procedures' view
  // calls on the worker thread: from then on they change nothing and show
  // nothing, even before the closing status is set.
  std::atomic<bool> m_destroying{false};
};
