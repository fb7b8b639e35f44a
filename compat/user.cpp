// The few user-interface services the product calls outside the framework.
#include <mutex>

#include "compat/user.h"

namespace {

// Any thread that initialises common controls or reads what it was given.
std::mutex g_commonControlsLock;
INITCOMMONCONTROLSEX g_lastCommonControls{0, 0};  // guarded by g_commonControlsLock

}  // namespace

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  if (init == nullptr) return FALSE;
  std::lock_guard<std::mutex> guard(g_commonControlsLock);
  g_lastCommonControls = *init;
  return TRUE;
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXICON:
    case SM_CYICON:
      return 32;
    default:
      return 0;
  }
}

namespace compat {

void LastCommonControlsInit(DWORD* size, DWORD* classes) {
  std::lock_guard<std::mutex> guard(g_commonControlsLock);
  if (size != nullptr) *size = g_lastCommonControls.dwSize;
  if (classes != nullptr) *classes = g_lastCommonControls.dwICC;
}

}  // namespace compat
