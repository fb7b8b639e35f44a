// Test hook of the native build on waits for kernel objects. A test device
// that times its replies against the host's own steps learns where each wait
// of the host begins and ends, and, once it knows that nothing more can come,
// lets the wait end at once (signalled, or timed out as though its time had
// passed), so a run does not depend on how fast threads get a core.
// Product code never includes this.
#pragma once

#include "compat/win_types.h"

#include <memory>

namespace compat {

class WaitObserver {
 public:
  virtual ~WaitObserver() = default;
  // On the waiting thread, before the wait. True: wait as usual; false: end
  // the wait now, signalled if the object is, timed out otherwise.
  virtual bool BeforeWait(HANDLE handle, DWORD milliseconds) = 0;
  // On the waiting thread once the wait has ended with `result`, before the
  // waiter sees it.
  virtual void AfterWait(HANDLE handle, DWORD result) = 0;
  // On the signalling thread, once SetEvent has set the event.
  virtual void Signalled(HANDLE handle) = 0;
};

// Watches the waits on `handle` (one handle at a time); null stops watching.
// A wait that has started keeps its observer alive until it returns.
void ObserveWaits(HANDLE handle, std::shared_ptr<WaitObserver> observer);
// The observer of `handle`, or null (for the event calls).
std::shared_ptr<WaitObserver> WaitObserverOf(HANDLE handle);

}  // namespace compat
