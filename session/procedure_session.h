// ProcedureSession: everything a procedure runs on, owned by the main window
// for the window's life: the exchange state and the outgoing messages, both
// MIDI ports, the receive pump and the worker (threads owned by their
// handles), the busy flag and the progress record, and their shutdown.
//
// It never touches a window and never waits for one. The worker's progress
// goes into the record; a change to be shown at once is a posted message
// (kShowProgressMessage) that nothing waits for. A procedure ends with one
// value, its ProcedureOutcome: the worker leaves it here and posts its end
// (kWorkerEndedMessage) as its last act, and the window's thread joins the
// worker (FinishWorker), takes the outcome and shows it.
//
// Threads: the operations under "the window's thread" run on the thread that
// made the session (checked in debug builds); the view runs on any thread.
#pragma once

#include "framework/framework.h"
#include "framework/thread_check.h"
#include "midi/midi_in_port.h"
#include "midi/midi_out_port.h"
#include "protocol/exchange_state.h"
#include "protocol/outgoing_messages.h"
#include "protocol/sysex_sink.h"
#include "session/chosen_pair.h"
#include "session/device_probe.h"
#include "session/progress_display.h"
#include "update/procedure_context.h"
#include "update/procedure_outcome.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

enum class ProcedureKind { kUpdate, kVersionCheck };

class ProcedureSession : private SysExSink, public ProcedureView {
 public:
  // Posted to the window: show the progress record now (nothing waits for
  // it), and a worker's end (wParam: the worker's serial), its last act.
  static constexpr UINT kShowProgressMessage = WM_APP + 3;
  static constexpr UINT kWorkerEndedMessage = WM_APP + 2;

  explicit ProcedureSession(CWnd& window);
  ~ProcedureSession() override;
  ProcedureSession(const ProcedureSession&) = delete;
  ProcedureSession& operator=(const ProcedureSession&) = delete;

  // --- The window's thread ----------------------------------------------
  void StartPump();
  // The names of the host's MIDI output and input devices, in device order.
  // Each listing also notes what identifies each port, for RememberChosenPair.
  std::vector<std::string> OutputDeviceNames();
  std::vector<std::string> InputDeviceNames();
  // Discovery's choice, given as positions in the lists made last: kept by
  // what identifies the two ports (chosen_pair.h). Forgotten when a
  // discovery chooses nothing.
  void RememberChosenPair(UINT outPosition, UINT inPosition);
  void ForgetChosenPair() { m_chosen.Forget(); }
  // Opens the output port and starts the input port on the pair discovery
  // chose, where it stands now; each port is checked to be that pair's once
  // open. kGone: a port of the pair is gone or can no longer be told apart
  // (nothing is open then).
  enum class PairOpening { kReady, kOutputFailed, kInputFailed, kGone };
  PairOpening OpenChosenPair();
  // Finds the device by asking (device_probe.h) among these names, in device
  // order. The session's own ports are closed first (an input opens only
  // once); nothing is asked while a procedure runs or the session stops.
  ProbeResult AskForDevice(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs,
                           int instanceNumber);
  // Whether a procedure runs: from StartProcedure until EndBusy (or Stop).
  bool IsBusy() const { return m_busy.load() == 1; }
  // Starts a procedure in one step: busy, the reply event reset, the worker
  // started. False when no thread could start (busy then stays until EndBusy).
  bool StartProcedure(ProcedureKind kind);
  // Whether `serial` names the worker that runs now.
  bool IsCurrentWorker(WPARAM serial) const { return m_worker.IsStarted() && serial == m_workerSerial; }
  // The worker has posted its end: waits for its thread (it touches nothing
  // any more) and hands over its outcome.
  ProcedureOutcome FinishWorker();
  // The procedure's controls are back: it no longer counts as running.
  void EndBusy() { m_busy = 0; }
  // Closing: the ports closed, the closing status and signal; then waits on
  // the pump's and the worker's handles while this thread keeps handling
  // messages (the destructor: without), drops the outcome and clears busy.
  // Again after it changes nothing.
  void Stop(bool handleMessages = true);
  bool IsStopping() const { return m_stopFlag.load(); }

  // --- Any thread: the procedures' view ----------------------------------
  void EnterStage(ProcedureStage stage) override;
  void SetStepCounter(const char* text) override;
  void SetStatusLine(const char* text) override;
  void SetProgressRange(int lower, int upper) override;
  void SetProgressPos(int position) override;

  // --- The device protocol and the procedures' steps over this session ---
  // Under the names the window gives them. A step run here on its own runs
  // on the calling thread; how it would end the procedure is the worker's to
  // show, so only its result comes back.
  int SendSysEx(const uint8_t* message, int32_t length) override;
  int SendWriteBlock(BYTE model, const BYTE* data, DWORD address, DWORD length);
  int SendEraseRange(BYTE model, DWORD address, DWORD size);
  int SendReadMemory(DWORD address, DWORD size);
  int SendHostAck();
  void DispatchReplies();
  int RunUpdatePlan();
  int EraseRegion(int32_t address, int32_t size);
  int WriteImage(int32_t address, int32_t size, int32_t imageId);
  int ReadDeviceVersion(int regionIndex, char* deviceText);
  static int ReadImageVersion(int regionIndex, char* imageText);

  // Written by the worker, taken by the window's thread.
  ProgressDisplay& Display() { return m_display; }

  // What a test watches of this session: the busy flag, the reply event and
  // what it sends with.
  struct TestProbe {
    const std::atomic<int32_t>& busy;
    CEvent& replyEvent;
    const OutgoingMessages& outgoing;
  };
  TestProbe Probe() { return {m_busy, *m_exchange.m_replyEvent, m_outgoing}; }

 private:
  static UINT ReceivePump(LPVOID session);
  static UINT UpdateWorker(LPVOID session);
  static UINT VersionCheckWorker(LPVOID session);
  UINT RunWorker(ProcedureKind kind);
  ProcedureContext Context(ProcedureOutcome& outcome);
  template <class Step>
  int RunStep(Step step);
  // Asks the window's thread to show the record now, unless stopping.
  void ShowSoon();

  CWnd& m_window;
  const OwningThread m_windowThread;  // the thread that made the session
  // The window's thread only: the identities of the ports listed last, in
  // device order, and the pair discovery chose among them.
  std::vector<std::string> m_listedOutputs;
  std::vector<std::string> m_listedInputs;
  ChosenPair m_chosen;
  ExchangeState m_exchange;
  CMidiInPort m_midiIn;
  CMidiOutPort m_midiOut;
  OutgoingMessages m_outgoing{*this};  // over m_midiOut
  ProgressDisplay m_display;
  // WriteImage's image and size: the worker's only.
  const BYTE* m_imageData = nullptr;
  int32_t m_imageSize = 0;
  // 1 while a procedure runs. Written by the window's thread (StartProcedure,
  // EndBusy, Stop); read by it and by tests.
  std::atomic<int32_t> m_busy{0};
  // Pump loop flag. Written by the window's thread (StartPump 1, Stop 0),
  // read by the pump before each pass.
  std::atomic<int32_t> m_pumpRunning{0};
  // Set once by Stop (window's thread); read by every thread.
  std::atomic<bool> m_stopFlag{false};
  // The running worker's outcome: written by the worker as its last act
  // before it posts its end, taken by the window's thread. Under m_outcomeLock.
  std::mutex m_outcomeLock;
  ProcedureOutcome m_outcome;
  // The window's thread only (the worker reads its serial once, at its start).
  WPARAM m_workerSerial = 0;
  CThreadHandle m_pump;
  CThreadHandle m_worker;
};
