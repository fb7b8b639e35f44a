// Internal to compat/: where a wait of product time ends in real time.
#pragma once

#include <chrono>

#include "compat/kernel.h"
#include "compat/system_timer.h"

namespace compat {

// The real moment at which `milliseconds` of product time from now have
// passed at the current clock factor (not for INFINITE); under the system
// timer model, the tick that ends it (system_timer.h).
inline std::chrono::steady_clock::time_point RealDeadline(DWORD milliseconds) {
  return TimeOutEnd(std::chrono::steady_clock::now(), std::chrono::microseconds(RealMicroseconds(milliseconds)));
}

}  // namespace compat
