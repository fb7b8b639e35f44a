// The product's clock: Sleep, GetTickCount and the factor by which tests run
// it faster than real time.
#include <unistd.h>
#ifndef __EMSCRIPTEN__
#include <sys/syscall.h>
#endif

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <thread>

#include "compat/kernel.h"
#include "compat/real_time.h"
#include "sim/sim_clock.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// Written by tests on any thread; read by every thread that sleeps or waits.
std::atomic<double> g_factor{1.0};

// Product time is accumulated piecewise so that changing the factor never
// makes GetTickCount jump back. Touched by every thread that calls
// GetTickCount or SetClockFactor, under `lock`.
struct TickState {
  std::mutex lock;
  bool started = false;
  int holds = 0;  // HoldClock: real time passing while held is not folded in
  SteadyClock::time_point since;
  DWORD unheardSince = 0;  // UnheardMilliseconds() at `since`
  double productMilliseconds = 0.0;
};

TickState& Ticks() {
  static TickState* state = new TickState;  // never destroyed: late threads may still ask
  return *state;
}

// Folds the real time since the last fold into the product time; `state.lock` held.
void Advance(TickState& state, double factor) {
  SteadyClock::time_point now = SteadyClock::now();
  const DWORD unheard = compat::UnheardMilliseconds();
  if (!state.started) {
    state.started = true;
  } else if (state.holds == 0) {
    // Time in which the program could not hear its devices is left out.
    std::chrono::duration<double, std::milli> elapsed = now - state.since;
    // Signed: a beat read across threads may take back a millisecond.
    const double heard = elapsed.count() - static_cast<double>(static_cast<int32_t>(unheard - state.unheardSince));
    if (heard > 0) state.productMilliseconds += heard * factor;
  }
  state.since = now;
  state.unheardSince = unheard;
}

// Sleep(INFINITE) sleeps in slices of this many real microseconds, for ever.
constexpr long long kForeverSliceMicroseconds = 3600LL * 1000 * 1000;

}  // namespace

namespace compat {

void SetClockFactor(double factor) {
  if (!(factor > 0.0) || !std::isfinite(factor)) return;  // keep the clock usable
  TickState& state = Ticks();
  {
    std::lock_guard<std::mutex> guard(state.lock);
    Advance(state, g_factor.load());
    g_factor.store(factor);
  }
  sim::SetTimeScale(factor);
}

double ClockFactor() { return g_factor.load(); }

void HoldClock(bool hold) {
  TickState& state = Ticks();
  std::lock_guard<std::mutex> guard(state.lock);
  Advance(state, g_factor.load());
  state.holds += hold ? 1 : (state.holds > 0 ? -1 : 0);
}

long long RealMicroseconds(DWORD milliseconds) {
  // Capped at about 31 years, so a deadline made from it never overflows.
  constexpr double kLongest = 1e15;
  double micros = static_cast<double>(milliseconds) * 1000.0 / g_factor.load();
  return std::llround(micros < kLongest ? micros : kLongest);
}

}  // namespace compat

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  if (milliseconds == INFINITE) {
    for (;;) std::this_thread::sleep_for(std::chrono::microseconds(kForeverSliceMicroseconds));
  }
  if (compat::CurrentSystemTimer() != compat::SystemTimer::kPrecise) {
    std::this_thread::sleep_until(compat::RealDeadline(milliseconds));
    return;
  }
  long long micros = compat::RealMicroseconds(milliseconds);
  if (micros <= 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::microseconds(micros));
}

DWORD GetTickCount() {
  TickState& state = Ticks();
  std::lock_guard<std::mutex> guard(state.lock);
  Advance(state, g_factor.load());
  // Wraps after 49.7 days of product time, as the real counter does.
  return static_cast<DWORD>(static_cast<uint64_t>(state.productMilliseconds));
}

#ifdef __EMSCRIPTEN__
// WebAssembly threads have no kernel id: number them as they first ask.
DWORD GetCurrentThreadId() {
  static std::atomic<DWORD> next{1};
  thread_local DWORD id = next.fetch_add(1);
  return id;
}
#else
DWORD GetCurrentThreadId() {
  thread_local DWORD id = static_cast<DWORD>(::syscall(SYS_gettid));
  return id;
}
#endif
