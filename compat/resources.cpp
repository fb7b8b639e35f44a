// Module resources of the native build: serves the tables that the generated
// object library tlb7_resources registers at start-up (cmake/rc_to_native.py
// makes them from ui/updater.rc). There is one module, the program itself, so
// the module and instance arguments are accepted as they come.
#include "compat/resources.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// Written once during static initialisation, before main and any other thread;
// read by every thread afterwards.
const compat::ModuleResources* g_module = nullptr;

// Distinct addresses for the fake handles; nothing dereferences them.
char g_moduleTag;
char g_iconTag;

// Texts a test has hidden, by id: set by the test thread, read by any thread
// that loads a text. Constant-initialised, so usable during static initialisation.
constexpr UINT kStringIdLimit = 0x10000;
std::atomic<bool> g_hidden[kStringIdLimit];

// Resource names as Win32 takes them: MAKEINTRESOURCEA(id) or "#id".
bool ResourceId(LPCSTR name, int* id) {
  if (name == nullptr) return false;
  if (IS_INTRESOURCE(name)) {
    *id = static_cast<int>(reinterpret_cast<ULONG_PTR>(name) & 0xFFFF);
    return true;
  }
  if (name[0] != '#' || !std::isdigit(static_cast<unsigned char>(name[1]))) return false;
  char* end = nullptr;
  long value = std::strtol(name + 1, &end, 10);
  if (*end != '\0' || value > 0xFFFF) return false;
  *id = static_cast<int>(value);
  return true;
}

bool SameTypeName(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b))) return false;
  }
  return *a == *b;
}

// The entry behind a handle from FindResourceA, or null for any other value.
const compat::BinaryResource* Entry(HRSRC resource) {
  if (g_module == nullptr || resource == nullptr) return nullptr;
  const auto* entry = reinterpret_cast<const compat::BinaryResource*>(resource);
  const compat::BinaryResource* first = g_module->binaries;
  for (int i = 0; i < g_module->binaryCount; ++i) {
    if (entry == first + i) return entry;
  }
  return nullptr;
}

const char* FindText(UINT id) {
  if (g_module == nullptr || id >= kStringIdLimit || g_hidden[id].load()) return nullptr;
  for (int i = 0; i < g_module->stringCount; ++i) {
    if (g_module->strings[i].id == id) return g_module->strings[i].text;
  }
  return nullptr;
}

}  // namespace

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
  int id = 0;
  // Only named types ("BIN") are images; numeric types are not served here.
  if (g_module == nullptr || !ResourceId(name, &id) || type == nullptr || IS_INTRESOURCE(type)) return nullptr;
  for (int i = 0; i < g_module->binaryCount; ++i) {
    const compat::BinaryResource& entry = g_module->binaries[i];
    if (entry.id == id && SameTypeName(entry.type, type)) {
      return reinterpret_cast<HRSRC>(const_cast<compat::BinaryResource*>(&entry));
    }
  }
  return nullptr;
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
  const compat::BinaryResource* entry = Entry(resource);
  // Read-only memory handed out as a plain pointer, as on Windows.
  return entry ? const_cast<unsigned char*>(entry->begin) : nullptr;
}

LPVOID LockResource(HGLOBAL data) { return data; }

DWORD SizeofResource(HMODULE module, HRSRC resource) {
  const compat::BinaryResource* entry = Entry(resource);
  return entry ? static_cast<DWORD>(entry->end - entry->begin) : 0;
}

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int bufferMax) {
  if (buffer == nullptr || bufferMax <= 0) return 0;
  const char* text = FindText(id);
  if (text == nullptr) {
    buffer[0] = '\0';
    return 0;
  }
  size_t length = std::strlen(text);
  size_t room = static_cast<size_t>(bufferMax) - 1;
  if (length > room) length = room;
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return static_cast<int>(length);
}

HICON LoadIconA(HINSTANCE instance, LPCSTR name) {
  int id = 0;
  if (g_module == nullptr || !ResourceId(name, &id)) return nullptr;
  for (int i = 0; i < g_module->iconCount; ++i) {
    if (g_module->icons[i] == id) return reinterpret_cast<HICON>(&g_iconTag);
  }
  return nullptr;
}

HMODULE GetModuleHandleA(LPCSTR name) {
  return name == nullptr ? reinterpret_cast<HMODULE>(&g_moduleTag) : nullptr;
}

namespace compat {

const DialogTemplate* FindDialogTemplate(int id) {
  if (g_module == nullptr) return nullptr;
  for (int i = 0; i < g_module->dialogCount; ++i) {
    if (g_module->dialogs[i].id == id) return &g_module->dialogs[i];
  }
  return nullptr;
}

void HideString(UINT id, bool hidden) {
  if (id < kStringIdLimit) g_hidden[id].store(hidden);
}

void RegisterModuleResources(const ModuleResources* resources) { g_module = resources; }

}  // namespace compat
