// The reply journal: every reply the dispatcher reports to a waiting worker,
// numbered in arrival order with what it was. Replies name no request, so a
// worker that must know how many replies answered its wait (one, none, two),
// or which read a read reply answers (by its byte count), looks here rather
// than at the latest status alone.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

enum class ReplyKind : uint8_t {
  kStatus,      // status reply (00), any status
  kWriteAck,    // write acknowledgement (02)
  kIdentity,    // Identity Reply
  kReadData,    // read reply accepted: readCount bytes at readOffset in m_readBack
  kReadFailed,  // read reply refused by its checksum, second command byte or size
  kReadOther,   // read reply whose byte 5 is not 04: nothing stored
};

struct ReplyRecord {
  uint64_t serial = 0;  // 1 for the first reply the journal saw
  ReplyKind kind = ReplyKind::kStatus;
  int32_t status = 0;       // what the reply left in m_replyStatus
  int32_t readCount = -1;   // read replies: the count they carry, -1 when unread
  int32_t readOffset = 0;   // kReadData: where in m_readBack the bytes landed
};

class ReplyJournal {
 public:
  // Records kept for the workers to look back on; a worker that falls further
  // behind learns that it lost some (Since returns false).
  static constexpr size_t kKept = 128;

  // Pump thread, before the reply's signal: a worker woken by that signal
  // always finds the reply here. Allocates nothing.
  void Record(ReplyKind kind, int32_t status, int32_t readCount = -1, int32_t readOffset = 0);
  // Replies recorded so far. Any thread.
  uint64_t Count() const { return m_count.load(std::memory_order_acquire); }
  // Identity Replies among them (from the device or any other gear on the
  // line). Any thread.
  uint64_t IdentityReplies() const { return m_identityReplies.load(std::memory_order_acquire); }
  // The records numbered after `mark`, oldest first, appended to `records`;
  // false when some of them are no longer kept.
  bool Since(uint64_t mark, std::vector<ReplyRecord>* records) const;

 private:
  // m_ring and the count move together under m_lock; m_count is also read
  // lock-free (the worker's cheap "anything new?" test).
  mutable std::mutex m_lock;
  ReplyRecord m_ring[kKept];
  std::atomic<uint64_t> m_count{0};
  std::atomic<uint64_t> m_identityReplies{0};  // written by the pump under m_lock
};
