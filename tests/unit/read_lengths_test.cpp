// The window's read lengths: never one twice, from either end, and none once
// the two ends meet.
#include "protocol/read_lengths.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(ReadLengths, NoLengthTwiceUntilTheEndsMeet) {
  ReadLengths lengths;
  std::set<uint32_t> seen;
  // Tags and short reads from below, read-back chunks from above, mixed as a
  // long-running process would mix them.
  for (int round = 0;; ++round) {
    const uint32_t length = round % 3 == 0 ? lengths.TakeLong(4096) : lengths.TakeShort(round % 2 == 0 ? 16 : 4);
    if (length == 0) break;
    EXPECT_TRUE(seen.insert(length).second) << "length " << length << " handed out twice";
    EXPECT_GE(length, 4u);
    EXPECT_LE(length, ReadLengths::kLongest);
  }
  EXPECT_GT(seen.size(), 6000u) << "the two ends wasted lengths";
  // A short read takes any length left, however long; a long one only a long one.
  ReadLengths fresh;
  EXPECT_EQ(fresh.TakeShort(16), 16u);
  EXPECT_EQ(fresh.TakeShort(4), 17u);
  EXPECT_EQ(fresh.TakeLong(4096), ReadLengths::kLongest);
  for (uint32_t i = 0; i < ReadLengths::kLongest; ++i) fresh.TakeShort(4);
  EXPECT_EQ(fresh.TakeShort(4), 0u);
  EXPECT_EQ(fresh.TakeLong(4), 0u);
}

}  // namespace
