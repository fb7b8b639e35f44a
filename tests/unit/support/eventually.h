// Polls a condition in real time until it holds or a time limit passes: for
// state that no event announces (driver logs, counters of other threads).
#pragma once

#include <chrono>
#include <thread>

template <class Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(5),
                std::chrono::microseconds poll = std::chrono::milliseconds(1)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}
