// AfxFlashUntilForeground of the win32 back end.
#include "framework/system_requests.h"

BOOL AfxFlashUntilForeground(HWND window) {
  if (window == nullptr) return FALSE;
  HWND front = ::GetForegroundWindow();
  // A box or dialog that the window owns counts as the window.
  if (front != nullptr && (front == window || ::GetAncestor(front, GA_ROOTOWNER) == window)) return FALSE;
  FLASHWINFO flash{};
  flash.cbSize = sizeof flash;
  flash.hwnd = window;
  flash.dwFlags = FLASHW_TRAY | FLASHW_TIMERNOFG;  // until the window comes to the front
  flash.uCount = 0;
  flash.dwTimeout = 0;  // the system's cursor blink rate
  ::FlashWindowEx(&flash);
  return TRUE;
}
