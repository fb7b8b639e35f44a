// The page's inbox ring (see page_inbox_ring.h). A record is a 4-byte size,
// a 4-byte kind and its bytes, padded to 4; a record never wraps: where the
// end of the ring has no room for it, a skip mark fills the rest.
#include "compat/web/page_inbox_ring.h"

#include <cstring>

namespace compat {
namespace web {
namespace {

constexpr uint32_t kHeaderBytes = 8;
constexpr uint32_t kSkipMark = 0xFFFFFFFFu;

uint32_t Padded(uint32_t size) { return (size + 3u) & ~3u; }

void PutWord(uint8_t* at, uint32_t value) { std::memcpy(at, &value, sizeof value); }

uint32_t GetWord(const uint8_t* at) {
  uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

}  // namespace

PageInboxRing::PageInboxRing(uint32_t capacity) : m_capacity(capacity), m_bytes(new uint8_t[capacity]()) {
  static_assert(kHeaderBytes % 4 == 0, "records stay aligned to 4");
}

uint8_t* PageInboxRing::Reserve(uint32_t kind, uint32_t size) {
  m_reserved = m_published.load(std::memory_order_relaxed);
  if (size > m_capacity / 4 || kind == kSkipMark) return nullptr;
  const uint32_t needed = kHeaderBytes + Padded(size);
  const uint32_t free = m_capacity - (m_reserved - m_freed.load(std::memory_order_acquire));
  const uint32_t toEnd = m_capacity - At(m_reserved);
  const uint32_t skipped = toEnd < needed ? toEnd : 0;
  if (skipped + needed > free) return nullptr;
  if (skipped != 0) {
    PutWord(&m_bytes[At(m_reserved)], kSkipMark);
    m_reserved += skipped;
  }
  uint8_t* header = &m_bytes[At(m_reserved)];
  PutWord(header, size);
  PutWord(header + 4, kind);
  m_reserved += needed;
  return header + kHeaderBytes;
}

void PageInboxRing::Commit() { m_published.store(m_reserved, std::memory_order_release); }

bool PageInboxRing::Oldest(Record* record) {
  uint32_t position = m_freed.load(std::memory_order_relaxed);
  const uint32_t published = m_published.load(std::memory_order_acquire);
  if (position == published) return false;
  const uint8_t* header = &m_bytes[At(position)];
  if (GetWord(header) == kSkipMark) {
    position += m_capacity - At(position);
    m_freed.store(position, std::memory_order_release);
    if (position == published) return false;
    header = &m_bytes[At(position)];
  }
  record->size = GetWord(header);
  record->kind = GetWord(header + 4);
  record->data = header + kHeaderBytes;
  record->end = position + kHeaderBytes + Padded(record->size);
  return true;
}

void PageInboxRing::Free(const Record& record) { m_freed.store(record.end, std::memory_order_release); }

}  // namespace web
}  // namespace compat
