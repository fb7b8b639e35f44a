// The certain read when more replies come during its window than the reply
// journal keeps. The device stand-in answers on the worker's own thread, so
// the flood is in the journal before the read first looks: whatever the
// machine's speed, the read must end as it would have without the flood.
#include "update/certain_read.h"

#include "tests/unit/support/test_clock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

enum class Then { kNothing, kAnswer, kRefusal };

class FloodingDevice : public SysExSink {
 public:
  FloodingDevice(ExchangeState& exchange, size_t strays, Then then, uint32_t length)
      : m_exchange(exchange), m_strays(strays), m_then(then), m_length(length) {}

  int SendSysEx(const uint8_t*, int32_t) override {
    for (size_t i = 0; i < m_strays; ++i) m_exchange.ReportReply(ReplyKind::kStatus, 0);
    if (m_then == Then::kAnswer) {
      {
        std::lock_guard<std::mutex> hold(m_exchange.m_readBackLock);
        std::memset(m_exchange.m_readBack.get(), 0xA5, m_length);
        m_exchange.m_readBackCount = static_cast<int32_t>(m_length);
      }
      m_exchange.ReportReply(ReplyKind::kReadData, 0, static_cast<int32_t>(m_length), 0);
    }
    if (m_then == Then::kRefusal) m_exchange.ReportReply(ReplyKind::kStatus, 2);
    return 0;
  }

 private:
  ExchangeState& m_exchange;
  const size_t m_strays;
  const Then m_then;
  const uint32_t m_length;
};

class NoView : public ProcedureView {
 public:
  void EnterStage(ProcedureStage) override {}
  void SetStepCounter(const char*) override {}
  void SetStatusLine(const char*) override {}
  void SetProgressRange(int, int) override {}
  void SetProgressPos(int) override {}
};

struct FloodCase {
  const char* name;
  size_t strays;
  Then then;
  ReadOutcome outcome;
};

// More than the journal keeps, so the read cannot see the whole window.
constexpr size_t kFlood = 3 * ReplyJournal::kKept;

const FloodCase kCases[] = {
    {"unanswered read in a flood times out", kFlood, Then::kNothing, ReadOutcome::kTimedOut},
    {"answer after a flood is taken", kFlood, Then::kAnswer, ReadOutcome::kData},
    {"refusal after a flood refuses", kFlood, Then::kRefusal, ReadOutcome::kRefused},
    {"unanswered read without a flood times out", 3, Then::kNothing, ReadOutcome::kTimedOut},
};

TEST(CertainRead, FloodOfStraysChangesNoOutcome) {
  ScopedClockFactor clock(100);
  for (const FloodCase& flood : kCases) {
    SCOPED_TRACE(flood.name);
    ExchangeState exchange;
    const uint32_t length = exchange.m_readLengths.TakeShort(4);
    FloodingDevice device(exchange, flood.strays, flood.then, length);
    OutgoingMessages outgoing(device);
    NoView view;
    ProcedureOutcome outcome;
    ProcedureContext context{exchange, outgoing, view, outcome, nullptr, nullptr};
    std::vector<uint8_t> data(length, 0);
    const ReadAnswer answer = ReadMemoryCertainly(context, 0x1000, length, 2000, data.data());
    EXPECT_EQ(answer.outcome, flood.outcome);
    EXPECT_GE(answer.strays, 1) << "the strays must leave the read in doubt";
    if (flood.outcome == ReadOutcome::kData) {
      EXPECT_EQ(data, std::vector<uint8_t>(length, 0xA5));
    }
  }
}

}  // namespace
