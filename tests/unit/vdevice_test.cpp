// The virtual TLB-7 driven straight through its Endpoint: answers, flash,
// checks of Write Block, read replies, faults, timing and the fault text.
#include "sim/virtual_tlb7.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "protocol/codec.h"
#include "sim/device_faults.h"
#include "sim/device_options.h"
#include "sim/factory_flash.h"
#include "sim/port_config.h"
#include "sim/sim_clock.h"
#include "sim/virtual_bus.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::DeviceFaults;
using sim::FaultAction;
using sim::FaultTarget;
using sim::LogDirection;
using sim::MessageKind;
using sim::VirtualTlb7;

const Bytes kIdentityRequest = {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7};
const Bytes kIdentityReply69 = {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x52, 0x69, 0x00,
                                0x00, 0x00, 0x31, 0x30, 0x30, 0x30, 0xF7};
const Bytes kBeginUpdate = {0xF0, 0x52, 0x00, 0x69, 0x01, 0xF7};
const Bytes kFinishUpdate = {0xF0, 0x52, 0x00, 0x69, 0x04, 0xF7};
const Bytes kStatusOk = {0xF0, 0x52, 0x00, 0x69, 0x00, 0x00, 0xF7};
const Bytes kStatusNotInUpdateMode = {0xF0, 0x52, 0x00, 0x69, 0x00, 0x0B, 0xF7};
// Erase Range of the whole MAIN region.
const Bytes kEraseMain = {0xF0, 0x52, 0x00, 0x69, 0x0A, 0x00, 0x40, 0x16, 0x01, 0x00, 0x00, 0x40, 0x66, 0x00, 0x00, 0xF7};
// Write Block of "abc" at 0x25A000.
const Bytes kWriteAbc = {0xF0, 0x52, 0x00, 0x69, 0x02, 0x00, 0x40, 0x16, 0x01, 0x00, 0x03,
                         0x00, 0x00, 0x61, 0x62, 0x63, 0x3D, 0x7C, 0x6E, 0x56, 0x0C, 0xF7};
// Read Memory of the 4-byte MAIN tag at 0x3F3FE0.
const Bytes kReadMainTag = {0xF0, 0x52, 0x00, 0x69, 0x60, 0x30, 0x60, 0x7F, 0x7C,
                            0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0xF7};

constexpr uint32_t kMain = 0x25A000;

Bytes Septets(uint32_t value) {
  Bytes out(5);
  EncodeSeptets32(value, out.data());
  return out;
}

// A Write Block as the host assembles it.
Bytes WriteBlock(uint32_t address, const Bytes& data, uint8_t model = 0x69) {
  Bytes message = {0xF0, 0x52, 0x00, model, 0x02};
  Bytes a = Septets(address);
  message.insert(message.end(), a.begin(), a.end());
  message.push_back(static_cast<uint8_t>(data.size() & 0x7F));
  message.push_back(static_cast<uint8_t>((data.size() >> 7) & 0x7F));
  Bytes packed(static_cast<size_t>(PackedLength(static_cast<int32_t>(data.size()))));
  PackSeptets(packed.data(), data.data(), static_cast<int32_t>(data.size()));
  message.insert(message.end(), packed.begin(), packed.end());
  Bytes crc = Septets(Crc32Jam(data.data(), static_cast<uint32_t>(data.size())));
  message.insert(message.end(), crc.begin(), crc.end());
  message.push_back(0xF7);
  return message;
}

Bytes EraseRange(uint32_t address, uint32_t size) {
  Bytes message = {0xF0, 0x52, 0x00, 0x69, 0x0A};
  Bytes a = Septets(address), s = Septets(size);
  message.insert(message.end(), a.begin(), a.end());
  message.insert(message.end(), s.begin(), s.end());
  message.push_back(0xF7);
  return message;
}

Bytes ReadMemory(uint32_t address, uint32_t size) {
  Bytes message = {0xF0, 0x52, 0x00, 0x69, 0x60, 0x30};
  Bytes a = Septets(address), s = Septets(size);
  message.insert(message.end(), a.begin(), a.end());
  message.insert(message.end(), s.begin(), s.end());
  message.push_back(0xF7);
  return message;
}

Bytes Status(uint8_t status) { return {0xF0, 0x52, 0x00, 0x69, 0x00, status, 0xF7}; }

bool IsWriteAck(const Bytes& m) {
  return m.size() >= 6 && m[0] == 0xF0 && m[1] == 0x52 && m[2] == 0x00 && m[3] == 0x69 && m[4] == 0x02 &&
         m.back() == 0xF7;
}

// Reads a read reply the way the host does; false when the host would refuse it.
bool ReadReplyData(const Bytes& m, Bytes* data) {
  if (m.size() < 17 || m[4] != 0x60 || m[5] != 0x04 || m[6] != 0x30) return false;
  uint32_t count = m[9] + 128u * m[10];
  size_t packed = static_cast<size_t>(PackedLength(static_cast<int32_t>(count)));
  if (m.size() != 17 + packed) return false;
  data->assign(count, 0);
  UnpackSeptets(data->data(), m.data() + 11, static_cast<int32_t>(packed));
  return Crc32Jam(data->data(), count) == DecodeSeptets32(m.data() + 11 + packed);
}

class RecordingHostInput : public sim::HostInput {
 public:
  void Deliver(std::vector<uint8_t> message) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_messages.push_back(std::move(message));
    m_arrived.notify_all();
  }
  std::vector<Bytes> Take() {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<Bytes> messages;
    messages.swap(m_messages);
    return messages;
  }
  bool WaitFor(size_t count, int realMilliseconds) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_arrived.wait_for(lock, std::chrono::milliseconds(realMilliseconds),
                              [&] { return m_messages.size() >= count; });
  }

 private:
  std::mutex m_lock;  // the device's worker delivers, the test reads
  std::condition_variable m_arrived;
  std::vector<Bytes> m_messages;
};

class ScopedTimeScale {
 public:
  explicit ScopedTimeScale(double factor) : m_previous(sim::TimeScale()) { sim::SetTimeScale(factor); }
  ~ScopedTimeScale() { sim::SetTimeScale(m_previous); }

 private:
  double m_previous;
};

class VirtualTlb7Test : public ::testing::Test {
 protected:
  VirtualTlb7Test() { device.AttachHostInput(&host); }

  void Send(const Bytes& message) { device.Receive(message.data(), message.size()); }
  // Sends and returns everything the device answered.
  std::vector<Bytes> Exchange(const Bytes& message) {
    Send(message);
    EXPECT_TRUE(device.WaitIdle());
    return host.Take();
  }
  void UseFaults(const std::string& text) {
    DeviceFaults faults;
    ASSERT_TRUE(sim::ParseDeviceFaults(text, &faults)) << text;
    device.SetFaults(faults);
  }

  RecordingHostInput host;
  VirtualTlb7 device;
};

TEST_F(VirtualTlb7Test, FactoryFlashHoldsThreeImagesTagged100) {
  for (const sim::FlashRegion& region : {sim::kBootRegion, sim::kUpdaterRegion, sim::kMainRegion}) {
    Bytes trailer = device.ReadFlash(region.TagAddress(), 16);
    ASSERT_EQ(trailer.size(), 16u);
    EXPECT_EQ(std::string(trailer.begin(), trailer.begin() + 4), "1.00") << region.label;
    EXPECT_EQ(Bytes(trailer.begin() + 4, trailer.end()), Bytes(12, 0xFF)) << region.label;
  }
  EXPECT_EQ(sim::kMainRegion.TagAddress(), 0x3F3FE0u);
  EXPECT_EQ(device.ReadFlash(0x21A000, 16), Bytes(16, 0xFF)) << "the gap after UPDATER is erased";
  EXPECT_TRUE(device.ReadFlash(0x3FFFFF, 2).empty());
}

TEST_F(VirtualTlb7Test, AnswersIdentityBeginAndFinish) {
  EXPECT_EQ(Exchange(kIdentityRequest), std::vector<Bytes>{kIdentityReply69});
  Bytes allCall = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
  EXPECT_EQ(Exchange(allCall), std::vector<Bytes>{kIdentityReply69}) << "any device ID byte";
  EXPECT_EQ(Exchange(kBeginUpdate), std::vector<Bytes>{kStatusOk});
  EXPECT_EQ(Exchange(kFinishUpdate), std::vector<Bytes>{kStatusOk});
}

TEST_F(VirtualTlb7Test, BeginUpdateOutsideUpdateModeAnswers11) {
  UseFaults("begin-status:11");
  EXPECT_EQ(Exchange(kBeginUpdate), std::vector<Bytes>{kStatusNotInUpdateMode});
  EXPECT_EQ(Exchange(kBeginUpdate), std::vector<Bytes>{kStatusNotInUpdateMode}) << "every time";
}

TEST_F(VirtualTlb7Test, IgnoresOtherModelsAndMalformedMessagesButLogsThem) {
  const struct {
    const char* what;
    Bytes message;
    MessageKind kind;
  } rows[] = {
      {"other model", {0xF0, 0x52, 0x00, 0x6A, 0x01, 0xF7}, MessageKind::kOtherModel},
      {"no F7", {0xF0, 0x52, 0x00, 0x69, 0x01}, MessageKind::kMalformed},
      {"high byte inside", {0xF0, 0x52, 0x00, 0x69, 0x81, 0xF7}, MessageKind::kMalformed},
      {"Begin Update too long", {0xF0, 0x52, 0x00, 0x69, 0x01, 0x00, 0xF7}, MessageKind::kMalformed},
      {"byte 2 not 00", {0xF0, 0x52, 0x01, 0x69, 0x01, 0xF7}, MessageKind::kMalformed},
      {"Read Memory, second byte not 30", {0xF0, 0x52, 0x00, 0x69, 0x60, 0x31, 0x60, 0x7F, 0x7C, 0x01, 0x00, 0x04,
                                           0x00, 0x00, 0x00, 0x00, 0xF7}, MessageKind::kMalformed},
      {"command 03", {0xF0, 0x52, 0x00, 0x69, 0x03, 0xF7}, MessageKind::kUnknownCommand},
      {"short message", {0x90, 0x3C, 0x40}, MessageKind::kShortMessage},
      {"empty", {}, MessageKind::kMalformed},
  };
  for (const auto& row : rows) {
    device.Log().Clear();
    EXPECT_TRUE(Exchange(row.message).empty()) << row.what;
    auto entries = device.Log().Entries();
    ASSERT_EQ(entries.size(), 1u) << row.what;
    EXPECT_EQ(entries[0].kind, row.kind) << row.what;
    EXPECT_EQ(entries[0].byteCount, row.message.size()) << row.what;
  }
}

TEST_F(VirtualTlb7Test, EraseSetsOnlyTheTouchedSectorsTo0xFF) {
  // Three bytes across the boundary of the sectors at 0x100000 and 0x101000 (inside UPDATER).
  Bytes before = device.ReadFlash(0x0FF000, 0x4000);
  EXPECT_EQ(Exchange(EraseRange(0x100FFF, 3)), std::vector<Bytes>{kStatusOk});
  Bytes expected = before;
  std::fill(expected.begin() + 0x1000, expected.begin() + 0x3000, 0xFF);
  EXPECT_EQ(device.ReadFlash(0x0FF000, 0x4000), expected) << "two sectors, and only they";
  Bytes boot = device.ReadFlash(0x1000, 16);
  EXPECT_EQ(Exchange(EraseRange(0x1000, 0)), std::vector<Bytes>{kStatusOk});
  EXPECT_EQ(device.ReadFlash(0x1000, 16), boot) << "an empty range touches nothing";

  auto entries = device.Log().Entries();
  EXPECT_EQ(entries[0].kind, MessageKind::kEraseRange);
  EXPECT_EQ(entries[0].address, 0x100FFFu);
  EXPECT_EQ(entries[0].length, 3u);
}

TEST_F(VirtualTlb7Test, WorkedWriteBlockStoresAbcAfterErase) {
  ASSERT_EQ(Exchange(kEraseMain), std::vector<Bytes>{kStatusOk});
  EXPECT_EQ(device.ReadFlash(sim::kMainRegion.TagAddress(), 4), Bytes(4, 0xFF));
  std::vector<Bytes> answers = Exchange(kWriteAbc);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(IsWriteAck(answers[0]));
  EXPECT_EQ(device.ReadFlash(kMain, 4), (Bytes{0x61, 0x62, 0x63, 0xFF}));

  auto entries = device.Log().Entries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[2].direction, LogDirection::kReceived);
  EXPECT_EQ(entries[2].kind, MessageKind::kWriteBlock);
  EXPECT_EQ(entries[2].address, kMain);
  EXPECT_EQ(entries[2].length, 3u);
  EXPECT_TRUE(entries[2].checksumOk);
  EXPECT_EQ(entries[2].byteCount, 22u);
  EXPECT_EQ(entries[3].direction, LogDirection::kSent);
  EXPECT_EQ(entries[3].kind, MessageKind::kWriteAck);
}

TEST_F(VirtualTlb7Test, WritingOverUnerasedFlashAndsTheBits) {
  ASSERT_TRUE(device.LoadRegion(0x300000, {0xF0, 0x3C, 0xFF, 0x00}));
  std::vector<Bytes> answers = Exchange(WriteBlock(0x300000, {0x0F, 0x3F, 0x81, 0xFF}));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(IsWriteAck(answers[0])) << "the device cannot tell";
  EXPECT_EQ(device.ReadFlash(0x300000, 4), (Bytes{0x00, 0x3C, 0x81, 0x00}));
}

TEST_F(VirtualTlb7Test, RefusesBadWriteBlocksAndStoresNothing) {
  Bytes badChecksum = kWriteAbc;
  badChecksum[16] ^= 0x01;
  Bytes longer = kWriteAbc;
  longer[10] = 0x04;  // says four bytes, carries three
  Bytes truncated(kWriteAbc.begin(), kWriteAbc.begin() + 12);
  truncated.push_back(0xF7);
  Bytes tooFar = WriteBlock(0x3FFFFE, {1, 2, 3});
  const struct {
    const char* what;
    Bytes message;
    uint8_t status;
    bool checksumOk;
  } rows[] = {
      {"bad checksum", badChecksum, sim::kStatusBadChecksum, false},
      {"length says more", longer, sim::kStatusBadLength, false},
      {"truncated", truncated, sim::kStatusBadLength, false},
      {"past the end of flash", tooFar, sim::kStatusBadAddress, true},
  };
  ASSERT_EQ(Exchange(kEraseMain), std::vector<Bytes>{kStatusOk});
  Bytes end = device.ReadFlash(0x3FFFFE, 2);
  for (const auto& row : rows) {
    device.Log().Clear();
    EXPECT_EQ(Exchange(row.message), std::vector<Bytes>{Status(row.status)}) << row.what;
    EXPECT_EQ(device.ReadFlash(kMain, 3), Bytes(3, 0xFF)) << row.what;
    EXPECT_EQ(device.ReadFlash(0x3FFFFE, 2), end) << row.what;
    EXPECT_EQ(device.Log().Entries().at(0).checksumOk, row.checksumOk) << row.what;
  }
}

TEST_F(VirtualTlb7Test, ReadOfTheMainTagGives100WithAGoodChecksum) {
  std::vector<Bytes> answers = Exchange(kReadMainTag);
  ASSERT_EQ(answers.size(), 1u);
  const Bytes& reply = answers[0];
  ASSERT_EQ(reply.size(), 17u + 5u);
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 11),
            (Bytes{0xF0, 0x52, 0x00, 0x69, 0x60, 0x04, 0x30, 0x00, 0x00, 0x04, 0x00}));
  Bytes data;
  ASSERT_TRUE(ReadReplyData(reply, &data));
  EXPECT_EQ(std::string(data.begin(), data.end()), "1.00");
  EXPECT_EQ(reply.back(), 0xF7);

  // A larger read after a write returns the written bytes; a range past the end is refused.
  Exchange(EraseRange(0x100000, 4096));
  Bytes written(300);
  for (size_t i = 0; i < written.size(); ++i) written[i] = static_cast<uint8_t>(i * 7);
  Exchange(WriteBlock(0x100000, written));
  answers = Exchange(ReadMemory(0x100000, 300));
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_TRUE(ReadReplyData(answers[0], &data));
  EXPECT_EQ(data, written);
  EXPECT_EQ(Exchange(ReadMemory(0x3FFFFE, 4)), std::vector<Bytes>{Status(sim::kStatusBadAddress)});
}

TEST_F(VirtualTlb7Test, FlashSurvivesSaveAndLoad) {
  std::string path = ::testing::TempDir() + "vdevice_flash.bin";
  Exchange(kEraseMain);
  Exchange(kWriteAbc);
  ASSERT_TRUE(device.SaveFlash(path));
  {
    VirtualTlb7 restarted;
    EXPECT_NE(restarted.ReadFlash(kMain, 4), (Bytes{0x61, 0x62, 0x63, 0xFF})) << "a new device starts from the factory";
    ASSERT_TRUE(restarted.LoadFlash(path));
    EXPECT_EQ(restarted.ReadFlash(kMain, 4), (Bytes{0x61, 0x62, 0x63, 0xFF}));
  }
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("short", file);
    std::fclose(file);
    VirtualTlb7 other;
    Bytes before = other.ReadFlash(kMain, 4);
    EXPECT_FALSE(other.LoadFlash(path)) << "a file of another size";
    EXPECT_EQ(other.ReadFlash(kMain, 4), before);
  }
  std::remove(path.c_str());
}

TEST_F(VirtualTlb7Test, FlashFileKeepsAnUpdateAcrossRestarts) {
  std::string path = ::testing::TempDir() + "vdevice_kept.bin";
  std::remove(path.c_str());
  {
    VirtualTlb7 first;
    RecordingHostInput input;
    first.AttachHostInput(&input);
    ASSERT_TRUE(first.SetFlashFile(path)) << "a missing file is fine";
    first.Receive(kEraseMain.data(), kEraseMain.size());
    first.Receive(kWriteAbc.data(), kWriteAbc.size());
    first.Receive(kFinishUpdate.data(), kFinishUpdate.size());
    ASSERT_TRUE(first.WaitIdle());
  }
  VirtualTlb7 second;
  ASSERT_TRUE(second.SetFlashFile(path));
  EXPECT_EQ(second.ReadFlash(kMain, 4), (Bytes{0x61, 0x62, 0x63, 0xFF}));
  std::remove(path.c_str());
}

TEST_F(VirtualTlb7Test, MangledMessagesNeverUpsetTheDevice) {
  // Templates with bytes changed, cut short or lengthened; the run is
  // meant for the sanitizer builds: no read past a message, no crash.
  const Bytes templates[] = {kWriteAbc, kEraseMain, kReadMainTag, kIdentityRequest, kBeginUpdate, kStatusOk};
  std::mt19937 random(7);
  for (int i = 0; i < 3000; ++i) {
    Bytes message = templates[random() % 6];
    switch (random() % 3) {
      case 0: message[random() % message.size()] = static_cast<uint8_t>(random()); break;
      case 1: message.resize(random() % message.size()); break;
      default: message.insert(message.begin() + static_cast<long>(random() % message.size()),
                              static_cast<uint8_t>(random() & 0x7F)); break;
    }
    Send(message);
  }
  ASSERT_TRUE(device.WaitIdle(20000));
  host.Take();
  EXPECT_EQ(Exchange(kIdentityRequest), std::vector<Bytes>{kIdentityReply69});
}

// Faults -------------------------------------------------------------------

TEST_F(VirtualTlb7Test, SilentDeviceAnswersNothingButStillLogs) {
  UseFaults("silent");
  EXPECT_TRUE(Exchange(kIdentityRequest).empty());
  EXPECT_TRUE(Exchange(kBeginUpdate).empty());
  EXPECT_EQ(device.Log().Count(LogDirection::kReceived, MessageKind::kBeginUpdate), 1u);
}

TEST_F(VirtualTlb7Test, OtherModelIsReportedAndCarriedInEveryMessage) {
  UseFaults("model:6B");
  Bytes reply = kIdentityReply69;
  reply[6] = 0x6B;
  EXPECT_EQ(Exchange(kIdentityRequest), std::vector<Bytes>{reply});
  EXPECT_TRUE(Exchange(kBeginUpdate).empty()) << "model 69 is not its own";
  EXPECT_EQ(Exchange({0xF0, 0x52, 0x00, 0x6B, 0x01, 0xF7}), (std::vector<Bytes>{{0xF0, 0x52, 0x00, 0x6B, 0x00, 0x00, 0xF7}}));
}

TEST_F(VirtualTlb7Test, EraseBusyStatusesComeBeforeTheZeroOnEveryPass) {
  UseFaults("erase-busy:3");
  const std::vector<Bytes> expected = {Status(7), Status(7), Status(7), kStatusOk};
  EXPECT_EQ(Exchange(EraseRange(0x3F3000, 4096)), expected);
  EXPECT_EQ(Exchange(kEraseMain), expected);
  UseFaults("erase-busy:1=9");
  EXPECT_EQ(Exchange(kEraseMain), (std::vector<Bytes>{Status(9), kStatusOk}));
}

TEST_F(VirtualTlb7Test, ReplyFaultsDropDuplicateAndCorrupt) {
  Exchange(kEraseMain);
  UseFaults("drop-ack:2,dup-ack:3,corrupt-ack:4");
  Bytes block1 = WriteBlock(kMain, Bytes(16, 0x11));
  Bytes block2 = WriteBlock(kMain + 16, Bytes(16, 0x22));
  Bytes block3 = WriteBlock(kMain + 32, Bytes(16, 0x33));
  Bytes block4 = WriteBlock(kMain + 48, Bytes(16, 0x44));
  EXPECT_EQ(Exchange(block1).size(), 1u);
  EXPECT_TRUE(Exchange(block2).empty()) << "the answer to block 2 is lost";
  EXPECT_EQ(device.ReadFlash(kMain + 16, 1), Bytes{0x22}) << "but the block was stored";
  EXPECT_EQ(Exchange(block2).size(), 1u) << "block 2 sent again keeps its number; the rule fired once";
  std::vector<Bytes> twice = Exchange(block3);
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_TRUE(IsWriteAck(twice[0]) && twice[0] == twice[1]);
  std::vector<Bytes> corrupt = Exchange(block4);
  ASSERT_EQ(corrupt.size(), 1u);
  EXPECT_EQ(corrupt[0][3], 0x68) << "the model byte, so the host ignores it";
  EXPECT_EQ(device.Log().Count(LogDirection::kDropped, MessageKind::kWriteAck), 1u);

  UseFaults("drop-reply:2");  // counts every answer
  EXPECT_EQ(Exchange(kIdentityRequest).size(), 1u);
  EXPECT_TRUE(Exchange(kBeginUpdate).empty());
  EXPECT_EQ(Exchange(kBeginUpdate).size(), 1u);
}

TEST_F(VirtualTlb7Test, BadStatusForABlockKTimesThenAck) {
  Exchange(kEraseMain);
  UseFaults("status:2x2=9");
  Bytes block1 = WriteBlock(kMain, {1});
  Bytes block2 = WriteBlock(kMain + 1, {2});
  EXPECT_TRUE(IsWriteAck(Exchange(block1).at(0)));
  EXPECT_EQ(Exchange(block2), std::vector<Bytes>{Status(9)});
  EXPECT_EQ(device.ReadFlash(kMain + 1, 1), Bytes{0xFF}) << "a refused block is not stored";
  EXPECT_EQ(Exchange(block2), std::vector<Bytes>{Status(9)});
  EXPECT_TRUE(IsWriteAck(Exchange(block2).at(0)));
  EXPECT_EQ(device.ReadFlash(kMain + 1, 1), Bytes{2});

  UseFaults("status-ack:@25A001=5");  // by address; a new Begin Update restarts the numbering
  Exchange(kBeginUpdate);
  EXPECT_TRUE(IsWriteAck(Exchange(block1).at(0)));
  EXPECT_EQ(Exchange(block2), std::vector<Bytes>{Status(5)});
}

TEST_F(VirtualTlb7Test, UnsolicitedMessagesFollowTheChosenBlock) {
  Exchange(kEraseMain);
  UseFaults("identity:2,notice:2=4,garbage:3");
  EXPECT_EQ(Exchange(WriteBlock(kMain, {1})).size(), 1u);
  std::vector<Bytes> second = Exchange(WriteBlock(kMain + 1, {2}));
  ASSERT_EQ(second.size(), 3u);
  EXPECT_TRUE(IsWriteAck(second[0])) << "the answer comes first";
  EXPECT_EQ(second[1], (Bytes{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}));
  EXPECT_EQ(second[2], (Bytes{0xF0, 0x52, 0x00, 0x69, 0x04, 0xF7}));
  std::vector<Bytes> third = Exchange(WriteBlock(kMain + 2, {3}));
  ASSERT_GT(third.size(), 2u);
  bool shortMessage = false;
  for (size_t i = 1; i < third.size(); ++i) {
    EXPECT_FALSE(IsWriteAck(third[i])) << "garbage is never an answer";
    EXPECT_FALSE(third[i].size() >= 5 && third[i][1] == 0x52 && third[i][3] == 0x69 && third[i][4] == 0x00)
        << "nor a status reply";
    shortMessage = shortMessage || third[i][0] != 0xF0;
  }
  EXPECT_TRUE(shortMessage) << "non-SysEx bytes are injected too";

  // The host's answers to them are logged.
  Exchange({0xF0, 0x52, 0x00, 0x69, 0x00, 0x00, 0xF7});
  Exchange(kIdentityReply69);
  EXPECT_EQ(device.Log().Count(LogDirection::kReceived, MessageKind::kHostStatus), 1u);
  EXPECT_EQ(device.Log().Count(LogDirection::kReceived, MessageKind::kIdentityReply), 1u);
}

TEST_F(VirtualTlb7Test, UnplugAtABlockStopsEverything) {
  Exchange(kEraseMain);
  UseFaults("unplug:2");
  std::atomic<int> calls{0};
  device.SetUnplugListener([&calls] { ++calls; });
  EXPECT_EQ(Exchange(WriteBlock(kMain, {1})).size(), 1u);
  EXPECT_FALSE(device.Unplugged());
  EXPECT_TRUE(Exchange(WriteBlock(kMain + 1, {2})).empty());
  EXPECT_TRUE(device.Unplugged());
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(device.ReadFlash(kMain + 1, 1), Bytes{0xFF});
  EXPECT_TRUE(Exchange(kIdentityRequest).empty());
}

TEST_F(VirtualTlb7Test, ReadReplyFaultsTheHostMustRefuse) {
  const struct {
    const char* faults;
    size_t offset;
    uint8_t value;
  } rows[] = {
      {"bad-subcmd:1", 6, 0x31},
      {"bad-byte5:1=6", 5, 0x06},
  };
  for (const auto& row : rows) {
    UseFaults(row.faults);
    std::vector<Bytes> answers = Exchange(kReadMainTag);
    ASSERT_EQ(answers.size(), 1u) << row.faults;
    EXPECT_EQ(answers[0][row.offset], row.value) << row.faults;
    EXPECT_EQ(Exchange(kReadMainTag).at(0)[row.offset], row.offset == 5 ? 0x04 : 0x30) << "fires once";
  }
  UseFaults("bad-crc:*");
  Bytes data;
  for (int i = 0; i < 2; ++i) {
    std::vector<Bytes> answers = Exchange(kReadMainTag);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(ReadReplyData(answers[0], &data)) << "every read";
    EXPECT_EQ(std::string(data.begin(), data.end()), "1.00") << "the data are intact";
  }
  UseFaults("status-read:2=5");
  EXPECT_TRUE(ReadReplyData(Exchange(kReadMainTag).at(0), &data));
  EXPECT_EQ(Exchange(kReadMainTag), std::vector<Bytes>{Status(5)});
}

TEST_F(VirtualTlb7Test, TimingAndLateRepliesDelayAnswersOnTheWorker) {
  ScopedTimeScale fast(100);
  sim::DeviceTiming timing;
  timing.sectorEraseMs = 10;  // 4 sectors: 40 ms modelled, 0.4 ms real
  timing.blockWriteMs = 100;
  device.SetTiming(timing);
  UseFaults("late-ack:1");  // 1500 ms modelled on top

  auto start = std::chrono::steady_clock::now();
  Send(EraseRange(0x100000, 4 * 4096));
  Bytes block = WriteBlock(0x100000, {1});
  Send(block);
  EXPECT_TRUE(host.Take().empty()) << "Receive only queues";
  ASSERT_TRUE(host.WaitFor(2, 5000));
  double realMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(realMs, (40 + 100 + 1500) / 100.0);
  std::vector<Bytes> answers = host.Take();
  EXPECT_EQ(answers[0], kStatusOk) << "in order";
  EXPECT_TRUE(IsWriteAck(answers[1]));
}

TEST_F(VirtualTlb7Test, LogReadsAsText) {
  Exchange(kEraseMain);
  Exchange(kWriteAbc);
  EXPECT_EQ(device.Log().Text(),
            "rx erase addr=25A000 len=1679360 bytes=16\n"
            "tx status status=00 bytes=7\n"
            "rx write addr=25A000 len=3 crc=ok bytes=22\n"
            "tx write-ack bytes=7\n");
}

TEST_F(VirtualTlb7Test, DeviceOptionsSetFaultsModelAndTiming) {
  std::string error;
  EXPECT_TRUE(sim::ApplyDeviceOptions({{"fault", "begin-status:11"}, {"model", "6A"}, {"block-ms", "0.5"}}, &device,
                                      &error))
      << error;
  EXPECT_EQ(device.Model(), 0x6A);
  Bytes begin6A = {0xF0, 0x52, 0x00, 0x6A, 0x01, 0xF7};
  EXPECT_EQ(Exchange(begin6A), (std::vector<Bytes>{{0xF0, 0x52, 0x00, 0x6A, 0x00, 0x0B, 0xF7}}));
  EXPECT_FALSE(sim::ApplyDeviceOptions({{"colour", "red"}}, &device, &error));
  EXPECT_FALSE(sim::ApplyDeviceOptions({{"fault", "drop-ack"}}, &device, &error));
  EXPECT_FALSE(sim::ApplyDeviceOptions({{"sector-ms", "-1"}}, &device, &error));
}

TEST_F(VirtualTlb7Test, IdentityOptionsSetTheFieldsAroundTheModel) {
  std::string error;
  EXPECT_TRUE(sim::ApplyDeviceOptions({{"manufacturer", "41"}, {"device-id", "7F"}, {"family", "01"},
                                       {"member", "0203"}, {"revision", "04050607"}},
                                      &device, &error))
      << error;
  EXPECT_EQ(Exchange(kIdentityRequest),
            (std::vector<Bytes>{{0xF0, 0x7E, 0x7F, 0x06, 0x02, 0x41, 0x69, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                 0xF7}}));
  for (const auto& bad : std::vector<std::pair<std::string, std::string>>{
           {"manufacturer", "80"}, {"member", "02"}, {"revision", "0405060x"}, {"first-pair", "both"}}) {
    EXPECT_FALSE(sim::ApplyDeviceOptions({bad}, &device, &error)) << bad.first << "=" << bad.second;
  }
}

// Records what reaches one host input port.
class InputRecord : public sim::InputListener {
 public:
  void OnBytes(std::vector<uint8_t> bytes) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_messages.push_back(std::move(bytes));
  }
  std::vector<Bytes> Messages() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_messages;
  }

 private:
  std::mutex m_lock;  // the sending thread delivers, the test reads
  std::vector<Bytes> m_messages;
};

// The first pair answers the Identity Request where its option says, with the
// device's identity, and nothing of the update protocol.
TEST(VirtualFirstPair, AnswersTheIdentityRequestWhereItsOptionSays) {
  const struct {
    const char* ports;
    int answeredOn;  // 1: the first input, 2: the second's, 0: none
  } rows[] = {{"names=macos", 0},
              {"names=macos;first-pair=silent", 0},
              {"names=macos;first-pair=own-input;manufacturer=41;model=6A", 1},
              {"names=macos;first-pair=second-input;manufacturer=41;model=6A", 2}};
  const Bytes readMemory = {0xF0, 0x52, 0x00, 0x6A, 0x60, 0x30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xF7};
  for (const auto& row : rows) {
    sim::PortConfig config;
    std::string error;
    ASSERT_TRUE(sim::ParsePortConfig(row.ports, &config, &error)) << error;
    const sim::PortLayout layout = sim::LayOutPorts(config);
    sim::VirtualBus bus;
    bus.Build(layout, [](const sim::DeviceSlot&) { return std::make_unique<VirtualTlb7>(); }, config.deviceOptions);
    const sim::PortLayout::Device& wiring = layout.devices.at(0);
    InputRecord first, second;
    bus.Input(static_cast<size_t>(wiring.firstInput))->Listen(&first);
    bus.Input(static_cast<size_t>(wiring.input))->Listen(&second);
    const Bytes request = kIdentityRequest;
    bus.Output(static_cast<size_t>(wiring.firstOutput))->Send(request.data(), request.size());
    bus.Output(static_cast<size_t>(wiring.firstOutput))->Send(readMemory.data(), readMemory.size());
    const Bytes reply = {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x41, 0x6A, 0x00, 0x00, 0x00, 0x31, 0x30, 0x30, 0x30, 0xF7};
    EXPECT_EQ(first.Messages(), row.answeredOn == 1 ? std::vector<Bytes>{reply} : std::vector<Bytes>{}) << row.ports;
    EXPECT_EQ(second.Messages(), row.answeredOn == 2 ? std::vector<Bytes>{reply} : std::vector<Bytes>{}) << row.ports;
    bus.Input(static_cast<size_t>(wiring.firstInput))->StopListening(&first);
    bus.Input(static_cast<size_t>(wiring.input))->StopListening(&second);
  }
}

// The contract's freedoms (device_choices.h) --------------------------------

// What a bare responder with `items` answers to `request`.
sim::Tlb7Responder::Answers ChoiceAnswers(const std::vector<std::pair<std::string, std::string>>& items,
                                          const Bytes& request, sim::Tlb7Responder* responder = nullptr) {
  sim::Tlb7Responder own(0x69);
  sim::Tlb7Responder& device = responder != nullptr ? *responder : own;
  sim::DeviceSettings settings;
  std::string error;
  EXPECT_TRUE(sim::ParseDeviceOptions(items, &settings, &error)) << error;
  sim::ApplyDeviceSettings(settings, &device);
  return device.Answer(request.data(), request.size(), false);
}

std::vector<Bytes> BytesOf(const sim::Tlb7Responder::Answers& answers) {
  std::vector<Bytes> bytes;
  for (const auto& message : answers.messages) bytes.push_back(message.bytes);
  return bytes;
}

TEST(DeviceChoices, EachChoiceShapesItsAnswer) {
  const Bytes kAck = {0xF0, 0x52, 0x00, 0x69, 0x02, 0x00, 0xF7};
  const Bytes kNotice01 = {0xF0, 0x52, 0x00, 0x69, 0x01, 0xF7};
  const Bytes kOwnIdentityRequest = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
  const Bytes kWriteAt1000 = WriteBlock(0x100000, {1, 2, 3});
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> items;
    Bytes request;
    std::vector<Bytes> answers;
  } rows[] = {
      {"finish by status", {{"finish", "status"}}, kFinishUpdate, {kStatusOk}},
      {"finish by ack", {{"finish", "ack"}}, kFinishUpdate, {kAck}},
      {"block by ack", {{"block", "ack"}}, kWriteAt1000, {kAck}},
      {"block by status 0", {{"block", "status"}}, kWriteAt1000, {kStatusOk}},
      {"a refused block is a status whatever the choice", {{"block", "ack"}}, WriteBlock(0x3FFFFF, {1, 2}),
       {Status(0x23)}},
      {"identity fields",
       {{"device-id", "10"}, {"family", "01"}, {"member", "2A7F"}, {"revision", "00017F33"}},
       kIdentityRequest,
       {{0xF0, 0x7E, 0x10, 0x06, 0x02, 0x52, 0x69, 0x01, 0x2A, 0x7F, 0x00, 0x01, 0x7F, 0x33, 0xF7}}},
      {"device id and unread bytes in device messages", {{"device-id", "7F"}, {"unread", "55"}}, kWriteAt1000,
       {{0xF0, 0x52, 0x7F, 0x69, 0x02, 0x55, 0xF7}}},
      {"a notice before and an Identity Request after each answer",
       {{"notices", "1"}, {"identity-requests", "1"}},
       kBeginUpdate,
       {kNotice01, kStatusOk, kOwnIdentityRequest}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(BytesOf(ChoiceAnswers(row.items, row.request)), row.answers) << row.name;
  }

  // The unread bytes of a read reply lie outside its checksum: the host still reads it.
  sim::Tlb7Responder device(0x69);
  const Bytes reply = ChoiceAnswers({{"unread", "3C"}}, kReadMainTag, &device).messages.at(0).bytes;
  EXPECT_EQ(reply[7], 0x3C);
  EXPECT_EQ(reply[8], 0x3C);
  Bytes data;
  EXPECT_TRUE(ReadReplyData(reply, &data));
  EXPECT_EQ(std::string(data.begin(), data.end()), "1.00");

  // Notices take turns (01, 04, 05) and come every K-th answer.
  sim::Tlb7Responder chatty(0x69);
  std::vector<uint8_t> commands;
  ChoiceAnswers({{"notices", "2"}}, kBeginUpdate, &chatty);
  for (int i = 0; i < 6; ++i) {
    for (const auto& message : chatty.Answer(kBeginUpdate.data(), kBeginUpdate.size(), false).messages)
      if (message.kind == MessageKind::kNotice) commands.push_back(message.bytes[4]);
  }
  EXPECT_EQ(commands, (std::vector<uint8_t>{0x01, 0x04, 0x05})) << "every second answer of seven";
}

TEST(DeviceChoices, PaceTakesEachAnswerToTheEdgeOfItsWaitOrToNothing) {
  sim::Tlb7Responder device(0x69);
  sim::DeviceTiming timing;
  timing.replyDelayMs = 3;
  timing.sectorEraseMs = 1000;
  device.SetTiming(timing);
  DeviceFaults busy;
  ASSERT_TRUE(sim::ParseDeviceFaults("erase-busy:2", &busy));
  const struct {
    const char* pace;
    Bytes request;
    std::vector<double> delays;
  } rows[] = {
      {"slow", kIdentityRequest, {9000}},
      {"slow", kBeginUpdate, {27000}},
      {"slow", kWriteAbc, {900}},
      {"slow:50", kWriteAbc, {500}},
      {"slow", kReadMainTag, {27000}},
      {"slow", kFinishUpdate, {27000}},
      {"slow", EraseRange(0x3F3000, 4096), {27000, 27000, 27000}},  // each status just inside its own wait
      {"fast", EraseRange(0x3F3000, 4096), {0, 0, 0}},              // busy statuses back to back
      {"fast", kWriteAbc, {0}},
  };
  for (const auto& row : rows) {
    sim::DeviceSettings settings;
    std::string error;
    ASSERT_TRUE(sim::ParseDeviceOptions({{"pace", row.pace}}, &settings, &error)) << error;
    device.SetChoices(settings.choices);
    device.SetFaults(busy);
    std::vector<double> delays;
    for (const auto& message : device.Answer(row.request.data(), row.request.size(), false).messages)
      delays.push_back(message.delayMs);
    EXPECT_EQ(delays, row.delays) << row.pace << " " << sim::MessageKindName(sim::ParseHostMessage(
                                                              row.request.data(), row.request.size(), 0x69)
                                                                              .kind);
  }
}

TEST(DeviceChoices, BadValuesAreRefused) {
  for (const auto& item : std::vector<std::pair<std::string, std::string>>{
           {"finish", "nak"}, {"block", ""}, {"pace", "slow:100"}, {"pace", "slow:0"}, {"pace", "slower"},
           {"device-id", "80"}, {"device-id", "7"}, {"member", "7F"}, {"revision", "0x000000"},
           {"family", "-1"}, {"notices", "0"}, {"identity-requests", "x"}, {"unread", "F7"}}) {
    sim::DeviceSettings settings;
    std::string error;
    EXPECT_FALSE(sim::ParseDeviceOptions({item}, &settings, &error)) << item.first << "=" << item.second;
  }
}

// The fault text -------------------------------------------------------------

TEST(DeviceFaultText, ParsesRules) {
  DeviceFaults faults;
  ASSERT_TRUE(sim::ParseDeviceFaults(" drop-ack:17 , erase-busy:3, model:6B, status:5x3=9, late-read:*,"
                                     " notice-begin:1=5, corrupt:@25A800x*=5, begin-status:11",
                                     &faults));
  EXPECT_EQ(faults.model, 0x6B);
  EXPECT_EQ(faults.eraseBusyCount, 3u);
  EXPECT_FALSE(faults.silent);
  ASSERT_EQ(faults.rules.size(), 6u);
  const struct {
    FaultAction action;
    FaultTarget target;
    uint32_t nth;
    bool byAddress;
    uint32_t address, times, value;
  } expected[] = {
      {FaultAction::kDrop, FaultTarget::kBlock, 17, false, 0, 1, 0},
      {FaultAction::kStatus, FaultTarget::kBlock, 5, false, 0, 3, 9},
      {FaultAction::kDelay, FaultTarget::kRead, 0, false, 0, 0, 1500},
      {FaultAction::kNotice, FaultTarget::kBegin, 1, false, 0, 1, 5},
      {FaultAction::kCorrupt, FaultTarget::kReply, 0, true, 0x25A800, 0, 5},
      {FaultAction::kStatus, FaultTarget::kBegin, 0, false, 0, 0, 11},
  };
  for (size_t i = 0; i < faults.rules.size(); ++i) {
    const sim::FaultRule& rule = faults.rules[i];
    EXPECT_EQ(rule.action, expected[i].action) << i;
    EXPECT_EQ(rule.target, expected[i].target) << i;
    EXPECT_EQ(rule.nth, expected[i].nth) << i;
    EXPECT_EQ(rule.byAddress, expected[i].byAddress) << i;
    EXPECT_EQ(rule.address, expected[i].address) << i;
    EXPECT_EQ(rule.times, expected[i].times) << i;
    EXPECT_EQ(rule.value, expected[i].value) << i;
  }
  ASSERT_TRUE(sim::ParseDeviceFaults("", &faults));
  EXPECT_TRUE(faults.rules.empty());
  EXPECT_EQ(faults.model, -1);
}

TEST(DeviceFaultText, RejectsMalformedTextAndKeepsTheOldFaults) {
  DeviceFaults faults;
  ASSERT_TRUE(sim::ParseDeviceFaults("silent", &faults));
  for (const char* text : {"drop-ack", "drop-ack:0", "drop-ack:x", "drop-nothing:1", "explode:1", "model:80",
                           "model:zz", "status:1=128", "erase-busy:3=0", "silent:1", "drop-ack:1x0",
                           "drop-ack:17,bogus", "dropack:1", "notice:1=999"}) {
    EXPECT_FALSE(sim::ParseDeviceFaults(text, &faults)) << text;
  }
  EXPECT_TRUE(faults.silent);
}

}  // namespace
