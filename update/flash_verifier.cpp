// Confirming the written range (see flash_verifier.h).
#include "update/flash_verifier.h"

#include "framework/framework.h"
#include "protocol/message_senders.h"
#include "ui/resource.h"
#include "update/audit_log.h"
#include "update/certain_read.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr DWORD kReadWaitMs = 30000;
constexpr DWORD kEraseWaitMs = 30000;
constexpr DWORD kBlockWaitMs = 1000;
constexpr DWORD kRetryPauseMs = 100;
constexpr int kTolerableFailures = 30;  // a 32nd failed try of a chunk ends the update
constexpr int kTolerableEraseStatuses = 6;
constexpr int32_t kBlockSize = 2048;
constexpr int32_t kChunkBlocks = 2;
constexpr int32_t kChunkSize = kBlockSize * kChunkBlocks;
constexpr uint32_t kSectorSize = 4096;
// The most a read reply may carry: the input port takes a message in one
// 8192-byte buffer, and a reply of c bytes is 17 + P(c) bytes long.
constexpr uint32_t kMaxReadCount = 7153;
// The barrier reads the range's last bytes. Its length is shared by no other
// read of an update (verification reads are longer than a chunk).
constexpr uint32_t kBarrierLength = 16;
// Verification read n asks for kChunkSize + kReadPadding + n bytes: no two
// reads of one update share a length, so a late copy of an earlier answer
// never passes for a later one. A verification that runs out of lengths
// (some 3000 reads for 410 chunks) ends in failure rather than reuse one.
constexpr uint32_t kReadPadding = 32;

int Fail(ProcedureContext& context, UINT textId) {
  context.view.ShowError(textId);
  context.view.RestoreControls();
  return -1;
}

// One request of a repair, and a wait for its answer. What answers is only
// pacing (the device handles requests in order): the certain read that
// follows decides. False when the window is closing.
template <class SendRequest>
bool RepairExchange(ProcedureContext& context, SendRequest send, DWORD timeoutMs, bool erase) {
  HANDLE event = context.exchange.m_replyEvent->m_hObject;
  ::WaitForSingleObject(event, 0);  // a leftover signal must not end the wait
  const ReplyJournal& journal = context.exchange.m_replies;
  uint64_t mark = journal.Count();
  send();
  const DWORD start = ::GetTickCount();
  int busyStatuses = 0;
  std::vector<ReplyRecord> records;
  for (;;) {
    const DWORD spent = ::GetTickCount() - start;
    if (spent >= timeoutMs) return !context.exchange.IsClosing();
    const bool signalled = ::WaitForSingleObject(event, timeoutMs - spent) == WAIT_OBJECT_0;
    if (context.exchange.IsClosing()) return false;
    records.clear();
    journal.Since(mark, &records);
    if (!records.empty()) mark = records.back().serial;
    for (const ReplyRecord& record : records) {
      if (!erase) return true;
      if (record.kind == ReplyKind::kStatus && record.status != 0 && busyStatuses++ < kTolerableEraseStatuses)
        continue;
      return true;
    }
    if (!signalled) return true;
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
            context, [&] { SendEraseRange(context.sink, g_modelId.load(), sector, kSectorSize); }, kEraseWaitMs,
            true))
      return false;
  }
  for (int32_t index : rewrite) {
    const BlockSpan block = BlockAt(range, index);
    if (!RepairExchange(
            context,
            [&] {
              SendWriteBlock(context.sink, g_modelId.load(), range.image + block.start,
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

  std::vector<uint8_t> window(kMaxReadCount);
  uint32_t serial = 0;
  for (int32_t chunkStart = 0; chunkStart < range.size; chunkStart += kChunkSize) {
    const int32_t chunkLength = std::min(kChunkSize, range.size - chunkStart);
    int failures = 0;
    for (;;) {
      const uint32_t length = static_cast<uint32_t>(kChunkSize) + kReadPadding + serial++;
      if (length > kMaxReadCount) return Fail(context, IDS_TRANSFER_ERROR);
      // The read ends where the chunk ends and reaches back as far as its
      // length asks; only the chunk's bytes are compared.
      const uint32_t chunkEnd = range.address + static_cast<uint32_t>(chunkStart + chunkLength);
      const uint32_t readStart = chunkEnd >= length ? chunkEnd - length : 0;
      const ReadAnswer answer = ReadMemoryCertainly(context, readStart, length, kReadWaitMs, window.data());
      if (answer.outcome == ReadOutcome::kClosing) return -1;
      if (answer.outcome == ReadOutcome::kTimedOut) return Fail(context, IDS_TIMEOUT_READ);
      if (answer.outcome != ReadOutcome::kData) {
        if (failures > kTolerableFailures) return Fail(context, IDS_TRANSFER_ERROR);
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
      if (failures > kTolerableFailures) return Fail(context, IDS_TRANSFER_ERROR);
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
    const uint32_t end = range.address + static_cast<uint32_t>(range.size);
    const uint32_t start = end >= kBarrierLength ? end - kBarrierLength : 0;
    uint8_t tail[kBarrierLength];
    const ReadAnswer answer = ReadMemoryCertainly(context, start, kBarrierLength, kReadWaitMs, tail);
    if (answer.outcome == ReadOutcome::kClosing) return -1;
    // Anything but its own answer, alone, and the image's last bytes leaves
    // the writes in doubt.
    bool clean = answer.outcome == ReadOutcome::kData && answer.strays == 0;
    if (clean) {
      const uint32_t compared = std::min<uint32_t>({kBarrierLength, static_cast<uint32_t>(range.size), end});
      clean = std::memcmp(tail + (end - compared - start), range.image + range.size - compared, compared) == 0;
    }
    audit.Settle();
    if (!clean) audit.Doubt();
  }
  LogAuditVerdict(audit);
  if (!audit.InDoubt()) return 0;
  return VerifyWrittenRange(context, range);
}
