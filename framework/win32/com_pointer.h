// CComPointer: holds one reference to a COM object and releases it when it
// lets go (reset, reassignment, destruction). Win32 back end only.
#pragma once

#include <objbase.h>

template <class Interface>
class CComPointer {
 public:
  CComPointer() = default;
  ~CComPointer() { Release(); }
  CComPointer(const CComPointer&) = delete;
  CComPointer& operator=(const CComPointer&) = delete;

  // Makes an object of `classId` and keeps its `Interface`; false (and
  // empty) when COM refused.
  bool Create(REFCLSID classId) {
    Release();
    void* made = nullptr;
    if (FAILED(::CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, __uuidof(Interface), &made))) return false;
    m_object = static_cast<Interface*>(made);
    return m_object != nullptr;
  }
  void Release() {
    if (m_object != nullptr) m_object->Release();
    m_object = nullptr;
  }
  Interface* operator->() const { return m_object; }
  explicit operator bool() const { return m_object != nullptr; }

 private:
  Interface* m_object = nullptr;
};
