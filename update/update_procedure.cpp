// The update procedure (see update_procedure.h).
#include "update/update_procedure.h"

#include "framework/framework.h"
#include "protocol/message_senders.h"
#include "protocol/message_templates.h"
#include "ui/resource.h"
#include "update/exchange_audit.h"
#include "update/firmware_images.h"
#include "update/flash_verifier.h"
#include "update/identification.h"

namespace {

constexpr DWORD kLongWaitMs = 30000;
constexpr DWORD kBlockWaitMs = 1000;
constexpr DWORD kAfterBeginPauseMs = 500;
constexpr DWORD kRetryPauseMs = 100;
constexpr int32_t kEraseTagSector = 4096;
constexpr int kTolerableEraseStatuses = 5;  // a seventh non-zero status fails
constexpr int kTolerableBlockFailures = 30;  // a 32nd consecutive failure fails
constexpr int32_t kBlockSize = 2048;
constexpr int kPlanSteps = 2;
constexpr int32_t kNotInUpdateMode = 11;

CString LoadText(UINT id) {
  CString text;
  text.LoadString(id);
  return text;
}

int Fail(ProcedureContext& context, UINT textId) {
  context.view.ShowError(textId);
  context.view.RestoreControls();
  return -1;
}

void ShowStep(ProcedureContext& context, int done) {
  CString step;
  step.Format("%d/%d", done, kPlanSteps);
  context.view.SetStepCounter(step);
}

}  // namespace

void RunUpdateWorker(ProcedureContext& window) {
  // Every exchange of this run is audited from its first request on.
  ExchangeAudit audit(window.exchange.m_replies);
  WrittenRange written;
  ProcedureContext context = window;
  context.audit = &audit;
  context.written = &written;
  ShowStep(context, 0);
  context.view.EnterStage(ProcedureStage::kIdentifying);
  if (IdentifyDevice(context, IdentifyFor::Update) < 0) return;
  ApplyModelPatch(g_modelId.load());

  SendRequest(context, [&] { return SendBeginUpdate(context.sink); });
  context.view.SetStatusLine(LoadText(IDS_ERASING));
  if (!WaitForReply(context, kLongWaitMs)) {
    context.view.ShowError(IDS_TIMEOUT_BEGIN);
    context.view.ClearProgress();
    context.view.RestoreControls();
    return;
  }
  context.view.SetStatusLine("");
  int32_t status = context.exchange.m_replyStatus.load();
  if (status == kClosingStatus) return;
  if (status != 0) {
    context.view.ShowError(status == kNotInUpdateMode ? IDS_SET_UPDATE_MODE : IDS_TRANSFER_ERROR);
    context.view.ClearProgress();
    context.view.RestoreControls();
    return;
  }
  Sleep(kAfterBeginPauseMs);

  if (RunUpdatePlan(context) < 0) return;
  // Only over flash that certainly holds the image does the update finish.
  if (written.image != nullptr && ConfirmWrittenRange(context, audit, written) < 0) return;

  SendRequest(context, [&] { return SendFinishUpdate(context.sink); });
  if (!WaitForReply(context, kLongWaitMs)) {
    Fail(context, IDS_TIMEOUT_FINISH);
    return;
  }
  // Any reply completes the update, but a closing window is not told it did.
  if (context.exchange.m_replyStatus.load() == kClosingStatus) return;
  context.view.SetStatusLine(LoadText(IDS_UPDATE_COMPLETED));
  context.view.RestoreControls();
  context.view.EnableExecute(FALSE);
}

int RunUpdatePlan(ProcedureContext& context) {
  for (int i = 0; i < PlanEntryCount(); ++i) {
    const PlanEntry& entry = PlanEntryAt(i);
    ShowStep(context, i + 1);
    int result = 0;
    if (entry.kind == kPlanErase)
      result = EraseRegion(context, entry.flashAddress, entry.size);
    else if (entry.kind == kPlanWrite)
      result = WriteImage(context, entry.flashAddress, entry.size, entry.imageId);
    if (result < 0) return -1;
  }
  return 0;
}

int EraseRegion(ProcedureContext& context, int32_t address, int32_t size) {
  context.view.EnterStage(ProcedureStage::kErasing);
  context.view.SetProgressRange(0, 10);
  const CString erasing = LoadText(IDS_ERASING);
  for (int pass = 0; pass < 2; ++pass) {
    // The last sector first: it holds the region's version tag.
    int32_t start = pass == 0 ? address + size - kEraseTagSector : address;
    int32_t length = pass == 0 ? kEraseTagSector : size;
    SendRequest(context, [&] {
      return SendEraseRange(context.sink, g_modelId.load(), static_cast<uint32_t>(start),
                            static_cast<uint32_t>(length));
    });
    int replies = 0;
    for (;;) {
      context.view.SetProgressPos(1);
      context.view.SetStatusLine(erasing);
      if (!WaitForReply(context, kLongWaitMs)) return Fail(context, IDS_TIMEOUT_ERASE);
      int32_t status = context.exchange.m_replyStatus.load();
      if (status == 0) {
        context.view.SetProgressPos(10);
        break;
      }
      if (status == kClosingStatus) return -1;
      if (replies > kTolerableEraseStatuses) return Fail(context, IDS_TRANSFER_ERROR);
      ++replies;
      Sleep(kRetryPauseMs);
    }
  }
  return 0;
}

int WriteImage(ProcedureContext& context, int32_t address, int32_t size, int32_t imageId) {
  ImageView image = FindImage(imageId);
  *context.imageData = image.data;
  *context.imageSize = size != 0 ? size : image.size;
  const BYTE* data = *context.imageData;
  const int32_t total = *context.imageSize;
  if (data == nullptr || total > image.size) {
    // Not in this build (the build refuses to link without it): end with the
    // controls back rather than read memory that is not there.
    context.view.RestoreControls();
    return -1;
  }
  if (context.written != nullptr) *context.written = WrittenRange{static_cast<uint32_t>(address), data, total};
  context.view.EnterStage(ProcedureStage::kWriting);
  context.view.SetProgressRange(0, total);
  const CString transmitFormat = LoadText(IDS_DATA_TRANSMIT);
  int32_t position = 0;
  int failures = 0;
  int32_t block = kBlockSize;
  for (;;) {
    if (position + block > total) block = total - position;
    if (context.audit != nullptr) context.audit->SetBlock(position / kBlockSize);
    SendRequest(context, [&] {
      return SendWriteBlock(context.sink, g_modelId.load(), data + position,
                            static_cast<uint32_t>(address + position), static_cast<uint32_t>(block));
    });
    CString progress;
    progress.Format(transmitFormat, position, total);
    context.view.SetStatusLine(progress);
    if (!WaitForReply(context, kBlockWaitMs)) {
      if (failures > kTolerableBlockFailures) return Fail(context, IDS_TIMEOUT_BLOCK);
      ++failures;
      Sleep(kRetryPauseMs);
      continue;
    }
    int32_t status = context.exchange.m_replyStatus.load();
    if (status == 0) {
      failures = 0;
      position += block;
      context.view.SetProgressPos(position);
      if (position >= total) return 0;
      continue;
    }
    if (status == kClosingStatus) return -1;
    NoteDoubt(context);  // a refusal: while the host runs ahead it answers the next block
    if (failures > kTolerableBlockFailures) return Fail(context, IDS_TRANSFER_ERROR);
    ++failures;
    Sleep(kRetryPauseMs);
  }
}
