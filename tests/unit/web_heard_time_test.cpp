// The page's heard time: a silence of the main thread counts up to its grace
// and not beyond, an ongoing silence too; the time not heard never goes back
// and never runs faster than the clock, also while the main thread beats.
#include "compat/web/heard_time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

using compat::web::HeardTime;

struct Step {
  int64_t at;
  int64_t grace;  // -1: a beat that keeps the grace it had
};

struct Case {
  const char* what;
  std::vector<Step> beats;  // after a first beat at 0 with a grace of 500
  int64_t askedAt;
  int64_t unheard;
};

TEST(HeardTime, SilencesCountUpToTheirGrace) {
  const Case cases[] = {
      {"beats closer than the grace", {{300, -1}, {700, -1}, {1100, -1}}, 1100, 0},
      {"a silence just within the grace", {{500, -1}}, 500, 0},
      {"an ended silence, beyond the grace", {{3000, -1}}, 3000, 2500},
      {"two ended silences", {{1000, -1}, {1200, -1}, {4200, -1}}, 4300, 500 + 2500},
      {"an ongoing silence within the grace", {}, 400, 0},
      {"an ongoing silence beyond it", {}, 2000, 1500},
      {"an ended silence and the ongoing one", {{3000, -1}}, 4000, 2500 + 500},
      {"a longer grace from the beat that gives it", {{100, 2500}}, 2000, 0},
      {"and for the silence after it only", {{100, 2500}, {5000, 500}}, 6000, 2400 + 500},
      {"a beat that seems earlier ends nothing", {{2000, -1}, {1500, -1}}, 2000, 1500},
      {"a question from before the last beat", {{3000, -1}}, 2000, 2500},
  };
  for (const Case& c : cases) {
    HeardTime heard(0, 500);
    for (const Step& step : c.beats) {
      if (step.grace < 0) {
        heard.Beat(step.at);
      } else {
        heard.Beat(step.at, step.grace);
      }
    }
    EXPECT_EQ(heard.Unheard(c.askedAt), c.unheard) << c.what;
  }
}

// Asked every millisecond around irregular beats (the questions at a beat's
// own moment both before and after it): never back, never faster than the clock.
TEST(HeardTime, NeverGoesBackNorRunsAhead) {
  HeardTime heard(0, 500);
  const int64_t beats[] = {100, 650, 1150, 1151, 4000, 4100, 9000, 9400, 9900};
  int64_t last = 0;
  size_t next = 0;
  for (int64_t now = 0; now <= 11000; ++now) {
    const int64_t before = heard.Unheard(now);
    if (next < sizeof beats / sizeof beats[0] && beats[next] == now) heard.Beat(beats[next++]);
    const int64_t after = heard.Unheard(now);
    EXPECT_EQ(after, before) << "a beat moved the time not heard at " << now;
    EXPECT_GE(after, last) << now;
    EXPECT_LE(after - last, 1) << now;
    last = after;
  }
  EXPECT_EQ(last, (650 - 100 - 500) + (4000 - 1151 - 500) + (9000 - 4100 - 500) + (11000 - 9900 - 500));
}

// One thread beats (and changes the grace) while others ask: a reader that
// met a beat under way never sees a mixture of two. Every silence here ends
// beyond its grace and the graces alternate 10 and 30 ms, so asked far ahead,
// last beat + grace - time not heard is 0 or 10 modulo 40 in every whole state.
TEST(HeardTime, ReadersNeverSeeHalfABeat) {
  HeardTime heard(0, 10);
  std::atomic<bool> done{false};
  std::thread beater([&] {
    int64_t last = 0;
    int64_t grace = 10;
    for (int64_t k = 1; k <= 200000; ++k) {
      last += grace + 1 + k % 5;
      grace = k % 2 == 0 ? 10 : 30;
      heard.Beat(last, grace);
    }
    done = true;
  });
  constexpr int64_t kFarAhead = int64_t{1} << 40;
  std::atomic<int> mixed{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const int64_t rest = (kFarAhead - heard.Unheard(kFarAhead)) % 40;
        if (rest != 0 && rest != 10) mixed++;
      }
    });
  }
  beater.join();
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(mixed.load(), 0);
}

}  // namespace
