// What tests ask of the virtual driver beyond its ordinary behaviour: calls that
// fail on demand, effects such as "done never comes", and the record of every
// call made (counters and a text log), so a test can tell whether a platform
// call happened and in what order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace sim {

enum class Call {
  kInGetNumDevs,
  kInGetDevCaps,
  kInOpen,
  kInClose,
  kInPrepare,
  kInUnprepare,
  kInAddBuffer,
  kInStart,
  kInStop,
  kInReset,
  kOutGetNumDevs,
  kOutGetDevCaps,
  kOutOpen,
  kOutClose,
  kOutPrepare,
  kOutUnprepare,
  kOutShortMsg,
  kOutLongMsg,
  kOutReset,
  kTimeGetDevCaps,
  kTimeBeginPeriod,
  kTimeEndPeriod,
  kTimeSetEvent,
  kTimeKillEvent,
  kCount
};

// Behaviours that are not a failed call.
enum class Effect {
  kDoneNeverComes,  // counted over accepted long messages: MHDR_DONE only by midiOutReset
  kCorruptInput,    // counted over received SysEx messages: returned as MIM_LONGERROR
  kDoneLate,        // counted over accepted long messages: a reset does not take it back;
                    // the driver sends it and sets MHDR_DONE 2 s (modelled) after the reset
  kHeldUntilReleased,  // counted over accepted long messages: neither sent nor done, kept through
                       // every reset (so the device cannot be closed) until the test releases it
                       // (VirtualDriver::ReleaseHeldHeaders): then done, unsent
  kCallbackLate,    // counted over input callbacks that carry data: made on a thread of its own
                    // only when the test releases it (VirtualDriver::ReleaseCallbacks), whatever
                    // became of the device meanwhile
  kCallbackPaused,  // counted the same way: made at once on a thread of its own, which then waits
                    // inside its first midiInPrepareHeader or midiInAddBuffer until released.
                    // No reset, stop or close waits for either kind.
  kCount
};

const char* CallName(Call call);  // the WinMM function's name
const char* EffectName(Effect effect);  // its name in the port-set text
bool CallFromName(const std::string& name, Call* call);
bool EffectFromName(const std::string& name, Effect* effect);  // "done-never-comes", "corrupt-input", "done-late",
                                                               // "held-until-released", "callback-late", "callback-paused"

class FaultPlan {
 public:
  // The n-th next call (1 = the next one) fails with `code`; with `onward`, it
  // and every later one do.
  void FailCall(Call call, uint32_t nth = 1, bool onward = false, uint32_t code = 1);
  void Arm(Effect effect, uint32_t nth = 1, bool onward = false);
  // Arms `effect` once by what the host sends rather than by a count (a loaded
  // machine that sends a block again shifts every count after it): the first
  // long message accepted that `match` picks out takes a send effect itself;
  // an input effect goes to the next SysEx message received after it.
  using SentMatch = std::function<bool(const uint8_t* data, size_t length)>;
  void ArmOnSent(Effect effect, SentMatch match);
  // Every send fails from now on (a device pulled out of its socket).
  void SetUnplugged(bool unplugged);
  bool Unplugged() const;
  // Drops every armed fault; counters and log stay.
  void Clear();

  // Called by the driver at the start of each call: counts it and says whether
  // it must fail (then `*code` is the code to return).
  bool Enter(Call call, uint32_t* code);
  // Called by the output driver for each long message it accepts, before its
  // send effects are triggered.
  void Sent(const uint8_t* data, size_t length);
  // Called by the driver when an effect's event happens: whether to apply it.
  bool Trigger(Effect effect);
  // How many times an effect has been applied since the last Clear.
  uint64_t Applied(Effect effect) const;
  // How many ArmOnSent rules have not yet met their message.
  size_t WaitingOnSent() const;
  // Appends one line to the log: "<call>[ <argument>] -> <result>".
  void Record(Call call, const std::string& argument, uint32_t result);
  // A SysEx message that the input driver dropped because no buffer was
  // queued in time: counted, and one line "sysex dropped: <why>" in the log.
  void RecordDroppedSysEx(const std::string& why);
  uint64_t DroppedSysEx() const;

  uint64_t Count(Call call) const;
  std::string Log() const;  // one line per call, oldest first
  void ClearRecord();       // counters and log

 private:
  struct Arming {
    uint32_t nth = 0;  // 0: not armed
    bool onward = false;
    uint32_t seen = 0;
    uint32_t code = 0;
    bool Hit();
  };
  static constexpr size_t kLogLines = 65536;

  // Every member is touched by the callers' threads and the driver threads, under m_lock.
  mutable std::mutex m_lock;
  Arming m_calls[static_cast<int>(Call::kCount)];
  Arming m_effects[static_cast<int>(Effect::kCount)];
  uint64_t m_applied[static_cast<int>(Effect::kCount)] = {};
  std::vector<std::pair<Effect, SentMatch>> m_onSent;
  uint64_t m_counts[static_cast<int>(Call::kCount)] = {};
  std::deque<std::string> m_log;
  uint64_t m_droppedSysEx = 0;
  bool m_unplugged = false;
};

}  // namespace sim
