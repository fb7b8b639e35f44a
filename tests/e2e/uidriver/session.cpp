// The steps of uidriver (see session.h and the usage text in Commands()).
#include "tests/e2e/uidriver/session.h"

#include <cstdio>
#include <cstdlib>

#include "tests/e2e/uidriver/escapes.h"
#include "tests/e2e/uidriver/other_windows.h"

namespace uidriver {

namespace {

constexpr DWORD kPollMs = 50;
constexpr double kSampleEverySeconds = 1.0;  // how often a long wait reports what it sees
constexpr double kBoxCloseSeconds = 10;
constexpr double kDefaultCloseSeconds = 15;
constexpr int kMessageTextId = 0xFFFF;

bool ParseNumber(const std::string& text, long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  long parsed = std::strtol(text.c_str(), &end, 0);
  if (end == nullptr || *end != '\0') return false;
  *value = parsed;
  return true;
}

bool ParseSeconds(const std::string& text, double* seconds) {
  if (text.empty()) return false;
  char* end = nullptr;
  double parsed = std::strtod(text.c_str(), &end);
  if (end == nullptr || *end != '\0' || !(parsed >= 0) || parsed > 3600) return false;
  *seconds = parsed;
  return true;
}

bool ParseYesNo(const std::string& text, bool* yes) {
  if (text == "yes") {
    *yes = true;
  } else if (text == "no") {
    *yes = false;
  } else {
    return false;
  }
  return true;
}

const char* YesNo(bool yes) { return yes ? "yes" : "no"; }

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

}  // namespace

struct Session::Command {
  const char* name;
  size_t minArgs;
  size_t maxArgs;
  bool (Session::*run)(const Arguments&);
  const char* usage;
};

const Session::Command Session::kCommands[] = {
    {"wait-window", 2, 2, &Session::WaitWindow,
     "wait-window TITLE SECS       wait for a visible top-level window titled exactly TITLE; it becomes the window"},
    {"title", 0, 1, &Session::Title, "title [EXPECTED]             the window's title"},
    {"text", 1, 2, &Session::Text, "text ID [EXPECTED]           the text of the window's control ID"},
    {"enabled", 1, 2, &Session::Enabled, "enabled ID [yes|no]          whether control ID is enabled"},
    {"progress", 1, 2, &Session::Progress,
     "progress ID [POS|end]        a progress bar's position and upper end"},
    {"click", 1, 1, &Session::Click, "click ID                     click button ID (BM_CLICK, posted); fails when it is disabled"},
    {"about", 0, 0, &Session::About, "about                        the system menu's About command (WM_SYSCOMMAND 0x0010, posted)"},
    {"system-menu-last", 0, 0, &Session::SystemMenuLast,
     "system-menu-last             open the system menu from the keyboard and choose its last item (End, Enter)"},
    {"minimize", 0, 0, &Session::Minimize, "minimize                     minimise the window (WM_SYSCOMMAND SC_MINIMIZE, posted)"},
    {"ends-session", 0, 1, &Session::EndsSession,
     "ends-session [yes|no]        whether the window lets the session end (its answer to WM_QUERYENDSESSION)"},
    {"wait-text", 3, 3, &Session::WaitText,
     "wait-text ID EXPECTED SECS   wait until control ID reads EXPECTED, reporting what it shows meanwhile"},
    {"wait-prefix", 3, 3, &Session::WaitPrefix,
     "wait-prefix ID PREFIX SECS   wait until control ID's text begins with PREFIX"},
    {"wait-enabled", 3, 3, &Session::WaitEnabled, "wait-enabled ID yes|no SECS  wait for control ID's enabled state"},
    {"wait-box", 1, 2, &Session::WaitBox,
     "wait-box SECS [CAPTION]      wait for a dialog box of the window's process; it becomes the box"},
    {"wait-message", 2, 2, &Session::WaitMessage,
     "wait-message TEXT SECS       wait for a message box of any process whose text is TEXT; it becomes the box"},
    {"box", 0, 2, &Session::Box, "box [CAPTION [TEXT]]         the box's caption and message text"},
    {"box-text", 1, 2, &Session::BoxText, "box-text ID [EXPECTED]       the text of the box's control ID"},
    {"close-box", 0, 0, &Session::CloseBox, "close-box                    press the box's OK (or Cancel, or close it) and wait until it is gone"},
    {"no-box", 0, 0, &Session::NoBox, "no-box                       the window's process shows no dialog box now"},
    {"close", 0, 1, &Session::Close, "close [SECS]                 close the window (WM_CLOSE) and wait until it is gone (default 15 s)"},
    {"wait-gone", 1, 1, &Session::WaitGone, "wait-gone SECS               wait until the window is gone"},
    {"windows", 0, 0, &Session::Windows, "windows                      list the visible top-level windows"},
};

Session::Session() : m_started(GetTickCount()) {}

std::string Session::Commands() {
  std::string text;
  for (const Command& command : kCommands) text += std::string("  ") + command.usage + "\n";
  return text;
}

bool Session::Run(const std::vector<std::string>& step, bool* usageError) {
  *usageError = false;
  m_usageError = false;
  if (step.empty()) return true;
  for (const Command& command : kCommands) {
    if (step[0] != command.name) continue;
    Arguments args(step.begin() + 1, step.end());
    if (args.size() < command.minArgs || args.size() > command.maxArgs) {
      Say(std::string("usage: ") + command.usage);
      *usageError = true;
      return false;
    }
    bool met = (this->*command.run)(args);
    *usageError = m_usageError;
    return met;
  }
  Say("unknown command " + Quote(step[0]));
  *usageError = true;
  return false;
}

// ---- the window ----

bool Session::WaitWindow(const Arguments& args) {
  double seconds = 0;
  if (!ParseSeconds(args[1], &seconds)) {
    m_usageError = true;
    Say("wait-window: bad SECS " + Quote(args[1]));
    return false;
  }
  HWND found = nullptr;
  Outcome outcome = WaitFor(seconds, false, [&] { return (found = FindByTitle(args[0])) != nullptr; });
  if (outcome != Outcome::kDone) {
    Say("FAIL wait-window " + Quote(args[0]) + ": not there after " + Seconds(seconds) + "; visible windows:");
    Windows(Arguments());
    return false;
  }
  m_main = found;
  m_process = ProcessOf(found);
  m_box = nullptr;
  Say("window " + Quote(args[0]) + " is up");
  return true;
}

bool Session::Title(const Arguments& args) {
  if (!NeedMain()) return false;
  std::string title = TextOr(m_main, "(no answer)");
  return Check("title", Quote(title), args.empty() ? "" : Quote(Unescape(args[0])), !args.empty());
}

bool Session::Text(const Arguments& args) {
  int id = 0;
  HWND control = MainControl(args[0], &id);
  if (control == nullptr) return false;
  std::string text = TextOr(control, "(no answer)");
  return Check("text " + std::to_string(id), Quote(text), args.size() > 1 ? Quote(Unescape(args[1])) : "",
               args.size() > 1);
}

bool Session::Enabled(const Arguments& args) {
  int id = 0;
  HWND control = MainControl(args[0], &id);
  if (control == nullptr) return false;
  bool expected = false;
  if (args.size() > 1 && !ParseYesNo(args[1], &expected)) {
    m_usageError = true;
    Say("enabled: expected yes or no, not " + Quote(args[1]));
    return false;
  }
  return Check("enabled " + std::to_string(id), YesNo(IsWindowEnabled(control) != FALSE), YesNo(expected),
               args.size() > 1);
}

bool Session::Progress(const Arguments& args) {
  int id = 0;
  HWND control = MainControl(args[0], &id);
  if (control == nullptr) return false;
  int position = 0;
  int upper = 0;
  if (!ReadProgress(control, &position, &upper)) {
    Say("FAIL progress " + std::to_string(id) + ": no answer");
    return false;
  }
  std::string seen = std::to_string(position) + " of " + std::to_string(upper);
  if (args.size() < 2) return Check("progress " + std::to_string(id), seen, "", false);
  long expected = 0;
  if (args[1] == "end") {
    expected = upper;
  } else if (!ParseNumber(args[1], &expected)) {
    m_usageError = true;
    Say("progress: expected a position or end, not " + Quote(args[1]));
    return false;
  }
  return Check("progress " + std::to_string(id), seen, std::to_string(expected) + " of " + std::to_string(upper),
               true);
}

bool Session::Click(const Arguments& args) {
  int id = 0;
  HWND control = MainControl(args[0], &id);
  if (control == nullptr) return false;
  if (!IsWindowEnabled(control)) {
    Say("FAIL click " + std::to_string(id) + ": the button is disabled");
    return false;
  }
  PostClick(control);
  Say("click " + std::to_string(id) + " " + Quote(TextOr(control, "")));
  return true;
}

bool Session::About(const Arguments&) {
  if (!NeedMain()) return false;
  PostAboutCommand(m_main);
  Say("about: system command 0x0010 posted");
  return true;
}

bool Session::SystemMenuLast(const Arguments&) {
  if (!NeedMain()) return false;
  PostOpenSystemMenu(m_main);
  HWND menu = nullptr;
  for (DWORD started = GetTickCount(); menu == nullptr && GetTickCount() - started < 10000; Sleep(50))
    menu = FindPopupMenu(m_process);
  if (menu == nullptr) {
    Say("FAIL system-menu-last: no system menu opened within 10 s");
    return false;
  }
  PostMenuKey(menu, VK_END);
  PostMenuKey(menu, VK_RETURN);
  Say("system-menu-last: the system menu opened; End and Enter pressed");
  return true;
}

bool Session::Minimize(const Arguments&) {
  if (!NeedMain()) return false;
  PostMinimize(m_main);
  Say("minimize: SC_MINIMIZE posted");
  return true;
}

bool Session::EndsSession(const Arguments& args) {
  if (!NeedMain()) return false;
  bool expected = false;
  if (!args.empty() && !ParseYesNo(args[0], &expected)) {
    m_usageError = true;
    Say("ends-session: expected yes or no, not " + Quote(args[0]));
    return false;
  }
  bool letsEnd = false;
  if (!AsksToEndSession(m_main, &letsEnd)) {
    Say("FAIL ends-session: no answer");
    return false;
  }
  return Check("ends-session", YesNo(letsEnd), YesNo(expected), !args.empty());
}

bool Session::WaitText(const Arguments& args) { return AwaitText(args, false); }

bool Session::WaitPrefix(const Arguments& args) { return AwaitText(args, true); }

bool Session::AwaitText(const Arguments& args, bool prefixOnly) {
  int id = 0;
  HWND control = MainControl(args[0], &id);
  double seconds = 0;
  if (control == nullptr) return false;
  if (!ParseSeconds(args[2], &seconds)) {
    m_usageError = true;
    Say("bad SECS " + Quote(args[2]));
    return false;
  }
  const std::string expected = Unescape(args[1]);
  const std::string name = "text " + std::to_string(id);
  auto matches = [&](const std::string& text) {
    return prefixOnly ? text.compare(0, expected.size(), expected) == 0 : text == expected;
  };
  std::string last;
  bool haveLast = false;
  double lastSample = -kSampleEverySeconds;
  int changes = 0;
  Outcome outcome = WaitFor(seconds, true, [&] {
    std::string text;
    if (!ReadText(control, &text)) return false;
    if (!haveLast || text != last) {
      ++changes;
      last = text;
      haveLast = true;
      if (!matches(text) && Elapsed() - lastSample >= kSampleEverySeconds) {
        lastSample = Elapsed();
        Say("  " + name + " = " + Quote(text));
      }
    }
    return matches(text);
  });
  const std::string what = std::string(prefixOnly ? "wait-prefix " : "wait-text ") + std::to_string(id) + " " +
                           Quote(expected);
  if (outcome != Outcome::kDone) return Failed(what, outcome, Quote(last));
  Say(name + " = " + Quote(last) + " (ok, " + std::to_string(changes) + " texts seen)");
  return true;
}

bool Session::WaitEnabled(const Arguments& args) {
  int id = 0;
  HWND control = MainControl(args[0], &id);
  bool expected = false;
  double seconds = 0;
  if (control == nullptr) return false;
  if (!ParseYesNo(args[1], &expected) || !ParseSeconds(args[2], &seconds)) {
    m_usageError = true;
    Say("wait-enabled: expected yes|no and SECS");
    return false;
  }
  Outcome outcome =
      WaitFor(seconds, true, [&] { return (IsWindowEnabled(control) != FALSE) == expected; });
  if (outcome != Outcome::kDone) {
    return Failed("wait-enabled " + std::to_string(id) + " " + YesNo(expected), outcome,
                  YesNo(IsWindowEnabled(control) != FALSE));
  }
  Say("enabled " + std::to_string(id) + " = " + YesNo(expected) + " (ok)");
  return true;
}

// ---- boxes ----

bool Session::WaitBox(const Arguments& args) {
  double seconds = 0;
  if (!NeedMain()) return false;
  if (!ParseSeconds(args[0], &seconds)) {
    m_usageError = true;
    Say("wait-box: bad SECS " + Quote(args[0]));
    return false;
  }
  const bool anyCaption = args.size() < 2;
  HWND found = nullptr;
  WaitFor(seconds, false, [&] {
    if (!Exists(m_main)) return true;  // no box will come
    for (HWND box : DialogBoxesOf(m_process, m_main)) {
      if (anyCaption || TextOr(box, "") == args[1]) {
        found = box;
        return true;
      }
    }
    return false;
  });
  if (found == nullptr) {
    Say("FAIL wait-box" + (anyCaption ? std::string() : " " + Quote(args[1])) + ": no box after " + Seconds(seconds) +
        (Exists(m_main) ? "" : " (the window is gone)"));
    DescribeBoxes("boxes shown instead");
    return false;
  }
  m_box = found;
  Say("box " + Quote(TextOr(found, "")) + " is up");
  return true;
}

bool Session::WaitMessage(const Arguments& args) {
  double seconds = 0;
  if (!ParseSeconds(args[1], &seconds)) {
    m_usageError = true;
    Say("wait-message: bad SECS " + Quote(args[1]));
    return false;
  }
  const std::string text = Unescape(args[0]);
  HWND found = nullptr;
  Outcome outcome = WaitFor(seconds, false, [&] { return (found = FindMessageBox(text)) != nullptr; });
  if (outcome != Outcome::kDone) {
    Say("FAIL wait-message " + Quote(text) + ": no such box after " + Seconds(seconds) + "; visible windows:");
    Windows(Arguments());
    return false;
  }
  m_box = found;
  if (m_main == nullptr) m_process = ProcessOf(found);
  Say("message box " + Quote(TextOr(found, "")) + " is up");
  return true;
}

bool Session::Box(const Arguments& args) {
  if (!NeedBox()) return false;
  std::string caption = TextOr(m_box, "(no answer)");
  std::string text = TextOr(GetDlgItem(m_box, kMessageTextId), "(none)");
  bool met = Check("box caption", Quote(caption), args.empty() ? "" : Quote(Unescape(args[0])), !args.empty());
  return Check("box text", Quote(text), args.size() < 2 ? "" : Quote(Unescape(args[1])), args.size() > 1) && met;
}

bool Session::BoxText(const Arguments& args) {
  if (!NeedBox()) return false;
  long id = 0;
  if (!ParseNumber(args[0], &id)) {
    m_usageError = true;
    Say("box-text: bad ID " + Quote(args[0]));
    return false;
  }
  HWND control = GetDlgItem(m_box, static_cast<int>(id));
  if (control == nullptr) {
    Say("FAIL box-text " + std::to_string(id) + ": the box has no such control");
    return false;
  }
  return Check("box text " + std::to_string(id), Quote(TextOr(control, "(no answer)")),
               args.size() > 1 ? Quote(Unescape(args[1])) : "", args.size() > 1);
}

bool Session::CloseBox(const Arguments&) {
  if (!NeedBox()) return false;
  // The button a user would press: OK, else Cancel; a box without either is closed.
  struct Way {
    int id;
    const char* name;
  };
  static const Way kWays[] = {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
  const char* how = "WM_CLOSE";
  for (const Way& way : kWays) {
    HWND button = GetDlgItem(m_box, way.id);
    if (button != nullptr && IsWindowEnabled(button)) {
      PostClick(button);
      how = way.name;
      break;
    }
  }
  if (how[0] == 'W') PostClose(m_box);
  HWND box = m_box;
  Outcome outcome = WaitFor(kBoxCloseSeconds, false, [&] { return !Exists(box) || !IsWindowVisible(box); });
  if (outcome != Outcome::kDone) {
    Say(std::string("FAIL close-box: still there ") + Seconds(kBoxCloseSeconds) + " after " + how);
    return false;
  }
  m_box = nullptr;
  Say(std::string("box closed (") + how + ")");
  return true;
}

bool Session::NoBox(const Arguments&) {
  if (!NeedMain()) return false;
  if (!DialogBoxesOf(m_process, m_main).empty()) {
    DescribeBoxes("FAIL no-box: a box is shown");
    return false;
  }
  Say("no box (ok)");
  return true;
}

// ---- the end of the window ----

bool Session::Close(const Arguments& args) {
  double seconds = kDefaultCloseSeconds;
  if (!NeedMain()) return false;
  if (!args.empty() && !ParseSeconds(args[0], &seconds)) {
    m_usageError = true;
    Say("close: bad SECS " + Quote(args[0]));
    return false;
  }
  PostClose(m_main);
  Say("close: WM_CLOSE posted");
  return AwaitGone(seconds);
}

bool Session::WaitGone(const Arguments& args) {
  double seconds = 0;
  if (!NeedMain()) return false;
  if (!ParseSeconds(args[0], &seconds)) {
    m_usageError = true;
    Say("wait-gone: bad SECS " + Quote(args[0]));
    return false;
  }
  return AwaitGone(seconds);
}

bool Session::AwaitGone(double seconds) {
  double from = Elapsed();
  HWND window = m_main;
  Outcome outcome = WaitFor(seconds, false, [&] {
    if (!DialogBoxesOf(m_process, window).empty()) return true;
    return !Exists(window);
  });
  if (outcome == Outcome::kDone && Exists(window)) outcome = Outcome::kBoxShown;
  if (outcome != Outcome::kDone) return Failed("wait-gone", outcome, "the window is still there");
  Say("window gone after " + Seconds(Elapsed() - from));
  return true;
}

bool Session::Windows(const Arguments&) {
  for (const TopWindow& window : TopWindows()) {
    if (!window.visible) continue;
    char handle[32];
    std::snprintf(handle, sizeof handle, "%p", static_cast<void*>(window.handle));
    Say(std::string("  window ") + handle + " process " + std::to_string(window.process) + " class " +
        Quote(window.className) + " title " + Quote(window.title));
  }
  return true;
}

// ---- common parts ----

template <class Done>
Session::Outcome Session::WaitFor(double seconds, bool watchMain, Done done) {
  const DWORD start = GetTickCount();
  const DWORD limit = static_cast<DWORD>(seconds * 1000);
  while (true) {
    if (done()) return Outcome::kDone;
    if (watchMain) {
      if (!Exists(m_main)) return Outcome::kWindowGone;
      if (!DialogBoxesOf(m_process, m_main).empty()) return Outcome::kBoxShown;
    }
    if (GetTickCount() - start >= limit) return Outcome::kTimeOut;
    Sleep(kPollMs);
  }
}

bool Session::NeedMain() {
  if (m_main != nullptr) return true;
  Say("FAIL: no window yet (use wait-window first)");
  m_usageError = true;
  return false;
}

bool Session::NeedBox() {
  if (m_box != nullptr && Exists(m_box)) return true;
  Say("FAIL: no box (use wait-box or wait-message first)");
  return false;
}

HWND Session::MainControl(const std::string& idText, int* id) {
  if (!NeedMain()) return nullptr;
  long parsed = 0;
  if (!ParseNumber(idText, &parsed)) {
    m_usageError = true;
    Say("bad control ID " + Quote(idText));
    return nullptr;
  }
  *id = static_cast<int>(parsed);
  if (!Exists(m_main)) {
    Say("FAIL control " + std::to_string(*id) + ": the window is gone");
    return nullptr;
  }
  HWND control = Control(m_main, *id);
  if (control == nullptr) Say("FAIL: the window has no control " + std::to_string(*id));
  return control;
}

void Session::DescribeBoxes(const char* why) {
  if (m_process == 0) return;
  for (HWND box : DialogBoxesOf(m_process, m_main)) {
    Say(std::string(why) + ": caption " + Quote(TextOr(box, "(no answer)")) + " text " +
        Quote(TextOr(GetDlgItem(box, kMessageTextId), "(none)")));
  }
}

bool Session::Check(const std::string& what, const std::string& seen, const std::string& expected,
                    bool haveExpected) {
  if (!haveExpected) {
    Say(what + " = " + seen);
    return true;
  }
  if (seen == expected) {
    Say(what + " = " + seen + " (ok)");
    return true;
  }
  Say("FAIL " + what + " = " + seen + ", expected " + expected);
  return false;
}

bool Session::Failed(const std::string& what, Outcome outcome, const std::string& seen) {
  switch (outcome) {
    case Outcome::kTimeOut: Say("FAIL " + what + ": timed out; last seen " + seen); break;
    case Outcome::kWindowGone: Say("FAIL " + what + ": the window is gone; last seen " + seen); break;
    case Outcome::kBoxShown:
      Say("FAIL " + what + ": a box showed up; last seen " + seen);
      DescribeBoxes("  box");
      break;
    case Outcome::kDone: break;
  }
  return false;
}

void Session::Say(const std::string& line) {
  std::printf("[%6.1fs] %s\n", Elapsed(), line.c_str());
  std::fflush(stdout);
}

double Session::Elapsed() const { return (GetTickCount() - m_started) / 1000.0; }

}  // namespace uidriver
