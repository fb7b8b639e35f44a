// Names across processes on this machine: lock files in the namespace folder
// (ObjectNamespace()). Every object of a name, in every process, holds a
// shared lock on the name's file of its kind: the name exists while any of
// them is open and is free again once all are closed or their processes
// died (the system drops the locks of a dead process). The owner of a named
// mutex also holds the exclusive lock on the name's owner file. A child made
// by fork without exec shares these locks until it exits.
#include "compat/named_objects.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

using compat::ObjectKind;

// An open file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset(other.m_fd);
      other.m_fd = -1;
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return m_fd; }
  bool Valid() const { return m_fd >= 0; }
  void Reset(int fd = -1) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }

 private:
  int m_fd = -1;
};

bool IsDefaultFolder(const std::string& folder) { return folder.rfind("/tmp/tlb7-compat-", 0) == 0; }

// Creates the folder and its parents. In the shared /tmp the folder must be
// ours: another user's folder could hand out or hold our names.
bool EnsureFolder(const std::string& folder) {
  for (size_t slash = folder.find('/', 1); ; slash = folder.find('/', slash + 1)) {
    std::string prefix = folder.substr(0, slash);
    if (!prefix.empty() && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  return !IsDefaultFolder(folder) || info.st_uid == ::getuid();
}

int FlockRetry(int fd, int operation) {
  int result;
  do {
    result = ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

UniqueFd OpenLockFile(const std::string& path, bool create) {
  int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0600);
  } while (fd < 0 && errno == EINTR);
  return UniqueFd(fd);
}

std::string HexName(const std::string& name) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(name.size() * 2);
  for (unsigned char byte : name) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0x0F]);
  }
  return hex;
}

const char* KindSuffix(ObjectKind kind) { return kind == ObjectKind::kEvent ? ".event" : ".mutex"; }

// True when some object of any process holds a shared lock on `path`.
// Only called with the folder's guard held, so no one converts a lock meanwhile.
bool HeldByAnyone(const std::string& path) {
  UniqueFd file = OpenLockFile(path, false);
  if (!file.Valid()) return false;  // never created: never held
  return FlockRetry(file.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

class LockFileHold final : public compat::NameHold {
 public:
  LockFileHold(std::string base, UniqueFd kindLock) : m_base(std::move(base)), m_kindLock(std::move(kindLock)) {}

  bool TryOwn() override {
    if (m_ownerLock.Valid()) return true;
    UniqueFd owner = OpenLockFile(m_base + ".owner", true);
    if (!owner.Valid() || FlockRetry(owner.Get(), LOCK_EX | LOCK_NB) != 0) return false;
    m_ownerLock = std::move(owner);
    return true;
  }

 private:
  std::string m_base;  // path of the name's files, without suffix
  UniqueFd m_kindLock;
  UniqueFd m_ownerLock;
};

}  // namespace

namespace compat {

SystemName HoldSystemName(const std::string& name, ObjectKind kind) {
  SystemName held;
  const std::string folder = ObjectNamespace();
  // One process at a time checks and takes names in this folder, so a name
  // can never end up held by two kinds, or made twice.
  if (!EnsureFolder(folder)) return {nullptr, false, ERROR_ACCESS_DENIED};
  UniqueFd folderGuard = OpenLockFile(folder + "/.guard", true);
  if (!folderGuard.Valid() || FlockRetry(folderGuard.Get(), LOCK_EX) != 0) return {nullptr, false, ERROR_ACCESS_DENIED};

  std::string base = folder + "/" + HexName(name);
  ObjectKind other = kind == ObjectKind::kEvent ? ObjectKind::kMutex : ObjectKind::kEvent;
  if (HeldByAnyone(base + KindSuffix(other))) return {nullptr, false, ERROR_INVALID_HANDLE};

  UniqueFd kindLock = OpenLockFile(base + KindSuffix(kind), true);
  if (!kindLock.Valid()) return {nullptr, false, ERROR_ACCESS_DENIED};
  if (FlockRetry(kindLock.Get(), LOCK_EX | LOCK_NB) == 0) {
    held.created = true;
    // Not atomic, but every other taker holds the guard, so no one slips in.
    if (FlockRetry(kindLock.Get(), LOCK_SH) != 0) return {nullptr, false, ERROR_ACCESS_DENIED};
  } else if (errno == EWOULDBLOCK) {
    held.created = false;
    if (FlockRetry(kindLock.Get(), LOCK_SH | LOCK_NB) != 0) return {nullptr, false, ERROR_ACCESS_DENIED};
  } else {
    return {nullptr, false, ERROR_ACCESS_DENIED};
  }
  held.hold = std::make_unique<LockFileHold>(std::move(base), std::move(kindLock));
  return held;
}

}  // namespace compat
