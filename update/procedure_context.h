// What a procedure (update or version check) needs of the main window: the
// exchange state, a way to send, and the controls as a view. The window
// implements the view; the procedures never include the window.
#pragma once

#include "platform/platform.h"
#include "protocol/exchange_state.h"
#include "protocol/outgoing_messages.h"

// Where a running procedure stands, for what the shell shows beyond the
// controls (the taskbar button): no measurable progress while identifying and
// erasing, the progress bar's position while writing and verifying.
enum class ProcedureStage { kIdentifying, kErasing, kWriting, kVerifying };

class ProcedureView {
 public:
  virtual ~ProcedureView() = default;
  virtual void EnterStage(ProcedureStage stage) = 0;
  virtual void SetStepCounter(const char* text) = 0;
  virtual void SetStatusLine(const char* text) = 0;
  virtual void SetProgressRange(int lower, int upper) = 0;
  virtual void SetProgressPos(int position) = 0;
  // Error box: caption text 111, text `textId` of the table, error icon;
  // returns when the user has closed it.
  virtual void ShowError(UINT textId) = 0;
  // "Version Information" box with the information icon.
  virtual void ShowVersionReport(const char* report) = 0;
  virtual void RestoreControls() = 0;
  virtual void ClearProgress() = 0;
  virtual void EnableExecute(BYTE enable) = 0;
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
  // The window's m_imageData and m_imageSize, which WriteImage sets.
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
// Ends a procedure with an error: the error box, the progress emptied where
// the step asks for it, then the controls back. Returns -1.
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
