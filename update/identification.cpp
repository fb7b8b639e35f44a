// Identification (see identification.h).
#include "update/identification.h"

#include "protocol/accepted_models.h"
#include "protocol/message_senders.h"
#include "update/text_ids.h"
#include "update/procedure_numbers.h"

namespace {

// The update empties its progress display when identification fails; the
// version check, which emptied it before it began, does not.
int Fail(ProcedureContext& context, IdentifyFor purpose, UINT textId) {
  return Fail(context, textId, purpose == IdentifyFor::Update);
}

}  // namespace

int IdentifyDevice(ProcedureContext& context, IdentifyFor purpose) {
  int triesLeft = kIdentityTries;
  for (;;) {
    --triesLeft;
    if (SendRequest(context, [&] { return SendIdentityRequest(context.outgoing); }) < 0) return Fail(context, purpose, IDS_CANT_OPEN_MIDI_OUT);
    if (WaitForReply(context, kIdentityWaitMs)) break;
    if (triesLeft == 0) return Fail(context, purpose, IDS_TIMEOUT_IDENTITY);
    Sleep(kIdentityPauseMs);
  }
  int32_t status = context.exchange.m_replyStatus.load();
  if (status == kClosingStatus) return -1;
  if (status != 0) return Fail(context, purpose, IDS_ILLEGAL_DEVICE);
  // Set before the check: the dispatcher then hears this device's replies.
  context.exchange.m_modelId = context.exchange.m_reportedModel.load();
  if (!IsAcceptedModel(context.exchange.m_modelId.load())) return Fail(context, purpose, IDS_ILLEGAL_DEVICE);
  return 0;
}
