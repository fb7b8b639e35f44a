// Internal state of the headless back end: window records, the dialogs'
// message queue, the logs. One lock guards all of it.
#pragma once

#include "framework/framework.h"
#include "framework/headless/headless_observer.h"
#include "framework/headless/headless_ui.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace headless {
namespace detail {

struct WindowRecord {
  HWND handle = nullptr;
  HWND parent = nullptr;  // the dialog of a control; the owner of a dialog
  bool isDialog = false;
  int templateId = 0;
  CDialog* dialog = nullptr;  // the object that runs a dialog record
  ControlState state;
  bool ended = false;
  INT_PTR result = 0;
  bool iconic = false;
  int clientWidth = 478;
  int clientHeight = 229;
  std::vector<MenuItemRecord> systemMenu;
  HICON icons[2] = {nullptr, nullptr};
};

// The answer to a sent message, which its sender waits for.
struct SentReply {
  bool done = false;
  LRESULT result = 0;
};

struct QueuedMessage {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  std::function<void()> action;       // set for RunOnUiThread
  std::shared_ptr<SentReply> reply;   // set for a message sent from another thread
};

struct TimerRecord {
  HWND window;
  UINT_PTR id;
  std::chrono::microseconds period;  // real time
  std::chrono::steady_clock::time_point due;
};

struct PendingBox {
  HWND owner;
  unsigned number = 0;  // names the box to an observer
  int result = IDOK;
  bool answered = false;
};

struct State {
  std::mutex mutex;
  std::condition_variable changed;  // any change of records, logs, boxes or queue
  unsigned long long generation = 0;

  std::map<HWND, std::shared_ptr<WindowRecord>> windows;
  uintptr_t nextHandle = 0x10000;
  std::vector<HWND> dialogOrder;  // live dialogs, oldest first
  std::thread::id uiThread;

  std::deque<QueuedMessage> queue;
  // Messages that other threads sent to the dialogs: served before the
  // queue, and also while the dialogs' thread waits in a box or for a thread.
  std::deque<QueuedMessage> sent;
  size_t crossThreadSends = 0;
  std::vector<TimerRecord> timers;
  HWND foreground = nullptr;  // null: a window of another program

  std::vector<std::string> systemRequests;
  bool taskbarAvailable = true;

  std::vector<std::string> changeLog;
  std::vector<std::string> paintLog;
  std::vector<MessageBoxRecord> boxes;
  bool holdBoxes = false;
  bool throwFromNextBox = false;
  std::deque<std::shared_ptr<PendingBox>> pendingBoxes;
  unsigned nextBoxNumber = 1;

  StateObserver* observer = nullptr;

  std::vector<int> threadPriorities;
  int runningThreads = 0;
};

State& GetState();

// Callers hold the state lock.
std::shared_ptr<WindowRecord> FindLocked(State& state, HWND window);
void NotifyLocked(State& state);
HWND NewHandleLocked(State& state);
std::string LogNameLocked(const WindowRecord& record);
bool OnUiThreadLocked(const State& state);
// Tells the observer, if any, what `record` (a dialog or a control) now holds.
void ObserveLocked(const State& state, const WindowRecord& record);

// Runs on the dialogs' thread: answers the messages other threads sent.
// Returns whether it answered any. Takes the lock itself.
bool ServeSentMessages();
// Answers one sent message (without the lock).
void AnswerSent(const QueuedMessage& message);

}  // namespace detail
}  // namespace headless
