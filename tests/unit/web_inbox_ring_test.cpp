// The page's inbox ring: what the browser's main thread writes comes out
// whole, in order and with its kind, across the ring's end; a writer that
// finds no room is refused at once and never waits.
#include "compat/web/page_inbox_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using compat::web::PageInboxRing;

struct Taken {
  uint32_t kind;
  std::vector<uint8_t> bytes;
};

bool Put(PageInboxRing& ring, uint32_t kind, const std::vector<uint8_t>& bytes) {
  uint8_t* at = ring.Reserve(kind, static_cast<uint32_t>(bytes.size()));
  if (at == nullptr) return false;
  if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
  ring.Commit();
  return true;
}

std::vector<Taken> TakeAll(PageInboxRing& ring) {
  std::vector<Taken> taken;
  while (ring.TakeOne([&](uint32_t kind, const uint8_t* data, uint32_t size) {
    taken.push_back({kind, std::vector<uint8_t>(data, data + size)});
  })) {
  }
  return taken;
}

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

TEST(PageInboxRing, RecordsOfEverySizeComeOutWholeAndInOrderAcrossTheEnd) {
  PageInboxRing ring(256);
  // Sizes that leave every remainder at the ring's end, many times round.
  const size_t sizes[] = {0, 1, 2, 3, 4, 5, 13, 31, 64};
  uint8_t seed = 0;
  for (int round = 0; round < 40; ++round) {
    std::vector<Taken> written;
    for (size_t size : sizes) {
      if (size > 20 && round % 2 == 1) continue;  // shift where the next round starts
      const Taken record{static_cast<uint32_t>(size % 5 + 1), Pattern(size, seed++)};
      ASSERT_TRUE(Put(ring, record.kind, record.bytes)) << "round " << round << " size " << size;
      written.push_back(record);
      // Three records at most wait, so each one always fits.
      if (written.size() == 3) {
        std::vector<Taken> taken = TakeAll(ring);
        ASSERT_EQ(written.size(), taken.size());
        for (size_t i = 0; i < taken.size(); ++i) {
          EXPECT_EQ(written[i].kind, taken[i].kind);
          EXPECT_EQ(written[i].bytes, taken[i].bytes);
        }
        written.clear();
      }
    }
    std::vector<Taken> taken = TakeAll(ring);
    ASSERT_EQ(written.size(), taken.size());
    for (size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(written[i].bytes, taken[i].bytes);
  }
}

TEST(PageInboxRing, AFullRingRefusesAtOnceAndTakesAgainOnceRead) {
  PageInboxRing ring(64);
  int written = 0;
  while (Put(ring, 1, Pattern(8, static_cast<uint8_t>(written)))) ++written;
  EXPECT_EQ(4, written);  // 16 bytes each with the size and kind
  EXPECT_EQ(nullptr, ring.Reserve(1, 0));

  ASSERT_TRUE(ring.TakeOne([](uint32_t, const uint8_t*, uint32_t) {}));
  EXPECT_TRUE(Put(ring, 2, Pattern(8, 99)));
  std::vector<Taken> taken = TakeAll(ring);
  ASSERT_EQ(4u, taken.size());
  EXPECT_EQ(Pattern(8, 1), taken[0].bytes);
  EXPECT_EQ(2u, taken[3].kind);
  EXPECT_EQ(Pattern(8, 99), taken[3].bytes);
}

TEST(PageInboxRing, ARecordOverAQuarterOfTheRingIsRefusedEvenWhenEmpty) {
  PageInboxRing ring(1024);
  EXPECT_EQ(nullptr, ring.Reserve(1, 257));
  EXPECT_NE(nullptr, ring.Reserve(1, 256));
}

TEST(PageInboxRing, AReservationLeftWithoutCommitIsNeverRead) {
  PageInboxRing ring(256);
  ASSERT_NE(nullptr, ring.Reserve(1, 10));
  EXPECT_TRUE(TakeAll(ring).empty());
  ASSERT_TRUE(Put(ring, 3, Pattern(5, 1)));  // the next reservation takes its place
  std::vector<Taken> taken = TakeAll(ring);
  ASSERT_EQ(1u, taken.size());
  EXPECT_EQ(3u, taken[0].kind);
}

TEST(PageInboxRing, AWriterAndAReaderOnTwoThreadsLoseNothing) {
  PageInboxRing ring(4096);
  constexpr uint32_t kRecords = 100000;
  std::atomic<uint32_t> refused{0};
  std::thread writer([&] {
    for (uint32_t n = 0; n < kRecords;) {
      const uint32_t size = 4 + n % 29;
      uint8_t* at = ring.Reserve(n % 7 + 1, size);
      if (at == nullptr) {
        ++refused;
        std::this_thread::yield();
        continue;
      }
      std::memcpy(at, &n, sizeof n);
      std::memset(at + 4, static_cast<int>(n & 0xFF), size - 4);
      ring.Commit();
      ++n;
    }
  });
  uint32_t expected = 0;
  bool intact = true;
  while (expected < kRecords) {
    if (!ring.TakeOne([&](uint32_t kind, const uint8_t* data, uint32_t size) {
          uint32_t n;
          std::memcpy(&n, data, sizeof n);
          intact = intact && n == expected && kind == n % 7 + 1 && size == 4 + n % 29;
          for (uint32_t i = 4; i < size; ++i) intact = intact && data[i] == (n & 0xFF);
          ++expected;
        })) {
      std::this_thread::yield();
    }
  }
  writer.join();
  EXPECT_TRUE(intact);
  EXPECT_TRUE(TakeAll(ring).empty());
}

}  // namespace
