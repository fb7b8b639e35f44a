// Looking at the windows of another process, the way that works across
// processes under Wine: texts through WM_GETTEXT with a time limit (never
// GetWindowText on a control), states through the window manager, and every
// action posted so that a modal box it opens cannot block the driver.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace uidriver {

struct TopWindow {
  HWND handle = nullptr;
  DWORD process = 0;
  std::string className;
  std::string title;
  bool visible = false;
};

std::vector<TopWindow> TopWindows();

// The first visible top-level window whose title is exactly `title`.
HWND FindByTitle(const std::string& title);

// Visible dialog boxes (class #32770) of `process` other than `except`.
std::vector<HWND> DialogBoxesOf(DWORD process, HWND except);

// A visible top-level dialog box, of any process, whose message text (its
// child 0xFFFF) is exactly `text`.
HWND FindMessageBox(const std::string& text);

DWORD ProcessOf(HWND window);
bool Exists(HWND window);
// False when the window did not answer within the time limit.
bool ReadText(HWND window, std::string* text);
std::string TextOr(HWND window, const std::string& fallback);
HWND Control(HWND dialog, int id);

// The progress bar's position and upper end; false when it does not answer.
bool ReadProgress(HWND bar, int* position, int* upper);

void PostClick(HWND button);
void PostAboutCommand(HWND window);
void PostMinimize(HWND window);
// Opens the window's system menu from the keyboard (Alt+Space), as a user
// does; the menu's popup window then belongs to the window's process.
void PostOpenSystemMenu(HWND window);
// A visible popup menu (class #32768) of `process`, or null.
HWND FindPopupMenu(DWORD process);
// A key pressed in an open menu.
void PostMenuKey(HWND menu, WPARAM key);
// Sends WM_QUERYENDSESSION as the system does before a shutdown and reads
// whether the window lets the session end; false when it did not answer.
// The session does not end: WM_ENDSESSION is never sent.
bool AsksToEndSession(HWND window, bool* letsEnd);
void PostClose(HWND window);

}  // namespace uidriver
