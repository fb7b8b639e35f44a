// The exchange steps every procedure shares (see procedure_context.h).
#include "update/procedure_context.h"

#include "log/log_records.h"
#include "update/exchange_audit.h"

void BeforeRequest(ProcedureContext& context) {
  if (context.audit != nullptr) context.audit->BeforeSend();
}

void AfterRequest(ProcedureContext& context, int sent) {
  if (sent < 0) LogSendFailed();
  if (sent < 0 && context.audit != nullptr) context.audit->SendFailed();
}

bool WaitForReply(ProcedureContext& context, DWORD timeoutMs) {
  const bool signalled =
      ::WaitForSingleObject(context.exchange.m_replyEvent->m_hObject, timeoutMs) == WAIT_OBJECT_0;
  if (!signalled) LogWaitTimedOut(timeoutMs);
  if (context.audit != nullptr) context.audit->AfterWait(signalled);
  return signalled;
}

void NoteDoubt(ProcedureContext& context) {
  if (context.audit != nullptr) context.audit->Doubt();
}
