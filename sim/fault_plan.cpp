// Fault triggers, call counters and the call log of the virtual driver.
#include "sim/fault_plan.h"


namespace sim {
namespace {

const char* const kCallNames[] = {
    "midiInGetNumDevs", "midiInGetDevCapsA", "midiInOpen", "midiInClose", "midiInPrepareHeader",
    "midiInUnprepareHeader", "midiInAddBuffer", "midiInStart", "midiInStop", "midiInReset",
    "midiOutGetNumDevs", "midiOutGetDevCapsA", "midiOutOpen", "midiOutClose", "midiOutPrepareHeader",
    "midiOutUnprepareHeader", "midiOutShortMsg", "midiOutLongMsg", "midiOutReset", "timeGetDevCaps",
    "timeBeginPeriod", "timeEndPeriod", "timeSetEvent", "timeKillEvent"};
static_assert(sizeof(kCallNames) / sizeof(kCallNames[0]) == static_cast<size_t>(Call::kCount),
              "one name per call");

const char* const kEffectNames[] = {"done-never-comes", "corrupt-input", "done-late", "held-until-released",
                                     "callback-late", "callback-paused"};
static_assert(sizeof(kEffectNames) / sizeof(kEffectNames[0]) == static_cast<size_t>(Effect::kCount),
              "one name per effect");

}  // namespace

const char* CallName(Call call) {
  int index = static_cast<int>(call);
  return index >= 0 && index < static_cast<int>(Call::kCount) ? kCallNames[index] : "?";
}

const char* EffectName(Effect effect) {
  int index = static_cast<int>(effect);
  return index >= 0 && index < static_cast<int>(Effect::kCount) ? kEffectNames[index] : "?";
}

bool CallFromName(const std::string& name, Call* call) {
  for (int i = 0; i < static_cast<int>(Call::kCount); ++i) {
    if (name == kCallNames[i]) {
      *call = static_cast<Call>(i);
      return true;
    }
  }
  return false;
}

bool EffectFromName(const std::string& name, Effect* effect) {
  for (int i = 0; i < static_cast<int>(Effect::kCount); ++i) {
    if (name == kEffectNames[i]) {
      *effect = static_cast<Effect>(i);
      return true;
    }
  }
  return false;
}

bool FaultPlan::Arming::Hit() {
  if (nth == 0) return false;
  ++seen;
  if (onward) return seen >= nth;
  if (seen < nth) return false;
  nth = 0;  // a single failure disarms itself
  return true;
}

void FaultPlan::FailCall(Call call, uint32_t nth, bool onward, uint32_t code) {
  std::lock_guard<std::mutex> hold(m_lock);
  Arming& trigger = m_calls[static_cast<int>(call)];
  trigger = Arming();
  trigger.nth = nth == 0 ? 1 : nth;
  trigger.onward = onward;
  trigger.code = code;
}

void FaultPlan::Arm(Effect effect, uint32_t nth, bool onward) {
  std::lock_guard<std::mutex> hold(m_lock);
  Arming& trigger = m_effects[static_cast<int>(effect)];
  trigger = Arming();
  trigger.nth = nth == 0 ? 1 : nth;
  trigger.onward = onward;
}

void FaultPlan::ArmOnSent(Effect effect, SentMatch match) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_onSent.emplace_back(effect, std::move(match));
}

void FaultPlan::Sent(const uint8_t* data, size_t length) {
  std::lock_guard<std::mutex> hold(m_lock);
  for (auto rule = m_onSent.begin(); rule != m_onSent.end();) {
    if (!rule->second(data, length)) {
      ++rule;
      continue;
    }
    Arming& trigger = m_effects[static_cast<int>(rule->first)];
    trigger = Arming();
    trigger.nth = 1;
    rule = m_onSent.erase(rule);
  }
}

void FaultPlan::SetUnplugged(bool unplugged) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_unplugged = unplugged;
}

bool FaultPlan::Unplugged() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_unplugged;
}

void FaultPlan::Clear() {
  std::lock_guard<std::mutex> hold(m_lock);
  for (Arming& trigger : m_calls) trigger = Arming();
  for (Arming& trigger : m_effects) trigger = Arming();
  for (uint64_t& applied : m_applied) applied = 0;
  m_onSent.clear();
  m_unplugged = false;
}

bool FaultPlan::Enter(Call call, uint32_t* code) {
  std::lock_guard<std::mutex> hold(m_lock);
  ++m_counts[static_cast<int>(call)];
  Arming& trigger = m_calls[static_cast<int>(call)];
  if (!trigger.Hit()) return false;
  *code = trigger.code;
  return true;
}

bool FaultPlan::Trigger(Effect effect) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (!m_effects[static_cast<int>(effect)].Hit()) return false;
  ++m_applied[static_cast<int>(effect)];
  return true;
}

uint64_t FaultPlan::Applied(Effect effect) const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_applied[static_cast<int>(effect)];
}

size_t FaultPlan::WaitingOnSent() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_onSent.size();
}

void FaultPlan::Record(Call call, const std::string& argument, uint32_t result) {
  std::string line = CallName(call);
  if (!argument.empty()) {
    line += ' ';
    line += argument;
  }
  line += " -> ";
  line += std::to_string(result);
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_log.size() == kLogLines) m_log.pop_front();
  m_log.push_back(std::move(line));
}

void FaultPlan::RecordDroppedSysEx(const std::string& why) {
  std::lock_guard<std::mutex> hold(m_lock);
  ++m_droppedSysEx;
  if (m_log.size() == kLogLines) m_log.pop_front();
  m_log.push_back("sysex dropped: " + why);
}

uint64_t FaultPlan::DroppedSysEx() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_droppedSysEx;
}

uint64_t FaultPlan::Count(Call call) const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_counts[static_cast<int>(call)];
}

std::string FaultPlan::Log() const {
  std::lock_guard<std::mutex> hold(m_lock);
  std::string text;
  for (const std::string& line : m_log) {
    text += line;
    text += '\n';
  }
  return text;
}

void FaultPlan::ClearRecord() {
  std::lock_guard<std::mutex> hold(m_lock);
  for (uint64_t& count : m_counts) count = 0;
  m_droppedSysEx = 0;
  m_log.clear();
}

}  // namespace sim
