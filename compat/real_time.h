// Internal to compat/: where a wait of product time ends in real time.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "compat/kernel.h"
#include "compat/system_timer.h"

namespace compat {

// The real moment at which `milliseconds` of product time from now have
// passed at the current clock factor (not for INFINITE); under the system
// timer model, the tick that ends it (system_timer.h).
inline std::chrono::steady_clock::time_point RealDeadline(DWORD milliseconds) {
  return TimeOutEnd(std::chrono::steady_clock::now(), std::chrono::microseconds(RealMicroseconds(milliseconds)));
}

// Real milliseconds in which the program could not hear its devices, in all
// (a count that wraps as GetTickCount's does: take differences). Always 0
// natively; on the page the main thread's silences beyond their grace
// (web/heard_time.h), which the product's clock leaves out.
DWORD UnheardMilliseconds();
// On the page: asks the main thread for a heartbeat, without waiting for it
// (a hidden tab's timers may beat only once a minute). Nothing natively.
void AskForHeartbeat();

// A timed wait of product time. It ends at its real deadline unless time the
// program could not hear has passed since it began: the deadline then moves
// on by that much, and the wait goes on in half-second slices that ask for a
// heartbeat, so a page whose timers are throttled still counts its time.
// Natively nothing is ever unheard and the wait ends exactly at RealDeadline.
class ProductDeadline {
 public:
  explicit ProductDeadline(DWORD milliseconds) : m_end(RealDeadline(milliseconds)), m_unheard(UnheardMilliseconds()) {}

  // The real moment to wake up next: once the deadline has moved, at most a
  // slice ahead, and never in steps so small that an ongoing silence, which
  // moves the deadline as it goes, makes the wait spin.
  std::chrono::steady_clock::time_point WakeAt() const {
    if (!m_sliced) return m_end;
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    return std::min(std::max(m_end, now + kLeastStep), now + kSlice);
  }
  // After a wake that found nothing: true once the wait is over.
  bool Over() {
    const DWORD unheard = UnheardMilliseconds();
    // Signed: a beat read across threads may take back a millisecond.
    const int32_t moved = static_cast<int32_t>(unheard - m_unheard);
    if (moved > 0) {
      m_unheard = unheard;
      m_end += std::chrono::milliseconds(moved);
      m_sliced = true;
    }
    if (m_sliced) AskForHeartbeat();
    return std::chrono::steady_clock::now() >= m_end;
  }

 private:
  static constexpr std::chrono::milliseconds kSlice{500};
  static constexpr std::chrono::milliseconds kLeastStep{20};
  std::chrono::steady_clock::time_point m_end;
  DWORD m_unheard;
  bool m_sliced = false;
};

}  // namespace compat
