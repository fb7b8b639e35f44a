// Internal to compat/: the finest timer period the process holds with
// timeBeginPeriod, answered by the build's own WinMM (the virtual driver
// natively, the browser's timers on the web).
#pragma once

#include <cstdint>

namespace compat {

// In milliseconds; 0 while nothing is held.
uint32_t FinestHeldTimerPeriod();

}  // namespace compat
