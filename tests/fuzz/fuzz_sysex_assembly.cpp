// The SysEx assembler with any byte stream, cut anywhere: the messages must be
// those of the uncut stream, each one F0, data bytes below 0x80, F7, no longer
// than the bound; breaking off in the middle (an error return) must drop only
// the message in assembly.
//
// Input (FuzzedDataProvider): a count of cuts and their lengths from the end
// of the input, the stream from the front.
#include "midi/sysex_assembler.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Messages = std::vector<Bytes>;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "assembly check failed: %s\n", what);
  std::abort();
}

void CheckForm(const Messages& messages) {
  for (const Bytes& message : messages) {
    if (message.size() < 2 || message.front() != 0xF0 || message.back() != 0xF7) Fail("not F0 ... F7");
    if (message.size() > SysExAssembler::kLongestMessage) Fail("longer than the bound");
    for (size_t i = 1; i + 1 < message.size(); ++i) {
      if (message[i] >= 0x80) Fail("a status byte inside a message");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  std::vector<size_t> cuts(input.ConsumeIntegralInRange<size_t>(0, 64));
  for (size_t& cut : cuts) cut = input.ConsumeIntegralInRange<size_t>(0, 300);
  const size_t breakAt = input.ConsumeIntegral<uint16_t>();
  const Bytes stream = input.ConsumeRemainingBytes<uint8_t>();

  Messages whole;
  SysExAssembler uncut;
  uncut.Feed(stream.data(), stream.size(), [&](const uint8_t* m, size_t n) { whole.emplace_back(m, m + n); });
  CheckForm(whole);

  Messages pieces;
  SysExAssembler cut;
  auto keep = [&](const uint8_t* m, size_t n) { pieces.emplace_back(m, m + n); };
  size_t at = 0;
  for (size_t length : cuts) {
    if (length > stream.size() - at) length = stream.size() - at;
    cut.Feed(stream.data() + at, length, keep);
    at += length;
  }
  cut.Feed(stream.data() + at, stream.size() - at, keep);
  if (pieces != whole) Fail("the cuts changed the messages");
  if (cut.Tally().messages != uncut.Tally().messages || cut.Tally().oversized != uncut.Tally().oversized)
    Fail("the cuts changed the counts");

  // Broken off at one point: every message that ended before it, and every one
  // that began after it, is still there; nothing else appears.
  if (breakAt <= stream.size()) {
    Messages broken;
    SysExAssembler interrupted;
    auto keepBroken = [&](const uint8_t* m, size_t n) { broken.emplace_back(m, m + n); };
    interrupted.Feed(stream.data(), breakAt, keepBroken);
    const size_t before = broken.size();
    interrupted.Abandon();
    interrupted.Feed(stream.data() + breakAt, stream.size() - breakAt, keepBroken);
    CheckForm(broken);
    if (broken.size() > whole.size() || !std::equal(broken.begin(), broken.begin() + before, whole.begin()))
      Fail("an abandon changed the messages before it");
    // What follows the abandon is what a fresh assembler makes of the rest.
    Messages rest;
    SysExAssembler fresh;
    fresh.Feed(stream.data() + breakAt, stream.size() - breakAt,
               [&](const uint8_t* m, size_t n) { rest.emplace_back(m, m + n); });
    if (!std::equal(broken.begin() + before, broken.end(), rest.begin(), rest.end()))
      Fail("an abandon changed the messages after it");
  }
  return 0;
}
