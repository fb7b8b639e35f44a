// One open input device of the virtual driver. Bytes from the endpoint are
// parsed as a MIDI stream: SysEx goes into the caller's queued buffers (split
// over several when it is longer than one, or as the delivery mode cuts it),
// other messages come as MIM_DATA.
// Every buffer and message goes back through the callback on the device's own
// driver thread, never on a caller's thread inside a call.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "sim/fault_plan.h"
#include "sim/host_header.h"
#include "sim/input_delivery.h"
#include "sim/virtual_bus.h"

namespace sim {

class MidiInDevice : public InputListener {
 public:
  // (message, parameter 1, parameter 2) as the WinMM input callback gets them.
  using Callback = std::function<void(uint32_t, uintptr_t, uintptr_t)>;
  // Makes a callback on a thread of its own (the callback-late and
  // callback-paused effects): (late, the call).
  using Straggle = std::function<void(bool, std::function<void()>)>;
  // Bytes that wait for a buffer at most; a delivery that would not fit is dropped.
  static constexpr size_t kPendingLimit = 65536;

  MidiInDevice(std::shared_ptr<InputPort> port, const HeaderAccess& access, FaultPlan& faults,
               const InputDelivery& delivery, Callback callback, Straggle straggle = nullptr);
  // Destroying a device that was not closed calls nothing back any more.
  ~MidiInDevice() override;
  MidiInDevice(const MidiInDevice&) = delete;
  MidiInDevice& operator=(const MidiInDevice&) = delete;

  // The name of the port it was opened on (a handle's capabilities).
  const std::string& PortName() const { return m_port->Name(); }
  // Starts the driver thread (MIM_OPEN) and listens on the port.
  void Open();
  uint32_t Prepare(void* header);
  uint32_t Unprepare(void* header);
  uint32_t AddBuffer(void* header);
  uint32_t Start();
  // Stop returns a partly filled buffer with what it holds; Reset also returns
  // every other held buffer with 0 bytes. Both return once those callbacks
  // have run (at once when called from the callback itself).
  uint32_t Stop();
  uint32_t Reset();
  // Refuses (MIDIERR_STILLPLAYING) while buffers are held; then Finish stops
  // listening, calls back MIM_CLOSE and ends the driver thread.
  uint32_t BeginClose();
  void Finish();
  bool OnDriverThread() const;

  void OnBytes(std::vector<uint8_t> bytes) override;
  uint64_t DroppedDeliveries() const;

 private:
  struct Notice {
    uint32_t message = 0;
    void* header = nullptr;  // a returned buffer, or null for MIM_DATA / MIM_ERROR
    uint32_t recorded = 0;
    uint32_t word = 0;
    uint32_t time = 0;
  };
  using Clock = std::chrono::steady_clock;
  void Run();
  // The members below run under m_lock.
  void Pump();
  // Takes the next queued buffer; false when none is queued (then the bytes
  // wait, and with a drop wait the clock starts).
  bool TakeBufferOrWait();
  void TakeBuffer();
  void Place(uint8_t byte);
  bool WaitedTooLong() const;
  void DropWaiting();
  bool CurrentFull() const;
  // The driver thread's timed work: a gathered buffer's flush, a message
  // dropped for want of a buffer, the clock stream. Returns the next moment.
  Clock::time_point RunTimers();
  void ReturnCurrent(uint32_t message);
  void Post(uint32_t message, uint32_t word);
  void StopLocked();
  void WaitDelivered(std::unique_lock<std::mutex>& hold);
  uint32_t Now() const;

  const std::shared_ptr<InputPort> m_port;
  const HeaderAccess m_access;
  FaultPlan& m_faults;
  const InputDelivery m_delivery;
  const Callback m_callback;
  const Straggle m_straggle;
  std::thread m_thread;
  std::thread::id m_threadId;  // written before the thread runs, then read only

  // Touched by callers' threads, the endpoint's delivering thread and the
  // driver thread, all under m_lock.
  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<void*> m_held;    // queued buffers, oldest first
  void* m_current = nullptr;   // buffer being filled
  uint32_t m_recorded = 0;     // bytes in m_current
  std::deque<uint8_t> m_pending;  // received bytes not yet placed
  bool m_inSysEx = false;
  bool m_corrupt = false;      // the SysEx in progress comes back as MIM_LONGERROR
  uint8_t m_runningStatus = 0;
  // Delivery modes (see input_delivery.h).
  std::mt19937 m_random;
  uint32_t m_pieceLimit = 0;      // bytes after which m_current goes back; 0: when full
  uint32_t m_sysExIndex = 0;      // bytes of the SysEx in progress placed so far
  uint32_t m_realTimeAt = 0;      // index before which a real-time byte was placed
  uint8_t m_nextRealTime = 0xF8;  // alternates with 0xFE
  bool m_flushArmed = false;      // m_current holds whole messages and waits for more
  Clock::time_point m_flushAt;
  bool m_waiting = false;         // SysEx bytes wait for a buffer
  Clock::time_point m_waitingSince;
  bool m_dropping = false;        // skipping the rest of a dropped SysEx
  int m_corruptNext = -1;         // the next SysEx comes back as an error: -1 not yet decided
  Clock::time_point m_nextClock;
  Clock::time_point m_nextSensing;
  bool m_started = false;
  bool m_closing = false;
  bool m_finished = false;     // the driver thread has left its loop
  bool m_silent = false;       // destroyed without a close: no more callbacks, headers untouched
  std::chrono::steady_clock::time_point m_startTime;
  std::deque<Notice> m_notices;  // callbacks still to make, in order
  uint64_t m_posted = 0;
  uint64_t m_delivered = 0;
  uint64_t m_dropped = 0;
};

}  // namespace sim
