// CDxMTimer (see dxm_timer.h).
#include "dormant/dxm_timer.h"

#include <cstring>

CDxMTimer::CDxMTimer() {
  // A failed query leaves the caps zeroed rather than undefined.
  std::memset(&m_caps, 0, sizeof m_caps);
  timeGetDevCaps(&m_caps, sizeof m_caps);
  m_timerId = 0;
}

CDxMTimer::~CDxMTimer() {
  Stop();
  timeEndPeriod(m_caps.wPeriodMin);
}

UINT CDxMTimer::Start(UINT period, LPTIMECALLBACK callback, DWORD_PTR user) {
  Stop();
  timeBeginPeriod(m_caps.wPeriodMin);
  if (callback != nullptr) {
    m_timerId = timeSetEvent(period, m_caps.wPeriodMin, callback, user, TIME_PERIODIC);
  } else {
    m_timerId = timeSetEvent(period, m_caps.wPeriodMin, TimerProc, reinterpret_cast<DWORD_PTR>(this), TIME_PERIODIC);
  }
  return m_timerId;
}

int CDxMTimer::Stop() {
  if (m_timerId != 0) {
    // Returns only once a tick in progress has finished.
    timeKillEvent(m_timerId);
    timeEndPeriod(m_caps.wPeriodMin);
  }
  m_timerId = 0;
  return 1;
}

void CALLBACK CDxMTimer::TimerProc(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR reserved1,
                                   DWORD_PTR reserved2) noexcept {
  // Nothing unwinds into the timer service: a tick that throws is lost.
  try {
    CDxMTimer* timer = reinterpret_cast<CDxMTimer*>(user);
    if (timer != nullptr) timer->OnTick();
  } catch (...) {
  }
}
