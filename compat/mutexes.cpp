// Mutex objects: CreateMutexA, and waiting on a mutex to own it. Named ones
// are the instance slots: visible to every process of the same namespace.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "compat/handles.h"
#include "compat/named_objects.h"
#include "compat/real_time.h"

namespace {

using compat::ObjectKind;

// How often a waiter looks again whether another process let go of a name.
constexpr std::chrono::milliseconds kOwnerPoll(1);

// Ownership belongs to one thread; there is no release call, so a mutex is
// owned until its last handle closes (or its process ends).
class MutexObject final : public compat::KernelObject {
 public:
  explicit MutexObject(compat::NameClaim claim) : KernelObject(ObjectKind::kMutex), m_claim(std::move(claim)) {}

  // Makes the calling thread the owner unless another thread, or for a named
  // mutex another process, owns it. True when the caller owns it now.
  bool TryTake() {
    std::lock_guard<std::mutex> guard(m_lock);
    DWORD self = GetCurrentThreadId();
    if (m_owner == self) return true;
    if (m_owner != 0) return false;
    if (m_claim.Named() && !m_claim.TryOwn()) return false;
    m_owner = self;
    return true;
  }

  DWORD Wait(DWORD milliseconds) override {
    if (TryTake()) return WAIT_OBJECT_0;
    if (milliseconds == 0) return WAIT_TIMEOUT;
    bool forever = milliseconds == INFINITE;
    auto deadline = forever ? std::chrono::steady_clock::time_point::max() : compat::RealDeadline(milliseconds);
    for (;;) {
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return WAIT_TIMEOUT;
      std::this_thread::sleep_for(forever ? kOwnerPoll : std::min<std::chrono::steady_clock::duration>(kOwnerPoll, deadline - now));
      if (TryTake()) return WAIT_OBJECT_0;
    }
  }

 private:
  std::mutex m_lock;  // taken by every thread that waits on the mutex
  compat::NameClaim m_claim;  // guarded by m_lock
  DWORD m_owner = 0;  // owning thread's id, 0 for none; guarded by m_lock
};

}  // namespace

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name) {
  if (name == nullptr || name[0] == '\0') {
    auto mutex = std::make_shared<MutexObject>(compat::NameClaim());
    if (initialOwner) mutex->TryTake();
    HANDLE handle = compat::InsertHandle(std::move(mutex));
    SetLastError(ERROR_SUCCESS);
    return handle;
  }
  // Opening a name that exists already ignores the initial ownership asked for.
  compat::NamedOpen opened =
      compat::OpenNamedObject(name, ObjectKind::kMutex, [&](compat::NameClaim claim, bool created) {
        auto mutex = std::make_shared<MutexObject>(std::move(claim));
        if (created && initialOwner) mutex->TryTake();
        return mutex;
      });
  if (opened.object == nullptr) {
    SetLastError(opened.error);
    return nullptr;
  }
  HANDLE handle = compat::InsertHandle(std::move(opened.object));
  SetLastError(opened.error);
  return handle;
}
