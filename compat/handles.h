// Internal to compat/: the kernel objects behind HANDLE values and the table
// that maps one to the other.
#pragma once

#include <memory>

#include "compat/kernel.h"

namespace compat {

enum class ObjectKind { kEvent, kMutex };

class KernelObject {
 public:
  explicit KernelObject(ObjectKind kind) : m_kind(kind) {}
  virtual ~KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;

  ObjectKind Kind() const { return m_kind; }

  // Waits up to `milliseconds` of product time (INFINITE: for ever). Returns
  // WAIT_OBJECT_0 once the object is signalled (and taken, where waiting takes
  // it), else WAIT_TIMEOUT.
  virtual DWORD Wait(DWORD milliseconds) = 0;

 private:
  const ObjectKind m_kind;
};

// Gives `object` a new handle; the table keeps one reference until CloseHandle.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);

// A reference to the object behind `handle`, which keeps it alive while the
// caller works on it even if another thread closes the handle meanwhile.
// Null, with last error ERROR_INVALID_HANDLE, for an unknown or closed handle.
std::shared_ptr<KernelObject> ReferenceHandle(HANDLE handle);

// As above, and also null (ERROR_INVALID_HANDLE) when the object is of another kind.
template <class T>
std::shared_ptr<T> ReferenceHandleAs(HANDLE handle, ObjectKind kind) {
  std::shared_ptr<KernelObject> object = ReferenceHandle(handle);
  if (object == nullptr) return nullptr;
  if (object->Kind() != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return std::static_pointer_cast<T>(object);
}

}  // namespace compat
