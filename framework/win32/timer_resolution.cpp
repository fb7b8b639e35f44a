// CTimerResolutionHold of the win32 back end: timeBeginPeriod with the
// finest period the system offers, and the opt-out of the power throttling
// that Windows 11 applies to timer resolution of minimised or hidden windows.
#include "framework/system_requests.h"
#include "framework/win32/shell_declarations.h"

namespace {

// Looked up at run time: the call is newer than the oldest Windows we run on.
// Refused (or missing) where there is no such throttling: nothing to do then.
void IgnoreTimerResolutionThrottling() {
  static const auto setInformation = reinterpret_cast<shell::SetProcessInformationFunction>(
      ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "SetProcessInformation"));
  if (setInformation == nullptr) return;
  shell::PowerThrottlingState state{shell::kPowerThrottlingCurrentVersion,
                                    shell::kPowerThrottlingIgnoreTimerResolution, 0};
  setInformation(::GetCurrentProcess(), shell::kProcessPowerThrottling, &state, sizeof state);
}

}  // namespace

void CTimerResolutionHold::Begin() {
  if (m_period != 0) return;
  IgnoreTimerResolutionThrottling();
  UINT period = 1;
  TIMECAPS caps{};
  if (::timeGetDevCaps(&caps, sizeof caps) == TIMERR_NOERROR && caps.wPeriodMin > period) period = caps.wPeriodMin;
  if (::timeBeginPeriod(period) == TIMERR_NOERROR) m_period = period;
}

void CTimerResolutionHold::End() {
  if (m_period == 0) return;
  ::timeEndPeriod(m_period);
  m_period = 0;
}
