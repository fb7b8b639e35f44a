// Event objects: CreateEventA, SetEvent, ResetEvent and waiting on them.
#include <condition_variable>
#include <mutex>

#include "compat/handles.h"
#include "compat/named_objects.h"
#include "compat/real_time.h"
#include "compat/wait_hooks.h"

namespace {

using compat::ObjectKind;

class EventObject final : public compat::KernelObject {
 public:
  EventObject(compat::NameClaim claim, bool manualReset, bool signalled)
      : KernelObject(ObjectKind::kEvent), m_claim(std::move(claim)), m_manualReset(manualReset), m_signalled(signalled) {}

  void Set() {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_signalled = true;
    }
    // All of them: an auto-reset event is taken by whichever wakes first, the
    // others see it reset and wait on.
    m_changed.notify_all();
  }

  void Reset() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_signalled = false;
  }

  DWORD Wait(DWORD milliseconds) override {
    std::unique_lock<std::mutex> lock(m_lock);
    auto signalled = [this] { return m_signalled; };
    bool taken;
    if (milliseconds == INFINITE) {
      m_changed.wait(lock, signalled);
      taken = true;
    } else if (milliseconds == 0) {
      taken = m_signalled;
    } else {
      compat::ProductDeadline deadline(milliseconds);
      do {
        taken = m_changed.wait_until(lock, deadline.WakeAt(), signalled);
      } while (!taken && !deadline.Over());
    }
    if (!taken) return WAIT_TIMEOUT;
    if (!m_manualReset) m_signalled = false;
    return WAIT_OBJECT_0;
  }

 private:
  const compat::NameClaim m_claim;  // held for the life of the name; never touched after construction
  const bool m_manualReset;
  std::mutex m_lock;  // taken by every thread that sets, resets or waits on the event
  std::condition_variable m_changed;
  bool m_signalled;  // guarded by m_lock
};

std::shared_ptr<EventObject> ReferenceEvent(HANDLE handle) {
  return compat::ReferenceHandleAs<EventObject>(handle, ObjectKind::kEvent);
}

}  // namespace

// A named event's state lives in this process; its name is visible to all,
// so a mutex of the same name is refused in any of them.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name) {
  bool manual = manualReset != FALSE;
  bool initial = initialState != FALSE;
  if (name == nullptr || name[0] == '\0') {
    HANDLE handle = compat::InsertHandle(std::make_shared<EventObject>(compat::NameClaim(), manual, initial));
    SetLastError(ERROR_SUCCESS);
    return handle;
  }
  compat::NamedOpen opened =
      compat::OpenNamedObject(name, ObjectKind::kEvent, [&](compat::NameClaim claim, bool /*created*/) {
        return std::make_shared<EventObject>(std::move(claim), manual, initial);
      });
  if (opened.object == nullptr) {
    SetLastError(opened.error);
    return nullptr;
  }
  HANDLE handle = compat::InsertHandle(std::move(opened.object));
  SetLastError(opened.error);
  return handle;
}

BOOL SetEvent(HANDLE event) {
  std::shared_ptr<EventObject> object = ReferenceEvent(event);
  if (object == nullptr) return FALSE;
  object->Set();
  if (std::shared_ptr<compat::WaitObserver> observer = compat::WaitObserverOf(event)) observer->Signalled(event);
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  std::shared_ptr<EventObject> object = ReferenceEvent(event);
  if (object == nullptr) return FALSE;
  object->Reset();
  return TRUE;
}
