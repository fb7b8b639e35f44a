// What a procedure (update or version check) runs with: the exchange state,
// the outgoing messages, a view of its progress and the outcome it ends with.
// The procedure session provides them; the procedures never include it.
#pragma once

#include "platform/platform.h"
#include "protocol/exchange_state.h"
#include "protocol/outgoing_messages.h"
#include "update/procedure_outcome.h"
#include "update/procedure_stage.h"

// The progress a running procedure shows: the step counter, the status line
// and the bar. Any thread may call it; it returns without waiting for the
// window. How the procedure ends is its ProcedureOutcome, not a call here.
class ProcedureView {
 public:
  virtual ~ProcedureView() = default;
  virtual void EnterStage(ProcedureStage stage) = 0;
  virtual void SetStepCounter(const char* text) = 0;
  virtual void SetStatusLine(const char* text) = 0;
  virtual void SetProgressRange(int lower, int upper) = 0;
  virtual void SetProgressPos(int position) = 0;
};

class ExchangeAudit;

// What the block loop wrote: the range that a completion vouches for.
struct WrittenRange {
  uint32_t address = 0;            // flash address of the first byte
  const uint8_t* image = nullptr;  // the bytes that were written, in place
  int32_t size = 0;
};

struct ProcedureContext {
  ExchangeState& exchange;
  OutgoingMessages& outgoing;
  ProcedureView& view;
  // What the procedure ends with; the end sites fill it.
  ProcedureOutcome& outcome;
  // The session's m_imageData and m_imageSize, which WriteImage sets.
  const BYTE** imageData;
  int32_t* imageSize;
  // Set by the update for its run: the audit of its exchanges and where the
  // block loop records what it wrote. Null when a step runs on its own.
  ExchangeAudit* audit = nullptr;
  WrittenRange* written = nullptr;
};

// One request: the audit learns of replies that came while no wait was open,
// and of a failed send. Returns the send's result.
template <class Send>
int SendRequest(ProcedureContext& context, Send send);
// One wait for the device's answer: true when m_replyEvent was signalled.
bool WaitForReply(ProcedureContext& context, DWORD timeoutMs);
// Ends a procedure with an error: its outcome is the error box, the progress
// emptied where the step asks for it, then the controls back. Returns -1.
int Fail(ProcedureContext& context, UINT textId, bool clearProgress = false);
// The outcome of an exchange is irregular (a refusal): the update is in doubt.
void NoteDoubt(ProcedureContext& context);

void BeforeRequest(ProcedureContext& context);
void AfterRequest(ProcedureContext& context, int sent);

template <class Send>
int SendRequest(ProcedureContext& context, Send send) {
  BeforeRequest(context);
  const int sent = send();
  AfterRequest(context, sent);
  return sent;
}
