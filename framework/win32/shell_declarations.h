// Our own declarations of the system interface that the headers we build
// with (Windows 7 level) do not offer: the process power-throttling setting.
// Values are those of the public documentation. Names are ours, so nothing
// clashes with a header that declares the same things.
#pragma once

#include <windows.h>

namespace shell {

// SetProcessInformation (Windows 8 and later) with ProcessPowerThrottling
// (Windows 10 1709 and later; the timer-resolution bit from Windows 11).
typedef BOOL(WINAPI* SetProcessInformationFunction)(HANDLE process, int informationClass, LPVOID information,
                                                    DWORD size);
constexpr int kProcessPowerThrottling = 4;
constexpr ULONG kPowerThrottlingCurrentVersion = 1;
constexpr ULONG kPowerThrottlingIgnoreTimerResolution = 0x4;

struct PowerThrottlingState {
  ULONG Version;
  ULONG ControlMask;  // the throttling kinds this call decides
  ULONG StateMask;    // of those, the ones turned on: none
};

}  // namespace shell
