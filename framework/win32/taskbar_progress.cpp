// CTaskbarProgress of the win32 back end: the shell's taskbar list object,
// made on the window's thread once the shell says the button exists.
#include "framework/system_requests.h"
#include "framework/win32/shell_declarations.h"

#include <objbase.h>

namespace {

shell::TaskbarList3* List(void* list) { return static_cast<shell::TaskbarList3*>(list); }

DWORD ShellState(TaskbarState state) {
  switch (state) {
    case TaskbarState::kIndeterminate:
      return shell::kIndeterminate;
    case TaskbarState::kNormal:
      return shell::kNormal;
    case TaskbarState::kError:
      return shell::kError;
    case TaskbarState::kNone:
      break;
  }
  return shell::kNoProgress;
}

}  // namespace

UINT CTaskbarProgress::ButtonCreatedMessage() {
  static const UINT message = ::RegisterWindowMessageA("TaskbarButtonCreated");
  return message;
}

BOOL CTaskbarProgress::Attach(HWND window) {
  Detach();  // a new button (the shell restarted): a new object
  if (window == nullptr) return FALSE;
  // S_FALSE: COM was already started on this thread; it still counts once.
  HRESULT started = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  m_comStarted = SUCCEEDED(started);
  void* made = nullptr;
  if (FAILED(::CoCreateInstance(shell::kTaskbarListClass, nullptr, CLSCTX_INPROC_SERVER,
                                shell::kTaskbarList3Interface, &made)) ||
      made == nullptr) {
    Detach();
    return FALSE;
  }
  if (FAILED(List(made)->HrInit())) {
    List(made)->Release();
    Detach();
    return FALSE;
  }
  m_list = made;
  m_window = window;
  return TRUE;
}

void CTaskbarProgress::Detach() {
  if (m_list != nullptr) List(m_list)->Release();
  m_list = nullptr;
  m_window = nullptr;
  if (m_comStarted) ::CoUninitialize();
  m_comStarted = false;
}

void CTaskbarProgress::SetState(TaskbarState state) {
  if (m_list != nullptr) List(m_list)->SetProgressState(m_window, ShellState(state));
}

void CTaskbarProgress::SetValue(unsigned long long done, unsigned long long total) {
  if (m_list != nullptr) List(m_list)->SetProgressValue(m_window, done, total);
}
