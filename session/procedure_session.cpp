// ProcedureSession (see procedure_session.h).
#include "session/procedure_session.h"

#include "log/log_records.h"
#include "platform/midi_port_identity.h"
#include "protocol/message_senders.h"
#include "protocol/reply_dispatcher.h"
#include "update/text_ids.h"
#include "update/update_procedure.h"
#include "update/version_check.h"

#include <exception>

namespace {

// As long as a device name can be (MIDIOUTCAPS' szPname, with room to spare).
constexpr size_t kDeviceNameBytes = 40;

// The names of the port's devices, and beside them what identifies each.
template <class Port, class Identity>
std::vector<std::string> DeviceNames(Port& port, Identity identity, std::vector<std::string>* identities) {
  std::vector<std::string> names;
  identities->clear();
  char name[kDeviceNameBytes];
  for (UINT i = 0; i < port.GetDeviceCount(); ++i) {
    name[0] = '\0';
    port.GetDeviceName(i, name);
    names.emplace_back(name);
    identities->push_back(identity(i));
  }
  return names;
}

// What identifies every port now, in device order.
template <class Port, class Identity>
std::vector<std::string> Identities(Port& port, Identity identity) {
  std::vector<std::string> identities;
  for (UINT i = 0; i < port.GetDeviceCount(); ++i) identities.push_back(identity(i));
  return identities;
}

std::string OutIdentity(UINT device) { return MidiOutIdentity(device); }
std::string InIdentity(UINT device) { return MidiInIdentity(device); }

// A port comes or goes between the look-up and the open at most this many
// times before the procedure gives up on the pair.
constexpr int kOpenTries = 3;

// A worker that throws has ended its procedure as a failure: with the text
// it had set already, else "Transfer error occurred.", and the controls back.
void EndOnException(ProcedureOutcome& outcome, const char* caught) noexcept {
  try {
    LogLine("! the procedure ended on an exception: %s", caught);
  } catch (...) {
    // The log is lost; the outcome below is not.
  }
  if (outcome.errorTextId == 0) outcome.errorTextId = IDS_TRANSFER_ERROR;
  outcome.showsVersionReport = false;
  outcome.disableExecute = false;
  outcome.restoreControls = true;
}

}  // namespace

ProcedureSession::ProcedureSession(CWnd& window) : m_window(window) {}

ProcedureSession::~ProcedureSession() { Stop(false); }

void ProcedureSession::StartPump() {
  TLB7_ASSERT_ON_THREAD(m_windowThread, "starting the receive pump");
  if (m_pump.IsStarted() || IsStopping()) return;
  m_pumpRunning = 1;
  if (!m_pump.Start(&ProcedureSession::ReceivePump, this, THREAD_PRIORITY_ABOVE_NORMAL)) m_pumpRunning = 0;
}

std::vector<std::string> ProcedureSession::OutputDeviceNames() {
  return DeviceNames(m_midiOut, OutIdentity, &m_listedOutputs);
}

std::vector<std::string> ProcedureSession::InputDeviceNames() {
  return DeviceNames(m_midiIn, InIdentity, &m_listedInputs);
}

void ProcedureSession::RememberChosenPair(UINT outPosition, UINT inPosition) {
  TLB7_ASSERT_ON_THREAD(m_windowThread, "remembering the chosen pair");
  m_chosen.Remember(m_listedOutputs, outPosition, m_listedInputs, inPosition);
}

ProcedureSession::PairOpening ProcedureSession::OpenChosenPair() {
  TLB7_ASSERT_ON_THREAD(m_windowThread, "opening the ports");
  m_midiOut.Close();
  m_midiIn.Close();
  // No pair chosen (the last discovery found none): nothing is opened, as no
  // port would be the device's.
  if (!m_chosen.IsKnown()) {
    LogLine("! no device was found by the last discovery: no MIDI port is opened");
    return PairOpening::kOutputFailed;
  }
  for (int tries = 0; tries < kOpenTries; ++tries) {
    PairIndexes at;
    if (!m_chosen.FindIn(Identities(m_midiOut, OutIdentity), Identities(m_midiIn, InIdentity), &at)) {
      LogLine("! the chosen ports (output \"%s\", input \"%s\") are gone or no longer unique", m_chosen.Output().c_str(),
              m_chosen.Input().c_str());
      return PairOpening::kGone;
    }
    LogLine("the chosen ports now stand at output %u and input %u", at.output, at.input);
    if (!m_midiOut.Open(at.output, m_chosen.Output())) {
      if (m_midiOut.FoundOtherPort()) continue;
      return PairOpening::kOutputFailed;
    }
    m_midiIn.m_device = at.input;
    m_midiIn.m_identity = m_chosen.Input();
    if (!m_midiIn.Start()) {
      if (m_midiIn.FoundOtherPort()) {
        m_midiOut.Close();
        continue;
      }
      return PairOpening::kInputFailed;
    }
    return PairOpening::kReady;
  }
  m_midiOut.Close();
  LogLine("! the MIDI ports kept changing while the chosen ones were opened");
  return PairOpening::kGone;
}

ProbeResult ProcedureSession::AskForDevice(const std::vector<std::string>& outputs,
                                           const std::vector<std::string>& inputs, int instanceNumber) {
  TLB7_ASSERT_ON_THREAD(m_windowThread, "asking for the device");
  if (IsBusy() || IsStopping()) return ProbeResult();
  m_midiOut.Close();
  m_midiIn.Close();
  return ::AskForDevice(outputs, inputs, instanceNumber);
}

bool ProcedureSession::StartProcedure(ProcedureKind kind) {
  TLB7_ASSERT_ON_THREAD(m_windowThread, "starting the worker");
  if (IsStopping()) return false;
  m_worker.Join();  // an earlier worker has ended: the window took its outcome
  m_busy = 1;
  m_exchange.m_replyEvent->ResetEvent();
  ++m_workerSerial;
  {
    std::lock_guard<std::mutex> hold(m_outcomeLock);
    m_outcome = ProcedureOutcome();
  }
  return m_worker.Start(kind == ProcedureKind::kUpdate ? &ProcedureSession::UpdateWorker
                                                       : &ProcedureSession::VersionCheckWorker,
                        this, THREAD_PRIORITY_NORMAL);
}

ProcedureOutcome ProcedureSession::FinishWorker() {
  TLB7_ASSERT_ON_THREAD(m_windowThread, "finishing the worker");
  m_worker.Join();
  std::lock_guard<std::mutex> hold(m_outcomeLock);
  ProcedureOutcome outcome = std::move(m_outcome);
  m_outcome = ProcedureOutcome();
  return outcome;
}

void ProcedureSession::Stop(bool handleMessages) {
  TLB7_ASSERT_ON_THREAD(m_windowThread, "Stop");
  m_stopFlag = true;
  m_pumpRunning = 0;
  m_midiOut.Close();
  m_midiIn.Close();
  if (!m_exchange.IsClosing()) m_exchange.BeginClosing();  // status 255, then the signal
  // The pump leaves within one 100 ms wait, the worker at its next look at
  // the status; neither waits for the window.
  m_pump.Join(handleMessages);
  m_worker.Join(handleMessages);
  {
    std::lock_guard<std::mutex> hold(m_outcomeLock);
    m_outcome = ProcedureOutcome();  // a closing window shows nothing
  }
  m_busy = 0;
}

void ProcedureSession::ShowSoon() {
  if (!IsStopping()) m_window.PostMessage(kShowProgressMessage);
}

void ProcedureSession::EnterStage(ProcedureStage stage) {
  LogStage(StageName(stage));
  if (!IsStopping()) m_display.EnterStage(stage);
}

void ProcedureSession::SetStepCounter(const char* text) {
  if (!IsStopping() && m_display.SetStepCounter(text ? text : "")) ShowSoon();
}

void ProcedureSession::SetStatusLine(const char* text) {
  if (!IsStopping() && m_display.SetStatusLine(text ? text : "")) ShowSoon();
}

void ProcedureSession::SetProgressRange(int lower, int upper) {
  if (!IsStopping() && m_display.SetRange(lower, upper)) ShowSoon();
}

void ProcedureSession::SetProgressPos(int position) {
  if (!IsStopping() && m_display.SetPosition(position)) ShowSoon();
}

int ProcedureSession::SendSysEx(const uint8_t* message, int32_t length) {
  return SendSysExOn(m_midiOut, message, length);
}

int ProcedureSession::SendWriteBlock(BYTE model, const BYTE* data, DWORD address, DWORD length) {
  return ::SendWriteBlock(m_outgoing, model, data, address, length);
}

int ProcedureSession::SendEraseRange(BYTE model, DWORD address, DWORD size) {
  return ::SendEraseRange(m_outgoing, model, address, size);
}

int ProcedureSession::SendReadMemory(DWORD address, DWORD size) {
  return ::SendReadMemory(m_outgoing, m_exchange.m_modelId.load(), address, size);
}

int ProcedureSession::SendHostAck() { return ::SendHostAck(m_outgoing, m_exchange.m_modelId.load()); }

void ProcedureSession::DispatchReplies() { ::DispatchReplies(m_midiIn, m_exchange, m_outgoing); }

ProcedureContext ProcedureSession::Context(ProcedureOutcome& outcome) {
  return {m_exchange, m_outgoing, *this, outcome, &m_imageData, &m_imageSize};
}

template <class Step>
int ProcedureSession::RunStep(Step step) {
  ProcedureOutcome outcome;
  ProcedureContext context = Context(outcome);
  return step(context);
}

int ProcedureSession::RunUpdatePlan() {
  return RunStep([](ProcedureContext& context) { return ::RunUpdatePlan(context); });
}

int ProcedureSession::EraseRegion(int32_t address, int32_t size) {
  return RunStep([&](ProcedureContext& context) { return ::EraseRegion(context, address, size); });
}

int ProcedureSession::WriteImage(int32_t address, int32_t size, int32_t imageId) {
  return RunStep([&](ProcedureContext& context) { return ::WriteImage(context, address, size, imageId); });
}

int ProcedureSession::ReadDeviceVersion(int regionIndex, char* deviceText) {
  return RunStep([&](ProcedureContext& context) { return ::ReadDeviceVersion(context, regionIndex, deviceText); });
}

int ProcedureSession::ReadImageVersion(int regionIndex, char* imageText) {
  return ::ReadImageVersion(regionIndex, imageText);
}

UINT ProcedureSession::ReceivePump(LPVOID session) {
  auto* self = static_cast<ProcedureSession*>(session);
  while (self->m_pumpRunning != 0) self->DispatchReplies();
  return 0;
}

UINT ProcedureSession::UpdateWorker(LPVOID session) {
  return static_cast<ProcedureSession*>(session)->RunWorker(ProcedureKind::kUpdate);
}

UINT ProcedureSession::VersionCheckWorker(LPVOID session) {
  return static_cast<ProcedureSession*>(session)->RunWorker(ProcedureKind::kVersionCheck);
}

UINT ProcedureSession::RunWorker(ProcedureKind kind) {
  const WPARAM serial = m_workerSerial;
  ProcedureOutcome outcome;
  UINT code = 0;
  try {
    ProcedureContext context = Context(outcome);
    if (kind == ProcedureKind::kUpdate)
      RunUpdateWorker(context);
    else
      RunVersionCheckWorker(context);
  } catch (const std::exception& caught) {
    EndOnException(outcome, caught.what());
    code = 0xFFFFFFFFu;
  } catch (...) {
    EndOnException(outcome, "unknown exception");
    code = 0xFFFFFFFFu;
  }
  {
    std::lock_guard<std::mutex> hold(m_outcomeLock);
    m_outcome = std::move(outcome);
  }
  m_window.PostMessage(kWorkerEndedMessage, serial);  // last act: touches nothing after
  return code;
}
