// The certain read: when more replies come during its window than the reply
// journal keeps, and the read-back of a long-running process, whatever
// lengths earlier reads have taken.
#include "update/certain_read.h"

#include "protocol/reply_dispatcher.h"
#include "sim/virtual_tlb7.h"
#include "tests/unit/support/test_clock.h"
#include "update/carried_sizes.h"
#include "update/flash_verifier.h"
#include "update/procedure_numbers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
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

// The flood comes from a device stand-in on the worker's own thread, so it is
// in the journal before the read first looks: whatever the machine's speed,
// the read must end as it would have without the flood.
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
    const uint32_t length = exchange.m_readLengths.Take(4, ReadLengths::kLongest, GetTickCount());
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

// A virtual TLB-7 behind the exchange state with no ports between: requests
// go straight to it, and its replies are dispatched on its own thread, as
// the receive pump would.
class DirectDevice : public SysExSink, private sim::HostInput {
 public:
  explicit DirectDevice(ExchangeState& exchange) : m_exchange(exchange) { m_device.AttachHostInput(this); }
  int SendSysEx(const uint8_t* message, int32_t length) override {
    m_device.Receive(message, static_cast<size_t>(length));
    return 0;
  }
  sim::VirtualTlb7& Device() { return m_device; }
  OutgoingMessages& Outgoing() { return m_outgoing; }

 private:
  void Deliver(std::vector<uint8_t> message) override {
    DispatchReply(message.data(), message.size(), m_exchange, m_outgoing);
  }

  ExchangeState& m_exchange;
  OutgoingMessages m_outgoing{*this};
  sim::VirtualTlb7 m_device;  // last: its thread ends before the rest goes
};

// MAIN read back in chunks by a window whose earlier reads have taken some of
// the lengths long enough for a chunk (and ended just now): the read-back
// finds the image whatever was taken, waiting for a length to come free when
// it must, never failing for want of one. Under the platform's own limit
// (chunks of 7 blocks, lengths up to 16383) and within 4 KB replies, as on
// the web (chunks of one block, lengths 2048 to 3569), where no reply may be
// longer than the limit.
TEST(CertainRead, ReadBackNeverRunsOutOfLengths) {
  constexpr uint32_t kMainAddress = 0x25A000;
  constexpr int32_t kMainSize = 0x19A000;
  const struct {
    uint32_t sysExLimit;  // 0: the platform's
    uint32_t chunkBlocks;
    uint32_t longestRead;
  } limits[] = {{0, 7, ReadLengths::kLongest}, {4096, 1, 3569}};
  ScopedClockFactor clock(50);  // a length's quiet minute in 1.2 s; a read's wait 0.6 s, slack for a sanitizer on a busy machine
  std::vector<uint8_t> image(kMainSize);
  std::mt19937 random(28);
  for (uint8_t& byte : image) byte = static_cast<uint8_t>(random());
  for (const auto& limit : limits) {
    SCOPED_TRACE(limit.sysExLimit);
    SetTestSysExLimit(limit.sysExLimit);
    ASSERT_EQ(CarriedReadSizes().chunkBlocks, static_cast<int32_t>(limit.chunkBlocks));
    ASSERT_EQ(CarriedReadSizes().longestRead, limit.longestRead);
    const uint32_t chunk = limit.chunkBlocks * kBlockSize;
    const uint32_t chunkLengths = limit.longestRead + 1 - chunk;  // 2048 for 7 blocks, 1522 for one
    const uint32_t chunks = (kMainSize + chunk - 1) / chunk;      // 118 or 820
    for (uint32_t taken : {0u, chunkLengths - chunks, chunkLengths - chunks + 1, chunkLengths}) {
      SCOPED_TRACE(taken);
      ExchangeState exchange;
      exchange.m_reportedModel = sim::VirtualTlb7::kDefaultModel;
      for (uint32_t i = 0; i < taken; ++i) {
        const uint32_t length = exchange.m_readLengths.Take(chunk, limit.longestRead, GetTickCount());
        exchange.m_readLengths.Release(length, GetTickCount());
      }
      DirectDevice device(exchange);
      ASSERT_TRUE(device.Device().LoadRegion(kMainAddress, image));
      NoView view;
      ProcedureOutcome outcome;
      ProcedureContext context{exchange, device.Outgoing(), view, outcome, nullptr, nullptr};
      EXPECT_EQ(0, VerifyWrittenRange(context, WrittenRange{kMainAddress, image.data(), kMainSize}));
      EXPECT_EQ(0u, outcome.errorTextId);
      EXPECT_EQ(chunks, device.Device().Log().Count(sim::LogDirection::kReceived, sim::MessageKind::kReadMemory));
      size_t longestReply = 0;
      for (const sim::DeviceLogEntry& entry : device.Device().Log().Entries()) {
        if (entry.direction == sim::LogDirection::kSent) longestReply = std::max(longestReply, entry.byteCount);
        if (entry.kind == sim::MessageKind::kReadMemory) {
          EXPECT_GE(entry.length, chunk);
          EXPECT_LE(entry.length, limit.longestRead);
        }
      }
      if (limit.sysExLimit != 0) {
        EXPECT_LE(longestReply, limit.sysExLimit);
      }
    }
  }
  SetTestSysExLimit(0);
}

}  // namespace
