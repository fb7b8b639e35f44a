// One open output device of the virtual driver: a queue of messages and a
// driver thread that passes each over the modelled link to the endpoint
// behind the port and then marks its header done, as a real driver does.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "sim/fault_plan.h"
#include "sim/host_header.h"
#include "sim/virtual_bus.h"

namespace sim {

class MidiOutDevice {
 public:
  // (message, parameter 1): MOM_OPEN, MOM_DONE with the header, MOM_CLOSE.
  using Callback = std::function<void(uint32_t, uintptr_t)>;

  // `linkBytesPerSecond` (0: instant) is read for each message.
  MidiOutDevice(std::shared_ptr<OutputPort> port, const HeaderAccess& access, FaultPlan& faults,
                const std::atomic<double>& linkBytesPerSecond, Callback callback);
  // Destroying a device that was not closed calls nothing back any more.
  ~MidiOutDevice();
  MidiOutDevice(const MidiOutDevice&) = delete;
  MidiOutDevice& operator=(const MidiOutDevice&) = delete;

  // The name of the port it was opened on (a handle's capabilities).
  const std::string& PortName() const { return m_port->Name(); }
  void Start();
  uint32_t Prepare(void* header);
  uint32_t Unprepare(void* header);
  uint32_t LongMessage(void* header);
  // Returns once the message went out (MIDIERR_NOTREADY while a long message
  // that never completes blocks the link).
  uint32_t ShortMessage(uint32_t word);
  // Every queued header comes back done; returns once the driver thread no
  // longer touches any of them.
  uint32_t Reset();
  // Gives back, done and unsent, every header that a "held until released"
  // effect kept; the device can then be closed.
  void ReleaseHeld();
  // Refuses (MIDIERR_STILLPLAYING) while long messages are queued; afterwards the
  // device takes no more messages. Then Finish ends the driver thread.
  uint32_t BeginClose();
  void Finish();
  bool OnDriverThread() const;

 private:
  struct Item {
    void* header = nullptr;  // null for a short message
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    std::vector<uint8_t> shortBytes;
    bool stalled = false;  // "done never comes": waits for a reset
    bool late = false;     // "done late": a reset only sets when it is finished
    bool held = false;     // "held until released": no reset gives it back
    std::chrono::steady_clock::time_point lateDue{};
    bool lateArmed = false;
  };
  void Run();
  bool SendUnplugged() const;

  const std::shared_ptr<OutputPort> m_port;
  const HeaderAccess m_access;
  FaultPlan& m_faults;
  const std::atomic<double>& m_link;
  const Callback m_callback;
  std::thread m_thread;
  std::thread::id m_threadId;  // written before the thread runs, then read only

  // Callers' threads queue and reset, the driver thread takes; all under m_lock.
  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<Item> m_queue;
  std::deque<void*> m_doneNotices;  // MOM_DONE still to call back
  uint64_t m_generation = 0;  // bumped by Reset: the message in flight is dropped
  uint64_t m_queued = 0;      // messages ever queued
  uint64_t m_finished = 0;    // of those, sent or dropped by a reset
  bool m_inFlight = false;
  bool m_closing = false;
  bool m_silent = false;  // destroyed without a close: no more callbacks
  uint8_t m_runningStatus = 0;
};

// Bytes of a packed short message that go on the wire (1 to 3), taking running
// status into account; 0 for a word that is no message.
size_t ShortMessageLength(uint32_t word, uint8_t runningStatus);

}  // namespace sim
