// The SysEx assembler on its own: what comes out of a byte stream, and that
// the cuts a driver makes never change it.
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "midi/sysex_assembler.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Messages = std::vector<Bytes>;

// Feeds `stream` in pieces of the given lengths (the last one takes the rest).
Messages Assemble(SysExAssembler& assembler, const Bytes& stream, const std::vector<size_t>& cuts = {}) {
  Messages out;
  auto keep = [&](const uint8_t* data, size_t size) { out.emplace_back(data, data + size); };
  size_t at = 0;
  for (size_t length : cuts) {
    if (at + length > stream.size()) break;
    assembler.Feed(stream.data() + at, length, keep);
    at += length;
  }
  assembler.Feed(stream.data() + at, stream.size() - at, keep);
  return out;
}

Messages Assemble(const Bytes& stream, const std::vector<size_t>& cuts = {}) {
  SysExAssembler assembler;
  return Assemble(assembler, stream, cuts);
}

const Bytes kAck = {0xF0, 0x52, 0x00, 0x69, 0x11, 0x00, 0xF7};
const Bytes kReply = {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x52, 0x69, 0x00, 0xF7};

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

TEST(SysExAssembler, StreamRules) {
  struct Row {
    const char* name;
    Bytes stream;
    Messages expected;
  };
  const Row rows[] = {
      {"one message", kAck, {kAck}},
      {"two in a row", Join({kAck, kReply}), {kAck, kReply}},
      {"bytes outside a message are dropped", Join({{0x01, 0x90, 0x40, 0x7F, 0xF7}, kAck, {0x33}}), {kAck}},
      {"real time inside is taken out",
       {0xF0, 0xF8, 0x52, 0x00, 0xFE, 0x69, 0x11, 0xFF, 0x00, 0xF8, 0xF7},
       {kAck}},
      {"a new F0 before F7 drops the broken message", Join({{0xF0, 0x52, 0x00}, kReply}), {kReply}},
      {"another status byte breaks the message", Join({{0xF0, 0x52, 0x90, 0x40, 0x7F, 0x11, 0xF7}, kAck}), {kAck}},
      {"system common breaks it too", Join({{0xF0, 0x52, 0xF2, 0x01, 0xF7}, kAck}), {kAck}},
      {"F0 F7 is a message", {0xF0, 0xF7}, {{0xF0, 0xF7}}},
      {"an unfinished message is not handed out", {0xF0, 0x52, 0x00}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.expected, Assemble(row.stream));
  }
}

// Every cut of a stream that holds each rule at work: pieces of 1, 3 and 6
// bytes and every single cut point give what the uncut stream gives.
TEST(SysExAssembler, CutsNeverChangeTheMessages) {
  const Bytes stream = Join({{0x05, 0xF8}, kAck, {0xF0, 0x01, 0xFE, 0x02}, kReply, {0x90, 0x40}, kAck,
                             {0xF0, 0x11, 0x80, 0xF7}, kReply});
  const Messages whole = Assemble(stream);
  ASSERT_EQ((Messages{kAck, kReply, kAck, kReply}), whole);
  for (size_t piece : {1, 3, 6}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(whole, Assemble(stream, std::vector<size_t>(stream.size() / piece + 1, piece)));
  }
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(whole, Assemble(stream, {cut}));
  }
}

// Abandon (the driver's MIM_LONGERROR, a stop) drops the message in assembly
// only; what follows its F0 again is a message.
TEST(SysExAssembler, AbandonDropsOnlyTheMessageInAssembly) {
  SysExAssembler assembler;
  EXPECT_EQ(Messages{}, Assemble(assembler, {0xF0, 0x52, 0x00}));
  EXPECT_TRUE(assembler.Assembling());
  assembler.Abandon();
  EXPECT_FALSE(assembler.Assembling());
  EXPECT_EQ(Messages{kAck}, Assemble(assembler, Join({{0x69, 0x11, 0xF7}, kAck})));
  EXPECT_EQ(1u, assembler.Tally().broken);
}

// A message longer than the bound is dropped, whatever the cuts, and
// assembly starts again at the next F0; one of exactly the bound passes.
TEST(SysExAssembler, OversizedMessageIsDroppedUntilTheNextF0) {
  auto message = [](size_t size) {
    Bytes bytes(size, 0x55);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    return bytes;
  };
  const Bytes longest = message(SysExAssembler::kLongestMessage);
  const Bytes tooLong = message(SysExAssembler::kLongestMessage + 1);
  for (size_t piece : {size_t{6}, size_t{4096}, SysExAssembler::kLongestMessage * 2}) {
    SCOPED_TRACE(piece);
    SysExAssembler assembler;
    const Bytes stream = Join({tooLong, {0x11, 0xF7}, kAck, longest});
    EXPECT_EQ((Messages{kAck, longest}), Assemble(assembler, stream, std::vector<size_t>(stream.size() / piece + 1, piece)));
    EXPECT_EQ(1u, assembler.Tally().oversized);
  }
}

// Random streams of messages, real-time and stray bytes, cut at random:
// always the messages of the uncut stream.
TEST(SysExAssembler, RandomStreamsRandomCuts) {
  std::mt19937 random(20261215);
  for (int round = 0; round < 200; ++round) {
    Bytes stream;
    for (int part = 0; part < 20; ++part) {
      switch (random() % 4) {
        case 0: stream.insert(stream.end(), kAck.begin(), kAck.end()); break;
        case 1: stream.push_back(static_cast<uint8_t>(0xF8 + random() % 8)); break;
        case 2: stream.push_back(static_cast<uint8_t>(random() % 256)); break;
        default:
          stream.push_back(0xF0);
          for (int i = random() % 40; i > 0; --i) stream.push_back(static_cast<uint8_t>(random() % 128));
          stream.push_back(0xF7);
      }
    }
    const Messages whole = Assemble(stream);
    std::vector<size_t> cuts;
    for (size_t at = 0; at < stream.size();) {
      cuts.push_back(1 + random() % 9);
      at += cuts.back();
    }
    ASSERT_EQ(whole, Assemble(stream, cuts)) << "round " << round;
  }
}

}  // namespace
