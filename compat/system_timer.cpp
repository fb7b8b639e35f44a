// The Windows system timer model (see system_timer.h).
#include "compat/system_timer.h"

#include <atomic>
#include <cmath>
#include <cstdint>

#include "compat/held_timer_period.h"
#include "compat/kernel.h"

namespace compat {
namespace {

// Set by a benchmark or test, read by every thread that sleeps or waits.
std::atomic<SystemTimer> g_model{SystemTimer::kPrecise};

}  // namespace

void SetSystemTimer(SystemTimer model) { g_model.store(model); }

SystemTimer CurrentSystemTimer() { return g_model.load(); }

double SystemTickMilliseconds() {
  switch (g_model.load()) {
    case SystemTimer::kPrecise:
      return 0;
    case SystemTimer::kHoldsIgnored:
      return kDefaultTickMilliseconds;
    case SystemTimer::kWindows:
      break;
  }
  // A period coarser than the default tick changes nothing.
  const uint32_t held = FinestHeldTimerPeriod();
  return held == 0 || held >= kDefaultTickMilliseconds ? kDefaultTickMilliseconds : static_cast<double>(held);
}

std::chrono::steady_clock::time_point TimeOutEnd(std::chrono::steady_clock::time_point start,
                                                 std::chrono::steady_clock::duration span) {
  const double tick = SystemTickMilliseconds();
  if (tick <= 0) return start + span;
  // Ticks fall on whole multiples of the tick since the steady clock's epoch,
  // so every sleeper of the process shares them, as on Windows.
  using std::chrono::nanoseconds;
  const long long tickNs = std::llround(tick * 1e6 / ClockFactor());
  const long long startNs = std::chrono::duration_cast<nanoseconds>(start.time_since_epoch()).count();
  const long long spanNs = std::chrono::duration_cast<nanoseconds>(span).count();
  if (tickNs <= 0 || startNs <= 0 || spanNs < 0) return start + span;
  const long long dueNs = startNs / tickNs * tickNs + spanNs;  // counted from the last tick
  const long long ticks = dueNs / tickNs + (dueNs % tickNs != 0 ? 1 : 0);
  return std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      nanoseconds(ticks * tickNs)));
}

}  // namespace compat
