// The page's inbox in the web build: the ring the page writes through two
// exported functions, and the thread that reads it.
#include "compat/web/page_inbox.h"

#include "compat/web/page_heartbeat.h"
#include "compat/web/page_inbox_ring.h"

#include <emscripten/emscripten.h>
#include <emscripten/threading.h>

#include <atomic>
#include <thread>

namespace compat {
namespace web {
namespace {

// 1 MiB: a record of up to 256 KB fits, far above any MIDI event the
// program meets; the reader drains it as fast as records come.
constexpr uint32_t kInboxBytes = 1u << 20;

// Built while the module starts, before the page or any thread can reach it.
PageInboxRing g_ring(kInboxBytes);

PageInboxRing& Ring() { return g_ring; }

// Set before the inbox's thread starts, then only read (by that thread).
PageRecordHandler g_handlers[kRecordKinds] = {};
std::atomic<bool> g_started{false};

// Nothing unwinds out of a handler: a record that could not be handled is dropped.
void HandleRecord(uint32_t kind, const uint8_t* data, uint32_t size) noexcept {
  if (kind >= kRecordKinds || g_handlers[kind] == nullptr) return;
  try {
    g_handlers[kind](data, size);
  } catch (...) {
  }
}

void ReadInbox() {
  PageInboxRing& ring = Ring();
  for (;;) {
    const uint32_t seen = ring.PublishedWord().load();
    while (ring.TakeOne(HandleRecord)) {
    }
    // Sleeps until the page publishes more (a wake-up is never lost: the
    // wait returns at once when the word already differs from `seen`).
    emscripten_futex_wait(&ring.PublishedWord(), seen, 1000.0);
  }
}

}  // namespace

void SetPageRecordHandler(uint32_t kind, PageRecordHandler handler) {
  if (kind < kRecordKinds && !g_started.load()) g_handlers[kind] = handler;
}

void StartPageInbox() {
  if (g_started.exchange(true)) return;
  std::thread(ReadInbox).detach();
}

}  // namespace web
}  // namespace compat

// The page's side, called on the browser's main thread: neither waits.
extern "C" {

EMSCRIPTEN_KEEPALIVE uint8_t* tlb7_inbox_reserve(uint32_t kind, uint32_t size) {
  return compat::web::Ring().Reserve(kind, size);
}

EMSCRIPTEN_KEEPALIVE void tlb7_inbox_commit() {
  compat::web::PageInboxRing& ring = compat::web::Ring();
  ring.Commit();
  emscripten_futex_wake(&ring.PublishedWord(), 1);
  // Input that reaches the page shows that it hears, timers throttled or not.
  compat::web::Heartbeat();
}

}  // extern "C"
