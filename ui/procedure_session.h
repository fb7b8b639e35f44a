// ProcedureSession: everything a procedure runs on, owned by the main window
// for the window's life: the exchange state, both MIDI ports, the receive
// pump and the worker (threads owned by their handles), and their shutdown.
//
// It never touches a window. The worker's progress goes into the display
// record; anything else it wants shown (the record at once, an error box,
// the version report) is a request posted to the window, which the window's
// thread carries out while the worker waits for the answer. What ends a
// procedure (controls back, progress emptied, Execute off) is only noted and
// carried out by the window's thread in one step with the end of the worker,
// so no click can fall between two of its parts.
#pragma once

#include "dormant/dxm_timer.h"
#include "framework/framework.h"
#include "framework/system_requests.h"
#include "midi/midi_in_port.h"
#include "midi/midi_out_port.h"
#include "protocol/exchange_state.h"
#include "protocol/outgoing_messages.h"
#include "protocol/sysex_sink.h"
#include "ui/progress_display.h"
#include "update/procedure_context.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What a thread other than the window's asks of the window's thread. Posted
// to the window with its address in lParam (kRequestMessage); the window
// takes a copy with ProcedureSession::Claim and answers with Answer.
struct WindowRequest {
  enum Kind {
    kShowDisplay,        // show the display record now
    kShowError,          // the record, then the error box of `textId`
    kShowVersionReport,  // the record, then the version report box
    kRestoreControls,
    kClearProgress,
    kEnableExecute,      // `enable`
  };
  Kind kind = kShowDisplay;
  UINT textId = 0;
  BYTE enable = 0;
  std::string report;
};

// What the window asks of the session at the end of a worker.
struct ProcedureEnding {
  std::vector<WindowRequest> steps;  // in the order the procedure asked for them
};

class ProcedureSession : public ExchangeState, public SysExSink, public ProcedureView {
 public:
  // Posted to the window: a request (lParam: its WindowRequest), and a
  // worker's end (wParam: the worker's serial), its last act.
  static constexpr UINT kRequestMessage = WM_APP + 3;
  static constexpr UINT kWorkerEndedMessage = WM_APP + 2;

  explicit ProcedureSession(CWnd& window);
  ~ProcedureSession() override;
  ProcedureSession(const ProcedureSession&) = delete;
  ProcedureSession& operator=(const ProcedureSession&) = delete;

  // --- The window's thread ----------------------------------------------
  // Starts the receive pump (and learns which thread is the window's).
  void StartPump();
  // Opens the output port and starts the input port on the given devices:
  // 0 when both are ready, else the text id of the port that failed.
  UINT OpenPorts(UINT outDevice, UINT inDevice);
  // Starts the worker of an update or a version check; false when no thread
  // could be started (the procedure then never ran).
  bool StartWorker(bool update);
  // Whether `serial` names the worker that runs now.
  bool IsCurrentWorker(WPARAM serial) const { return m_worker.IsStarted() && serial == m_workerSerial; }
  // The worker has posted its end: waits for its thread (it touches nothing
  // any more) and hands over the steps that end its procedure.
  ProcedureEnding FinishWorker();
  // Closing: the ports closed, the closing status and signal, every request
  // released unanswered; then waits on the pump's and the worker's handles
  // while this thread keeps handling messages. Again after it changes nothing.
  // The destructor stops without handling messages (the window is gone).
  void Stop(bool handleMessages = true);
  bool IsStopping() const { return m_stopFlag.load(); }
  // A request posted to the window: false when it is no longer waited for
  // (the asker gave up); otherwise `copy` holds it until Answer.
  bool Claim(LPARAM request, WindowRequest* copy);
  void Answer(LPARAM request);

  // --- Any thread: the procedures' view -----------------------------------
  void EnterStage(ProcedureStage stage) override;
  void SetStepCounter(const char* text) override;
  void SetStatusLine(const char* text) override;
  void SetProgressRange(int lower, int upper) override;
  void SetProgressPos(int position) override;
  void ShowError(UINT textId) override;
  void ShowVersionReport(const char* report) override;
  void RestoreControls() override;
  void ClearProgress() override;
  void EnableExecute(BYTE enable) override;

  // The device protocol over this session's ports.
  int SendSysEx(const uint8_t* message, int32_t length) override;
  void DispatchReplies();
  ProcedureContext Context();

  ProgressDisplay& Display() { return m_display; }

  // What a test watches of this session: the busy flag, the reply event and
  // what it sends with.
  struct TestProbe {
    const std::atomic<int32_t>& busy;
    CEvent& replyEvent;
    const OutgoingMessages& outgoing;
  };
  TestProbe Probe() { return {m_busy, *m_replyEvent, m_outgoing}; }

  CMidiInPort m_midiIn;
  CMidiOutPort m_midiOut;
  CDxMTimer m_timer;  // never started: built and destroyed with the session
  // The templates and buffer of what this session sends, over its output port.
  OutgoingMessages m_outgoing{*this};
  // 1 while a procedure runs. Set by the UI thread's handlers, cleared by the
  // window's thread when the controls come back, read by the handlers.
  std::atomic<int32_t> m_busy{0};
  // Pump loop flag. Written by the UI thread (StartPump 1, Stop 0), read by
  // the pump before each pass.
  std::atomic<int32_t> m_pumpRunning{0};
  // WriteImage's image and size, read by the worker only.
  const BYTE* m_imageData = nullptr;
  int32_t m_imageSize = 0;

 private:
  static UINT ReceivePump(LPVOID session);
  static UINT UpdateWorker(LPVOID session);
  static UINT VersionCheckWorker(LPVOID session);
  UINT RunWorker(bool update);

  // Carries `request` to the window's thread and returns once it was carried
  // out, or at once while stopping. On the window's thread it is a call.
  void Ask(WindowRequest request);
  // From the worker, an ending step is noted for FinishWorker; from any
  // other thread it is asked for at once.
  void EndingStep(WindowRequest step);
  bool OnWindowThread() const { return std::this_thread::get_id() == m_windowThread; }

  CWnd& m_window;
  ProgressDisplay m_display;
  CThreadHandle m_pump;
  CThreadHandle m_worker;
  // Set by StartPump (window's thread) before any other thread exists.
  std::thread::id m_windowThread;
  // Written by StartWorker (window's thread) before the worker starts; read
  // by the worker once, and by the window's thread.
  WPARAM m_workerSerial = 0;

  // Set once by Stop (window's thread); read by every thread before it asks
  // anything of the window. The same fact under m_lock is m_stopping.
  std::atomic<bool> m_stopFlag{false};
  // Guards everything below; m_answered wakes the askers.
  mutable std::mutex m_lock;
  std::condition_variable m_answered;
  bool m_stopping = false;
  std::thread::id m_workerThread;          // the running worker's, while it runs
  std::vector<WindowRequest*> m_open;      // requests posted and waited for
  std::vector<WindowRequest> m_ending;     // the running worker's ending steps
};
