// The handle table, the per-thread last error, CloseHandle and WaitForSingleObject.
#include "compat/handles.h"

#include "compat/wait_hooks.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace {

// Handle values are counters, never addresses: a stale handle can not reach
// freed memory. They start above the small values that callers use as flags
// and step by 4, as real handles do; they are never reused.
constexpr uintptr_t kFirstHandle = 0x1000;
constexpr uintptr_t kHandleStep = 4;

struct HandleTable {
  // Touched by every thread that creates, uses or closes a handle.
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<compat::KernelObject>> objects;
  uintptr_t next = kFirstHandle;
};

HandleTable& Table() {
  // Never destroyed: threads that outlive main may still close handles.
  static HandleTable* table = new HandleTable;
  return *table;
}

thread_local DWORD t_lastError = ERROR_SUCCESS;

// The one watched handle and its observer (compat/wait_hooks.h): set by a
// test thread, read by every thread that waits.
struct WatchedWaits {
  std::atomic<bool> any{false};  // the usual case, no lock: nothing watched
  std::mutex lock;
  HANDLE handle = nullptr;
  std::shared_ptr<compat::WaitObserver> observer;
};

WatchedWaits& Watched() {
  static WatchedWaits* watched = new WatchedWaits;  // never destroyed: late threads may still wait
  return *watched;
}

}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

namespace compat {

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  uintptr_t value = table.next;
  table.next += kHandleStep;
  table.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

size_t OpenHandleCount() {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  return table.objects.size();
}

std::shared_ptr<KernelObject> ReferenceHandle(HANDLE handle) {
  HandleTable& table = Table();
  {
    std::lock_guard<std::mutex> guard(table.lock);
    auto found = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (found != table.objects.end()) return found->second;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

}  // namespace compat

BOOL CloseHandle(HANDLE handle) {
  HandleTable& table = Table();
  // Declared before the guard: the object may be destroyed here, and its
  // destructor must run without the table lock (it may take the name lock).
  std::shared_ptr<compat::KernelObject> released;
  {
    std::lock_guard<std::mutex> guard(table.lock);
    auto found = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (found != table.objects.end()) {
      released = std::move(found->second);
      table.objects.erase(found);
    }
  }
  if (released == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  std::shared_ptr<compat::KernelObject> object = compat::ReferenceHandle(handle);
  if (object == nullptr) return WAIT_FAILED;
  std::shared_ptr<compat::WaitObserver> observer = compat::WaitObserverOf(handle);
  if (observer == nullptr) return object->Wait(milliseconds);
  const DWORD result = object->Wait(observer->BeforeWait(handle, milliseconds) ? milliseconds : 0);
  observer->AfterWait(handle, result);
  return result;
}

namespace compat {

std::shared_ptr<WaitObserver> WaitObserverOf(HANDLE handle) {
  WatchedWaits& watched = Watched();
  if (!watched.any.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard<std::mutex> hold(watched.lock);
  return watched.handle == handle ? watched.observer : nullptr;
}

void ObserveWaits(HANDLE handle, std::shared_ptr<WaitObserver> observer) {
  WatchedWaits& watched = Watched();
  std::lock_guard<std::mutex> hold(watched.lock);
  watched.handle = observer != nullptr ? handle : nullptr;
  watched.observer = std::move(observer);
  watched.any.store(watched.observer != nullptr, std::memory_order_release);
}

}  // namespace compat
