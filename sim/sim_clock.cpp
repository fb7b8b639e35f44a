// The virtual devices' time scale, shared by the whole process.
#include "sim/sim_clock.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace sim {

namespace {

// Written by whoever sets the test clock; read by every bus and device thread.
std::atomic<double> g_scale{1.0};

// One real sleep never exceeds this; a modelled delay is never that long.
constexpr double kLongestRealMicroseconds = 3600.0 * 1000 * 1000;

}  // namespace

void SetTimeScale(double factor) {
  if (factor > 0.0 && std::isfinite(factor)) g_scale.store(factor);
}

double TimeScale() { return g_scale.load(); }

void SleepModelled(double milliseconds) {
  if (!(milliseconds > 0.0)) return;
  double micros = milliseconds * 1000.0 / g_scale.load();
  if (micros > kLongestRealMicroseconds) micros = kLongestRealMicroseconds;
  std::this_thread::sleep_for(std::chrono::duration<double, std::micro>(micros));
}

}  // namespace sim
