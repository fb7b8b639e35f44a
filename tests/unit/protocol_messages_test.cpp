// Outgoing messages: the stored templates, the model patch and the senders,
// byte for byte, and that concurrent senders never corrupt a message.
#include "protocol/accepted_models.h"
#include "protocol/codec.h"
#include "protocol/device_identity.h"
#include "protocol/message_senders.h"
#include "protocol/outgoing_messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Of(const uint8_t* bytes, int32_t length) { return Bytes(bytes, bytes + length); }

// Logs every message it is handed, and where it came from.
class RecordingSink : public SysExSink {
 public:
  int SendSysEx(const uint8_t* message, int32_t length) override {
    sent.push_back(Of(message, length));
    origins.push_back(message);
    return result;
  }
  std::vector<Bytes> sent;
  std::vector<const uint8_t*> origins;
  int result = 0;
};

// Every test starts from the templates of a fresh exchange.
class Messages : public ::testing::Test {
 protected:
  RecordingSink sink;
  OutgoingMessages messages{sink};
};

TEST_F(Messages, StoredTemplatesHoldTheirBytes) {
  const struct {
    const char* name;
    const uint8_t* bytes;
    int32_t length;
    Bytes expected;
  } rows[] = {
      {"Identity Request", messages.m_identityRequestTemplate, kIdentityRequestLength,
       {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7}},
      {"Identity Reply", messages.m_identityReplyTemplate, kIdentityReplyLength,
       {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x52, 0x00, 0x00, 0x00, 0x00, 0x31, 0x30, 0x30, 0x30, 0xF7}},
      {"Host Ack", messages.m_hostAckTemplate, kHostAckLength, {0xF0, 0x52, 0x00, 0x00, 0x00, 0x00, 0xF7}},
      {"Begin Update", messages.m_beginUpdateTemplate, kBeginUpdateLength, {0xF0, 0x52, 0x00, 0x00, 0x01, 0xF7}},
      {"Write Block header", messages.m_writeBlockHeaderTemplate, kWriteBlockHeaderLength,
       {0xF0, 0x52, 0x00, 0x00, 0x02}},
      {"command 03", messages.m_command03Template, kCommand03Length,
       {0xF0, 0x52, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF7}},
      {"Finish Update", messages.m_finishUpdateTemplate, kFinishUpdateLength, {0xF0, 0x52, 0x00, 0x00, 0x04, 0xF7}},
      {"command 05", messages.m_command05Template, kCommand05Length, {0xF0, 0x52, 0x00, 0x00, 0x05, 0xF7}},
      {"Erase Range", messages.m_eraseRangeTemplate, kEraseRangeLength,
       {0xF0, 0x52, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF7}},
      {"Read Memory", messages.m_readMemoryTemplate, kReadMemoryLength,
       {0xF0, 0x52, 0x00, 0x00, 0x60, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF7}},
  };
  for (const auto& row : rows) EXPECT_EQ(Of(row.bytes, row.length), row.expected) << row.name;
}

TEST_F(Messages, ModelPatchWritesTheSevenTemplatesOnly) {
  messages.ApplyModelPatch(0x6A);
  EXPECT_EQ(messages.m_identityReplyTemplate[6], 0x6A);
  for (const uint8_t* patched :
       {messages.m_hostAckTemplate, messages.m_beginUpdateTemplate, messages.m_writeBlockHeaderTemplate,
        messages.m_command03Template, messages.m_finishUpdateTemplate, messages.m_command05Template}) {
    EXPECT_EQ(patched[3], 0x6A);
  }
  EXPECT_EQ(messages.m_eraseRangeTemplate[3], 0x00) << "Erase Range is not patched";
  EXPECT_EQ(messages.m_readMemoryTemplate[3], 0x00) << "Read Memory is constant";
  EXPECT_EQ(Of(messages.m_identityRequestTemplate, kIdentityRequestLength),
            (Bytes{0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7}));
}

TEST_F(Messages, IdentityMessagesGoStraightFromTheirTemplates) {
  EXPECT_EQ(SendIdentityReply(messages), 0);
  EXPECT_EQ(sink.sent.back()[6], 0x00) << "no update has started: model byte 00";
  EXPECT_EQ(sink.origins.back(), messages.m_identityReplyTemplate);

  messages.ApplyModelPatch(0x69);
  EXPECT_EQ(SendIdentityReply(messages), 0);
  EXPECT_EQ(sink.sent.back(),
            (Bytes{0xF0, 0x7E, 0x00, 0x06, 0x02, 0x52, 0x69, 0x00, 0x00, 0x00, 0x31, 0x30, 0x30, 0x30, 0xF7}));

  EXPECT_EQ(SendIdentityRequest(messages), 0);
  EXPECT_EQ(sink.sent.back(), (Bytes{0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7}));
  EXPECT_EQ(sink.origins.back(), messages.m_identityRequestTemplate);
}

TEST_F(Messages, WriteBlockWorkedExample) {
  const uint8_t abc[] = {0x61, 0x62, 0x63};
  EXPECT_EQ(SendWriteBlock(messages, 0x69, abc, 0x25A000, 3), 0);
  ASSERT_EQ(sink.sent.size(), 1u);
  EXPECT_EQ(sink.sent[0], (Bytes{0xF0, 0x52, 0x00, 0x69, 0x02, 0x00, 0x40, 0x16, 0x01, 0x00, 0x03,
                                 0x00, 0x00, 0x61, 0x62, 0x63, 0x3D, 0x7C, 0x6E, 0x56, 0x0C, 0xF7}));
  EXPECT_EQ(sink.origins[0], messages.m_txBuffer.get());
}

// A full block decodes back to its data, with the checksum over the data
// before packing (high bits included) and the length in two septets.
TEST_F(Messages, WriteBlockCarriesItsDataWhole) {
  const struct { uint32_t n, length; uint8_t lengthLow, lengthHigh; } rows[] = {
      {2048, 2359, 0x00, 0x10}, {128, 165, 0x00, 0x01}, {0, 18, 0x00, 0x00}, {7, 26, 0x07, 0x00}};
  for (const auto& row : rows) {
    Bytes data(row.n);
    for (uint32_t i = 0; i < row.n; ++i) data[i] = static_cast<uint8_t>(i * 151 + 0x80);
    sink.sent.clear();
    ASSERT_EQ(SendWriteBlock(messages, 0x6A, data.data(), 0x3FF800, row.n), 0);
    const Bytes& m = sink.sent.at(0);
    ASSERT_EQ(m.size(), row.length) << "n=" << row.n;
    EXPECT_EQ(WriteBlockMessageLength(row.n), row.length) << "n=" << row.n;
    EXPECT_EQ(m[3], 0x6A);
    EXPECT_EQ(DecodeSeptets32(&m[5]), 0x3FF800u);
    EXPECT_EQ(m[10], row.lengthLow) << "n=" << row.n;
    EXPECT_EQ(m[11], row.lengthHigh) << "n=" << row.n;
    EXPECT_EQ(m.back(), 0xF7);
    for (size_t i = 1; i + 1 < m.size(); ++i) ASSERT_LT(m[i], 0x80) << "n=" << row.n << " at " << i;
    const int32_t p = static_cast<int32_t>(m.size()) - 18;
    Bytes back(row.n + 1);
    EXPECT_EQ(UnpackSeptets(back.data(), &m[12], p), static_cast<int32_t>(row.n));
    back.resize(row.n);
    EXPECT_EQ(back, data) << "n=" << row.n;
    EXPECT_EQ(DecodeSeptets32(&m[12 + p]), Crc32Jam(data.data(), row.n)) << "n=" << row.n;
    if (row.n > 0) {
      EXPECT_NE(DecodeSeptets32(&m[12 + p]), Crc32Jam(&m[12], static_cast<uint32_t>(p)));
    }
  }
}

TEST_F(Messages, WriteBlockLongerThanItsLengthFieldIsNotSent) {
  Bytes data(kMaxWriteBlockData + 1, 0x55);
  EXPECT_EQ(SendWriteBlock(messages, 0x69, data.data(), 0, kMaxWriteBlockData + 1), -1);
  EXPECT_TRUE(sink.sent.empty());
  EXPECT_EQ(SendWriteBlock(messages, 0x69, data.data(), 0, kMaxWriteBlockData), 0);
  EXPECT_EQ(sink.sent.at(0).size(), static_cast<size_t>(PackedLength(kMaxWriteBlockData) + 18));
  EXPECT_EQ(sink.sent[0][10], 0x7F);
  EXPECT_EQ(sink.sent[0][11], 0x7F);
}

TEST_F(Messages, EraseRangeWorkedExample) {
  EXPECT_EQ(SendEraseRange(messages, 0x69, 0x25A000, 0x19A000), 0);
  EXPECT_EQ(sink.sent.at(0), (Bytes{0xF0, 0x52, 0x00, 0x69, 0x0A, 0x00, 0x40, 0x16, 0x01, 0x00, 0x00, 0x40,
                                    0x66, 0x00, 0x00, 0xF7}));
}

TEST_F(Messages, ReadMemoryCarriesTheReportedModelNotTheAcceptedOne) {
  EXPECT_EQ(SendReadMemory(messages, 0x69, 0x3F3FE0, 4), 0);
  EXPECT_EQ(sink.sent.at(0), (Bytes{0xF0, 0x52, 0x00, 0x69, 0x60, 0x30, 0x60, 0x7F, 0x7C, 0x01, 0x00, 0x04,
                                    0x00, 0x00, 0x00, 0x00, 0xF7}));
}

TEST_F(Messages, HostAckBeginAndFinishCarryTheAcceptedModel) {
  // The templates still hold 00: the copy gets the model.
  EXPECT_EQ(SendHostAck(messages, 0x6A), 0);
  EXPECT_EQ(SendBeginUpdate(messages, 0x6A), 0);
  EXPECT_EQ(SendFinishUpdate(messages, 0x6A), 0);
  ASSERT_EQ(sink.sent.size(), 3u);
  EXPECT_EQ(sink.sent[0], (Bytes{0xF0, 0x52, 0x00, 0x6A, 0x00, 0x00, 0xF7}));
  EXPECT_EQ(sink.sent[1], (Bytes{0xF0, 0x52, 0x00, 0x6A, 0x01, 0xF7}));
  EXPECT_EQ(sink.sent[2], (Bytes{0xF0, 0x52, 0x00, 0x6A, 0x04, 0xF7}));
  for (const uint8_t* origin : sink.origins) EXPECT_EQ(origin, messages.m_txBuffer.get());
}

TEST_F(Messages, SendersReturnTheSinksResult) {
  sink.result = -1;
  const uint8_t one = 0x01;
  EXPECT_EQ(SendWriteBlock(messages, 0x69, &one, 0, 1), -1);
  EXPECT_EQ(SendEraseRange(messages, 0x69, 0, 4096), -1);
  EXPECT_EQ(SendReadMemory(messages, 0x69, 0, 4), -1);
  EXPECT_EQ(SendHostAck(messages, 0x69), -1);
  EXPECT_EQ(SendBeginUpdate(messages, 0x69), -1);
  EXPECT_EQ(SendFinishUpdate(messages, 0x69), -1);
  EXPECT_EQ(SendIdentityRequest(messages), -1);
  EXPECT_EQ(SendIdentityReply(messages), -1);
}

TEST(AcceptedModels, OnlyTheTwoModels) {
  EXPECT_EQ(AcceptedModels[0], 0x69);
  EXPECT_EQ(AcceptedModels[1], 0x6A);
  for (int model = 0; model < 256; ++model)
    EXPECT_EQ(IsAcceptedModel(static_cast<uint8_t>(model)), model == 0x69 || model == 0x6A) << model;
}

// Who answered an Identity Request: device bytes, read only within the
// message, and a TLB-7 by an accepted model whatever its manufacturer byte.
TEST(IdentityReply, ReadWithinTheMessageAndTakenOnlyFromATlb7) {
  const struct {
    const char* name;
    Bytes bytes;
    bool read;
    bool tlb7;
  } rows[] = {
      {"tlb7", {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x52, 0x69, 0x00, 0xF7}, true, true},
      {"other device id, second model", {0xF0, 0x7E, 0x7F, 0x06, 0x02, 0x52, 0x6A, 0xF7}, true, true},
      {"another model", {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x52, 0x10, 0xF7}, true, false},
      {"another manufacturer byte", {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x43, 0x69, 0xF7}, true, true},
      {"another manufacturer, another model", {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x41, 0x10, 0xF7}, true, false},
      {"the request itself", {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7}, false, false},
      {"ends before its model", {0xF0, 0x7E, 0x00, 0x06, 0x02, 0xF7, 0x69}, false, false},
      {"cut short", {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x52}, false, false},
      {"a device message", {0xF0, 0x52, 0x00, 0x06, 0x02, 0x52, 0x69, 0xF7}, false, false},
      {"no SysEx start", {0x90, 0x7E, 0x00, 0x06, 0x02, 0x52, 0x69, 0xF7}, false, false},
      {"empty", {}, false, false},
  };
  for (const auto& row : rows) {
    IdentityReply reply;
    EXPECT_EQ(ReadIdentityReply(row.bytes.data(), row.bytes.size(), &reply), row.read) << row.name;
    if (row.read) {
      EXPECT_EQ(IsTlb7Identity(reply), row.tlb7) << row.name;
    }
  }
}

// Checks each message on arrival, holds it like a slow driver, and checks it
// again on the way out: a message that changes while it is being sent, or
// that is malformed, is a fault.
class CheckingSink : public SysExSink {
 public:
  int SendSysEx(const uint8_t* message, int32_t length) override {
    if (inSend.exchange(true)) faults.push_back("two sends at once");
    const Bytes before = Of(message, length);
    std::string fault = Check(before);
    for (int i = 0; i < 200; ++i) std::this_thread::yield();
    if (Of(message, length) != before) fault += " changed during its send;";
    if (!fault.empty()) faults.push_back(fault);
    ++count;
    inSend.store(false);
    return 0;
  }
  std::vector<std::string> faults;  // written only inside a send, which the senders serialise
  std::atomic<bool> inSend{false};
  std::atomic<int> count{0};

 private:
  static std::string Check(const Bytes& m) {
    if (m.size() < 6 || m.front() != 0xF0 || m.back() != 0xF7) return "not framed;";
    for (size_t i = 1; i + 1 < m.size(); ++i)
      if (m[i] >= 0x80) return "high byte inside;";
    if (m[1] == 0x7E) return m.size() == 15 && (m[6] == 0x69 || m[6] == 0x6A) ? "" : "bad identity reply;";
    switch (m[4]) {
      case 0x00: return m.size() == 7 ? "" : "bad host ack;";
      case 0x0A: return m.size() == 16 && DecodeSeptets32(&m[10]) == 4096 ? "" : "bad erase;";
      case 0x02: {
        const uint32_t n = m[10] + 128u * m[11];
        const int32_t p = PackedLength(static_cast<int32_t>(n));
        if (m.size() != static_cast<size_t>(p + 18)) return "bad write block length;";
        Bytes data(n + 1);
        UnpackSeptets(data.data(), &m[12], p);
        if (Crc32Jam(data.data(), n) != DecodeSeptets32(&m[12 + p])) return "bad write block checksum;";
        return "";
      }
      default: return "unexpected command;";
    }
  }
};

TEST_F(Messages, ConcurrentSendersNeverShareTheBuffer) {
  CheckingSink checking;
  OutgoingMessages outgoing(checking);
  outgoing.ApplyModelPatch(0x69);
  constexpr int kRounds = 300;
  std::thread worker([&] {
    Bytes data(2048);
    for (int round = 0; round < kRounds; ++round) {
      for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(round + i * 7);
      SendWriteBlock(outgoing, 0x69, data.data(), 0x25A000 + 2048u * round, static_cast<uint32_t>(round % 3 ? 2048 : 5));
      SendEraseRange(outgoing, 0x69, 0x25A000, 4096);
      outgoing.ApplyModelPatch(round % 2 ? 0x69 : 0x6A);
    }
  });
  std::thread pump([&] {
    for (int round = 0; round < kRounds; ++round) {
      SendHostAck(outgoing, 0x69);
      SendIdentityReply(outgoing);
    }
  });
  worker.join();
  pump.join();
  EXPECT_EQ(checking.count.load(), 4 * kRounds);
  EXPECT_TRUE(checking.faults.empty()) << ::testing::PrintToString(checking.faults);
}

}  // namespace
