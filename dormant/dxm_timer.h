// CDxMTimer: one periodic multimedia timer. Started, it raises the system
// timer resolution to the finest the platform offers and calls either a given
// callback or its own OnTick once per period, on the platform's timer thread.
#pragma once

#include "platform/platform.h"

class CDxMTimer {
 public:
  CDxMTimer();
  // Stops the timer, then ends one more resolution request; that last one
  // matches no request when the timer never ran, and its result is ignored.
  // A class that overrides OnTick must Stop in its own destructor, so no
  // tick reaches a half-destroyed object.
  ~CDxMTimer();
  CDxMTimer(const CDxMTimer&) = delete;
  CDxMTimer& operator=(const CDxMTimer&) = delete;

  // Stops a running timer first. With a null callback the timer calls OnTick;
  // otherwise `callback` gets `user` unchanged. Returns the timer id, 0 when
  // the platform refused (the raised resolution then stays until destruction).
  UINT Start(UINT period, LPTIMECALLBACK callback, DWORD_PTR user);
  // Kills the running timer, if any, and lowers the resolution again. Returns 1.
  int Stop();

  // Runs on the platform's timer thread once per period.
  virtual void OnTick() {}

  // The callback behind a Start without one: `user` is the timer object.
  static void CALLBACK TimerProc(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR reserved1,
                                 DWORD_PTR reserved2) noexcept;

 private:
  // Start, Stop and destruction run on the owner's thread only; the timer
  // thread reads neither member.
  UINT m_timerId;
  TIMECAPS m_caps;
};
