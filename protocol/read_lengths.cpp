// The read lengths of a window (see read_lengths.h).
#include "protocol/read_lengths.h"

#include <algorithm>

uint32_t ReadLengths::TakeShort(uint32_t least) {
  std::lock_guard<std::mutex> hold(m_lock);
  const uint32_t length = std::max(m_nextShort, least);
  if (length > m_nextLong) return 0;
  m_nextShort = length + 1;
  return length;
}

uint32_t ReadLengths::TakeLong(uint32_t least) {
  std::lock_guard<std::mutex> hold(m_lock);
  const uint32_t length = m_nextLong;
  if (length < least || length < m_nextShort) return 0;
  m_nextLong = length - 1;
  return length;
}
