// The shell's two services in the web build. The local application data
// folder is /local in the page's own memory (the program never reaches the
// computer's files), so the update log lives there for the visit; "opening"
// a folder asks the page to offer its log files for download.
#include "compat/shell.h"

#include <emscripten/em_asm.h>

#include <cstdlib>
#include <cstring>
#include <string>

const KNOWNFOLDERID FOLDERID_LocalAppData = {0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};

namespace {

constexpr wchar_t kLocalAppData[] = L"/local";

}  // namespace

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
  MAIN_THREAD_EM_ASM({ tlb7Files.offerFolder(UTF8ToString($0)); }, folder.c_str());
  return reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(42));
}
