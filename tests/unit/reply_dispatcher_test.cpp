// The reply dispatcher against a table of device messages: what each one does
// to the exchange state and what it makes the updater send back; short and
// overlong messages, the read-back bound, the closing status, the drain loop.
#include "protocol/codec.h"
#include "protocol/exchange_state.h"
#include "protocol/outgoing_messages.h"
#include "protocol/reply_dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kHostAck69 = {0xF0, 0x52, 0x00, 0x69, 0x00, 0x00, 0xF7};
const Bytes kStatus0B = {0xF0, 0x52, 0x00, 0x69, 0x00, 0x0B, 0xF7};
const Bytes kStatus00 = {0xF0, 0x52, 0x00, 0x69, 0x00, 0x00, 0xF7};
const Bytes kWriteAck = {0xF0, 0x52, 0x00, 0x69, 0x02, 0xF7};
const Bytes kNotice01 = {0xF0, 0x52, 0x00, 0x69, 0x01, 0xF7};
const Bytes kIdentityRequest = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
const Bytes kIdentityReply6A = {0xF0, 0x7E, 0x10, 0x06, 0x02, 0x41, 0x6A, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0xF7};
// Read reply of abc, the worked example.
const Bytes kReadReplyAbc = {0xF0, 0x52, 0x00, 0x69, 0x60, 0x04, 0x30, 0x00, 0x00, 0x03, 0x00,
                             0x00, 0x61, 0x62, 0x63, 0x3D, 0x7C, 0x6E, 0x56, 0x0C, 0xF7};
const Bytes kReadReplyEmpty = {0xF0, 0x52, 0x00, 0x69, 0x60, 0x04, 0x30, 0x00, 0x00,
                               0x00, 0x00, 0x7F, 0x7F, 0x7F, 0x7F, 0x0F, 0xF7};

// A status that nothing in the table sets, so "unchanged" shows.
constexpr int32_t kUntouched = 77;

Bytes With(Bytes message, size_t at, uint8_t value) {
  message.at(at) = value;
  return message;
}

Bytes ReadReply(uint8_t model, const Bytes& data) {
  const int32_t n = static_cast<int32_t>(data.size());
  Bytes m = {0xF0, 0x52, 0x5A, model, 0x60, 0x04, 0x30, 0x11, 0x22,
             static_cast<uint8_t>(n & 0x7F), static_cast<uint8_t>(n >> 7)};
  Bytes packed(static_cast<size_t>(PackedLength(n)));
  PackSeptets(packed.data(), data.data(), n);
  m.insert(m.end(), packed.begin(), packed.end());
  uint8_t crc[5];
  EncodeSeptets32(Crc32Jam(data.data(), static_cast<uint32_t>(n)), crc);
  m.insert(m.end(), crc, crc + 5);
  m.push_back(0xF7);
  return m;
}

class RecordingSink : public SysExSink {
 public:
  int SendSysEx(const uint8_t* message, int32_t length) override {
    sent.emplace_back(message, message + length);
    return 0;
  }
  std::vector<Bytes> sent;
};

class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    state.m_modelId.store(0x69);
    state.m_readBackCount.store(0);
    state.m_replyStatus.store(kUntouched);
  }
  // Dispatches from a buffer of exactly the message's size, so a read past
  // the end is a read past an allocation.
  void Dispatch(const Bytes& message) {
    auto copy = std::make_unique<uint8_t[]>(message.size() + (message.empty() ? 1 : 0));
    if (!message.empty()) std::memcpy(copy.get(), message.data(), message.size());
    DispatchReply(copy.get(), message.size(), state, messages);
  }
  bool Signalled() { return state.m_replyEvent->Lock(0) != FALSE; }
  Bytes StoredIdentityReply() const {
    return Bytes(messages.m_identityReplyTemplate, messages.m_identityReplyTemplate + kIdentityReplyLength);
  }
  uint8_t* ReadBack() { return state.m_readBack.get(); }

  ExchangeState state;
  RecordingSink sink;
  OutgoingMessages messages{sink};
};

TEST_F(Dispatcher, TableOfMessages) {
  const Bytes kNothing;
  const struct {
    const char* name;
    Bytes received;
    int32_t status;
    bool signalled;
    uint8_t model;
    int32_t readBackCount;
    std::vector<Bytes> sentBack;
  } rows[] = {
      {"status 0B", kStatus0B, 11, true, 0, 0, {}},
      {"status 00", kStatus00, 0, true, 0, 0, {}},
      {"status 7F", With(kStatus0B, 5, 0x7F), 127, true, 0, 0, {}},
      {"status of model 00", With(kStatus0B, 3, 0x00), kUntouched, false, 0, 0, {}},
      {"status of model 6A", With(kStatus0B, 3, 0x6A), kUntouched, false, 0, 0, {}},
      {"write ack", kWriteAck, 0, true, 0, 0, {}},
      {"write ack of model 00", With(kWriteAck, 3, 0x00), kUntouched, false, 0, 0, {}},
      {"notice 01", kNotice01, kUntouched, false, 0, 0, {kHostAck69}},
      {"notice 04", With(kNotice01, 4, 0x04), kUntouched, false, 0, 0, {kHostAck69}},
      {"notice 05", With(kNotice01, 4, 0x05), kUntouched, false, 0, 0, {kHostAck69}},
      {"notice of model 00", With(kNotice01, 3, 0x00), kUntouched, false, 0, 0, {}},
      {"command 03", {0xF0, 0x52, 0x00, 0x69, 0x03, 0, 0, 0, 0, 0, 0, 0, 0xF7}, kUntouched, false, 0, 0, {}},
      {"command 06", With(kNotice01, 4, 0x06), kUntouched, false, 0, 0, {}},
      {"command 0A", With(kStatus0B, 4, 0x0A), kUntouched, false, 0, 0, {}},
      {"command 7F", With(kStatus0B, 4, 0x7F), kUntouched, false, 0, 0, {}},
      {"identity request, device id 7F", kIdentityRequest, kUntouched, false, 0, 0, {Bytes{}}},
      {"identity request, device id 00", With(kIdentityRequest, 2, 0x00), kUntouched, false, 0, 0, {Bytes{}}},
      {"identity reply, manufacturer 41", kIdentityReply6A, 0, true, 0x6A, 0, {}},
      {"identity reply, manufacturer 52", With(kIdentityReply6A, 5, 0x52), 0, true, 0x6A, 0, {}},
      {"identity reply of an unaccepted model", With(kIdentityReply6A, 6, 0x12), 0, true, 0x12, 0, {}},
      {"universal, not general information", With(kIdentityReply6A, 3, 0x07), kUntouched, false, 0, 0, {}},
      {"general information, sub-id 03", With(kIdentityReply6A, 4, 0x03), kUntouched, false, 0, 0, {}},
      {"first byte not F0", With(kStatus0B, 0, 0x90), kUntouched, false, 0, 0, {}},
      {"other manufacturer", With(kStatus0B, 1, 0x43), kUntouched, false, 0, 0, {}},
      {"real-time universal", With(kIdentityReply6A, 1, 0x7F), kUntouched, false, 0, 0, {}},
      {"read reply abc", kReadReplyAbc, 0, true, 0, 3, {}},
      {"read reply, any bytes 2, 7, 8", With(With(With(kReadReplyAbc, 2, 0x33), 7, 0x7F), 8, 0x01), 0, true, 0, 3, {}},
      {"read reply of model 00", With(kReadReplyAbc, 3, 0x00), kUntouched, false, 0, 0, {}},
      {"read reply, byte 5 not 04", With(kReadReplyAbc, 5, 0x05), kUntouched, true, 0, 0, {}},
      {"read reply, byte 6 not 30", With(kReadReplyAbc, 6, 0x31), 1, true, 0, 0, {}},
      {"read reply, bad checksum", With(kReadReplyAbc, 19, 0x0D), 1, true, 0, 0, {}},
      {"read reply, data changed", With(kReadReplyAbc, 13, 0x60), 1, true, 0, 0, {}},
      {"read reply of no data", kReadReplyEmpty, 0, true, 0, 0, {}},
      {"empty", kNothing, kUntouched, false, 0, 0, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    state.m_reportedModel.store(0);
    Signalled();  // start unsignalled
    sink.sent.clear();
    Dispatch(row.received);
    EXPECT_EQ(state.m_replyStatus.load(), row.status);
    EXPECT_EQ(Signalled(), row.signalled);
    EXPECT_EQ(state.m_reportedModel.load(), row.model);
    EXPECT_EQ(state.m_readBackCount.load(), row.readBackCount);
    // An empty message stands for the stored Identity Reply.
    std::vector<Bytes> expected = row.sentBack;
    for (Bytes& message : expected)
      if (message.empty()) message = StoredIdentityReply();
    EXPECT_EQ(sink.sent, expected);
  }
}

// Every signal the dispatcher gives for a reply is one journal record saying
// what the reply was; messages that signal nothing leave no record.
TEST_F(Dispatcher, EverySignalledReplyIsOneJournalRecord) {
  const struct {
    const char* name;
    Bytes received;
    int records;
    ReplyKind kind;
    int32_t status;
    int32_t readCount;
  } rows[] = {
      {"status 0B", kStatus0B, 1, ReplyKind::kStatus, 11, -1},
      {"write ack", kWriteAck, 1, ReplyKind::kWriteAck, 0, -1},
      {"identity reply", kIdentityReply6A, 1, ReplyKind::kIdentity, 0, -1},
      {"read reply abc", kReadReplyAbc, 1, ReplyKind::kReadData, 0, 3},
      {"read reply, byte 5 not 04", With(kReadReplyAbc, 5, 0x05), 1, ReplyKind::kReadOther, kUntouched, -1},
      {"read reply, byte 6 not 30", With(kReadReplyAbc, 6, 0x31), 1, ReplyKind::kReadFailed, 1, -1},
      {"read reply, bad checksum", With(kReadReplyAbc, 19, 0x0D), 1, ReplyKind::kReadFailed, 1, 3},
      {"notice", kNotice01, 0, ReplyKind::kStatus, 0, -1},
      {"status of another model", With(kStatus0B, 3, 0x6A), 0, ReplyKind::kStatus, 0, -1},
      {"identity request", kIdentityRequest, 0, ReplyKind::kStatus, 0, -1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    const uint64_t before = state.m_replies.Count();
    Dispatch(row.received);
    std::vector<ReplyRecord> records;
    ASSERT_TRUE(state.m_replies.Since(before, &records));
    ASSERT_EQ(static_cast<int>(records.size()), row.records);
    if (row.records == 0) continue;
    EXPECT_EQ(records[0].kind, row.kind);
    EXPECT_EQ(records[0].status, row.status);
    EXPECT_EQ(records[0].readCount, row.readCount);
  }
}

// A read reply's record says where its bytes landed, so a worker can take
// them even when another reply was appended after them.
TEST_F(Dispatcher, ReadRecordsSayWhereTheBytesLanded) {
  Dispatch(ReadReply(0x69, {0x01, 0x02}));
  Dispatch(ReadReply(0x69, {0x0A, 0x0B, 0x0C}));
  std::vector<ReplyRecord> records;
  ASSERT_TRUE(state.m_replies.Since(0, &records));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].readOffset, 2);
  EXPECT_EQ(records[1].readCount, 3);
  EXPECT_EQ(Bytes(ReadBack() + records[1].readOffset, ReadBack() + 5), (Bytes{0x0A, 0x0B, 0x0C}));
}

TEST_F(Dispatcher, IdentityRequestIsAnsweredWithThePatchedReply) {
  Dispatch(kIdentityRequest);
  ASSERT_EQ(sink.sent.size(), 1u);
  EXPECT_EQ(sink.sent[0][6], 0x00) << "before any update start";
  messages.ApplyModelPatch(0x6A);
  Dispatch(kIdentityRequest);
  ASSERT_EQ(sink.sent.size(), 2u);
  EXPECT_EQ(sink.sent[1], (Bytes{0xF0, 0x7E, 0x00, 0x06, 0x02, 0x52, 0x6A, 0x00, 0x00, 0x00, 0x31, 0x30, 0x30, 0x30, 0xF7}));
}

TEST_F(Dispatcher, NoticeIsAnsweredWithTheAcceptedModel) {
  state.m_modelId.store(0x6A);
  Dispatch(With(kNotice01, 3, 0x6A));
  Dispatch(kNotice01);  // now another model's: dropped
  EXPECT_EQ(sink.sent, (std::vector<Bytes>{{0xF0, 0x52, 0x00, 0x6A, 0x00, 0x00, 0xF7}}));
}

TEST_F(Dispatcher, ReadReplyWorkedExamplePutsAbcFirst) {
  std::memset(ReadBack(), 0, 8);
  Dispatch(kReadReplyAbc);
  EXPECT_EQ(Bytes(ReadBack(), ReadBack() + 4), (Bytes{0x61, 0x62, 0x63, 0x00}));
}

TEST_F(Dispatcher, ReadRepliesAppendOneAfterAnother) {
  const Bytes first = {0x31, 0x2E, 0x31, 0x30, 0xFF};
  const Bytes second = {0x80, 0x00, 0xFE, 0x7F, 0x01, 0x02, 0x03, 0x04, 0xC0};
  Dispatch(ReadReply(0x69, first));
  EXPECT_EQ(state.m_replyStatus.load(), 0);
  Dispatch(ReadReply(0x69, second));
  EXPECT_EQ(state.m_replyStatus.load(), 0);
  ASSERT_EQ(state.m_readBackCount.load(), 14);
  Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_EQ(Bytes(ReadBack(), ReadBack() + 14), both);
}

// A rejected reply's bytes land beyond the count and the next accepted one
// overwrites them.
TEST_F(Dispatcher, BadChecksumWritesBeyondTheCountOnly) {
  Dispatch(ReadReply(0x69, {0x01, 0x02}));
  Dispatch(With(ReadReply(0x69, {0x0A, 0x0B, 0x0C}), 14, 0x00));
  EXPECT_EQ(state.m_replyStatus.load(), 1);
  EXPECT_EQ(state.m_readBackCount.load(), 2);
  Dispatch(ReadReply(0x69, {0x21}));
  EXPECT_EQ(Bytes(ReadBack(), ReadBack() + 3), (Bytes{0x01, 0x02, 0x21}));
}

// Each kind at the shortest length it is handled at, then one byte shorter,
// where it must change nothing, send nothing and not signal.
TEST_F(Dispatcher, ShortestHandledLengthOfEachKind) {
  const struct {
    const char* name;
    Bytes message;
    size_t shortest;
  } rows[] = {
      {"status reply", kStatus0B, 6},
      {"write ack", kWriteAck, 5},
      {"notice", kNotice01, 5},
      {"identity request", kIdentityRequest, 5},
      {"identity reply", kIdentityReply6A, 7},
      {"read reply, byte 5 not 04", With(kReadReplyAbc, 5, 0x05), 6},
      {"read reply, byte 6 not 30", With(kReadReplyAbc, 6, 0x31), 7},
      {"read reply abc", kReadReplyAbc, 20},
      {"read reply, bad checksum", With(kReadReplyAbc, 19, 0x0D), 20},
      {"read reply of no data", kReadReplyEmpty, 16},
      {"read reply of 128 bytes", ReadReply(0x69, Bytes(128, 0xA5)), static_cast<size_t>(16 + PackedLength(128))},
  };
  for (const auto& row : rows) {
    for (size_t length : {row.shortest, row.shortest - 1}) {
      SCOPED_TRACE(std::string(row.name) + ", " + std::to_string(length) + " bytes");
      SetUp();
      state.m_reportedModel.store(0);
      Signalled();
      sink.sent.clear();
      Dispatch(Bytes(row.message.begin(), row.message.begin() + static_cast<long>(length)));
      const bool handled = Signalled() || !sink.sent.empty();
      EXPECT_EQ(handled, length == row.shortest);
      if (length < row.shortest) {
        EXPECT_EQ(state.m_replyStatus.load(), kUntouched);
        EXPECT_EQ(state.m_reportedModel.load(), 0);
        EXPECT_EQ(state.m_readBackCount.load(), 0);
      }
    }
  }
  for (size_t length = 0; length < 5; ++length) {
    SCOPED_TRACE(length);
    Dispatch(Bytes(kStatus0B.begin(), kStatus0B.begin() + static_cast<long>(length)));
    EXPECT_FALSE(Signalled());
  }
  DispatchReply(nullptr, 0, state, messages);
  EXPECT_FALSE(Signalled());
  EXPECT_TRUE(sink.sent.empty());
}

TEST_F(Dispatcher, OverlongMessagesReadOnlyTheirPositions) {
  Bytes status = kStatus0B;
  status.insert(status.end(), {0x01, 0x02, 0xF7, 0xF0, 0x00});
  Dispatch(status);
  EXPECT_EQ(state.m_replyStatus.load(), 11);

  // A count smaller than the data that came: only the counted bytes count.
  Bytes reply = ReadReply(0x69, {0x61, 0x62});
  reply.insert(reply.end() - 1, {0x00, 0x00, 0x00});
  Dispatch(reply);
  EXPECT_EQ(state.m_replyStatus.load(), 0);
  EXPECT_EQ(state.m_readBackCount.load(), 2);

  // A count larger than the data that came: truncated, dropped whole.
  Signalled();
  Dispatch(With(kReadReplyAbc, 9, 0x05));  // needs 22 bytes, has 21
  EXPECT_FALSE(Signalled());
  EXPECT_EQ(state.m_readBackCount.load(), 2);
  Dispatch(With(kReadReplyAbc, 10, 0x7F));  // 16,259 bytes claimed
  EXPECT_FALSE(Signalled());
}

TEST_F(Dispatcher, ReadBackNeverGoesPastItsEnd) {
  const struct {
    const char* name;
    int32_t countBefore;
    int32_t status;
    int32_t countAfter;
  } rows[] = {
      {"fits exactly", kReadBackCapacity - 3, 0, kReadBackCapacity},
      {"one byte over", kReadBackCapacity - 2, 1, kReadBackCapacity - 2},
      {"already full", kReadBackCapacity, 1, kReadBackCapacity},
      {"count below zero", -1, 1, -1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::memset(ReadBack() + kReadBackCapacity - 3, 0xEE, 3);
    state.m_readBackCount.store(row.countBefore);
    state.m_replyStatus.store(kUntouched);
    Signalled();
    Dispatch(kReadReplyAbc);
    EXPECT_EQ(state.m_replyStatus.load(), row.status);
    EXPECT_TRUE(Signalled());
    EXPECT_EQ(state.m_readBackCount.load(), row.countAfter);
    const Bytes tail(ReadBack() + kReadBackCapacity - 3, ReadBack() + kReadBackCapacity);
    EXPECT_EQ(tail, row.status == 0 ? (Bytes{0x61, 0x62, 0x63}) : (Bytes{0xEE, 0xEE, 0xEE}));
  }
  // A full buffer still takes a reply of no data.
  state.m_readBackCount.store(kReadBackCapacity);
  Dispatch(kReadReplyEmpty);
  EXPECT_EQ(state.m_replyStatus.load(), 0);
}

TEST_F(Dispatcher, ClosingStatusIsNeverOverwritten) {
  state.BeginClosing();
  EXPECT_TRUE(state.IsClosing());
  EXPECT_TRUE(Signalled());
  for (const Bytes& reply : {kStatus00, kStatus0B, kWriteAck, kIdentityReply6A, kReadReplyAbc,
                             With(kReadReplyAbc, 6, 0x31)}) {
    Dispatch(reply);
    EXPECT_EQ(state.m_replyStatus.load(), kClosingStatus);
    EXPECT_TRUE(Signalled()) << "replies still signal";
  }
}

// A pump that keeps dispatching successes while the window closes: once
// BeginClosing has returned, no reader ever sees anything but 255.
TEST_F(Dispatcher, ClosingWinsAgainstARunningPump) {
  for (int round = 0; round < 200; ++round) {
    ExchangeState exchange;
    RecordingSink pumpSink;
    OutgoingMessages pumpMessages(pumpSink);
    std::atomic<bool> stop{false};
    std::atomic<int> dispatched{0};
    std::thread pump([&] {
      const Bytes* replies[] = {&kStatus00, &kWriteAck, &kIdentityReply6A, &kReadReplyEmpty, &kStatus0B};
      for (int i = 0; !stop.load(); ++i) {
        const Bytes& reply = *replies[i % 5];
        DispatchReply(reply.data(), reply.size(), exchange, pumpMessages);
        dispatched.fetch_add(1);
      }
    });
    while (dispatched.load() < round % 7) std::this_thread::yield();
    exchange.BeginClosing();
    bool heldAfterClosing = true;
    for (int look = 0; look < 200; ++look) {
      if (exchange.m_replyStatus.load() != kClosingStatus) heldAfterClosing = false;
      std::this_thread::yield();
    }
    stop.store(true);
    pump.join();
    ASSERT_TRUE(heldAfterClosing) << "round " << round;
    ASSERT_EQ(exchange.m_replyStatus.load(), kClosingStatus) << "round " << round;
  }
}

// Stands in for the input port: no virtual functions, and a log of what the
// drain loop asked of it, in order.
class FakePort {
 public:
  explicit FakePort(std::string* log) : log_(log) {}
  void Receive(Bytes message) { queue_.push_back(std::move(message)); }
  const BYTE* WaitForMessage(DWORD* byteCount) {
    if (queue_.empty()) {
      *log_ += "wait:none ";
      return nullptr;
    }
    *byteCount = static_cast<DWORD>(queue_.front().size());
    *log_ += "wait:" + std::to_string(*byteCount) + " ";
    return queue_.front().data();
  }
  int PopMessage() {
    *log_ += "pop ";
    queue_.pop_front();
    return 1;
  }

 private:
  std::deque<Bytes> queue_;
  std::string* log_;
};

class LoggingSink : public SysExSink {
 public:
  explicit LoggingSink(std::string* log) : log_(log) {}
  int SendSysEx(const uint8_t* message, int32_t length) override {
    *log_ += "send:" + std::to_string(length) + " ";
    return 0;
  }

 private:
  std::string* log_;
};

TEST_F(Dispatcher, DispatchRepliesDrainsOldestFirstAndPopsAfterEach) {
  std::string log;
  FakePort port(&log);
  LoggingSink answers(&log);
  OutgoingMessages answering(answers);
  port.Receive(kIdentityRequest);
  port.Receive(Bytes(kStatus0B.begin(), kStatus0B.begin() + 5));  // too short: dropped, still popped
  port.Receive(kNotice01);
  port.Receive(kStatus0B);
  DispatchReplies(port, state, answering);
  EXPECT_EQ(log, "wait:6 send:15 pop wait:5 pop wait:6 send:7 pop wait:7 pop wait:none ");
  EXPECT_EQ(state.m_replyStatus.load(), 11);
  EXPECT_TRUE(Signalled());

  log.clear();
  DispatchReplies(port, state, answering);
  EXPECT_EQ(log, "wait:none ");
}

}  // namespace
