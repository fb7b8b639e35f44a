// The progress display of a running procedure as its worker last set it: the
// step counter, the status line, the bar's range and position, and the
// stage. The worker writes here and goes on at once; the window's thread
// takes what changed and shows it, every 50 ms and wherever order matters.
// So a block loop never waits for the window to handle and paint a change.
#pragma once

#include "update/procedure_context.h"

#include <mutex>
#include <string>

class ProgressDisplay {
 public:
  enum Field { kStepCounter, kStatusLine, kRange, kPosition, kFieldCount };

  // What changed since the last Take, each field with its latest value.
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

  // What changed since the last Take; the next Take starts from nothing.
  // The taker calls Shown once it has shown them.
  Changes Take();
  void Shown();
  // Whether anything is still to be shown: changes not taken, or taken and
  // not yet shown. Until then a call that must come after them has to wait.
  bool Pending();

 private:
  void Mark(Field field);  // m_lock held

  // Written by the worker (and by tests from their thread), taken by the
  // window's thread: everything below is guarded by m_lock.
  std::mutex m_lock;
  Changes m_pending;
  unsigned long long m_sequence = 0;
  bool m_statusShownInStage = false;
  bool m_positionShownInStage = false;
  bool m_showing = false;  // between Take and Shown
};
