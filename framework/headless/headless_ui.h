// Test face of the headless back end: windows are records, a test drives the
// dialogs by posting messages to them and reads their controls, message boxes
// and painting back. Native build only.
#pragma once

#include "platform/platform.h"

#include <functional>
#include <string>
#include <vector>

namespace headless {

struct ControlState {
  bool exists = false;
  int id = 0;
  std::string kind;  // window class of the template
  std::string text;
  bool enabled = true;
  bool visible = true;
  std::vector<std::string> items;  // combo box entries
  int curSel = -1;
  int rangeLower = 0;
  int rangeUpper = 100;
  int pos = 0;
};

struct MenuItemRecord {
  UINT flags;
  UINT_PTR id;
  std::string text;
};

struct MessageBoxRecord {
  HWND owner;  // null for an unowned box
  std::string caption;
  std::string text;
  UINT type;
  bool fromUiThread;  // shown by the thread that runs the dialogs
};

// --- Dialogs and controls --------------------------------------------------
HWND FindDialog(int templateId);  // newest live dialog built on the template
HWND WaitForDialog(int templateId, int realTimeoutMs);
ControlState Control(HWND dialog, int id);
std::string DialogTitle(HWND dialog);
std::vector<MenuItemRecord> SystemMenu(HWND dialog);
int LiveDialogCount();

// --- Driving ----------------------------------------------------------------
void PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void Click(HWND dialog, int id);  // as a button click: WM_COMMAND with BN_CLICKED
void Close(HWND dialog);          // as the close box: WM_CLOSE
// As a user's click (BM_CLICK): it reaches the dialog only when the button is
// enabled at the moment the dialogs' thread takes it from its queue.
void Press(HWND dialog, int id);
void SetIconic(HWND dialog, bool iconic);
void SetClientSize(HWND dialog, int width, int height);
// Runs `action` on the dialogs' thread and waits for it (for state that only
// that thread may touch).
void RunOnUiThread(const std::function<void()>& action);

// Waits, in real time, until `condition` holds; it is re-checked after every
// change of the headless state. Returns the last result.
bool WaitFor(const std::function<bool()>& condition, int realTimeoutMs);

// Every control change in order, as text: "1003 text=Erasing Flash memory.",
// "1 enable=0", "1002 pos=10", "1002 range=0..10", "1001 reset", "1001 add=Name",
// "1001 sel=2", "title=...".
std::vector<std::string> ChangeLog();
void ClearChangeLog();

// --- Message boxes -----------------------------------------------------------
std::vector<MessageBoxRecord> MessageBoxes();
// While held, a box blocks its caller until AnswerMessageBox (or until its
// owner dialog ends); otherwise every box is answered IDOK at once.
void HoldMessageBoxes(bool hold);
size_t PendingMessageBoxes();
bool AnswerMessageBox(int result);  // answers the oldest pending box
// The next box is recorded and then throws (std::runtime_error) rather than
// show: a window step that fails. Once.
void ThrowFromNextMessageBox();

// --- Threads and painting ------------------------------------------------------
std::vector<int> StartedThreadPriorities();  // in start order
int RunningFrameworkThreads();
// "erase hdc=..", "icon x=.. y=..", in order.
std::vector<std::string> PaintLog();

// --- Messages between threads and to the dialogs -----------------------------------
// Sends as the system does (the dialogs' thread handles it) and returns the
// handler's result, for messages whose answer matters (WM_QUERYENDSESSION).
LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// How many times a thread other than the dialogs' one waited for it to
// handle a message the thread sent (since the last Reset).
size_t CrossThreadSends();

// --- What the program asked of the system (framework/system_requests.h) --------
// In order: "awake on", "awake off", "timer throttling ignored",
// "timer 1 ms held", "timer 1 ms released", "shutdown reason: <text>",
// "shutdown reason removed", "taskbar attached", "taskbar indeterminate",
// "taskbar normal", "taskbar error", "taskbar none", "taskbar value 2048/4096",
// "taskbar detached", "flash". A request made from a thread where the system
// would refuse it carries a note in brackets.
std::vector<std::string> SystemRequests();
void ClearSystemRequests();
// Whether the shell offers a taskbar object (true unless a test says not).
void SetTaskbarAvailable(bool available);
// The window in front; null for a window of another program. A new dialog
// comes to the front, and its owner does again when it goes.
void SetForegroundWindow(HWND window);

// Between tests: clears the logs and the recorded boxes and threads, answers
// boxes at once again, offers the taskbar again. Live dialogs are not touched.
void Reset();

}  // namespace headless
