// The codec against the worked examples and catalogue values of the protocol.
#include "protocol/codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pack(const Bytes& data) {
  Bytes out(static_cast<size_t>(PackedLength(static_cast<int32_t>(data.size()))) + 1, 0xEE);
  int32_t n = PackSeptets(out.data(), data.data(), static_cast<int32_t>(data.size()));
  EXPECT_EQ(out.back(), 0xEE) << "wrote past the packed length";
  out.resize(static_cast<size_t>(n));
  return out;
}

Bytes Encode(uint32_t value) {
  Bytes out(5);
  EncodeSeptets32(value, out.data());
  return out;
}

TEST(Codec, PackedLengths) {
  const struct { int32_t n, packed; } rows[] = {
      {0, 0}, {1, 2}, {6, 7}, {7, 8}, {8, 10}, {13, 15}, {14, 16}, {2048, 2341}, {-5, 0}};
  for (const auto& row : rows) {
    EXPECT_EQ(PackedLength(row.n), row.packed) << "n=" << row.n;
    if (row.n > 0) {
      EXPECT_EQ(UnpackedLength(row.packed), row.n) << "n=" << row.n;
    }
  }
  EXPECT_EQ(PackedLength(2048) + 18, 2359) << "a full Write Block";
}

TEST(Codec, PackWorkedExamples) {
  EXPECT_EQ(Pack({0x61, 0x62, 0x63}), (Bytes{0x00, 0x61, 0x62, 0x63}));
  EXPECT_EQ(Pack({0xF0, 0x01, 0x02, 0x03, 0x04, 0x05, 0xFF, 0x80}),
            (Bytes{0x41, 0x70, 0x01, 0x02, 0x03, 0x04, 0x05, 0x7F, 0x40, 0x00}));
  EXPECT_EQ(Pack({}), Bytes{});
}

TEST(Codec, UnpackRestoresEveryLength) {
  for (int32_t n = 0; n <= 4100; ++n) {
    Bytes data(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) data[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 37 + n);
    Bytes packed = Pack(data);
    for (uint8_t b : packed) ASSERT_LT(b, 0x80) << "n=" << n;
    Bytes back(static_cast<size_t>(n) + 1, 0xEE);
    ASSERT_EQ(UnpackSeptets(back.data(), packed.data(), static_cast<int32_t>(packed.size())), n);
    ASSERT_EQ(back[static_cast<size_t>(n)], 0xEE) << "wrote past the data, n=" << n;
    back.resize(static_cast<size_t>(n));
    ASSERT_EQ(back, data) << "n=" << n;
  }
}

TEST(Codec, UnpackOfALoneHeaderYieldsNothing) {
  // Nine packed bytes: a full group, then a group of its header alone.
  const uint8_t packed[] = {0x40, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x7F};
  uint8_t out[9] = {};
  EXPECT_EQ(UnpackSeptets(out, packed, 9), 7);
  EXPECT_EQ(out[0], 0xE1);
  EXPECT_EQ(out[6], 0x67);
  EXPECT_EQ(out[7], 0x00) << "nothing written for the lone header";
}

TEST(Codec, Crc32JamCatalogue) {
  const char* digits = "123456789";
  EXPECT_EQ(Crc32Jam(reinterpret_cast<const uint8_t*>(digits), 9), 0x340BC6D9u);
  EXPECT_EQ(Crc32Jam(nullptr, 0), 0xFFFFFFFFu);
  EXPECT_EQ(Encode(Crc32Jam(nullptr, 0)), (Bytes{0x7F, 0x7F, 0x7F, 0x7F, 0x0F}));
  const uint8_t abc[] = {0x61, 0x62, 0x63};
  EXPECT_EQ(Encode(Crc32Jam(abc, 3)), (Bytes{0x3D, 0x7C, 0x6E, 0x56, 0x0C}));
}

TEST(Codec, ChecksumCoversDataBeforePacking) {
  const Bytes data = {0x80, 0xC1, 0x05};
  Bytes packed = Pack(data);
  EXPECT_NE(Crc32Jam(data.data(), 3), Crc32Jam(packed.data(), static_cast<uint32_t>(packed.size())));
}

TEST(Codec, SeptetNumbers) {
  EXPECT_EQ(Encode(0x25A000), (Bytes{0x00, 0x40, 0x16, 0x01, 0x00}));
  EXPECT_EQ(Encode(0xFFFFFFFFu), (Bytes{0x7F, 0x7F, 0x7F, 0x7F, 0x0F}));
  const uint8_t ones[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(DecodeSeptets32(ones), 0xFFFFFFFFu);
  for (uint32_t v : {0u, 1u, 127u, 128u, 0x3F3FE0u, 0x19A000u, 0x80000000u, 0xDEADBEEFu}) {
    Bytes e = Encode(v);
    EXPECT_EQ(DecodeSeptets32(e.data()), v);
  }
}

}  // namespace
