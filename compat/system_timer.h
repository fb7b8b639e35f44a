// A model of the Windows system timer for the native build, off by default.
//
// On Windows a sleep or a wait's time-out ends at a tick of the system timer,
// not when it is due: ticks come every 15.625 ms unless the process holds a
// finer period with timeBeginPeriod, and the kernel counts a time-out from the
// last tick, not from the exact moment of the call. So in a loop Sleep(1)
// takes a whole tick, and a 1 ms poll costs 15.625 ms, unless the program
// raised the resolution. With the model on, Sleep and every timed wait of
// compat/ end at the first tick at or after (last tick + time-out); a signal
// still ends a wait at once. The periods the process holds are those of
// compat/winmm.h's timeBeginPeriod/timeEndPeriod, counted by the virtual
// driver's timer service (nested holds count, the finest one wins). Ticks are
// product time: a faster test clock shortens them.
#pragma once

#include <chrono>

namespace compat {

enum class SystemTimer {
  kPrecise,       // the default: sleeps and time-outs end when due
  kWindows,       // 15.625 ms ticks, or the finest period the process holds
  kHoldsIgnored,  // 15.625 ms ticks whatever the process holds, as a throttled
                  // background process gets them on newer Windows
};

constexpr double kDefaultTickMilliseconds = 15.625;

void SetSystemTimer(SystemTimer model);
SystemTimer CurrentSystemTimer();

// The tick in product milliseconds at this moment; 0 under kPrecise.
double SystemTickMilliseconds();

// The real moment at which a sleep or time-out of `span` (real time) that
// starts at `start` ends under the current model: start + span under kPrecise.
std::chrono::steady_clock::time_point TimeOutEnd(std::chrono::steady_clock::time_point start,
                                                 std::chrono::steady_clock::duration span);

}  // namespace compat
