// CTaskbarProgress of the win32 back end: the shell's taskbar list object
// (the system's own interface, held by a COM smart pointer), made on the
// window's thread once the shell says the button exists.
#include "framework/system_requests.h"
#include "framework/win32/com_pointer.h"

#include <shobjidl.h>

#include <new>

namespace {

// What m_list points to while attached.
struct TaskbarObject {
  CComPointer<ITaskbarList3> list;
};

ITaskbarList3* List(void* object) {
  return object != nullptr ? static_cast<TaskbarObject*>(object)->list.operator->() : nullptr;
}

TBPFLAG ShellState(TaskbarState state) {
  switch (state) {
    case TaskbarState::kIndeterminate:
      return TBPF_INDETERMINATE;
    case TaskbarState::kNormal:
      return TBPF_NORMAL;
    case TaskbarState::kError:
      return TBPF_ERROR;
    case TaskbarState::kNone:
      break;
  }
  return TBPF_NOPROGRESS;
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
  auto* object = new (std::nothrow) TaskbarObject;
  if (object == nullptr || !object->list.Create(__uuidof(TaskbarList)) || FAILED(object->list->HrInit())) {
    delete object;  // releases what was made
    Detach();
    return FALSE;
  }
  m_list = object;
  m_window = window;
  return TRUE;
}

void CTaskbarProgress::Detach() {
  delete static_cast<TaskbarObject*>(m_list);  // its pointer releases the object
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
