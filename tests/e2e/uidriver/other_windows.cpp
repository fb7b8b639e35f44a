// Windows of another process (see other_windows.h).
#include "tests/e2e/uidriver/other_windows.h"

namespace uidriver {

namespace {

constexpr UINT kAnswerLimitMs = 5000;
constexpr int kMessageTextId = 0xFFFF;  // a message box's text
constexpr WPARAM kAboutCommand = 0x0010;
// Progress bar messages (common controls).
constexpr UINT kProgressGetRange = WM_USER + 7;
constexpr UINT kProgressGetPosition = WM_USER + 8;

BOOL CALLBACK Collect(HWND window, LPARAM list) {
  TopWindow seen;
  seen.handle = window;
  GetWindowThreadProcessId(window, &seen.process);
  char name[256] = "";
  GetClassNameA(window, name, sizeof name);
  seen.className = name;
  // A top-level window's caption is held by the window manager, so this
  // reads it without asking the other process.
  char title[512] = "";
  GetWindowTextA(window, title, sizeof title);
  seen.title = title;
  seen.visible = IsWindowVisible(window) != FALSE;
  reinterpret_cast<std::vector<TopWindow>*>(list)->push_back(seen);
  return TRUE;
}

bool IsDialogBox(const TopWindow& window) { return window.visible && window.className == "#32770"; }

}  // namespace

std::vector<TopWindow> TopWindows() {
  std::vector<TopWindow> windows;
  EnumWindows(Collect, reinterpret_cast<LPARAM>(&windows));
  return windows;
}

HWND FindByTitle(const std::string& title) {
  for (const TopWindow& window : TopWindows()) {
    if (window.visible && window.title == title) return window.handle;
  }
  return nullptr;
}

std::vector<HWND> DialogBoxesOf(DWORD process, HWND except) {
  std::vector<HWND> boxes;
  for (const TopWindow& window : TopWindows()) {
    if (window.process == process && window.handle != except && IsDialogBox(window)) boxes.push_back(window.handle);
  }
  return boxes;
}

HWND FindMessageBox(const std::string& text) {
  for (const TopWindow& window : TopWindows()) {
    if (!IsDialogBox(window)) continue;
    HWND message = GetDlgItem(window.handle, kMessageTextId);
    std::string shown;
    if (message != nullptr && ReadText(message, &shown) && shown == text) return window.handle;
  }
  return nullptr;
}

DWORD ProcessOf(HWND window) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  return process;
}

bool Exists(HWND window) { return window != nullptr && IsWindow(window) != FALSE; }

bool ReadText(HWND window, std::string* text) {
  if (!Exists(window)) return false;
  char buffer[8192];
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutA(window, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer),
                           SMTO_ABORTIFHUNG | SMTO_BLOCK, kAnswerLimitMs, &copied)) {
    return false;
  }
  if (copied >= sizeof buffer) copied = sizeof buffer - 1;
  text->assign(buffer, copied);
  return true;
}

std::string TextOr(HWND window, const std::string& fallback) {
  std::string text;
  return ReadText(window, &text) ? text : fallback;
}

HWND Control(HWND dialog, int id) { return Exists(dialog) ? GetDlgItem(dialog, id) : nullptr; }

bool ReadProgress(HWND bar, int* position, int* upper) {
  if (!Exists(bar)) return false;
  DWORD_PTR value = 0;
  if (!SendMessageTimeoutA(bar, kProgressGetPosition, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, kAnswerLimitMs, &value)) {
    return false;
  }
  *position = static_cast<int>(value);
  // wParam FALSE: the upper end; no range structure is asked for.
  if (!SendMessageTimeoutA(bar, kProgressGetRange, FALSE, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, kAnswerLimitMs, &value)) {
    return false;
  }
  *upper = static_cast<int>(value);
  return true;
}

void PostClick(HWND button) { PostMessageA(button, BM_CLICK, 0, 0); }

// Another process's system menu cannot be reached (GetSystemMenu answers
// nothing), but its command can.
void PostAboutCommand(HWND window) { PostMessageA(window, WM_SYSCOMMAND, kAboutCommand, 0); }

void PostClose(HWND window) { PostMessageA(window, WM_CLOSE, 0, 0); }

void PostOpenSystemMenu(HWND window) { PostMessageA(window, WM_SYSCOMMAND, SC_KEYMENU, ' '); }

HWND FindPopupMenu(DWORD process) {
  for (const TopWindow& window : TopWindows())
    if (window.visible && window.process == process && window.className == "#32768") return window.handle;
  return nullptr;
}

void PostMenuKey(HWND menu, WPARAM key) {
  PostMessageA(menu, WM_KEYDOWN, key, 1);
  PostMessageA(menu, WM_KEYUP, key, 0xC0000001);
}

void PostMinimize(HWND window) { PostMessageA(window, WM_SYSCOMMAND, SC_MINIMIZE, 0); }

bool AsksToEndSession(HWND window, bool* letsEnd) {
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutA(window, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, kAnswerLimitMs, &answer))
    return false;
  *letsEnd = answer != 0;
  return true;
}

}  // namespace uidriver
