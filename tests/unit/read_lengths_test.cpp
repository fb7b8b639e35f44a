// The window's read lengths: none handed out while a read holds it or within
// its quiet time after, the shortest free one otherwise, and never a read
// left without one however long the process runs.
#include "protocol/read_lengths.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr uint32_t kQuiet = ReadLengths::kQuietMs;
constexpr uint32_t kAll = ReadLengths::kLongest;

TEST(ReadLengths, ALengthComesBackOnlyAfterItsQuietTime) {
  struct Step {
    const char* what;
    uint32_t least, most;
    uint32_t now;
    uint32_t taken;     // 0: none free
    bool release;       // release what was taken, at `now`
  };
  const uint32_t wrap = 0xFFFFFFFFu - 100;  // the tick counter wraps during the quiet time
  const Step steps[] = {
      {"the shortest free length", 16, kAll, wrap, 16, false},
      {"held: the next one", 16, kAll, wrap, 17, true},
      {"quiet: the next one", 16, kAll, wrap + 1, 18, true},
      {"a shorter least takes the shortest of all", 4, kAll, wrap, 4, false},
      {"within the bounds only", 16, 17, wrap + kQuiet - 1, 0, false},
      {"17 is free once its quiet time has passed", 16, 17, wrap + kQuiet, 17, false},
      {"16 stays held however long", 16, 16, wrap + 10 * kQuiet, 0, false},
  };
  ReadLengths lengths;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const uint32_t taken = lengths.Take(step.least, step.most, step.now);
    EXPECT_EQ(step.taken, taken);
    if (step.release && taken != 0) lengths.Release(taken, step.now);
  }
  EXPECT_EQ(0u, lengths.TimeUntilFree(19, kAll, wrap));
  EXPECT_EQ(1u, lengths.TimeUntilFree(18, 18, wrap + kQuiet));
  EXPECT_EQ(kQuiet, lengths.TimeUntilFree(16, 16, wrap));
}

// A long life of one process: reads of every chunk size of the read-back
// (1 to 7 blocks) mixed with short reads, faster than the lengths come back.
// Each read gets a length within its bounds after waiting at most the quiet
// time, and no length is handed out while held or quiet.
TEST(ReadLengths, NoReadGoesWithoutALengthAndNoneComesBackEarly) {
  ReadLengths lengths;
  std::vector<int64_t> freeAt(kAll + 1, -1);  // release time plus the quiet time; -1: held or never used
  std::vector<bool> held(kAll + 1, false);
  std::mt19937 random(7);
  int64_t now = 1000;
  uint32_t longestWait = 0;
  for (int read = 0; read < 40000; ++read) {
    const uint32_t least = read % 3 == 0 ? 4 : 2048 * (1 + read % 7);
    uint32_t taken = 0;
    uint32_t waited = 0;
    while ((taken = lengths.Take(least, kAll, static_cast<uint32_t>(now))) == 0) {
      const uint32_t wait = lengths.TimeUntilFree(least, kAll, static_cast<uint32_t>(now));
      ASSERT_GT(wait, 0u);
      now += wait;
      waited += wait;
    }
    longestWait = std::max(longestWait, waited);
    ASSERT_GE(taken, least);
    ASSERT_FALSE(held[taken]) << "length " << taken << " handed out twice";
    ASSERT_TRUE(freeAt[taken] < 0 || freeAt[taken] <= now) << "length " << taken << " back within its quiet time";
    held[taken] = true;
    now += 1 + random() % 3;  // the read's exchange
    lengths.Release(taken, static_cast<uint32_t>(now));
    held[taken] = false;
    freeAt[taken] = now + kQuiet;
  }
  EXPECT_LE(longestWait, kQuiet);
  EXPECT_GT(longestWait, 0u) << "the reads never outran the lengths: the test shows nothing";
}

}  // namespace
