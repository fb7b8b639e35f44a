// Slow, obvious versions of the codec, written bit by bit from the message
// layouts, that the fuzzers hold the real codec and dispatcher against.
#pragma once

#include "oracle.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace reference {

// JAMCRC one bit at a time: reflected polynomial, register FFFFFFFF, no final XOR.
FUZZ_ORACLE inline uint32_t Crc32Jam(const uint8_t* data, size_t count) {
  uint32_t r = 0xFFFFFFFFu;
  for (size_t i = 0; i < count; ++i) {
    r ^= data[i];
    for (int bit = 0; bit < 8; ++bit) r = (r >> 1) ^ (0xEDB88320u & (0u - (r & 1u)));
  }
  return r;
}

// 8 * floor(n / 7), plus one header and the rest when n is not a multiple of 7.
FUZZ_ORACLE inline int64_t PackedLength(int64_t n) {
  if (n <= 0) return 0;
  return 8 * (n / 7) + (n % 7 != 0 ? n % 7 + 1 : 0);
}

// Header bit 6 - i carries bit 7 of the group's byte i; packed bytes are
// taken as they come, bit 7 included. A last group of one byte yields nothing.
FUZZ_ORACLE inline std::vector<uint8_t> Unpack(const uint8_t* packed, size_t length) {
  std::vector<uint8_t> out;
  for (size_t group = 0; group < length; group += 8) {
    const size_t left = length - group;
    const size_t k = left >= 8 ? 7 : left - 1;
    const uint8_t header = packed[group];
    for (size_t i = 0; i < k; ++i) {
      const uint8_t top = static_cast<uint8_t>(((header >> (6 - i)) & 1u) << 7);
      out.push_back(static_cast<uint8_t>(packed[group + 1 + i] | top));
    }
  }
  return out;
}

// Bits 0-6, 7-13, 14-20, 21-27 of bytes 0 to 3, bits 28-31 of byte 4.
FUZZ_ORACLE inline uint32_t Decode32(const uint8_t* five) {
  uint32_t value = 0;
  for (int k = 0; k < 4; ++k) value += static_cast<uint32_t>(five[k] % 128u) << (7 * k);
  return value + (static_cast<uint32_t>(five[4] % 16u) << 28);
}

}  // namespace reference
