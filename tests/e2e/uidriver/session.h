// One run of uidriver: the window it drives, the box it looks at, and the
// steps of its command language. Each step prints one line (a wait may add a
// few samples of what it saw) and says whether its expectation was met.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace uidriver {

class Session {
 public:
  Session();

  // Runs one step: a command name and its arguments. False when the step's
  // expectation is not met (or the step is malformed: see `usageError`).
  bool Run(const std::vector<std::string>& step, bool* usageError);

  // The command language, for the usage text.
  static std::string Commands();

 private:
  enum class Outcome { kDone, kTimeOut, kBoxShown, kWindowGone };
  using Arguments = std::vector<std::string>;
  struct Command;
  static const Command kCommands[];

  bool WaitWindow(const Arguments& args);
  bool Title(const Arguments& args);
  bool Text(const Arguments& args);
  bool Enabled(const Arguments& args);
  bool Progress(const Arguments& args);
  bool Click(const Arguments& args);
  bool About(const Arguments& args);
  bool SystemMenuLast(const Arguments& args);
  bool Minimize(const Arguments& args);
  bool EndsSession(const Arguments& args);
  bool WaitText(const Arguments& args);
  bool WaitPrefix(const Arguments& args);
  bool WaitEnabled(const Arguments& args);
  bool WaitBox(const Arguments& args);
  bool WaitMessage(const Arguments& args);
  bool Box(const Arguments& args);
  bool BoxText(const Arguments& args);
  bool CloseBox(const Arguments& args);
  bool NoBox(const Arguments& args);
  bool Close(const Arguments& args);
  bool WaitGone(const Arguments& args);
  bool Windows(const Arguments& args);

  // Polls `done` until it holds or `seconds` pass. With `watchMain`, also
  // stops when a dialog box of the main window's process shows up or the
  // main window goes away.
  template <class Done>
  Outcome WaitFor(double seconds, bool watchMain, Done done);
  // Waits for a control text (or its beginning), printing a sample of what
  // it shows about once a second.
  bool AwaitText(const Arguments& args, bool prefixOnly);
  // A box that shows up instead counts as a failure.
  bool AwaitGone(double seconds);
  bool NeedMain();
  bool NeedBox();
  HWND MainControl(const std::string& idText, int* id);
  // Prints a box's caption and message text; the first box when `box` is null.
  void DescribeBoxes(const char* why);
  bool Check(const std::string& what, const std::string& seen, const std::string& expected, bool haveExpected);
  bool Failed(const std::string& what, Outcome outcome, const std::string& seen);
  void Say(const std::string& line);
  double Elapsed() const;

  DWORD m_started;
  HWND m_main = nullptr;
  DWORD m_process = 0;
  HWND m_box = nullptr;
  bool m_usageError = false;
};

}  // namespace uidriver
