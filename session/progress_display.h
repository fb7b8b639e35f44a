// The progress display of a running procedure as its worker last set it: the
// step counter, the status line, the bar's range and position, and the
// stage. The worker writes here and goes on at once; the window's thread
// takes what changed and shows it, every 50 ms and when the worker posts that
// a change is to be shown at once. So a block loop never waits for the window
// to handle and paint a change, and nothing the user must see is skipped: a
// change to be shown at once closes a step that keeps the values of that
// moment until the window has taken it.
#pragma once

#include "update/procedure_stage.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

class ProgressDisplay {
 public:
  enum Field { kStepCounter, kStatusLine, kRange, kPosition, kFieldCount };

  // What changed, each field with its value at the end of the step.
  struct Changes {
    bool changed[kFieldCount] = {};
    unsigned long long order[kFieldCount] = {};  // when each field last changed
    std::string stepCounter;
    std::string statusLine;
    // The bar as set so far (whether or not it changed since the last Take).
    int lower = 0;
    int upper = 100;
    int position = 0;
    bool stageChanged = false;
    bool hasStage = false;  // a stage was entered since Start
    ProcedureStage stage = ProcedureStage::kIdentifying;

    bool Any() const;
    // The fields that changed, in the order of their latest changes (the
    // bar's range before a position set after it); returns how many.
    int InOrder(Field fields[kFieldCount]) const;
  };

  // A procedure starts: nothing pending, no stage, the bar at 0 of 0..100.
  void Start();

  // Each returns true when the change is to be shown at once rather than
  // with the next periodic update: the first status line and the first bar
  // position of each stage (a stage's start is never skipped), and a
  // position that fills the bar (a stage's end is never skipped).
  bool SetStepCounter(const std::string& text);
  bool SetStatusLine(const std::string& text);
  bool SetRange(int lower, int upper);
  bool SetPosition(int position);
  void EnterStage(ProcedureStage stage);

  // What changed since the last take, in the steps to show it in: each step
  // closed by a change to be shown at once, with the values of that moment,
  // then what changed after the last of them. The next take starts from
  // nothing. The taker calls Shown once it has shown them.
  std::vector<Changes> TakeSteps();
  // The same as one step: each field with its latest value.
  Changes Take();
  void Shown();
  // Whether anything is still to be shown: changes not taken, or taken and
  // not yet shown.
  bool Pending();

 private:
  // A window that lags this far behind sees the later changes coalesced.
  static constexpr size_t kMostSteps = 64;

  // Each with m_lock held.
  void Mark(Field field);
  void CloseStep();
  void ClearChanges();  // the pending values stay
  std::vector<Changes> TakeStepsLocked();

  // Written by the worker (and by tests from their thread), taken by the
  // window's thread: everything below is guarded by m_lock.
  std::mutex m_lock;
  std::vector<Changes> m_steps;  // closed, not yet taken
  Changes m_pending;             // the latest values; changed since the last step
  unsigned long long m_sequence = 0;
  bool m_statusShownInStage = false;
  bool m_positionShownInStage = false;
  bool m_showing = false;  // between a take and Shown
};
