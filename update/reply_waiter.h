// The one way a worker waits for the device: a deadline fixed when the wait
// begins, the closing window checked at every wake, and a cursor into the
// reply journal so that the replies of this wait are told from earlier ones.
// A leftover signal or a stream of strays never stretches the wait: it ends
// at its deadline whatever arrives, and at once when the window closes.
// Worker thread.
#pragma once

#include "protocol/exchange_state.h"

#include <cstdint>
#include <vector>

class ReplyWaiter {
 public:
  enum class Wake {
    kSignalled,  // the reply event was signalled (by a reply, or one left over)
    kTimedOut,   // the deadline passed
    kClosing,    // the window is closing
  };

  // Starts the deadline and puts the cursor at the journal's present end:
  // create it just before the request goes out.
  ReplyWaiter(ExchangeState& exchange, DWORD timeoutMs);

  // One wait of `timeoutMs` on the reply event, unless the window is already
  // closing. The plain exchange of the block loop (whatever signals answers
  // it): no clock read and no journal, nothing per block beyond the wait.
  static Wake WaitSignal(ExchangeState& exchange, DWORD timeoutMs);
  // One wait on the reply event, up to the deadline.
  Wake WaitOnce() { return WaitSignal(m_exchange, Remaining()); }
  // Waits until the journal holds replies past the cursor, then appends them
  // to `records` and moves the cursor past them; a signal that brought no new
  // reply waits on. kTimedOut once the deadline has passed, also when replies
  // came with it (they are appended all the same): the caller looks at them
  // and waits no longer. *whole is false when replies went by unseen.
  Wake NextReplies(std::vector<ReplyRecord>* records, bool* whole);
  // A new deadline, `timeoutMs` from now, with the cursor where it is: the
  // further statuses of one request each get a whole wait of their own.
  void Restart() { m_start = ::GetTickCount(); }

 private:
  DWORD Remaining() const;

  ExchangeState& m_exchange;
  DWORD m_start;
  const DWORD m_timeoutMs;
  uint64_t m_cursor;
};
