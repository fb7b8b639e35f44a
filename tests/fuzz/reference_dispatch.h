// What the dispatcher must make of a message, worked out from the message
// layouts alone, for the dispatcher fuzzers to compare with what it did.
// A message too short for the bytes its kind reads (the table at the top of
// protocol/reply_dispatcher.cpp) counts as matching nothing.
#pragma once

#include "reference_codec.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace reference {

using Bytes = std::vector<uint8_t>;

struct Outcome {
  int32_t status = 0;
  uint8_t reportedModel = 0;
  int32_t readBackCount = 0;
  bool signalled = false;
  std::vector<Bytes> sent;
  // Data of every accepted read reply, in order, as it must stand in m_readBack
  // from where the run began.
  Bytes appended;
};

struct Settings {
  uint8_t modelId;
  int32_t capacity;
  Bytes identityReply;  // the stored template, sent as it stands
};

FUZZ_ORACLE inline void ReadReply(const uint8_t* b, size_t size, const Settings& settings, Outcome& out) {
  if (size < 6) return;
  if (b[5] != 0x04) {
    out.signalled = true;
    return;
  }
  if (size < 7) return;
  if (b[6] != 0x30) {
    out.status = 1;
    out.signalled = true;
    return;
  }
  if (size < 11) return;
  const int64_t c = b[9] + 128 * static_cast<int64_t>(b[10]);
  const int64_t packed = PackedLength(c);
  if (static_cast<int64_t>(size) < 16 + packed) return;
  out.status = 1;
  out.signalled = true;
  if (out.readBackCount + c > settings.capacity) return;  // would not fit: a failed read
  const Bytes data = Unpack(b + 11, static_cast<size_t>(packed));
  if (Crc32Jam(data.data(), data.size()) != Decode32(b + 11 + packed)) return;
  out.appended.insert(out.appended.end(), data.begin(), data.end());
  out.readBackCount += static_cast<int32_t>(c);
  out.status = 0;
}

FUZZ_ORACLE inline void Dispatch(const uint8_t* b, size_t size, const Settings& settings, Outcome& out) {
  if (size < 2 || b[0] != 0xF0) return;
  for (size_t i = 1; i < size; ++i) {
    if (b[i] == 0xF7) {  // the message ends at its first F7
      size = i;
      break;
    }
  }
  if (b[1] == 0x52) {
    if (size < 5 || b[3] != settings.modelId) return;
    switch (b[4]) {
      case 0x00:
        if (size < 6) return;
        out.status = b[5];
        out.signalled = true;
        return;
      case 0x02:
        out.status = 0;
        out.signalled = true;
        return;
      case 0x01:
      case 0x04:
      case 0x05:
        out.sent.push_back({0xF0, 0x52, 0x00, settings.modelId, 0x00, 0x00, 0xF7});
        return;
      case 0x60:
        ReadReply(b, size, settings, out);
        return;
      default:
        return;
    }
  }
  if (b[1] == 0x7E) {
    if (size < 5 || b[3] != 0x06) return;
    if (b[4] == 0x01) {
      out.sent.push_back(settings.identityReply);
    } else if (b[4] == 0x02) {
      if (size < 7) return;
      out.status = 0;
      out.reportedModel = b[6];
      out.signalled = true;
    }
  }
}

}  // namespace reference
