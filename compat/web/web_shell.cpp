// The shell's two services in the web build (see web_shell.h).
#include "compat/web/web_shell.h"

#include "compat/shell.h"

#include <emscripten/em_asm.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

const KNOWNFOLDERID FOLDERID_LocalAppData = {0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};

namespace {

constexpr wchar_t kLocalAppData[] = L"/local";

// Set once by the program's entry, read by the thread that opens a folder.
std::atomic<compat::web::BeforeFolderSaved> g_beforeFolderSaved{nullptr};

}  // namespace

namespace compat {
namespace web {

void SetBeforeFolderSaved(BeforeFolderSaved hook) { g_beforeFolderSaved.store(hook); }

}  // namespace web
}  // namespace compat

HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD, HANDLE, PWSTR* path) {
  if (path == nullptr) return E_FAIL;
  *path = nullptr;
  if (std::memcmp(&id, &FOLDERID_LocalAppData, sizeof id) != 0) return E_FAIL;
  auto* copy = static_cast<PWSTR>(std::malloc(sizeof kLocalAppData));
  if (copy == nullptr) return E_FAIL;
  std::memcpy(copy, kLocalAppData, sizeof kLocalAppData);
  *path = copy;
  return S_OK;
}

void CoTaskMemFree(LPVOID memory) { std::free(memory); }

HINSTANCE ShellExecuteW(HWND, LPCWSTR, LPCWSTR file, LPCWSTR, LPCWSTR, INT) {
  if (file == nullptr) return reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(2));  // file not found
  // The folders the program opens are its own, named in plain ASCII.
  std::string folder;
  for (const wchar_t* c = file; *c != 0; ++c) folder += *c < 0x80 ? static_cast<char>(*c) : '?';
  if (compat::web::BeforeFolderSaved hook = g_beforeFolderSaved.load()) hook();
  const int saved = MAIN_THREAD_EM_ASM_INT({ return tlb7Files.saveRunLog(UTF8ToString($0)) ? 1 : 0; }, folder.c_str());
  // As the shell answers: above 32 when it opened, 2 (file not found) when there was nothing to open.
  return reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(saved != 0 ? 42 : 2));
}
