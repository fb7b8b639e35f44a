// Linux stand-ins for the two shell services the updater uses: the user's
// known folders and opening a folder in the file manager. Tests choose the
// local application data folder (none by default: the call then fails, as it
// does for a profile without one) and read back what was opened.
#pragma once

#include "compat/win_types.h"

#include <string>
#include <vector>

typedef wchar_t WCHAR;
typedef WCHAR* PWSTR;
typedef const WCHAR* LPCWSTR;
typedef LONG HRESULT;

#define S_OK static_cast<HRESULT>(0)
#define E_FAIL static_cast<HRESULT>(0x80004005L)
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
#define SW_SHOWNORMAL 1

struct KNOWNFOLDERID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
typedef const KNOWNFOLDERID& REFKNOWNFOLDERID;
// {F1B32785-6FBA-4FCF-9D55-7B8E7F157091}
extern const KNOWNFOLDERID FOLDERID_LocalAppData;

#define KF_FLAG_DEFAULT 0x00000000
#define KF_FLAG_CREATE 0x00008000

// The folder's path in memory the caller frees with CoTaskMemFree.
HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD flags, HANDLE token, PWSTR* path);
void CoTaskMemFree(LPVOID memory);
// Greater than 32 on success, as the real call returns.
HINSTANCE ShellExecuteW(HWND window, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        INT show);

namespace compat {

// The local application data folder the stand-in reports; empty: none.
void SetLocalAppDataFolder(const std::wstring& folder);
// Every file or folder ShellExecuteW was asked to open, oldest first.
std::vector<std::wstring> ShellOpened();
void ClearShellOpened();

}  // namespace compat
