// Internal to compat/: names of kernel objects. Within a process a name finds
// its object again; across processes it is held by the system's own means:
// lock files in the namespace folder natively (name_files.cpp), the browser's
// Web Locks across the tabs of a site in the web build (web/web_name_locks.cpp).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "compat/handles.h"

namespace compat {

// What an object holds for its name across processes; released on destruction.
class NameHold {
 public:
  NameHold() = default;
  virtual ~NameHold() = default;
  NameHold(const NameHold&) = delete;
  NameHold& operator=(const NameHold&) = delete;

  // For a mutex: takes ownership unless an object of another process owns
  // the name; true when this hold owns it. Not thread-safe: the owning
  // object serialises calls.
  virtual bool TryOwn() = 0;
};

// The name an object was opened with, as held across processes: the name
// exists while any process holds it and is free again once all let go or
// ended.
class NameClaim {
 public:
  NameClaim() = default;  // an unnamed object, or a name only this process sees
  explicit NameClaim(std::unique_ptr<NameHold> hold) : m_hold(std::move(hold)) {}
  ~NameClaim();
  NameClaim(NameClaim&&) noexcept = default;
  NameClaim& operator=(NameClaim&&) = delete;

  bool Named() const { return m_hold != nullptr; }
  bool TryOwn() { return m_hold != nullptr && m_hold->TryOwn(); }

 private:
  std::unique_ptr<NameHold> m_hold;
};

// A name as the system holds it across processes. `created` is false when
// another process has it already; `hold` may be null where the system keeps
// no such name (it is then this process's alone).
struct SystemName {
  std::unique_ptr<NameHold> hold;
  bool created = true;
  DWORD error = ERROR_SUCCESS;  // not ERROR_SUCCESS: the name cannot be had (ERROR_INVALID_HANDLE: held by another kind)
};

// Holds `name` of `kind` across processes (name_files.cpp, web/web_name_locks.cpp).
// Called with the names lock held, once per name this process opens anew.
SystemName HoldSystemName(const std::string& name, ObjectKind kind);

struct NamedOpen {
  std::shared_ptr<KernelObject> object;  // null when the open failed
  DWORD error;  // ERROR_SUCCESS: made now; ERROR_ALREADY_EXISTS: the name existed; else why it failed
};

// Builds a new object for a name from the claim; `created` is false when the
// name is open in another process already.
using MakeNamedObject = std::function<std::shared_ptr<KernelObject>(NameClaim claim, bool created)>;

// Opens the object called `name` of `kind`: the same object when this
// process has it open, else a new one from `make`. A name held by an object
// of another kind, in any process, fails with ERROR_INVALID_HANDLE.
NamedOpen OpenNamedObject(const std::string& name, ObjectKind kind, const MakeNamedObject& make);

}  // namespace compat
