// Timer events on their own threads, resolution requests and the modelled clock.
#include "sim/timer_service.h"

#include "sim/sim_clock.h"

namespace sim {
namespace {

double Scale() {
  double scale = TimeScale();
  return scale > 0 ? scale : 1;
}

std::chrono::steady_clock::duration RealTime(uint32_t modelledMilliseconds) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double, std::milli>(modelledMilliseconds / Scale()));
}

}  // namespace

struct TimerService::Event {
  uint32_t id = 0;
  uint32_t delay = 0;
  bool periodic = false;
  std::function<void(uint32_t)> tick;
  std::thread thread;
  // The stop flag is set by the killing thread and read by the timer thread, under lock.
  std::mutex lock;
  std::condition_variable stopped;
  bool stop = false;

  void Run() {
    auto due = std::chrono::steady_clock::now() + RealTime(delay);
    std::unique_lock<std::mutex> hold(lock);
    while (true) {
      if (stopped.wait_until(hold, due, [this] { return stop; })) return;
      hold.unlock();
      tick(id);
      hold.lock();
      if (!periodic) return;
      // Keep the period's phase: a late tick does not push the next ones back.
      due += RealTime(delay);
      auto now = std::chrono::steady_clock::now();
      if (due < now) due = now;
    }
  }
};

TimerService::TimerService() : m_clockRead(std::chrono::steady_clock::now()) {}

void TimerService::KillAll() {
  std::map<uint32_t, std::shared_ptr<Event>> events;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    events.swap(m_events);
  }
  for (auto& entry : events) {
    {
      std::lock_guard<std::mutex> hold(entry.second->lock);
      entry.second->stop = true;
    }
    entry.second->stopped.notify_all();
    if (entry.second->thread.get_id() == std::this_thread::get_id()) {
      entry.second->thread.detach();
    } else if (entry.second->thread.joinable()) {
      entry.second->thread.join();
    }
  }
}

uint32_t TimerService::SetEvent(uint32_t delay, bool periodic, std::function<void(uint32_t)> tick) {
  if (delay < kPeriodMin || delay > kPeriodMax || !tick) return 0;
  auto event = std::make_shared<Event>();
  event->delay = delay;
  event->periodic = periodic;
  event->tick = std::move(tick);
  std::lock_guard<std::mutex> hold(m_lock);
  event->id = m_nextId++;
  if (m_nextId == 0) m_nextId = 1;
  // The thread keeps its own reference: a one-shot event ends by itself.
  event->thread = std::thread([event] { event->Run(); });
  m_events[event->id] = event;
  return event->id;
}

bool TimerService::KillEvent(uint32_t id) {
  std::shared_ptr<Event> event;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    auto found = m_events.find(id);
    if (found == m_events.end()) return false;
    event = found->second;
    m_events.erase(found);
  }
  {
    std::lock_guard<std::mutex> hold(event->lock);
    event->stop = true;
  }
  event->stopped.notify_all();
  if (event->thread.get_id() == std::this_thread::get_id()) {
    event->thread.detach();  // killed from its own tick: it ends when the tick returns
  } else if (event->thread.joinable()) {
    event->thread.join();
  }
  return true;
}

size_t TimerService::RunningEvents() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_events.size();
}

bool TimerService::BeginPeriod(uint32_t period) {
  std::lock_guard<std::mutex> hold(m_lock);
  ++m_beginCalls;
  if (period < kPeriodMin || period > kPeriodMax) return false;
  ++m_periods[period];
  ++m_openPeriods;
  return true;
}

bool TimerService::EndPeriod(uint32_t period) {
  std::lock_guard<std::mutex> hold(m_lock);
  ++m_endCalls;
  auto found = m_periods.find(period);
  if (found == m_periods.end()) return false;
  if (--found->second == 0) m_periods.erase(found);
  --m_openPeriods;
  return true;
}

int TimerService::OpenPeriods() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_openPeriods;
}

uint32_t TimerService::FinestOpenPeriod() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_periods.empty() ? 0 : m_periods.begin()->first;
}

uint64_t TimerService::BeginPeriodCalls() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_beginCalls;
}

uint64_t TimerService::EndPeriodCalls() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_endCalls;
}

void TimerService::ClearPeriods() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_periods.clear();
  m_openPeriods = 0;
  m_beginCalls = 0;
  m_endCalls = 0;
}

uint32_t TimerService::Now() {
  std::lock_guard<std::mutex> hold(m_lock);
  auto now = std::chrono::steady_clock::now();
  m_clockMilliseconds += std::chrono::duration<double, std::milli>(now - m_clockRead).count() * Scale();
  m_clockRead = now;
  return static_cast<uint32_t>(static_cast<uint64_t>(m_clockMilliseconds));
}

}  // namespace sim
