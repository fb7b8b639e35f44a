// Confirming the written range (see flash_verifier.h).
#include "update/flash_verifier.h"

#include "framework/framework.h"
#include "log/log_records.h"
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

struct BlockSpan {
  int32_t start;   // offset in the range
  int32_t length;
};

BlockSpan BlockAt(const WrittenRange& range, int32_t index) {
  const int32_t start = index * kBlockSize;
  return {start, std::min(kBlockSize, range.size - start)};
}

// The next replies of one wait of a repair (the journal's cursor tells them
// from earlier ones, so a leftover signal ends nothing). False when the
// window is closing.
bool NextRepairReplies(ReplyWaiter& waiter, std::vector<ReplyRecord>* records, ReplyWaiter::Wake* wake) {
  records->clear();
  bool whole = true;
  *wake = waiter.NextReplies(records, &whole);
  return *wake != ReplyWaiter::Wake::kClosing;
}

// A repair's erase of one sector, waited for as the first pass waits for an
// erase: 30 s for each status, six non-zero statuses at most (the seventh
// ends the update with "Transfer error occurred."), silence right after the
// request ends it with the erase's time-out. A non-zero status followed by
// silence is a refusal: the erase is sent again, within the same six. Status
// 0 names no request, so it only paces the repair: the re-read proves it.
// 0 when answered with 0; -1 when the update ends.
int RepairErase(ProcedureContext& context, uint32_t sector) {
  int nonZero = 0;
  std::vector<ReplyRecord> records;
  for (;;) {
    ReplyWaiter waiter(context.exchange, kEraseWaitMs);
    if (SendEraseRange(context.outgoing, context.exchange.m_modelId.load(), sector, kSectorSize) < 0) LogSendFailed();
    bool refused = false;  // a non-zero status came since this request
    for (;;) {
      ReplyWaiter::Wake wake;
      if (!NextRepairReplies(waiter, &records, &wake)) return -1;
      bool busy = false;  // a non-zero status in this wake: a new wait begins
      for (const ReplyRecord& record : records) {
        // An acknowledgement, a read's answer or an Identity Reply is not an erase's.
        if (record.kind != ReplyKind::kStatus) continue;
        if (record.status == 0) return 0;
        if (nonZero >= kTolerableEraseFailures) return Fail(context, IDS_TRANSFER_ERROR);
        ++nonZero;
        refused = true;
        busy = true;
        waiter.Restart();
      }
      if (wake != ReplyWaiter::Wake::kTimedOut || busy) continue;
      LogWaitTimedOut(kEraseWaitMs);
      if (!refused) return Fail(context, IDS_TIMEOUT_ERASE);
      break;
    }
    Sleep(kRetryPauseMs);
  }
}

// A repair's write of one block, waited for as the block loop waits: 1 s, the
// block loop's tries. An acknowledgement or a status 0 paces the repair (the
// re-read proves the block); a refusal or silence is a failed try, sent
// again; the 32nd failure ends the update with the block's time-out or, when
// it was a refusal, "Transfer error occurred.". 0 when answered; -1 when the
// update ends.
int RepairWrite(ProcedureContext& context, const WrittenRange& range, int32_t index) {
  const BlockSpan block = BlockAt(range, index);
  int failures = 0;
  std::vector<ReplyRecord> records;
  for (;;) {
    ReplyWaiter waiter(context.exchange, kBlockWaitMs);
    if (SendWriteBlock(context.outgoing, context.exchange.m_modelId.load(), range.image + block.start,
                       range.address + static_cast<uint32_t>(block.start), static_cast<uint32_t>(block.length)) < 0)
      LogSendFailed();
    enum class Answer { kNone, kAnswered, kRefused } answer = Answer::kNone;
    for (;;) {
      ReplyWaiter::Wake wake;
      if (!NextRepairReplies(waiter, &records, &wake)) return -1;
      for (const ReplyRecord& record : records) {
        if (record.kind == ReplyKind::kWriteAck || (record.kind == ReplyKind::kStatus && record.status == 0)) {
          answer = Answer::kAnswered;
          break;
        }
        if (record.kind == ReplyKind::kStatus) {
          answer = Answer::kRefused;
          break;
        }
        // A read's answer or an Identity Reply: a stray, the wait goes on.
      }
      if (answer != Answer::kNone || wake == ReplyWaiter::Wake::kTimedOut) break;
    }
    if (answer == Answer::kAnswered) return 0;
    if (answer == Answer::kNone) LogWaitTimedOut(kBlockWaitMs);
    if (failures >= kTolerableBlockFailures)
      return Fail(context, answer == Answer::kNone ? IDS_TIMEOUT_BLOCK : IDS_TRANSFER_ERROR);
    ++failures;
    Sleep(kRetryPauseMs);
  }
}

// Writes the blocks that differ again; those that hold bits a write cannot
// set (NOR flash only clears bits) first get their sector erased, and every
// block of an erased sector is written again. `touched` receives every block
// the repair erased or wrote, each once: all of them must be read again,
// whichever chunk holds them. 0, or -1 when the update ends.
int RepairBlocks(ProcedureContext& context, const WrittenRange& range, const std::vector<int32_t>& differing,
                 const std::vector<int32_t>& needErase, std::vector<int32_t>* touched) {
  std::vector<int32_t>& rewrite = *touched;
  rewrite = differing;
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
    LogLine("read-back: sector 0x%08X holds bits a write cannot set; erased and written again", sector);
    if (RepairErase(context, sector) < 0) return -1;
  }
  for (int32_t index : rewrite) {
    if (RepairWrite(context, range, index) < 0) return -1;
  }
  return 0;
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
  const int32_t chunks = range.size > 0 ? (range.size + chunkSize - 1) / chunkSize : 0;
  // Chunks still to be read and found equal: all of them at first, and again
  // every chunk that holds a block a repair erased or wrote (a sector's other
  // block may lie in a chunk read before, or after). Each chunk's failures
  // (reads that brought no answer, repairs) count over the whole read-back,
  // so the read-back ends: at most 32 failures per chunk.
  std::vector<uint8_t> pending(static_cast<size_t>(chunks), 1);
  std::vector<int> failures(static_cast<size_t>(chunks), 0);
  int32_t shown = 0;
  std::vector<uint8_t> window(ReadLengths::kLongest);
  std::vector<int32_t> touched;
  for (int32_t chunk = 0;;) {
    while (chunk < chunks && pending[static_cast<size_t>(chunk)] == 0) ++chunk;
    if (chunk >= chunks) break;
    int& chunkFailures = failures[static_cast<size_t>(chunk)];
    const int32_t chunkStart = chunk * chunkSize;
    const int32_t chunkLength = std::min(chunkSize, range.size - chunkStart);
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
      if (chunkFailures >= kTolerableBlockFailures) return Fail(context, IDS_TRANSFER_ERROR);
      ++chunkFailures;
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
    if (differing.empty()) {
      pending[static_cast<size_t>(chunk)] = 0;
      shown = std::max(shown, chunkStart + chunkLength);
      context.view.SetProgressPos(shown);
      continue;
    }
    if (chunkFailures >= kTolerableBlockFailures) return Fail(context, IDS_TRANSFER_ERROR);
    ++chunkFailures;
    if (RepairBlocks(context, range, differing, needErase, &touched) < 0) return -1;
    // What the repair erased or wrote is read again before the update may
    // complete, from the first chunk it touched on.
    for (int32_t index : touched) {
      const int32_t holder = index * kBlockSize / chunkSize;
      pending[static_cast<size_t>(holder)] = 1;
      chunk = std::min(chunk, holder);
    }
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
