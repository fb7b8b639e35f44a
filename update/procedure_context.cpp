// The exchange steps every procedure shares (see procedure_context.h).
#include "update/procedure_context.h"

#include "log/log_records.h"
#include "update/exchange_audit.h"
#include "update/reply_waiter.h"

void BeforeRequest(ProcedureContext& context) {
  if (context.audit != nullptr) context.audit->BeforeSend();
}

void AfterRequest(ProcedureContext& context, int sent) {
  if (sent < 0) LogSendFailed();
  if (sent < 0 && context.audit != nullptr) context.audit->SendFailed();
}

bool WaitForReply(ProcedureContext& context, DWORD timeoutMs) {
  // A closing window has left status 255 for the caller to find.
  const bool signalled = ReplyWaiter::WaitSignal(context.exchange, timeoutMs) != ReplyWaiter::Wake::kTimedOut;
  if (!signalled) LogWaitTimedOut(timeoutMs);
  if (context.audit != nullptr) context.audit->AfterWait(signalled);
  return signalled;
}

int Fail(ProcedureContext& context, UINT textId, bool clearProgress) {
  context.outcome.errorTextId = textId;
  context.outcome.clearProgress = clearProgress;
  context.outcome.restoreControls = true;
  return -1;
}

void NoteDoubt(ProcedureContext& context) {
  if (context.audit != nullptr) context.audit->Doubt();
}
