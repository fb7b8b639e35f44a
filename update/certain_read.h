// A Read Memory whose answer is believed only when it certainly is the answer.
// A read reply names no request: a late or duplicated one could answer the
// next read's wait, and two ranges that hold equal bytes would then compare
// "equal" by accident. So every read of a run asks for a length that no other
// read of the run asks for, and only a reply that carries that count is taken;
// other replies in its window are counted and passed over.
// Worker thread.
#pragma once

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

// Reads `length` bytes at `address` into `data`, waiting at most `timeoutMs`
// in all, whatever arrives meanwhile. `length` comes from the window's
// ReadLengths (so no other read of the process asks for it); 0, when none was
// left, fails the read without sending it.
ReadAnswer ReadMemoryCertainly(ProcedureContext& context, uint32_t address, uint32_t length, DWORD timeoutMs,
                               uint8_t* data, StatusReplies statuses = StatusReplies::kRefuse);
