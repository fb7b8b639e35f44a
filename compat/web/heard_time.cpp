// The time the page could hear its devices (see heard_time.h).
#include "compat/web/heard_time.h"

namespace compat {
namespace web {
namespace {

int64_t Beyond(int64_t silence, int64_t grace) { return silence > grace ? silence - grace : 0; }

}  // namespace

HeardTime::HeardTime(int64_t nowMs, int64_t graceMs) : m_last(nowMs), m_grace(graceMs < 0 ? 0 : graceMs) {}

void HeardTime::Beat(int64_t nowMs) { Beat(nowMs, m_grace.load(std::memory_order_relaxed)); }

void HeardTime::Beat(int64_t nowMs, int64_t graceMs) {
  const int64_t last = m_last.load(std::memory_order_relaxed);
  const int64_t grace = m_grace.load(std::memory_order_relaxed);
  const uint32_t sequence = m_sequence.load(std::memory_order_relaxed);
  m_sequence.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  // A beat that seems earlier than the last one (another thread's clock)
  // ends no silence and keeps the later time.
  if (nowMs > last) {
    m_unheard.store(m_unheard.load(std::memory_order_relaxed) + Beyond(nowMs - last, grace), std::memory_order_relaxed);
    m_last.store(nowMs, std::memory_order_relaxed);
  }
  m_grace.store(graceMs < 0 ? 0 : graceMs, std::memory_order_relaxed);
  m_sequence.store(sequence + 2, std::memory_order_release);
}

HeardTime::Beats HeardTime::Read() const {
  for (;;) {
    const uint32_t before = m_sequence.load(std::memory_order_acquire);
    Beats beats{m_last.load(std::memory_order_relaxed), m_grace.load(std::memory_order_relaxed),
                m_unheard.load(std::memory_order_relaxed)};
    std::atomic_thread_fence(std::memory_order_acquire);
    if ((before & 1u) == 0 && m_sequence.load(std::memory_order_relaxed) == before) return beats;
  }
}

int64_t HeardTime::Unheard(int64_t nowMs) const {
  const Beats beats = Read();
  return beats.unheard + Beyond(nowMs - beats.last, beats.grace);
}

}  // namespace web
}  // namespace compat
