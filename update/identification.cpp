// Identification (see identification.h).
#include "update/identification.h"

#include "protocol/accepted_models.h"
#include "protocol/message_senders.h"
#include "update/text_ids.h"

namespace {

constexpr int kIdentityTries = 3;
constexpr DWORD kIdentityWaitMs = 10000;
constexpr DWORD kIdentityPauseMs = 500;

int Fail(ProcedureContext& context, IdentifyFor purpose, UINT textId) {
  context.view.ShowError(textId);
  if (purpose == IdentifyFor::Update) context.view.ClearProgress();
  context.view.RestoreControls();
  return -1;
}

}  // namespace

int IdentifyDevice(ProcedureContext& context, IdentifyFor purpose) {
  int triesLeft = kIdentityTries;
  for (;;) {
    --triesLeft;
    if (SendRequest(context, [&] { return SendIdentityRequest(context.sink); }) < 0) return Fail(context, purpose, IDS_CANT_OPEN_MIDI_OUT);
    if (WaitForReply(context, kIdentityWaitMs)) break;
    if (triesLeft == 0) return Fail(context, purpose, IDS_TIMEOUT_IDENTITY);
    Sleep(kIdentityPauseMs);
  }
  int32_t status = context.exchange.m_replyStatus.load();
  if (status == kClosingStatus) return -1;
  if (status != 0) return Fail(context, purpose, IDS_ILLEGAL_DEVICE);
  // Set before the check: the dispatcher then hears this device's replies.
  g_modelId = context.exchange.m_reportedModel.load();
  if (!IsAcceptedModel(g_modelId.load())) return Fail(context, purpose, IDS_ILLEGAL_DEVICE);
  return 0;
}
