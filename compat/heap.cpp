// The process heap over malloc, with a block count for leak checks and a
// failure that tests can arm.
#include <atomic>
#include <cstdlib>

#include "compat/kernel.h"

namespace {

// Every allocating and freeing thread.
std::atomic<long long> g_liveBlocks{0};
// Armed by tests; counted down by every allocating thread. 0: disarmed.
std::atomic<int> g_failCountdown{0};

// Its address is the heap's handle: non-null, and never a handle-table value.
char g_processHeap;

// True when the armed countdown reaches this allocation.
bool TakeInjectedFailure() {
  int left = g_failCountdown.load();
  while (left > 0) {
    if (g_failCountdown.compare_exchange_weak(left, left - 1)) return left == 1;
  }
  return false;
}

}  // namespace

HANDLE GetProcessHeap() { return &g_processHeap; }

LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  if (heap != GetProcessHeap()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (TakeInjectedFailure()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  SIZE_T size = bytes == 0 ? 1 : bytes;  // a zero-byte block is still a distinct block
  void* block = (flags & HEAP_ZERO_MEMORY) != 0 ? std::calloc(1, size) : std::malloc(size);
  if (block == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  g_liveBlocks.fetch_add(1);
  return block;
}

BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID memory) {
  if (heap != GetProcessHeap()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (memory == nullptr) return TRUE;
  std::free(memory);
  g_liveBlocks.fetch_sub(1);
  return TRUE;
}

namespace compat {

void FailNthHeapAlloc(int n) { g_failCountdown.store(n > 0 ? n : 0); }

long long LiveHeapBlocks() { return g_liveBlocks.load(); }

}  // namespace compat
