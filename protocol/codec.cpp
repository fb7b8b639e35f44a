// Codec of the device protocol (see codec.h).
#include "protocol/codec.h"

#include <array>

namespace {

// Table of the reflected polynomial 0xEDB88320, built once at compile time.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    for (int bit = 0; bit < 8; ++bit) r = (r & 1u) ? (r >> 1) ^ 0xEDB88320u : (r >> 1);
    table[i] = r;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

uint32_t Crc32Jam(const uint8_t* data, uint32_t count) {
  uint32_t r = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < count; ++i) r = (r >> 8) ^ kCrcTable[(r ^ data[i]) & 0xFFu];
  return r;
}

int32_t PackedLength(int32_t n) {
  if (n <= 0) return 0;
  int32_t rest = n % 7;
  return 8 * (n / 7) + (rest != 0 ? rest + 1 : 0);
}

int32_t UnpackedLength(int32_t packedLength) {
  if (packedLength <= 0) return 0;
  int32_t rest = packedLength % 8;
  return 7 * (packedLength / 8) + (rest > 1 ? rest - 1 : 0);
}

int32_t PackSeptets(uint8_t* destination, const uint8_t* source, int32_t n) {
  int32_t written = 0;
  for (int32_t start = 0; start < n; start += 7) {
    int32_t k = (n - start < 7) ? n - start : 7;
    uint8_t header = 0;
    uint8_t mask = 0x40;
    uint8_t* group = destination + written;
    for (int32_t i = 0; i < k; ++i) {
      uint8_t byte = source[start + i];
      if (byte & 0x80u) header |= mask;
      group[1 + i] = static_cast<uint8_t>(byte & 0x7Fu);
      mask >>= 1;
    }
    group[0] = header;
    written += 1 + k;
  }
  return written;
}

int32_t UnpackSeptets(uint8_t* destination, const uint8_t* source, int32_t packedLength) {
  int32_t written = 0;
  for (int32_t start = 0; start < packedLength; start += 8) {
    int32_t left = packedLength - start;
    int32_t k = left >= 8 ? 7 : left - 1;
    uint8_t header = source[start];
    uint8_t mask = 0x40;
    for (int32_t i = 0; i < k; ++i) {
      uint8_t byte = source[start + 1 + i];
      if (header & mask) byte |= 0x80u;
      destination[written++] = byte;
      mask >>= 1;
    }
  }
  return written;
}

void EncodeSeptets32(uint32_t value, uint8_t* destination) {
  for (int k = 0; k < 4; ++k) destination[k] = static_cast<uint8_t>((value >> (7 * k)) & 0x7Fu);
  destination[4] = static_cast<uint8_t>((value >> 28) & 0x0Fu);
}

uint32_t DecodeSeptets32(const uint8_t* source) {
  uint32_t value = 0;
  for (int k = 0; k < 4; ++k) value |= static_cast<uint32_t>(source[k] & 0x7Fu) << (7 * k);
  value |= static_cast<uint32_t>(source[4] & 0x0Fu) << 28;
  return value;
}
