// The update procedure (see update_procedure.h).
#include "update/update_procedure.h"

#include "framework/framework.h"
#include "log/log_records.h"
#include "protocol/message_senders.h"
#include "update/text_ids.h"
#include "update/certain_read.h"
#include "update/exchange_audit.h"
#include "update/firmware_images.h"
#include "update/flash_verifier.h"
#include "update/identification.h"
#include "update/procedure_numbers.h"
#include "update/reply_waiter.h"

#include <algorithm>
#include <vector>

namespace {

// An erase proof reads at least this many bytes.
constexpr uint32_t kEraseProofLeast = 16;

CString LoadText(UINT id) {
  CString text;
  text.LoadString(id);
  return text;
}

enum class EraseProof { kErased, kNotErased, kTimedOut, kClosing };

// Whether an answered erase really happened. A status 0 names no request: a
// stale or duplicated one can answer the wait of an erase that the device
// refused, and writing over unerased NOR flash leaves old AND new. So the
// range's first bytes, outside the tag sector (which the first pass already
// cleared), are read with a certain read and must all be 0xFF; the device
// answers the read only after it has handled the erase.
EraseProof ProveErased(ProcedureContext& context, uint32_t start, uint32_t length) {
  // A proof must stay outside the tag sector, which the first pass cleared.
  if (length < kEraseTagSector + kEraseProofLeast) return EraseProof::kNotErased;
  const ReadLength proofLength = TakeReadLength(context, kEraseProofLeast, length - kEraseTagSector);
  if (!proofLength) return EraseProof::kClosing;
  const uint32_t readLength = proofLength.Bytes();
  if (context.audit != nullptr) context.audit->BeforeSend();
  std::vector<uint8_t> bytes(readLength);
  // The erase's own busy statuses may still come before the read's answer.
  const ReadAnswer answer =
      ReadMemoryCertainly(context, start, readLength, kEraseWaitMs, bytes.data(), StatusReplies::kPassOver);
  if (answer.outcome == ReadOutcome::kClosing) return EraseProof::kClosing;
  if (context.audit != nullptr) {
    // The read accounts for the replies in its window; anything but its own
    // answer alone leaves the update in doubt.
    context.audit->Settle();
    if (answer.outcome != ReadOutcome::kData || answer.strays != 0) context.audit->Doubt();
  }
  if (answer.outcome == ReadOutcome::kTimedOut) return EraseProof::kTimedOut;
  const bool erased = answer.outcome == ReadOutcome::kData &&
                      std::all_of(bytes.begin(), bytes.end(), [](uint8_t byte) { return byte == 0xFF; });
  // A 0 that answered the wait of an erase that did not happen came from
  // some other request: the history is not clean.
  if (!erased && context.audit != nullptr) context.audit->Doubt();
  return erased ? EraseProof::kErased : EraseProof::kNotErased;
}

enum class FinishAnswer { kAccepted, kRefused, kTimedOut, kClosing };

// Finish Update and the device's answer to it: the first status reply or
// write acknowledgement that comes after the request went out (a device may
// answer with either). The device's last word on the update, so nothing else
// stands in for it: a read's answer or an Identity Reply is passed over, and a
// reply that came before the request (a late copy, a leftover signal) lies
// behind the journal's cursor. An acknowledgement carries no status: it
// completes, as a status 0 does.
FinishAnswer FinishUpdate(ProcedureContext& context) {
  ReplyWaiter waiter(context.exchange, kLongWaitMs);
  SendRequest(context, [&] { return SendFinishUpdate(context.outgoing, context.exchange.m_modelId.load()); });
  std::vector<ReplyRecord> records;
  for (;;) {
    records.clear();
    bool whole = true;
    const ReplyWaiter::Wake wake = waiter.NextReplies(&records, &whole);
    if (wake == ReplyWaiter::Wake::kClosing) return FinishAnswer::kClosing;
    for (const ReplyRecord& record : records) {
      if (record.kind == ReplyKind::kWriteAck) return FinishAnswer::kAccepted;
      if (record.kind == ReplyKind::kStatus)
        return record.status == 0 ? FinishAnswer::kAccepted : FinishAnswer::kRefused;
    }
    if (wake == ReplyWaiter::Wake::kTimedOut) {
      LogWaitTimedOut(kLongWaitMs);
      return FinishAnswer::kTimedOut;
    }
  }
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
  audit.IdentificationDone();
  context.outgoing.ApplyModelPatch(context.exchange.m_modelId.load());

  SendRequest(context, [&] { return SendBeginUpdate(context.outgoing, context.exchange.m_modelId.load()); });
  context.view.SetStatusLine(LoadText(IDS_ERASING));
  if (!WaitForReply(context, kLongWaitMs)) {
    Fail(context, IDS_TIMEOUT_BEGIN, true);
    return;
  }
  context.view.SetStatusLine("");
  int32_t status = context.exchange.m_replyStatus.load();
  if (status == kClosingStatus) return;
  if (status != 0) {
    Fail(context, status == kNotInUpdateMode ? IDS_SET_UPDATE_MODE : IDS_TRANSFER_ERROR, true);
    return;
  }
  Sleep(kAfterBeginPauseMs);

  if (RunUpdatePlan(context) < 0) return;
  // Only over flash that certainly holds the image does the update finish.
  if (written.image != nullptr && ConfirmWrittenRange(context, audit, written) < 0) return;

  switch (FinishUpdate(context)) {
    case FinishAnswer::kAccepted:
      break;
    case FinishAnswer::kRefused:
      Fail(context, IDS_TRANSFER_ERROR);
      return;
    case FinishAnswer::kTimedOut:
      Fail(context, IDS_TIMEOUT_FINISH);
      return;
    case FinishAnswer::kClosing:
      return;  // a closing window is not told anything
  }
  context.view.SetStatusLine(LoadText(IDS_UPDATE_COMPLETED));
  context.outcome.restoreControls = true;
  context.outcome.disableExecute = true;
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
    // Only the whole-region pass is proven: the first pass's sector is erased
    // again by the second before anything is written.
    const bool proven = pass == 1;
    for (int unproven = 0;; ++unproven) {
      SendRequest(context, [&] {
        return SendEraseRange(context.outgoing, context.exchange.m_modelId.load(), static_cast<uint32_t>(start),
                              static_cast<uint32_t>(length));
      });
      int replies = 0;
      for (;;) {
        context.view.SetProgressPos(1);
        context.view.SetStatusLine(erasing);
        if (!WaitForReply(context, kEraseWaitMs)) return Fail(context, IDS_TIMEOUT_ERASE);
        int32_t status = context.exchange.m_replyStatus.load();
        if (status == 0) break;
        if (status == kClosingStatus) return -1;
        if (replies >= kTolerableEraseFailures) return Fail(context, IDS_TRANSFER_ERROR);
        ++replies;
        Sleep(kRetryPauseMs);
      }
      if (!proven) break;
      const EraseProof proof = ProveErased(context, static_cast<uint32_t>(start), static_cast<uint32_t>(length));
      if (proof == EraseProof::kErased) break;
      if (proof == EraseProof::kClosing) return -1;
      if (proof == EraseProof::kTimedOut) return Fail(context, IDS_TIMEOUT_ERASE);
      // The 0 answered something else: erase again, never write over it.
      if (unproven >= kTolerableEraseFailures) return Fail(context, IDS_TRANSFER_ERROR);
      Sleep(kRetryPauseMs);
    }
    context.view.SetProgressPos(10);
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
    context.outcome.restoreControls = true;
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
      return SendWriteBlock(context.outgoing, context.exchange.m_modelId.load(), data + position,
                            static_cast<uint32_t>(address + position), static_cast<uint32_t>(block));
    });
    CString progress;
    progress.Format(transmitFormat, position, total);
    context.view.SetStatusLine(progress);
    if (!WaitForReply(context, kBlockWaitMs)) {
      if (failures >= kTolerableBlockFailures) return Fail(context, IDS_TIMEOUT_BLOCK);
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
    if (failures >= kTolerableBlockFailures) return Fail(context, IDS_TRANSFER_ERROR);
    ++failures;
    Sleep(kRetryPauseMs);
  }
}
