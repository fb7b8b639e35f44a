// Our own declarations of the few system interfaces that the headers we build
// with (Windows 7 level) do not offer: the taskbar list's progress methods and
// the process power-throttling setting. Values and the order of the methods
// are those of the public documentation. Names are ours, so nothing clashes
// with a header that declares the same things.
#pragma once

#include <windows.h>

namespace shell {

// {56FDF344-FD6D-11d0-958A-006097C9A090}: the shell's taskbar list object.
constexpr CLSID kTaskbarListClass = {0x56FDF344, 0xFD6D, 0x11D0, {0x95, 0x8A, 0x00, 0x60, 0x97, 0xC9, 0xA0, 0x90}};
// {EA1AFB91-9E28-4B86-90E9-9E9F8A5EEFAF}: its version 3 interface.
constexpr IID kTaskbarList3Interface = {0xEA1AFB91, 0x9E28, 0x4B86, {0x90, 0xE9, 0x9E, 0x9F, 0x8A, 0x5E, 0xEF, 0xAF}};

// Progress states of SetProgressState.
constexpr DWORD kNoProgress = 0x0;
constexpr DWORD kIndeterminate = 0x1;
constexpr DWORD kNormal = 0x2;
constexpr DWORD kError = 0x4;

// The taskbar list, version 3, up to the last method we call; the methods
// after SetProgressState are never called, so they are not declared.
struct TaskbarList3 : public IUnknown {
  // Version 1
  virtual HRESULT STDMETHODCALLTYPE HrInit() = 0;
  virtual HRESULT STDMETHODCALLTYPE AddTab(HWND window) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteTab(HWND window) = 0;
  virtual HRESULT STDMETHODCALLTYPE ActivateTab(HWND window) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND window) = 0;
  // Version 2
  virtual HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND window, BOOL fullscreen) = 0;
  // Version 3
  virtual HRESULT STDMETHODCALLTYPE SetProgressValue(HWND window, ULONGLONG completed, ULONGLONG total) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetProgressState(HWND window, DWORD flags) = 0;
};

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
