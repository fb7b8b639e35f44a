// How long the page could hear its devices. All MIDI of the page passes
// through the browser's main thread, which the browser may hold (its
// "Leave site?" question, a long task of its own); the program's threads go
// on counting meanwhile. The main thread beats a heartbeat, and a silence
// longer than its grace is time the page could not hear: the part beyond the
// grace is left out of the product's time. Portable C++ (the page's glue is
// page_heartbeat.cpp); times are milliseconds of one steady clock.
#pragma once

#include <atomic>
#include <cstdint>

namespace compat {
namespace web {

class HeardTime {
 public:
  // Counts from a beat at `nowMs`, with `graceMs` for the silence after it.
  HeardTime(int64_t nowMs, int64_t graceMs);
  HeardTime(const HeardTime&) = delete;
  HeardTime& operator=(const HeardTime&) = delete;

  // --- one writer thread (the page's main thread); never waits ---
  // A beat at `nowMs`: a silence that ends here adds its length beyond the
  // grace to the time not heard. The grace given applies from this beat on.
  void Beat(int64_t nowMs);
  void Beat(int64_t nowMs, int64_t graceMs);

  // --- any thread ---
  // Milliseconds not heard up to `nowMs`: ended silences beyond their grace,
  // and the present one beyond its grace. Never decreases as `nowMs` grows,
  // and grows no faster than `nowMs`.
  int64_t Unheard(int64_t nowMs) const;

 private:
  struct Beats {
    int64_t last;
    int64_t grace;
    int64_t unheard;  // of the silences that have ended
  };
  // A consistent copy: the writer never waits, a reader that met a write
  // under way reads again.
  Beats Read() const;

  // An even count when no write is under way.
  std::atomic<uint32_t> m_sequence{0};
  // Written by the writer only, inside an odd count; read by any thread.
  std::atomic<int64_t> m_last;
  std::atomic<int64_t> m_grace;
  std::atomic<int64_t> m_unheard{0};
};

}  // namespace web
}  // namespace compat
