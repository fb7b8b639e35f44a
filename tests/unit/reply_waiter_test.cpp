// The reply waiter against the exchange state alone: a pump stand-in records
// replies and signals as the real pump does. Each case is a way a wait used to
// run longer than its time-out, or past a closing window.
#include "update/reply_waiter.h"

#include "tests/unit/support/test_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Replies that answer nothing, as fast as a device could send them, until stopped.
class StrayStream {
 public:
  explicit StrayStream(ExchangeState& exchange)
      : m_thread([this, &exchange] {
          while (!m_stop.load()) {
            exchange.ReportReply(ReplyKind::kStatus, 0);
            std::this_thread::yield();
          }
        }) {}
  ~StrayStream() {
    m_stop = true;
    m_thread.join();
  }

 private:
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

TEST(ReplyWaiter, StreamOfStraysEndsAtTheDeadline) {
  ScopedClockFactor clock(100);
  ExchangeState exchange;
  StrayStream strays(exchange);
  ReplyWaiter waiter(exchange, 2000);
  std::vector<ReplyRecord> records;
  bool whole = true;
  ReplyWaiter::Wake wake;
  do {
    records.clear();
    wake = waiter.NextReplies(&records, &whole);
  } while (wake == ReplyWaiter::Wake::kSignalled);
  EXPECT_EQ(wake, ReplyWaiter::Wake::kTimedOut);
}

TEST(ReplyWaiter, ClosingSignalThatCameFirstEndsTheWaitAtOnce) {
  // An earlier wait (here the first waiter's) has taken the closing signal:
  // the flag alone must end every later wait, long before its deadline.
  ScopedClockFactor clock(100);
  ExchangeState exchange;
  exchange.BeginClosing();
  const DWORD start = ::GetTickCount();
  ReplyWaiter waiter(exchange, 30000);
  std::vector<ReplyRecord> records;
  bool whole = true;
  EXPECT_EQ(waiter.NextReplies(&records, &whole), ReplyWaiter::Wake::kClosing);
  ReplyWaiter plain(exchange, 30000);
  EXPECT_EQ(plain.WaitOnce(), ReplyWaiter::Wake::kClosing);
  ReplyWaiter again(exchange, 30000);
  EXPECT_EQ(again.NextReplies(&records, &whole), ReplyWaiter::Wake::kClosing);
  EXPECT_LT(::GetTickCount() - start, 30000u) << "a wait ran to its deadline";
}

TEST(ReplyWaiter, LeftoverSignalIsNotAReplyAndRepliesBeforeTheWaitAreNotThisOnes) {
  ScopedClockFactor clock(100);
  ExchangeState exchange;
  exchange.ReportReply(ReplyKind::kStatus, 5);  // answered an earlier wait; its signal is left over
  ReplyWaiter waiter(exchange, 30000);  // far longer than the reply takes, also under a sanitizer
  std::thread reply([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    exchange.ReportReply(ReplyKind::kWriteAck, 0);
  });
  std::vector<ReplyRecord> records;
  bool whole = true;
  EXPECT_EQ(waiter.NextReplies(&records, &whole), ReplyWaiter::Wake::kSignalled);
  reply.join();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, ReplyKind::kWriteAck);
  EXPECT_TRUE(whole);
}

}  // namespace
