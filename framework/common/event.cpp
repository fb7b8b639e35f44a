// CEvent over the platform's event objects (real ones, or compat's).
#include "framework/framework.h"

CEvent::CEvent(BOOL initiallyOwn, BOOL manualReset, LPCSTR name, LPSECURITY_ATTRIBUTES attributes)
    : m_hObject(::CreateEventA(attributes, manualReset, initiallyOwn, name)) {}

CEvent::~CEvent() {
  if (m_hObject != nullptr) ::CloseHandle(m_hObject);
}

BOOL CEvent::SetEvent() { return ::SetEvent(m_hObject); }
BOOL CEvent::ResetEvent() { return ::ResetEvent(m_hObject); }
BOOL CEvent::Lock(DWORD timeout) { return ::WaitForSingleObject(m_hObject, timeout) == WAIT_OBJECT_0; }
