// The model of the Windows system timer (compat/system_timer.h): the tick that
// the held periods give, where sleeps and time-outs end, and that Sleep and the
// waits of compat/ follow it only while it is switched on.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "compat/kernel.h"
#include "compat/system_timer.h"
#include "compat/winmm.h"
#include "compat/winmm_hooks.h"

namespace {

using Clock = std::chrono::steady_clock;
using compat::SystemTimer;

constexpr double kTick = compat::kDefaultTickMilliseconds;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// How a call that sleeps or waits `spanMs` of product time ends against the
// moment the model gives for its start. Load can delay a call's start past a
// tick, which shortens what it takes, so a lower bound on its length is not
// load-proof; never ending before the model's moment is, and the least
// lateness shows that nothing beyond the model was added. Load only
// lengthens single runs, so upper bounds hold for the shortest run.
struct Lateness {
  double least = 1e9;     // ms after the model's moment, at the least
  bool neverEarly = true;
  double shortest = 1e9;  // ms the call took, at the least
};

template <class Call, class Before>
Lateness LatenessOf(int runs, double spanMs, Call call, Before before) {
  Lateness lateness;
  for (int i = 0; i < runs; ++i) {
    before();
    Clock::time_point start = Clock::now();
    call();
    const Clock::time_point end = Clock::now();
    const auto span = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(spanMs / compat::ClockFactor()));
    const double late = std::chrono::duration<double, std::milli>(end - compat::TimeOutEnd(start, span)).count();
    lateness.least = std::min(lateness.least, late);
    lateness.shortest = std::min(lateness.shortest, std::chrono::duration<double, std::milli>(end - start).count());
    if (late < 0) lateness.neverEarly = false;
  }
  return lateness;
}

template <class Call>
Lateness LatenessOf(int runs, double spanMs, Call call) {
  return LatenessOf(runs, spanMs, call, [] {});
}

// A moment `ms` after the steady clock's epoch, where the model's ticks start.
Clock::time_point At(double ms) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms)));
}

double AsMilliseconds(Clock::time_point moment) {
  return std::chrono::duration<double, std::milli>(moment.time_since_epoch()).count();
}

class SystemTimerModel : public ::testing::Test {
 protected:
  void SetUp() override { compat::VirtualMidi().ResetForTest(); }
  void TearDown() override {
    compat::SetSystemTimer(SystemTimer::kPrecise);
    compat::VirtualMidi().ResetForTest();
  }
};

TEST_F(SystemTimerModel, TickIsTheFinestHeldPeriodOrTheDefault) {
  struct Row {
    const char* name;
    SystemTimer model;
    std::vector<UINT> begin;
    std::vector<UINT> end;
    double tick;
  };
  const Row rows[] = {
      {"model off: no ticks", SystemTimer::kPrecise, {1}, {}, 0},
      {"no hold", SystemTimer::kWindows, {}, {}, kTick},
      {"1 ms held", SystemTimer::kWindows, {1}, {}, 1},
      {"nested holds, one ended", SystemTimer::kWindows, {1, 1}, {1}, 1},
      {"nested holds, both ended", SystemTimer::kWindows, {1, 1}, {1, 1}, kTick},
      {"the finest of two", SystemTimer::kWindows, {5, 1}, {}, 1},
      {"the finer one ended", SystemTimer::kWindows, {5, 1}, {1}, 5},
      {"coarser than the default", SystemTimer::kWindows, {50}, {}, kTick},
      {"holds ignored (throttled)", SystemTimer::kHoldsIgnored, {1}, {}, kTick},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    compat::VirtualMidi().ResetForTest();
    compat::SetSystemTimer(row.model);
    for (UINT period : row.begin) ASSERT_EQ(timeBeginPeriod(period), static_cast<MMRESULT>(TIMERR_NOERROR));
    for (UINT period : row.end) ASSERT_EQ(timeEndPeriod(period), static_cast<MMRESULT>(TIMERR_NOERROR));
    EXPECT_EQ(compat::SystemTickMilliseconds(), row.tick);
  }
}

TEST_F(SystemTimerModel, TimeOutsEndOnTheFirstTickAfterLastTickPlusTimeOut) {
  struct Row {
    const char* name;
    UINT held;        // 0: no hold
    double startMs;   // since the epoch
    double spanMs;
    double endMs;
  };
  const double k = 1000 * kTick;  // some tick
  const Row rows[] = {
      {"1 ms from a tick: the next tick", 0, k, 1, k + kTick},
      {"1 ms late in a tick: that tick's end", 0, k + 14, 1, k + kTick},
      {"20 ms: rounded up to two ticks", 0, k + 0.5, 20, k + 2 * kTick},
      {"exactly two ticks", 0, k, 2 * kTick, k + 2 * kTick},
      {"500 ms pause: 32 ticks", 0, k + 3, 500, k + 500},
      {"1 ms held, from a tick", 1, 2000, 1, 2001},
      {"1 ms held, mid-millisecond", 1, 2000.4, 1, 2001},
      {"20 ms held", 1, 2000.4, 20, 2020},
  };
  compat::SetSystemTimer(SystemTimer::kWindows);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    compat::VirtualMidi().ResetForTest();
    if (row.held != 0) timeBeginPeriod(row.held);
    Clock::time_point end = compat::TimeOutEnd(At(row.startMs), At(row.spanMs).time_since_epoch());
    EXPECT_NEAR(AsMilliseconds(end), row.endMs, 1e-5);
  }
  compat::SetSystemTimer(SystemTimer::kPrecise);
  EXPECT_NEAR(AsMilliseconds(compat::TimeOutEnd(At(k + 0.5), At(20).time_since_epoch())), k + 20.5, 1e-5);
}

TEST_F(SystemTimerModel, SleepOneTakesATickUnlessTheProcessHoldsOneMillisecond) {
  EXPECT_LT(LatenessOf(5, 1, [] { Sleep(1); }).shortest, 5.0) << "the model is off by default";

  compat::SetSystemTimer(SystemTimer::kWindows);
  Sleep(1);  // onto a tick: from here each Sleep(1) starts just after one
  const Lateness onTicks = LatenessOf(5, 1, [] { Sleep(1); });
  EXPECT_LT(onTicks.shortest, 2 * kTick);
  EXPECT_TRUE(onTicks.neverEarly) << "a Sleep(1) ended before its tick";
  EXPECT_LT(onTicks.least, 2.0);

  ASSERT_EQ(timeBeginPeriod(1), static_cast<MMRESULT>(TIMERR_NOERROR));
  Sleep(1);
  EXPECT_LT(LatenessOf(5, 1, [] { Sleep(1); }).shortest, kTick / 2);
  ASSERT_EQ(timeEndPeriod(1), static_cast<MMRESULT>(TIMERR_NOERROR));

  compat::SetSystemTimer(SystemTimer::kHoldsIgnored);
  ASSERT_EQ(timeBeginPeriod(1), static_cast<MMRESULT>(TIMERR_NOERROR));
  Sleep(1);
  const Lateness ignored = LatenessOf(3, 1, [] { Sleep(1); });
  EXPECT_TRUE(ignored.neverEarly) << "a Sleep(1) ended before its tick although the hold is ignored";
  EXPECT_LT(ignored.least, 2.0);
}

TEST_F(SystemTimerModel, WaitTimeOutsEndOnTicksButASignalEndsAWaitAtOnce) {
  compat::SetSystemTimer(SystemTimer::kWindows);
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  // Each wait starts just after a tick.
  auto waitTwenty = [event] { EXPECT_EQ(WaitForSingleObject(event, 20), WAIT_TIMEOUT); };
  auto ontoATick = [] { Sleep(1); };
  const Lateness loose = LatenessOf(3, 20, waitTwenty, ontoATick);
  EXPECT_TRUE(loose.neverEarly) << "a 20 ms time-out ended before its second tick";
  EXPECT_LT(loose.least, 2.0);

  timeBeginPeriod(1);
  const Lateness held = LatenessOf(3, 20, waitTwenty, ontoATick);
  EXPECT_TRUE(held.neverEarly) << "a 20 ms time-out ended early while 1 ms is held";
  EXPECT_LT(held.least, 2.0);
  EXPECT_LT(held.shortest, 2 * kTick - 1.0) << "a 20 ms time-out took its second 15.6 ms tick although 1 ms is held";
  timeEndPeriod(1);

  // No hold: a tick is 15.625 ms, yet a set event wakes the waiter at once.
  // The setter runs already, so only the 3 ms it waits lie before the signal.
  std::mutex lock;
  std::condition_variable go;
  bool started = false;
  std::thread setter([&] {
    std::unique_lock<std::mutex> hold(lock);
    go.wait(hold, [&] { return started; });
    hold.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    SetEvent(event);
  });
  Sleep(1);
  Clock::time_point start = Clock::now();
  {
    std::lock_guard<std::mutex> hold(lock);
    started = true;
  }
  go.notify_one();
  EXPECT_EQ(WaitForSingleObject(event, 1000), WAIT_OBJECT_0);
  EXPECT_LT(MillisecondsSince(start), kTick - 1.0) << "woken by the signal, not by a tick";
  setter.join();
  CloseHandle(event);
}

}  // namespace
