// The page's inbox: one ring of records in shared memory, written by the
// browser's main thread (clicks, box answers, MIDI input, port lists) and
// read by one program thread. Neither side ever waits for the other: a record
// that does not fit is refused and the writer drops it. Portable C++ (the
// web build's glue is page_inbox.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace compat {
namespace web {

class PageInboxRing {
 public:
  // `capacity` is a power of two, at least 64 bytes.
  explicit PageInboxRing(uint32_t capacity);
  PageInboxRing(const PageInboxRing&) = delete;
  PageInboxRing& operator=(const PageInboxRing&) = delete;

  // --- the writer (one thread) ---
  // Room for a record of `size` bytes of `kind`; null when it does not fit
  // now. A record of at most a quarter of the ring fits once the reader has
  // caught up; a larger one never does. The bytes belong to the writer until
  // Commit.
  uint8_t* Reserve(uint32_t kind, uint32_t size);
  // Publishes the record that Reserve made room for.
  void Commit();

  // --- the reader (one thread) ---
  // Hands the oldest record to `handle(kind, data, size)` and frees it;
  // false when there is none.
  template <typename Handle>
  bool TakeOne(Handle handle) {
    Record record;
    if (!Oldest(&record)) return false;
    handle(record.kind, record.data, record.size);
    Free(record);
    return true;
  }
  // The word that Commit changes: a reader that found nothing may sleep
  // until it differs from what it read.
  std::atomic<uint32_t>& PublishedWord() { return m_published; }

 private:
  struct Record {
    uint32_t kind = 0;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    uint32_t end = 0;  // the reader's position after it
  };
  bool Oldest(Record* record);
  void Free(const Record& record);
  uint32_t At(uint32_t position) const { return position & (m_capacity - 1); }

  const uint32_t m_capacity;
  std::unique_ptr<uint8_t[]> m_bytes;
  // Byte counts since the start (they wrap with uint32_t, which the power of
  // two capacity divides). Written by the writer, read by the reader:
  std::atomic<uint32_t> m_published{0};
  uint32_t m_reserved = 0;  // the writer's only: where Commit moves m_published
  // Written by the reader, read by the writer:
  std::atomic<uint32_t> m_freed{0};
};

}  // namespace web
}  // namespace compat
