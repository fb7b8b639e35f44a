// The multimedia timer services of the virtual driver: periodic and one-shot
// timer events, each on its own thread, the timer-resolution requests (counted
// for tests) and the millisecond clock. Periods are modelled time, so a test's
// faster time scale makes the timers tick faster too.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace sim {

class TimerService {
 public:
  static constexpr uint32_t kPeriodMin = 1;
  static constexpr uint32_t kPeriodMax = 1000000;

  TimerService();
  ~TimerService() { KillAll(); }

  // Starts a timer calling `tick(id)` after `delay` ms, then every `delay` ms
  // when `periodic`. Returns its id, or 0 when `delay` is out of range.
  uint32_t SetEvent(uint32_t delay, bool periodic, std::function<void(uint32_t)> tick);
  // Stops the timer; returns false for an unknown id. Returns only once a
  // running tick has returned, unless called from that tick itself.
  bool KillEvent(uint32_t id);
  size_t RunningEvents() const;
  void KillAll();

  bool BeginPeriod(uint32_t period);
  bool EndPeriod(uint32_t period);  // false when it matches no BeginPeriod
  int OpenPeriods() const;          // BeginPeriod calls not yet ended
  uint32_t FinestOpenPeriod() const;  // the smallest period still held; 0 when none
  uint64_t BeginPeriodCalls() const;
  uint64_t EndPeriodCalls() const;
  void ClearPeriods();  // forgets every request and count, for tests

  // Modelled milliseconds since the service started.
  uint32_t Now();

 private:
  struct Event;
  // Events and period counts are touched by callers' threads and the timer
  // threads (a tick may kill its own timer), under m_lock.
  mutable std::mutex m_lock;
  std::map<uint32_t, std::shared_ptr<Event>> m_events;
  uint32_t m_nextId = 1;
  std::map<uint32_t, int> m_periods;
  int m_openPeriods = 0;
  uint64_t m_beginCalls = 0;
  uint64_t m_endCalls = 0;
  // The modelled clock, advanced on each read at the scale of the moment.
  std::chrono::steady_clock::time_point m_clockRead;
  double m_clockMilliseconds = 0;
};

}  // namespace sim
