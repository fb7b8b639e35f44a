// A Read Memory whose answer is believed only when it certainly is the answer.
// A read reply names no request: a late or duplicated one could answer the
// next read's wait, and two ranges that hold equal bytes would then compare
// "equal" by accident. So every read asks for a length that no answer of an
// earlier read can still carry (protocol/read_lengths.h), and only a reply
// that carries that count is taken; other replies in its window are counted
// and passed over.
// Worker thread.
#pragma once

#include "protocol/read_lengths.h"
#include "update/procedure_context.h"

#include <cstdint>

enum class ReadOutcome {
  kData,      // the reply that carries the read's count: its bytes are in `data`
  kRefused,   // a status reply with a non-zero status after the request
  kFailed,    // a read reply of this count that failed its checksum, or a malformed one
  kTimedOut,  // no answer within the time-out (also when a flood of strays hid it)
  kClosing,   // the window is closing
};

struct ReadAnswer {
  ReadOutcome outcome = ReadOutcome::kTimedOut;
  // Replies in the read's window that were not its answer (status 0, write
  // acknowledgements, Identity Replies, read replies of other counts); at
  // least 1 when some went by unseen.
  int strays = 0;
};

// What a non-zero status in the read's window means.
enum class StatusReplies {
  kRefuse,    // the device refused the read
  kPassOver,  // a stray: an erase still in progress reports busy statuses
};

// One read length, held from before its read's request until the read has
// ended, when its quiet time starts. Empty when none was given.
class ReadLength {
 public:
  ReadLength() = default;
  ReadLength(ReadLengths& lengths, uint32_t bytes) : m_lengths(&lengths), m_bytes(bytes) {}
  ~ReadLength();
  ReadLength(const ReadLength&) = delete;
  ReadLength& operator=(const ReadLength&) = delete;

  uint32_t Bytes() const { return m_bytes; }
  explicit operator bool() const { return m_bytes != 0; }

 private:
  ReadLengths* m_lengths = nullptr;
  uint32_t m_bytes = 0;
};

// The shortest length in [least, most] that no answer of an earlier read can
// still carry; `most` is held to the longest read whose reply the platform
// carries whole (carried_sizes.h). While every such length is held or quiet, the worker waits for
// the first to come free (at most ReadLengths::kQuietMs). Empty only when the
// window closes meanwhile.
ReadLength TakeReadLength(ProcedureContext& context, uint32_t least, uint32_t most = ReadLengths::kLongest);

// Reads `length` bytes at `address` into `data`, waiting at most `timeoutMs`
// in all, whatever arrives meanwhile. `length` is held from TakeReadLength
// until the read has ended; 0 fails the read without sending it.
ReadAnswer ReadMemoryCertainly(ProcedureContext& context, uint32_t address, uint32_t length, DWORD timeoutMs,
                               uint8_t* data, StatusReplies statuses = StatusReplies::kRefuse);
