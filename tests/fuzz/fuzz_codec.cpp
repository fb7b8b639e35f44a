// The codec on any data: every buffer is a heap block of exactly the size the
// codec is entitled to, so a read or write past it is caught.
//   - the whole input packed into PackedLength(n) bytes and unpacked into n;
//   - the whole input taken as packed data of any length, unpacked into
//     exactly UnpackedLength bytes and compared with the reference;
//   - each 4-byte word through EncodeSeptets32 and back, each 5-byte group
//     through DecodeSeptets32 against the reference;
//   - Crc32Jam of every prefix length the input picks, against the bitwise one;
//   - the length functions on the words of the input, taken as signed counts.
#include "protocol/codec.h"
#include "oracle.h"
#include "reference_codec.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "codec check failed: %s\n", what);
  std::abort();
}

std::unique_ptr<uint8_t[]> Block(size_t size) { return std::unique_ptr<uint8_t[]>(new uint8_t[size]); }

// Largest n whose packed length still fits the signed 32-bit result.
constexpr int32_t kLargestPackable = 7 * (INT32_MAX / 8) + 6;

FUZZ_ORACLE void RoundTrip(const uint8_t* data, int32_t n) {
  const int32_t packedLength = PackedLength(n);
  if (packedLength != reference::PackedLength(n)) Fail("PackedLength");
  auto packed = Block(static_cast<size_t>(packedLength));
  if (PackSeptets(packed.get(), data, n) != packedLength) Fail("PackSeptets count");
  for (int32_t i = 0; i < packedLength; ++i) {
    if (packed[i] & 0x80u) Fail("packed byte with bit 7 set");
  }
  if (UnpackedLength(packedLength) != n) Fail("UnpackedLength(PackedLength(n))");
  auto unpacked = Block(static_cast<size_t>(n));
  if (UnpackSeptets(unpacked.get(), packed.get(), packedLength) != n) Fail("UnpackSeptets count");
  if (n > 0 && std::memcmp(unpacked.get(), data, static_cast<size_t>(n)) != 0) Fail("round trip");
}

FUZZ_ORACLE void UnpackAnything(const uint8_t* data, int32_t length) {
  const std::vector<uint8_t> expected = reference::Unpack(data, static_cast<size_t>(length));
  const int32_t n = UnpackedLength(length);
  if (n < 0 || static_cast<size_t>(n) != expected.size()) Fail("UnpackedLength");
  auto unpacked = Block(static_cast<size_t>(n));
  if (UnpackSeptets(unpacked.get(), data, length) != n) Fail("UnpackSeptets count of any input");
  if (n > 0 && std::memcmp(unpacked.get(), expected.data(), expected.size()) != 0) Fail("unpack of any input");
}

FUZZ_ORACLE void Septets32(const uint8_t* data, size_t size) {
  auto five = Block(5);
  for (size_t at = 0; at + 4 <= size; at += 4) {
    uint32_t value;
    std::memcpy(&value, data + at, 4);
    EncodeSeptets32(value, five.get());
    for (int k = 0; k < 4; ++k) {
      if (five[k] > 0x7F) Fail("encoded byte above 7F");
    }
    if (five[4] > 0x0F) Fail("encoded byte 4 above 0F");
    if (DecodeSeptets32(five.get()) != value) Fail("septet round trip");
  }
  for (size_t at = 0; at + 5 <= size; at += 5) {
    std::memcpy(five.get(), data + at, 5);
    if (DecodeSeptets32(five.get()) != reference::Decode32(five.get())) Fail("DecodeSeptets32");
  }
}

FUZZ_ORACLE void Lengths(const uint8_t* data, size_t size) {
  for (size_t at = 0; at + 4 <= size; at += 4) {
    int32_t n;
    std::memcpy(&n, data + at, 4);
    if (n <= kLargestPackable) {
      if (PackedLength(n) != reference::PackedLength(n)) Fail("PackedLength of a word");
      if (UnpackedLength(PackedLength(n)) != (n > 0 ? n : 0)) Fail("UnpackedLength of a word");
    }
    const int32_t unpacked = UnpackedLength(n);
    if (unpacked < 0 || (n > 0 && unpacked > n)) Fail("UnpackedLength range");
  }
  // Nothing to write for a count of 0 or less: a block of no bytes must do.
  auto none = Block(0);
  if (PackSeptets(none.get(), data, -static_cast<int32_t>(size % 9)) != 0) Fail("PackSeptets of n <= 0");
  if (UnpackSeptets(none.get(), data, -static_cast<int32_t>(size % 9)) != 0) Fail("UnpackSeptets of L <= 0");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static const uint8_t kDigits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  if (Crc32Jam(kDigits, 9) != 0x340BC6D9u || reference::Crc32Jam(kDigits, 9) != 0x340BC6D9u) Fail("check value");
  if (Crc32Jam(nullptr, 0) != 0xFFFFFFFFu) Fail("empty checksum");
  return 0;
}

extern "C" FUZZ_ORACLE int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  const int32_t n = static_cast<int32_t>(size);
  RoundTrip(data, n);
  UnpackAnything(data, n);
  Septets32(data, size);
  Lengths(data, size);

  // Checksums of a few prefix lengths that the first bytes pick.
  const size_t picks[] = {size, size > 0 ? data[0] % (size + 1) : 0, size > 1 ? (data[1] * 7u) % (size + 1) : 0};
  for (size_t count : picks) {
    auto copy = Block(count);
    if (count > 0) std::memcpy(copy.get(), data, count);
    if (Crc32Jam(copy.get(), static_cast<uint32_t>(count)) != reference::Crc32Jam(copy.get(), count)) Fail("Crc32Jam");
  }
  return 0;
}
