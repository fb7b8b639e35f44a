// The reply journal (see reply_journal.h).
#include "protocol/reply_journal.h"

#include "protocol/reply_log.h"

void ReplyJournal::Record(ReplyKind kind, int32_t status, int32_t readCount, int32_t readOffset) {
  LogReplyRecord(kind, status, readCount);
  std::lock_guard<std::mutex> hold(m_lock);
  const uint64_t serial = m_count.load(std::memory_order_relaxed) + 1;
  ReplyRecord& record = m_ring[serial % kKept];
  record.serial = serial;
  record.kind = kind;
  record.status = status;
  record.readCount = readCount;
  record.readOffset = readOffset;
  if (kind == ReplyKind::kIdentity) m_identityReplies.fetch_add(1, std::memory_order_release);
  m_count.store(serial, std::memory_order_release);
}

bool ReplyJournal::Since(uint64_t mark, std::vector<ReplyRecord>* records) const {
  std::lock_guard<std::mutex> hold(m_lock);
  const uint64_t count = m_count.load(std::memory_order_relaxed);
  if (mark >= count) return true;
  bool whole = true;
  uint64_t first = mark + 1;
  if (count - mark > kKept) {
    whole = false;
    first = count - kKept + 1;
  }
  for (uint64_t serial = first; serial <= count; ++serial) records->push_back(m_ring[serial % kKept]);
  return whole;
}
