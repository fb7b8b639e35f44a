// The certain read (see certain_read.h).
#include "update/certain_read.h"

#include "log/log_records.h"
#include "protocol/message_senders.h"
#include "update/carried_sizes.h"
#include "update/procedure_numbers.h"
#include "update/reply_waiter.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// What one journal record means to the read that asked for `length` bytes:
// its answer, a verdict against it, or a stray to pass over.
enum class Meaning { kAnswer, kRefusal, kFailure, kStray };

Meaning MeaningOf(const ReplyRecord& record, uint32_t length, StatusReplies statuses) {
  const bool ours = record.readCount == static_cast<int32_t>(length);
  switch (record.kind) {
    case ReplyKind::kReadData:
      return ours ? Meaning::kAnswer : Meaning::kStray;
    case ReplyKind::kReadFailed:
      // A checksum failure carries its count; a wrong second command byte does not.
      return ours || record.readCount < 0 ? Meaning::kFailure : Meaning::kStray;
    case ReplyKind::kReadOther:
      return Meaning::kFailure;
    case ReplyKind::kStatus:
      return record.status != 0 && statuses == StatusReplies::kRefuse ? Meaning::kRefusal : Meaning::kStray;
    case ReplyKind::kWriteAck:
    case ReplyKind::kIdentity:
      return Meaning::kStray;
  }
  return Meaning::kStray;
}

}  // namespace

ReadLength::~ReadLength() {
  if (m_lengths != nullptr) m_lengths->Release(m_bytes, ::GetTickCount());
}

ReadLength TakeReadLength(ProcedureContext& context, uint32_t least, uint32_t most) {
  ReadLengths& lengths = context.exchange.m_readLengths;
  // No read asks for more than the platform carries back whole.
  most = std::min(most, CarriedReadSizes().longestRead);
  bool told = false;
  for (;;) {
    if (context.exchange.IsClosing()) return ReadLength();
    const DWORD now = ::GetTickCount();
    const uint32_t bytes = lengths.Take(least, most, now);
    if (bytes != 0) return ReadLength(lengths, bytes);
    const DWORD wait = lengths.TimeUntilFree(least, most, now);
    if (!told) {
      LogLine("every read length from %u to %u bytes is in use or quiet: the read waits %u ms for one", least, most,
              static_cast<unsigned>(wait));
      told = true;
    }
    // In short steps, so that a closing window ends the wait.
    ::Sleep(std::min<DWORD>(std::max<DWORD>(wait, 1), kRetryPauseMs));
  }
}

ReadAnswer ReadMemoryCertainly(ProcedureContext& context, uint32_t address, uint32_t length, DWORD timeoutMs,
                               uint8_t* data, StatusReplies statuses) {
  ReadAnswer answer;
  // No length given: better no read than one whose answer could be an
  // earlier read's.
  if (length == 0) {
    answer.outcome = ReadOutcome::kFailed;
    return answer;
  }
  context.exchange.m_readBackCount = 0;
  ReplyWaiter waiter(context.exchange, timeoutMs);
  // Addressed to the model the procedure accepted: an Identity Reply from
  // other gear since then changes nothing here.
  SendReadMemory(context.outgoing, context.exchange.m_modelId.load(), address, length);
  std::vector<ReplyRecord> records;
  for (;;) {
    records.clear();
    bool whole = true;
    const ReplyWaiter::Wake wake = waiter.NextReplies(&records, &whole);
    if (wake == ReplyWaiter::Wake::kClosing) {
      answer.outcome = ReadOutcome::kClosing;
      return answer;
    }
    // Replies went by unseen (a flood outran the journal). The answer may
    // have been among them, or may still come: only its count makes it the
    // answer, so the read waits on to its deadline, as with any other stray.
    if (!whole) ++answer.strays;
    // The first record that decides; every other one in the window is a stray,
    // also those that came after the answer.
    const ReplyRecord* decisive = nullptr;
    Meaning verdict = Meaning::kStray;
    for (const ReplyRecord& record : records) {
      const Meaning meaning = MeaningOf(record, length, statuses);
      if (decisive == nullptr && meaning != Meaning::kStray) {
        decisive = &record;
        verdict = meaning;
      } else {
        ++answer.strays;
      }
    }
    if (decisive != nullptr) {
      if (verdict == Meaning::kAnswer) {
        std::lock_guard<std::mutex> hold(context.exchange.m_readBackLock);
        std::memcpy(data, context.exchange.m_readBack.get() + decisive->readOffset, length);
      }
      answer.outcome = verdict == Meaning::kAnswer    ? ReadOutcome::kData
                       : verdict == Meaning::kRefusal ? ReadOutcome::kRefused
                                                      : ReadOutcome::kFailed;
      return answer;
    }
    // Strays alone: the read waits on, but never past its deadline.
    if (wake == ReplyWaiter::Wake::kTimedOut) {
      LogWaitTimedOut(timeoutMs);
      answer.outcome = ReadOutcome::kTimedOut;
      return answer;
    }
  }
}
