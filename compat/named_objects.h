// Internal to compat/: names of kernel objects, shared between processes
// through lock files in the namespace folder.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "compat/handles.h"

namespace compat {

// An open file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return m_fd; }
  bool Valid() const { return m_fd >= 0; }
  void Reset(int fd = -1);

 private:
  int m_fd = -1;
};

// What an object holds for its name. Every object of a name, in every process,
// holds a shared lock on the name's file of its kind: the name exists while
// any of them is open and is free again once all are closed or their
// processes died (the system drops the locks of a dead process). The owner of
// a named mutex also holds the exclusive lock on the name's owner file.
// A child made by fork without exec shares these locks until it exits.
class NameClaim {
 public:
  NameClaim() = default;  // an unnamed object
  NameClaim(std::string base, UniqueFd kindLock) : m_base(std::move(base)), m_kindLock(std::move(kindLock)) {}
  ~NameClaim();
  NameClaim(NameClaim&&) noexcept = default;
  NameClaim& operator=(NameClaim&&) = delete;

  bool Named() const { return m_kindLock.Valid(); }
  // Takes the owner lock unless an object of any process holds it; true when
  // this claim holds it. Not thread-safe: the owning object serialises calls.
  bool TryOwn();

 private:
  std::string m_base;  // path of the name's files, without suffix
  UniqueFd m_kindLock;
  UniqueFd m_ownerLock;
};

struct NamedOpen {
  std::shared_ptr<KernelObject> object;  // null when the open failed
  DWORD error;  // ERROR_SUCCESS: made now; ERROR_ALREADY_EXISTS: the name existed; else why it failed
};

// Builds a new object for a name from the claim; `created` is false when the
// name is open in another process already.
using MakeNamedObject = std::function<std::shared_ptr<KernelObject>(NameClaim claim, bool created)>;

// Opens the object called `name` of `kind` in the current namespace: the same
// object when this process has it open, else a new one from `make`. A name
// held by an object of another kind, in any process, fails with
// ERROR_INVALID_HANDLE.
NamedOpen OpenNamedObject(const std::string& name, ObjectKind kind, const MakeNamedObject& make);

}  // namespace compat
