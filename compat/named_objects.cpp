// Named kernel objects: the namespace they live in and the registry of this
// process's named objects; holding a name across processes is the system's
// part (HoldSystemName).
#include "compat/named_objects.h"

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

namespace {

using compat::KernelObject;
using compat::ObjectKind;

// The longest name taken: natively a name becomes a file name of two hex
// digits per byte plus a suffix, which must stay within 255 bytes.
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

// Current folder; NamesLock() held.
const std::string& CurrentFolder() {
  NamesState& names = Names();
  if (names.current == nullptr) names.current = &*names.folders.insert(DefaultFolder()).first;
  return *names.current;
}

}  // namespace

namespace compat {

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

NameClaim::~NameClaim() {
  if (m_hold == nullptr) return;
  // Under the names lock, so a thread of this process that opens the name
  // next sees it either still open in the registry or already free.
  std::lock_guard<std::recursive_mutex> guard(NamesLock());
  m_hold.reset();
}

NamedOpen OpenNamedObject(const std::string& name, ObjectKind kind, const MakeNamedObject& make) {
  std::lock_guard<std::recursive_mutex> guard(NamesLock());
  if (name.size() > kLongestName) return {nullptr, ERROR_INVALID_PARAMETER};
  std::string key = CurrentFolder() + '\n' + name;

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

  SystemName held = HoldSystemName(name, kind);
  if (held.error != ERROR_SUCCESS) return {nullptr, held.error};
  const bool created = held.created;
  std::shared_ptr<KernelObject> object = make(NameClaim(std::move(held.hold)), created);
  if (object == nullptr) return {nullptr, ERROR_NOT_ENOUGH_MEMORY};
  names.objects[key] = object;
  return {std::move(object), created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS};
}

}  // namespace compat
