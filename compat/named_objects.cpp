// Named kernel objects: the namespace folder, the lock files that make a name
// visible to every process, and the registry of this process's named objects.
#include "compat/named_objects.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

namespace {

using compat::KernelObject;
using compat::ObjectKind;
using compat::UniqueFd;

// A name becomes a file name of two hex digits per byte plus a suffix, which
// must stay within the 255 bytes a file name may have.
constexpr size_t kLongestName = 120;

// Touched by every thread that opens or closes a named object or reads or
// sets the namespace, under NamesLock(). Recursive: dropping the last
// reference to an object while the lock is held re-enters it to release the
// object's name.
struct NamesState {
  std::set<std::string> folders;  // every folder ever named: ObjectNamespace's answers stay valid
  const std::string* current = nullptr;
  // Key: folder, '\n', name. Objects are destroyed elsewhere; stale entries
  // are dropped when next looked up.
  std::map<std::string, std::weak_ptr<KernelObject>> objects;
};

std::recursive_mutex& NamesLock() {
  static std::recursive_mutex* lock = new std::recursive_mutex;  // never destroyed: late closes
  return *lock;
}

NamesState& Names() {
  static NamesState* state = new NamesState;
  return *state;
}

std::string DefaultFolder() {
  const char* configured = std::getenv("TLB7_COMPAT_NAMESPACE");
  if (configured != nullptr && configured[0] != '\0') return configured;
  return "/tmp/tlb7-compat-" + std::to_string(static_cast<unsigned long>(::getuid()));
}

bool IsDefaultFolder(const std::string& folder) { return folder.rfind("/tmp/tlb7-compat-", 0) == 0; }

// Current folder; NamesLock() held.
const std::string& CurrentFolder() {
  NamesState& names = Names();
  if (names.current == nullptr) names.current = &*names.folders.insert(DefaultFolder()).first;
  return *names.current;
}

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

}  // namespace

namespace compat {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    Reset(other.m_fd);
    other.m_fd = -1;
  }
  return *this;
}

void UniqueFd::Reset(int fd) {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = fd;
}

NameClaim::~NameClaim() {
  if (!m_kindLock.Valid() && !m_ownerLock.Valid()) return;
  // Under the names lock, so a thread of this process that opens the name
  // next sees it either still open in the registry or already free in the files.
  std::lock_guard<std::recursive_mutex> guard(NamesLock());
  m_ownerLock.Reset();
  m_kindLock.Reset();
}

bool NameClaim::TryOwn() {
  if (m_ownerLock.Valid()) return true;
  if (!Named()) return false;
  UniqueFd owner = OpenLockFile(m_base + ".owner", true);
  if (!owner.Valid() || FlockRetry(owner.Get(), LOCK_EX | LOCK_NB) != 0) return false;
  m_ownerLock = std::move(owner);
  return true;
}

void SetObjectNamespace(const char* directory) {
  std::lock_guard<std::recursive_mutex> guard(NamesLock());
  NamesState& names = Names();
  std::string folder = directory != nullptr && directory[0] != '\0' ? std::string(directory) : DefaultFolder();
  names.current = &*names.folders.insert(folder).first;
}

const char* ObjectNamespace() {
  std::lock_guard<std::recursive_mutex> guard(NamesLock());
  return CurrentFolder().c_str();
}

NamedOpen OpenNamedObject(const std::string& name, ObjectKind kind, const MakeNamedObject& make) {
  std::lock_guard<std::recursive_mutex> guard(NamesLock());
  if (name.size() > kLongestName) return {nullptr, ERROR_INVALID_PARAMETER};
  const std::string& folder = CurrentFolder();
  std::string key = folder + '\n' + name;

  NamesState& names = Names();
  auto found = names.objects.find(key);
  if (found != names.objects.end()) {
    std::shared_ptr<KernelObject> existing = found->second.lock();
    if (existing == nullptr) {
      names.objects.erase(found);
    } else if (existing->Kind() != kind) {
      return {nullptr, ERROR_INVALID_HANDLE};
    } else {
      return {existing, ERROR_ALREADY_EXISTS};
    }
  }

  // One process at a time checks and takes names in this folder, so a name
  // can never end up held by two kinds, or made twice.
  if (!EnsureFolder(folder)) return {nullptr, ERROR_ACCESS_DENIED};
  UniqueFd folderGuard = OpenLockFile(folder + "/.guard", true);
  if (!folderGuard.Valid() || FlockRetry(folderGuard.Get(), LOCK_EX) != 0) return {nullptr, ERROR_ACCESS_DENIED};

  std::string base = folder + "/" + HexName(name);
  ObjectKind other = kind == ObjectKind::kEvent ? ObjectKind::kMutex : ObjectKind::kEvent;
  if (HeldByAnyone(base + KindSuffix(other))) return {nullptr, ERROR_INVALID_HANDLE};

  UniqueFd kindLock = OpenLockFile(base + KindSuffix(kind), true);
  if (!kindLock.Valid()) return {nullptr, ERROR_ACCESS_DENIED};
  bool created;
  if (FlockRetry(kindLock.Get(), LOCK_EX | LOCK_NB) == 0) {
    created = true;
    // Not atomic, but every other taker holds the guard, so no one slips in.
    if (FlockRetry(kindLock.Get(), LOCK_SH) != 0) return {nullptr, ERROR_ACCESS_DENIED};
  } else if (errno == EWOULDBLOCK) {
    created = false;
    if (FlockRetry(kindLock.Get(), LOCK_SH | LOCK_NB) != 0) return {nullptr, ERROR_ACCESS_DENIED};
  } else {
    return {nullptr, ERROR_ACCESS_DENIED};
  }

  std::shared_ptr<KernelObject> object = make(NameClaim(std::move(base), std::move(kindLock)), created);
  if (object == nullptr) return {nullptr, ERROR_NOT_ENOUGH_MEMORY};
  names.objects[key] = object;
  return {std::move(object), created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS};
}

}  // namespace compat
