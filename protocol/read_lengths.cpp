// The read lengths of a window (see read_lengths.h).
#include "protocol/read_lengths.h"

#include <algorithm>

ReadLengths::ReadLengths() : m_uses(kLongest + 1) {}

uint32_t ReadLengths::QuietLeft(const Use& use, uint32_t now) {
  if (use.held) return kQuietMs;
  if (!use.used) return 0;
  // Unsigned ticks: right across the counter's wrap; an end that looks
  // newer than it is only keeps the length quiet a little longer.
  const uint32_t since = now - use.endedAt;
  return since >= kQuietMs ? 0 : kQuietMs - since;
}

uint32_t ReadLengths::Take(uint32_t least, uint32_t most, uint32_t now) {
  std::lock_guard<std::mutex> hold(m_lock);
  least = std::max(least, kShortest);
  most = std::min(most, kLongest);
  for (uint32_t length = least; length <= most; ++length) {
    Use& use = m_uses[length];
    if (QuietLeft(use, now) != 0) continue;
    use.held = true;
    return length;
  }
  return 0;
}

void ReadLengths::Release(uint32_t length, uint32_t now) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (length < kShortest || length > kLongest) return;
  Use& use = m_uses[length];
  use.held = false;
  use.used = true;
  use.endedAt = now;
}

uint32_t ReadLengths::TimeUntilFree(uint32_t least, uint32_t most, uint32_t now) {
  std::lock_guard<std::mutex> hold(m_lock);
  uint32_t soonest = kQuietMs;
  for (uint32_t length = std::max(least, kShortest); length <= std::min(most, kLongest) && soonest != 0; ++length)
    soonest = std::min(soonest, QuietLeft(m_uses[length], now));
  return soonest;
}
