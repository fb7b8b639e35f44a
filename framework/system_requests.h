// What a program doing long, critical work asks of the system around it: that
// it stays awake, that its timer ticks every millisecond, that the session
// does not end silently, progress on its taskbar button, and the user's
// attention when the work ends in the background. Each is undone by its
// owner; the win32 back end asks Windows, the headless one records the
// requests for the tests (headless::SystemRequests).
#pragma once

#include "platform/platform.h"

// Keeps the system from sleeping while held; the display may still turn off.
// Windows keeps the request per thread: Begin and End run on one thread, and
// the request ends with that thread at the latest.
class CStayAwake {
 public:
  CStayAwake() = default;
  ~CStayAwake() { End(); }
  CStayAwake(const CStayAwake&) = delete;
  CStayAwake& operator=(const CStayAwake&) = delete;

  void Begin();
  void End();

 private:
  bool m_held = false;
  DWORD m_thread = 0;  // the thread that holds the request
};

// Holds the system timer at its finest period (1 ms), so that Sleep(1) and
// short waits last about 1 ms rather than a 15.6 ms tick, and opts the
// process out of the power throttling that would ignore the hold while its
// window is minimised or hidden. Process-wide; any thread may end it.
class CTimerResolutionHold {
 public:
  CTimerResolutionHold() = default;
  ~CTimerResolutionHold() { End(); }
  CTimerResolutionHold(const CTimerResolutionHold&) = delete;
  CTimerResolutionHold& operator=(const CTimerResolutionHold&) = delete;

  void Begin();
  void End();

 private:
  UINT m_period = 0;  // the held period in ms; 0 while nothing is held
};

// The sentence Windows shows when the session is about to end while this
// reason is registered. Only the thread that made the window may create and
// destroy it.
class CShutdownBlock {
 public:
  CShutdownBlock() = default;
  ~CShutdownBlock() { Destroy(); }
  CShutdownBlock(const CShutdownBlock&) = delete;
  CShutdownBlock& operator=(const CShutdownBlock&) = delete;

  BOOL Create(HWND window, const char* reason);
  void Destroy();

 private:
  HWND m_window = nullptr;  // set while a reason is registered
};

enum class TaskbarState { kNone, kIndeterminate, kNormal, kError };

// Progress on the window's taskbar button. The shell's object belongs to the
// thread that made the window: every call comes from that thread. Attach
// when ButtonCreatedMessage() arrives (again after the shell restarts); until
// then, or where the system offers no such object, every call does nothing.
class CTaskbarProgress {
 public:
  CTaskbarProgress() = default;
  ~CTaskbarProgress() { Detach(); }
  CTaskbarProgress(const CTaskbarProgress&) = delete;
  CTaskbarProgress& operator=(const CTaskbarProgress&) = delete;

  // The message the shell sends once the window's button exists; 0 if none.
  static UINT ButtonCreatedMessage();
  BOOL Attach(HWND window);
  void Detach();
  BOOL IsAttached() const { return m_list != nullptr; }
  void SetState(TaskbarState state);
  void SetValue(unsigned long long done, unsigned long long total);

 private:
  HWND m_window = nullptr;
  void* m_list = nullptr;     // the back end's object while attached
  bool m_comStarted = false;  // this object started COM on its thread
};

// Flashes the taskbar button of `window` until the user brings the window to
// the front. Nothing happens while it, or a window it owns, is the
// foreground window. TRUE when it flashed.
BOOL AfxFlashUntilForeground(HWND window);
