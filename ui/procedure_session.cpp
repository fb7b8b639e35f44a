// ProcedureSession (see procedure_session.h).
#include "ui/procedure_session.h"

#include "log/log_records.h"
#include "protocol/reply_dispatcher.h"
#include "ui/resource.h"
#include "ui/window_log.h"
#include "update/update_procedure.h"
#include "update/version_check.h"

#include <algorithm>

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

WindowRequest Step(WindowRequest::Kind kind) {
  WindowRequest request;
  request.kind = kind;
  return request;
}

}  // namespace

ProcedureSession::ProcedureSession(CWnd& window) : m_window(window), m_windowThread(std::this_thread::get_id()) {}

ProcedureSession::~ProcedureSession() { Stop(false); }

void ProcedureSession::StartPump() {
  m_windowThread = std::this_thread::get_id();
  if (m_pump.IsStarted() || IsStopping()) return;
  m_pumpRunning = 1;
  if (!m_pump.Start(&ProcedureSession::ReceivePump, this, THREAD_PRIORITY_ABOVE_NORMAL)) m_pumpRunning = 0;
}

UINT ProcedureSession::OpenPorts(UINT outDevice, UINT inDevice) {
  m_midiOut.Close();
  if (!m_midiOut.Open(outDevice)) return IDS_CANT_OPEN_MIDI_OUT;
  m_midiIn.Close();
  m_midiIn.m_device = inDevice;
  if (!m_midiIn.Start()) return IDS_CANT_OPEN_MIDI_IN;
  return 0;
}

bool ProcedureSession::StartWorker(bool update) {
  if (IsStopping()) return false;
  m_worker.Join();  // an earlier worker has ended (the window waited for its end)
  ++m_workerSerial;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_ending.clear();
  }
  return m_worker.Start(update ? &ProcedureSession::UpdateWorker : &ProcedureSession::VersionCheckWorker, this,
                        THREAD_PRIORITY_NORMAL);
}

ProcedureEnding ProcedureSession::FinishWorker() {
  m_worker.Join();
  ProcedureEnding ending;
  std::lock_guard<std::mutex> hold(m_lock);
  ending.steps.swap(m_ending);
  return ending;
}

void ProcedureSession::Stop(bool handleMessages) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_stopping = true;
    m_stopFlag = true;
    m_ending.clear();
  }
  m_answered.notify_all();  // an asker gives up at once
  m_pumpRunning = 0;
  m_midiOut.Close();
  m_midiIn.Close();
  if (!IsClosing()) BeginClosing();  // status 255, then the signal: a waiting worker ends
  // The pump leaves within one 100 ms wait, the worker at its next look at
  // the status; neither waits for the window any more.
  m_pump.Join(handleMessages);
  m_worker.Join(handleMessages);
}

bool ProcedureSession::Claim(LPARAM request, WindowRequest* copy) {
  auto* asked = reinterpret_cast<WindowRequest*>(request);
  std::lock_guard<std::mutex> hold(m_lock);
  if (std::find(m_open.begin(), m_open.end(), asked) == m_open.end()) return false;
  *copy = *asked;
  return true;
}

void ProcedureSession::Answer(LPARAM request) {
  auto* asked = reinterpret_cast<WindowRequest*>(request);
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_open.erase(std::remove(m_open.begin(), m_open.end(), asked), m_open.end());
  }
  m_answered.notify_all();
}

void ProcedureSession::Ask(WindowRequest request) {
  std::unique_lock<std::mutex> hold(m_lock);
  if (m_stopping) return;
  m_open.push_back(&request);
  const LPARAM address = reinterpret_cast<LPARAM>(&request);
  hold.unlock();
  // On the window's thread a sent message is a call: carried out (or not,
  // without a window) once it returns. Elsewhere it is posted and waited for.
  const bool carried =
      OnWindowThread() ? (m_window.SendMessage(kRequestMessage, 0, address), false)
                       : m_window.PostMessage(kRequestMessage, 0, address) != FALSE;
  hold.lock();
  auto pending = [&] { return std::find(m_open.begin(), m_open.end(), &request) != m_open.end(); };
  if (carried) m_answered.wait(hold, [&] { return m_stopping || !pending(); });
  m_open.erase(std::remove(m_open.begin(), m_open.end(), &request), m_open.end());
}

void ProcedureSession::EndingStep(WindowRequest step) {
  if (IsStopping()) return;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (std::this_thread::get_id() == m_workerThread) {
      m_ending.push_back(std::move(step));
      return;
    }
  }
  Ask(std::move(step));
}

void ProcedureSession::EnterStage(ProcedureStage stage) {
  LogStage(StageName(stage));
  if (!IsStopping()) m_display.EnterStage(stage);
}

void ProcedureSession::SetStepCounter(const char* text) {
  if (!IsStopping() && m_display.SetStepCounter(text ? text : "")) Ask(Step(WindowRequest::kShowDisplay));
}

void ProcedureSession::SetStatusLine(const char* text) {
  if (!IsStopping() && m_display.SetStatusLine(text ? text : "")) Ask(Step(WindowRequest::kShowDisplay));
}

void ProcedureSession::SetProgressRange(int lower, int upper) {
  if (!IsStopping() && m_display.SetRange(lower, upper)) Ask(Step(WindowRequest::kShowDisplay));
}

void ProcedureSession::SetProgressPos(int position) {
  if (!IsStopping() && m_display.SetPosition(position)) Ask(Step(WindowRequest::kShowDisplay));
}

void ProcedureSession::ShowError(UINT textId) {
  if (IsStopping()) return;
  WindowRequest request = Step(WindowRequest::kShowError);
  request.textId = textId;
  Ask(std::move(request));
}

void ProcedureSession::ShowVersionReport(const char* report) {
  if (IsStopping()) return;
  WindowRequest request = Step(WindowRequest::kShowVersionReport);
  request.report = report ? report : "";
  Ask(std::move(request));
}

void ProcedureSession::RestoreControls() { EndingStep(Step(WindowRequest::kRestoreControls)); }

void ProcedureSession::ClearProgress() { EndingStep(Step(WindowRequest::kClearProgress)); }

void ProcedureSession::EnableExecute(BYTE enable) {
  WindowRequest step = Step(WindowRequest::kEnableExecute);
  step.enable = enable;
  EndingStep(std::move(step));
}

int ProcedureSession::SendSysEx(const uint8_t* message, int32_t length) {
  return SendSysExOn(m_midiOut, message, length);
}

void ProcedureSession::DispatchReplies() { ::DispatchReplies(m_midiIn, *this, m_outgoing); }

ProcedureContext ProcedureSession::Context() { return {*this, m_outgoing, *this, &m_imageData, &m_imageSize}; }

UINT ProcedureSession::ReceivePump(LPVOID session) {
  auto* self = static_cast<ProcedureSession*>(session);
  while (self->m_pumpRunning != 0) self->DispatchReplies();
  return 0;
}

UINT ProcedureSession::UpdateWorker(LPVOID session) { return static_cast<ProcedureSession*>(session)->RunWorker(true); }

UINT ProcedureSession::VersionCheckWorker(LPVOID session) {
  return static_cast<ProcedureSession*>(session)->RunWorker(false);
}

UINT ProcedureSession::RunWorker(bool update) {
  const WPARAM serial = m_workerSerial;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_workerThread = std::this_thread::get_id();
  }
  UINT code = 0;
  try {
    WorkerHolds holds;
    ProcedureContext context = Context();
    if (update)
      RunUpdateWorker(context);
    else
      RunVersionCheckWorker(context);
  } catch (...) {
    // Contained here: the procedure is over, so the window still gets its
    // controls back and its end.
    std::lock_guard<std::mutex> hold(m_lock);
    m_ending.push_back(Step(WindowRequest::kRestoreControls));
    code = 0xFFFFFFFFu;
  }
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_workerThread = std::thread::id();
  }
  m_window.PostMessage(kWorkerEndedMessage, serial);  // last act: touches nothing after
  return code;
}
