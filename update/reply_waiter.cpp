// The reply waiter (see reply_waiter.h).
#include "update/reply_waiter.h"

ReplyWaiter::ReplyWaiter(ExchangeState& exchange, DWORD timeoutMs)
    : m_exchange(exchange), m_start(::GetTickCount()), m_timeoutMs(timeoutMs), m_cursor(exchange.m_replies.Count()) {}

DWORD ReplyWaiter::Remaining() const {
  const DWORD spent = ::GetTickCount() - m_start;
  return spent >= m_timeoutMs ? 0 : m_timeoutMs - spent;
}

ReplyWaiter::Wake ReplyWaiter::WaitSignal(ExchangeState& exchange, DWORD timeoutMs) {
  // The closing signal may have been taken by an earlier wait: the flag stays.
  if (exchange.IsClosing()) return Wake::kClosing;
  const bool signalled = ::WaitForSingleObject(exchange.m_replyEvent->m_hObject, timeoutMs) == WAIT_OBJECT_0;
  if (exchange.IsClosing()) return Wake::kClosing;
  return signalled ? Wake::kSignalled : Wake::kTimedOut;
}

ReplyWaiter::Wake ReplyWaiter::NextReplies(std::vector<ReplyRecord>* records, bool* whole) {
  *whole = true;
  for (;;) {
    // Replies that came while the caller looked at earlier ones are taken
    // without waiting.
    Wake wake = Wake::kSignalled;
    if (m_exchange.m_replies.Count() == m_cursor) {
      wake = WaitOnce();
    } else if (m_exchange.IsClosing()) {
      wake = Wake::kClosing;
    } else {
      // Their signal is taken with them, so that it cannot end the next wait.
      ::WaitForSingleObject(m_exchange.m_replyEvent->m_hObject, 0);
    }
    if (wake == Wake::kClosing) return wake;
    const size_t before = records->size();
    *whole = m_exchange.m_replies.Since(m_cursor, records);
    const bool late = Remaining() == 0;
    if (records->size() != before) {
      m_cursor = records->back().serial;
      // Past the deadline the caller still sees what came, but waits no more.
      return late ? Wake::kTimedOut : Wake::kSignalled;
    }
    // A signal with no reply behind it was left over from an earlier one.
    if (wake == Wake::kTimedOut || late) return Wake::kTimedOut;
  }
}
