// Confirming the written range (see flash_verifier.h).
#include "update/flash_verifier.h"

#include "framework/framework.h"
#include "midi/midi_in_port.h"
#include "protocol/message_senders.h"
#include "update/text_ids.h"
#include "update/audit_log.h"
#include "update/carried_sizes.h"
#include "update/certain_read.h"
#include "update/procedure_numbers.h"
#include "update/reply_waiter.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The input port assembles whole whatever the platform carries, and the
// reply of any length a read can ask for.
static_assert(kLongestSysExBytes <= CMidiInPort::kLongestMessage,
              "the input port assembles the longest message the platform carries");
static_assert(ReadReplyLength(ReadLengths::kLongest) <= CMidiInPort::kLongestMessage,
              "the longest read reply must fit the input port's assembly bound");
// The barrier reads at least the range's last 16 bytes.
constexpr uint32_t kBarrierLeast = 16;

// One request of a repair, and a wait for its answer. What answers is only
// pacing (the device handles requests in order): the certain read that
// follows decides. Replies are told by the journal's cursor, so a signal left
// over from an earlier reply ends nothing, and the closing signal is never
// swallowed. False when the window is closing.
template <class SendRequest>
bool RepairExchange(ProcedureContext& context, SendRequest send, DWORD timeoutMs, bool erase) {
  ReplyWaiter waiter(context.exchange, timeoutMs);
  send();
  int busyStatuses = 0;
  std::vector<ReplyRecord> records;
  for (;;) {
    records.clear();
    bool whole = true;
    const ReplyWaiter::Wake wake = waiter.NextReplies(&records, &whole);
    if (wake == ReplyWaiter::Wake::kClosing) return false;
    for (const ReplyRecord& record : records) {
      if (!erase) return true;
      if (record.kind == ReplyKind::kStatus && record.status != 0 && busyStatuses++ < kTolerableEraseFailures)
        continue;
      return true;
    }
    if (wake == ReplyWaiter::Wake::kTimedOut) return true;
  }
}

struct BlockSpan {
  int32_t start;   // offset in the range
  int32_t length;
};

BlockSpan BlockAt(const WrittenRange& range, int32_t index) {
  const int32_t start = index * kBlockSize;
  return {start, std::min(kBlockSize, range.size - start)};
}

// Writes the blocks that differ again; those that hold bits a write cannot
// set (NOR flash only clears bits) first get their sector erased, and every
// block of an erased sector is written again. False when the window closes.
bool RepairBlocks(ProcedureContext& context, const WrittenRange& range, const std::vector<int32_t>& differing,
                  const std::vector<int32_t>& needErase) {
  std::vector<int32_t> rewrite = differing;
  std::vector<uint32_t> sectors;
  for (int32_t index : needErase) {
    const uint32_t blockAddress = range.address + static_cast<uint32_t>(BlockAt(range, index).start);
    const uint32_t sector = blockAddress & ~(kSectorSize - 1);
    // A sector that reaches outside the range holds bytes that are not ours.
    if (sector < range.address || sector + kSectorSize > range.address + static_cast<uint32_t>(range.size)) continue;
    if (std::find(sectors.begin(), sectors.end(), sector) != sectors.end()) continue;
    sectors.push_back(sector);
    const int32_t first = static_cast<int32_t>(sector - range.address) / kBlockSize;
    const int32_t last = static_cast<int32_t>(sector + kSectorSize - 1 - range.address) / kBlockSize;
    for (int32_t block = first; block <= last; ++block) rewrite.push_back(block);
  }
  std::sort(rewrite.begin(), rewrite.end());
  rewrite.erase(std::unique(rewrite.begin(), rewrite.end()), rewrite.end());

  for (uint32_t sector : sectors) {
    if (!RepairExchange(
            context,
            [&] { SendEraseRange(context.outgoing, context.exchange.m_modelId.load(), sector, kSectorSize); },
            kEraseWaitMs, true))
      return false;
  }
  for (int32_t index : rewrite) {
    const BlockSpan block = BlockAt(range, index);
    if (!RepairExchange(
            context,
            [&] {
              SendWriteBlock(context.outgoing, context.exchange.m_modelId.load(), range.image + block.start,
                             range.address + static_cast<uint32_t>(block.start), static_cast<uint32_t>(block.length));
            },
            kBlockWaitMs, false))
      return false;
  }
  return true;
}

}  // namespace

int VerifyWrittenRange(ProcedureContext& context, const WrittenRange& range) {
  context.view.EnterStage(ProcedureStage::kVerifying);
  CString verifying;
  verifying.LoadString(IDS_VERIFYING);
  context.view.SetStatusLine(verifying);
  context.view.SetProgressRange(0, range.size);
  context.view.SetProgressPos(0);

  // Whole blocks, as many as the longest read the platform carries holds.
  const int32_t chunkSize = kBlockSize * CarriedReadSizes().chunkBlocks;
  std::vector<uint8_t> window(ReadLengths::kLongest);
  for (int32_t chunkStart = 0; chunkStart < range.size; chunkStart += chunkSize) {
    const int32_t chunkLength = std::min(chunkSize, range.size - chunkStart);
    int failures = 0;
    for (;;) {
      // A length that no answer of an earlier read can still carry.
      const ReadLength readLength = TakeReadLength(context, static_cast<uint32_t>(chunkSize));
      if (!readLength) return -1;  // the window is closing
      const uint32_t length = readLength.Bytes();
      // The read ends where the chunk ends and reaches back as far as its
      // length asks; only the chunk's bytes are compared.
      const uint32_t chunkEnd = range.address + static_cast<uint32_t>(chunkStart + chunkLength);
      const uint32_t readStart = chunkEnd >= length ? chunkEnd - length : 0;
      const ReadAnswer answer = ReadMemoryCertainly(context, readStart, length, kReadWaitMs, window.data());
      if (answer.outcome == ReadOutcome::kClosing) return -1;
      if (answer.outcome == ReadOutcome::kTimedOut) return Fail(context, IDS_TIMEOUT_READ);
      if (answer.outcome != ReadOutcome::kData) {
        if (failures >= kTolerableBlockFailures) return Fail(context, IDS_TRANSFER_ERROR);
        ++failures;
        Sleep(kRetryPauseMs);
        continue;
      }
      std::vector<int32_t> differing;
      std::vector<int32_t> needErase;
      for (int32_t index = chunkStart / kBlockSize; index * kBlockSize < chunkStart + chunkLength; ++index) {
        const BlockSpan block = BlockAt(range, index);
        const uint8_t* held = window.data() + (range.address + static_cast<uint32_t>(block.start) - readStart);
        const uint8_t* wanted = range.image + block.start;
        if (std::memcmp(held, wanted, static_cast<size_t>(block.length)) == 0) continue;
        differing.push_back(index);
        for (int32_t i = 0; i < block.length; ++i) {
          if ((held[i] & wanted[i]) != wanted[i]) {
            needErase.push_back(index);
            break;
          }
        }
      }
      if (differing.empty()) break;
      if (failures >= kTolerableBlockFailures) return Fail(context, IDS_TRANSFER_ERROR);
      ++failures;
      if (!RepairBlocks(context, range, differing, needErase)) return -1;
    }
    context.view.SetProgressPos(chunkStart + chunkLength);
  }
  return 0;
}

int ConfirmWrittenRange(ProcedureContext& context, ExchangeAudit& audit, const WrittenRange& range) {
  audit.CheckQuiet();
  if (!audit.InDoubt()) {
    // The read ends where the range ends and reaches back as far as its
    // length asks; what lies inside the range is compared with the image.
    const ReadLength readLength = TakeReadLength(context, kBarrierLeast);
    if (!readLength) return -1;  // the window is closing
    const uint32_t length = readLength.Bytes();
    const uint32_t end = range.address + static_cast<uint32_t>(range.size);
    const uint32_t start = end >= length ? end - length : 0;
    std::vector<uint8_t> tail(std::max<uint32_t>(length, 1));
    const ReadAnswer answer = ReadMemoryCertainly(context, start, length, kReadWaitMs, tail.data());
    if (answer.outcome == ReadOutcome::kClosing) return -1;
    // Anything but its own answer, alone, and the image's last bytes leaves
    // the writes in doubt.
    bool clean = answer.outcome == ReadOutcome::kData && answer.strays == 0;
    if (clean) {
      const uint32_t compared = std::min<uint32_t>({end - start, static_cast<uint32_t>(range.size)});
      clean = std::memcmp(tail.data() + (end - compared - start), range.image + range.size - compared, compared) == 0;
    }
    audit.Settle();
    if (!clean) audit.Doubt();
  }
  LogAuditVerdict(audit);
  if (!audit.InDoubt()) return 0;
  return VerifyWrittenRange(context, range);
}
