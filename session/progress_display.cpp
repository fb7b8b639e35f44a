// ProgressDisplay (see progress_display.h).
#include "session/progress_display.h"

#include <algorithm>

bool ProgressDisplay::Changes::Any() const {
  return stageChanged || std::any_of(std::begin(changed), std::end(changed), [](bool c) { return c; });
}

int ProgressDisplay::Changes::InOrder(Field fields[kFieldCount]) const {
  int count = 0;
  for (int field = 0; field < kFieldCount; ++field) {
    if (changed[field]) fields[count++] = static_cast<Field>(field);
  }
  std::sort(fields, fields + count, [this](Field a, Field b) { return order[a] < order[b]; });
  return count;
}

void ProgressDisplay::Start() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_steps.clear();
  m_pending = Changes();
  m_statusShownInStage = false;
  m_positionShownInStage = false;
  m_showing = false;
}

void ProgressDisplay::Mark(Field field) {
  m_pending.changed[field] = true;
  m_pending.order[field] = ++m_sequence;
}

void ProgressDisplay::ClearChanges() {
  for (bool& changed : m_pending.changed) changed = false;
  m_pending.stageChanged = false;
}

void ProgressDisplay::CloseStep() {
  if (m_steps.size() >= kMostSteps) return;  // stays pending: shown with what follows
  m_steps.push_back(m_pending);
  ClearChanges();
}

bool ProgressDisplay::SetStepCounter(const std::string& text) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_pending.stepCounter = text;
  Mark(kStepCounter);
  return false;
}

bool ProgressDisplay::SetStatusLine(const std::string& text) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_pending.statusLine = text;
  Mark(kStatusLine);
  const bool first = !m_statusShownInStage;
  m_statusShownInStage = true;
  if (first) CloseStep();
  return first;
}

bool ProgressDisplay::SetRange(int lower, int upper) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_pending.lower = lower;
  m_pending.upper = upper;
  Mark(kRange);
  return false;
}

bool ProgressDisplay::SetPosition(int position) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_pending.position = position;
  Mark(kPosition);
  const bool first = !m_positionShownInStage;
  m_positionShownInStage = true;
  const bool atOnce = first || (m_pending.upper > m_pending.lower && position >= m_pending.upper);
  if (atOnce) CloseStep();
  return atOnce;
}

void ProgressDisplay::EnterStage(ProcedureStage stage) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_pending.stage = stage;
  m_pending.hasStage = true;
  m_pending.stageChanged = true;
  m_statusShownInStage = false;
  m_positionShownInStage = false;
}

std::vector<ProgressDisplay::Changes> ProgressDisplay::TakeStepsLocked() {
  std::vector<Changes> steps;
  steps.swap(m_steps);
  if (m_pending.Any()) steps.push_back(m_pending);
  ClearChanges();
  m_showing = true;
  return steps;
}

std::vector<ProgressDisplay::Changes> ProgressDisplay::TakeSteps() {
  std::lock_guard<std::mutex> lock(m_lock);
  return TakeStepsLocked();
}

ProgressDisplay::Changes ProgressDisplay::Take() {
  std::lock_guard<std::mutex> lock(m_lock);
  const std::vector<Changes> steps = TakeStepsLocked();
  // The last step holds the latest values; a field counts as changed, at its
  // latest change, when any step changed it.
  Changes merged = steps.empty() ? m_pending : steps.back();
  for (const Changes& step : steps) {
    for (int field = 0; field < kFieldCount; ++field) {
      if (!step.changed[field]) continue;
      merged.changed[field] = true;
      merged.order[field] = std::max(merged.order[field], step.order[field]);
    }
    merged.stageChanged = merged.stageChanged || step.stageChanged;
  }
  return merged;
}

void ProgressDisplay::Shown() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_showing = false;
}

bool ProgressDisplay::Pending() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_showing || !m_steps.empty() || m_pending.Any();
}
