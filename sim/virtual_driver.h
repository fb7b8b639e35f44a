// The virtual MIDI driver of one process: the bus with its ports, the open
// devices behind handles, faults on demand, the call record and the timers.
// The WinMM face turns each midi*/time* function into one call here; tests
// reach the same object to configure ports, wire endpoints and inject faults.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/fault_plan.h"
#include "sim/host_header.h"
#include "sim/midi_in_device.h"
#include "sim/midi_out_device.h"
#include "sim/timer_service.h"
#include "sim/virtual_bus.h"

namespace sim {

// Callbacks of open devices, with the device's handle first:
// input (handle, message, parameter 1, parameter 2); output (handle, message, parameter 1).
using InputCallback = std::function<void(uintptr_t, uint32_t, uintptr_t, uintptr_t)>;
using OutputCallback = std::function<void(uintptr_t, uint32_t, uintptr_t)>;

class VirtualDriver {
 public:
  // Starts with the default port set and nothing behind the ports.
  explicit VirtualDriver(const HeaderAccess& access);
  ~VirtualDriver();
  VirtualDriver(const VirtualDriver&) = delete;
  VirtualDriver& operator=(const VirtualDriver&) = delete;

  // --- configuration and test hooks ---
  // Rebuilds the ports from a port-set text (see port_config.cpp), sets the
  // link speed and the input delivery mode and arms the failures it names. Devices already open keep
  // their old ports until closed.
  bool Configure(const std::string& text, std::string* error = nullptr);
  // Makes the endpoint of each device of the next Configure.
  void SetEndpointFactory(EndpointFactory factory);
  // Back to the default port set, no faults, empty record, instant link, no
  // timers; devices and timers left running are dropped without callbacks.
  // The endpoint factory stays.
  void ResetForTest();
  VirtualBus& Bus() { return m_bus; }
  FaultPlan& Faults() { return m_faults; }
  TimerService& Timers() { return m_timers; }
  void SetLinkSpeed(double bytesPerSecond) { m_link = bytesPerSecond; }
  size_t OpenDevices() const;
  // A driver that recovers: every output header a "held until released"
  // effect kept comes back done (unsent).
  void ReleaseHeldHeaders();
  // Runs `action` once, at the start of the next call of `call` and before
  // that call looks at anything (a port that comes or goes just then).
  void BeforeNextCall(Call call, std::function<void()> action);
  // Input callbacks of the callback-late and callback-paused effects that
  // wait now (held back, or paused inside the driver).
  size_t WaitingCallbacks() const;
  // Lets every such callback go on, and returns once all have returned.
  void ReleaseCallbacks();

  // --- MIDI services; handles are opaque non-zero numbers ---
  uint32_t InputCount();
  // `port`: a port's index, or the handle of an open device (as WinMM takes it).
  uint32_t InputCaps(uintptr_t port, std::string* name);
  uint32_t OpenInput(uint32_t port, InputCallback callback, uintptr_t* handle);  // empty: no callback
  uint32_t CloseInput(uintptr_t handle);
  uint32_t PrepareInput(uintptr_t handle, void* header);
  uint32_t UnprepareInput(uintptr_t handle, void* header);
  uint32_t AddBuffer(uintptr_t handle, void* header);
  uint32_t StartInput(uintptr_t handle);
  uint32_t StopInput(uintptr_t handle);
  uint32_t ResetInput(uintptr_t handle);

  uint32_t OutputCount();
  uint32_t OutputCaps(uintptr_t port, std::string* name);
  uint32_t OpenOutput(uint32_t port, OutputCallback callback, uintptr_t* handle);
  uint32_t CloseOutput(uintptr_t handle);
  uint32_t PrepareOutput(uintptr_t handle, void* header);
  uint32_t UnprepareOutput(uintptr_t handle, void* header);
  uint32_t ShortMessage(uintptr_t handle, uint32_t word);
  uint32_t LongMessage(uintptr_t handle, void* header);
  uint32_t ResetOutput(uintptr_t handle);

  // --- timer services ---
  uint32_t TimerCaps(uint32_t* periodMin, uint32_t* periodMax);
  uint32_t BeginPeriod(uint32_t period);
  uint32_t EndPeriod(uint32_t period);
  // Returns the timer id, 0 on failure.
  uint32_t SetTimerEvent(uint32_t delay, bool periodic, std::function<void(uint32_t)> tick);
  uint32_t KillTimerEvent(uint32_t id);
  uint32_t Now() { return m_timers.Now(); }

 private:
  std::shared_ptr<MidiInDevice> FindInput(uintptr_t handle) const;
  std::shared_ptr<MidiOutDevice> FindOutput(uintptr_t handle) const;
  // Counts the call and applies an armed failure; false when it must fail.
  bool Enter(Call call, uint32_t* code);
  // A callback of its own thread: held back until released (late), or
  // paused at its first buffer call (PauseStraggler).
  void StartStraggler(bool late, std::function<void()> call);
  void PauseStraggler();
  void WaitForRelease();
  uint32_t Leave(Call call, const std::string& argument, uint32_t result);

  const HeaderAccess m_access;
  FaultPlan m_faults;
  VirtualBus m_bus;
  TimerService m_timers;
  std::atomic<double> m_link{0};  // set by tests, read by output driver threads

  // Handles and factory: callers' threads and tests, under m_lock.
  mutable std::mutex m_lock;
  EndpointFactory m_factory;
  std::map<uintptr_t, std::shared_ptr<MidiInDevice>> m_inputs;
  InputDelivery m_delivery;  // for input devices opened from now on
  std::map<uintptr_t, std::shared_ptr<MidiOutDevice>> m_outputs;
  uintptr_t m_nextHandle = 0x100;

  // Actions before the next call of their kind: tests and callers' threads,
  // under m_beforeLock.
  std::mutex m_beforeLock;
  std::map<Call, std::function<void()>> m_before;

  // The callbacks on threads of their own: their threads, how many wait, and
  // whether they may go on. Tests and those threads, under m_stragglerLock.
  mutable std::mutex m_stragglerLock;
  std::condition_variable m_stragglerChanged;
  std::vector<std::thread> m_stragglers;
  size_t m_stragglersWaiting = 0;
  bool m_stragglersFree = false;
};

}  // namespace sim
