// The shell stand-ins (see shell.h).
#include "compat/shell.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

const KNOWNFOLDERID FOLDERID_LocalAppData = {0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};

namespace {

// Touched by the test thread and the product's threads, under `lock`.
struct ShellState {
  std::mutex lock;
  std::wstring localAppData;
  std::vector<std::wstring> opened;
};

ShellState& State() {
  static ShellState state;
  return state;
}

bool SameFolderId(REFKNOWNFOLDERID a, REFKNOWNFOLDERID b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD, HANDLE, PWSTR* path) {
  if (path == nullptr) return E_FAIL;
  *path = nullptr;
  ShellState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  if (!SameFolderId(id, FOLDERID_LocalAppData) || state.localAppData.empty()) return E_FAIL;
  const size_t bytes = (state.localAppData.size() + 1) * sizeof(WCHAR);
  auto* copy = static_cast<PWSTR>(std::malloc(bytes));
  if (copy == nullptr) return E_FAIL;
  std::memcpy(copy, state.localAppData.c_str(), bytes);
  *path = copy;
  return S_OK;
}

void CoTaskMemFree(LPVOID memory) { std::free(memory); }

HINSTANCE ShellExecuteW(HWND, LPCWSTR, LPCWSTR file, LPCWSTR, LPCWSTR, INT) {
  if (file == nullptr) return reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(2));
  ShellState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  state.opened.emplace_back(file);
  return reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(42));
}

namespace compat {

void SetLocalAppDataFolder(const std::wstring& folder) {
  ShellState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  state.localAppData = folder;
}

std::vector<std::wstring> ShellOpened() {
  ShellState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  return state.opened;
}

void ClearShellOpened() {
  ShellState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  state.opened.clear();
}

}  // namespace compat
