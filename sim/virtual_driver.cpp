// The virtual driver: handle bookkeeping, call accounting and configuration
// around the bus, the devices and the timers.
#include "sim/virtual_driver.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "sim/midi_codes.h"
#include "sim/port_config.h"

namespace sim {
namespace {

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%06X", static_cast<unsigned>(value));
  return text;
}

}  // namespace

VirtualDriver::VirtualDriver(const HeaderAccess& access) : m_access(access) { Configure(std::string()); }

VirtualDriver::~VirtualDriver() {
  ReleaseCallbacks();
  std::map<uintptr_t, std::shared_ptr<MidiInDevice>> inputs;
  std::map<uintptr_t, std::shared_ptr<MidiOutDevice>> outputs;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    inputs.swap(m_inputs);
    outputs.swap(m_outputs);
  }
  // The devices stop their threads as they die here, before the bus and faults.
}

bool VirtualDriver::Configure(const std::string& text, std::string* error) {
  PortConfig config;
  if (!ParsePortConfig(text, &config, error)) return false;
  struct Failure {
    bool isCall;
    Call call;
    Effect effect;
    const CallFailure* asked;
  };
  std::vector<Failure> failures;
  for (const CallFailure& asked : config.failures) {
    Failure failure{false, Call::kCount, Effect::kCount, &asked};
    failure.isCall = CallFromName(asked.name, &failure.call);
    if (!failure.isCall && !EffectFromName(asked.name, &failure.effect)) {
      if (error) *error = "unknown call \"" + asked.name + "\"";
      return false;
    }
    failures.push_back(failure);
  }
  EndpointFactory factory;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    factory = m_factory;
  }
  m_bus.Build(LayOutPorts(config), factory, config.deviceOptions);
  m_link = config.linkBytesPerSecond;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_delivery = config.delivery;
  }
  for (const Failure& failure : failures) {
    if (failure.isCall) {
      m_faults.FailCall(failure.call, failure.asked->nth, failure.asked->onward);
    } else {
      m_faults.Arm(failure.effect, failure.asked->nth, failure.asked->onward);
    }
  }
  return true;
}

void VirtualDriver::SetEndpointFactory(EndpointFactory factory) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_factory = std::move(factory);
}

void VirtualDriver::ResetForTest() {
  std::map<uintptr_t, std::shared_ptr<MidiInDevice>> inputs;
  std::map<uintptr_t, std::shared_ptr<MidiOutDevice>> outputs;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    inputs.swap(m_inputs);
    outputs.swap(m_outputs);
  }
  inputs.clear();
  outputs.clear();
  ReleaseCallbacks();
  {
    std::lock_guard<std::mutex> hold(m_beforeLock);
    m_before.clear();
  }
  m_faults.Clear();
  Configure(std::string());
  m_faults.ClearRecord();
  m_timers.KillAll();
  m_timers.ClearPeriods();
}

size_t VirtualDriver::OpenDevices() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_inputs.size() + m_outputs.size();
}

void VirtualDriver::ReleaseHeldHeaders() {
  std::vector<std::shared_ptr<MidiOutDevice>> outputs;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    for (const auto& open : m_outputs) outputs.push_back(open.second);
  }
  for (const auto& device : outputs) device->ReleaseHeld();
}

namespace {
// On a paused callback's thread until its first buffer call.
thread_local bool t_pauseAtFirstBufferCall = false;
}  // namespace

void VirtualDriver::StartStraggler(bool late, std::function<void()> call) {
  std::lock_guard<std::mutex> hold(m_stragglerLock);
  m_stragglers.emplace_back([this, late, call] {
    if (late) WaitForRelease();
    t_pauseAtFirstBufferCall = !late;
    call();
    t_pauseAtFirstBufferCall = false;
  });
}

void VirtualDriver::PauseStraggler() {
  if (!t_pauseAtFirstBufferCall) return;
  t_pauseAtFirstBufferCall = false;
  WaitForRelease();
}

void VirtualDriver::WaitForRelease() {
  std::unique_lock<std::mutex> hold(m_stragglerLock);
  ++m_stragglersWaiting;
  m_stragglerChanged.notify_all();
  m_stragglerChanged.wait(hold, [this] { return m_stragglersFree; });
  --m_stragglersWaiting;
}

size_t VirtualDriver::WaitingCallbacks() const {
  std::lock_guard<std::mutex> hold(m_stragglerLock);
  return m_stragglersWaiting;
}

void VirtualDriver::ReleaseCallbacks() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> hold(m_stragglerLock);
    m_stragglersFree = true;
    threads.swap(m_stragglers);
  }
  m_stragglerChanged.notify_all();
  for (std::thread& thread : threads) thread.join();
  std::lock_guard<std::mutex> hold(m_stragglerLock);
  m_stragglersFree = false;
}

void VirtualDriver::BeforeNextCall(Call call, std::function<void()> action) {
  std::lock_guard<std::mutex> hold(m_beforeLock);
  m_before[call] = std::move(action);
}

bool VirtualDriver::Enter(Call call, uint32_t* code) {
  std::function<void()> before;
  {
    std::lock_guard<std::mutex> hold(m_beforeLock);
    auto found = m_before.find(call);
    if (found != m_before.end()) {
      before = std::move(found->second);
      m_before.erase(found);
    }
  }
  if (before) before();  // outside the lock: it may change the ports
  uint32_t failure = 0;
  if (m_faults.Enter(call, &failure)) {
    *code = failure;
    return false;
  }
  return true;
}

uint32_t VirtualDriver::Leave(Call call, const std::string& argument, uint32_t result) {
  m_faults.Record(call, argument, result);
  return result;
}

std::shared_ptr<MidiInDevice> VirtualDriver::FindInput(uintptr_t handle) const {
  std::lock_guard<std::mutex> hold(m_lock);
  auto found = m_inputs.find(handle);
  return found == m_inputs.end() ? nullptr : found->second;
}

std::shared_ptr<MidiOutDevice> VirtualDriver::FindOutput(uintptr_t handle) const {
  std::lock_guard<std::mutex> hold(m_lock);
  auto found = m_outputs.find(handle);
  return found == m_outputs.end() ? nullptr : found->second;
}

// ---- input ----

uint32_t VirtualDriver::InputCount() {
  uint32_t code = 0;
  Enter(Call::kInGetNumDevs, &code);  // a count cannot fail
  uint32_t count = static_cast<uint32_t>(m_bus.InputCount());
  Leave(Call::kInGetNumDevs, std::string(), count);
  return count;
}

uint32_t VirtualDriver::InputCaps(uintptr_t port, std::string* name) {
  uint32_t code = 0;
  if (!Enter(Call::kInGetDevCaps, &code)) return Leave(Call::kInGetDevCaps, std::to_string(port), code);
  // WinMM takes an open handle in place of a device index: a number beyond
  // the ports that names an open device is its port.
  if (port >= m_bus.InputCount()) {
    if (std::shared_ptr<MidiInDevice> device = FindInput(port)) {
      *name = device->PortName();
      return Leave(Call::kInGetDevCaps, std::to_string(port), result::kNoError);
    }
  }
  return Leave(Call::kInGetDevCaps, std::to_string(port),
               m_bus.InputName(port, name) ? result::kNoError : result::kBadDeviceId);
}

uint32_t VirtualDriver::OpenInput(uint32_t index, InputCallback callback, uintptr_t* handle) {
  const std::string argument = std::to_string(index);
  uint32_t code = 0;
  if (!Enter(Call::kInOpen, &code)) return Leave(Call::kInOpen, argument, code);
  if (!handle) return Leave(Call::kInOpen, argument, result::kInvalidParam);
  std::shared_ptr<InputPort> port = m_bus.Input(index);
  if (!port) return Leave(Call::kInOpen, argument, result::kBadDeviceId);
  if (!port->Claim()) return Leave(Call::kInOpen, argument, result::kAllocated);
  std::lock_guard<std::mutex> hold(m_lock);
  uintptr_t opened = m_nextHandle;
  m_nextHandle += 0x10;
  MidiInDevice::Callback deviceCallback;
  if (callback) {
    deviceCallback = [callback, opened](uint32_t message, uintptr_t first, uintptr_t second) {
      callback(opened, message, first, second);
    };
  }
  // The device gives the port back when it dies.
  auto straggle = [this](bool late, std::function<void()> call) { StartStraggler(late, std::move(call)); };
  std::shared_ptr<MidiInDevice> device(new MidiInDevice(port, m_access, m_faults, m_delivery, std::move(deviceCallback),
                                                        straggle),
                                       [port](MidiInDevice* dying) {
                                         delete dying;
                                         port->Release();
                                       });
  m_inputs[opened] = device;
  *handle = opened;
  device->Open();
  return Leave(Call::kInOpen, argument, result::kNoError);
}

uint32_t VirtualDriver::CloseInput(uintptr_t handle) {
  uint32_t code = 0;
  if (!Enter(Call::kInClose, &code)) return Leave(Call::kInClose, std::string(), code);
  std::shared_ptr<MidiInDevice> device = FindInput(handle);
  if (!device) return Leave(Call::kInClose, std::string(), result::kInvalidHandle);
  // Its own callback cannot wait for its own thread to end.
  if (device->OnDriverThread()) return Leave(Call::kInClose, std::string(), result::kError);
  uint32_t closing = device->BeginClose();
  if (closing != result::kNoError) return Leave(Call::kInClose, std::string(), closing);
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_inputs.erase(handle);
  }
  device->Finish();
  return Leave(Call::kInClose, std::string(), result::kNoError);
}

uint32_t VirtualDriver::PrepareInput(uintptr_t handle, void* header) {
  uint32_t code = 0;
  if (!Enter(Call::kInPrepare, &code)) return Leave(Call::kInPrepare, std::string(), code);
  std::shared_ptr<MidiInDevice> device = FindInput(handle);
  if (device) PauseStraggler();
  return Leave(Call::kInPrepare, std::string(), device ? device->Prepare(header) : result::kInvalidHandle);
}

uint32_t VirtualDriver::UnprepareInput(uintptr_t handle, void* header) {
  uint32_t code = 0;
  if (!Enter(Call::kInUnprepare, &code)) return Leave(Call::kInUnprepare, std::string(), code);
  std::shared_ptr<MidiInDevice> device = FindInput(handle);
  return Leave(Call::kInUnprepare, std::string(), device ? device->Unprepare(header) : result::kInvalidHandle);
}

uint32_t VirtualDriver::AddBuffer(uintptr_t handle, void* header) {
  uint32_t code = 0;
  if (!Enter(Call::kInAddBuffer, &code)) return Leave(Call::kInAddBuffer, std::string(), code);
  std::shared_ptr<MidiInDevice> device = FindInput(handle);
  if (device) PauseStraggler();
  return Leave(Call::kInAddBuffer, std::string(), device ? device->AddBuffer(header) : result::kInvalidHandle);
}

uint32_t VirtualDriver::StartInput(uintptr_t handle) {
  uint32_t code = 0;
  if (!Enter(Call::kInStart, &code)) return Leave(Call::kInStart, std::string(), code);
  std::shared_ptr<MidiInDevice> device = FindInput(handle);
  return Leave(Call::kInStart, std::string(), device ? device->Start() : result::kInvalidHandle);
}

uint32_t VirtualDriver::StopInput(uintptr_t handle) {
  uint32_t code = 0;
  if (!Enter(Call::kInStop, &code)) return Leave(Call::kInStop, std::string(), code);
  std::shared_ptr<MidiInDevice> device = FindInput(handle);
  return Leave(Call::kInStop, std::string(), device ? device->Stop() : result::kInvalidHandle);
}

uint32_t VirtualDriver::ResetInput(uintptr_t handle) {
  uint32_t code = 0;
  if (!Enter(Call::kInReset, &code)) return Leave(Call::kInReset, std::string(), code);
  std::shared_ptr<MidiInDevice> device = FindInput(handle);
  return Leave(Call::kInReset, std::string(), device ? device->Reset() : result::kInvalidHandle);
}

// ---- output ----

uint32_t VirtualDriver::OutputCount() {
  uint32_t code = 0;
  Enter(Call::kOutGetNumDevs, &code);  // a count cannot fail
  uint32_t count = static_cast<uint32_t>(m_bus.OutputCount());
  Leave(Call::kOutGetNumDevs, std::string(), count);
  return count;
}

uint32_t VirtualDriver::OutputCaps(uintptr_t port, std::string* name) {
  uint32_t code = 0;
  if (!Enter(Call::kOutGetDevCaps, &code)) return Leave(Call::kOutGetDevCaps, std::to_string(port), code);
  if (port >= m_bus.OutputCount()) {
    if (std::shared_ptr<MidiOutDevice> device = FindOutput(port)) {
      *name = device->PortName();
      return Leave(Call::kOutGetDevCaps, std::to_string(port), result::kNoError);
    }
  }
  return Leave(Call::kOutGetDevCaps, std::to_string(port),
               m_bus.OutputName(port, name) ? result::kNoError : result::kBadDeviceId);
}

uint32_t VirtualDriver::OpenOutput(uint32_t index, OutputCallback callback, uintptr_t* handle) {
  const std::string argument = std::to_string(index);
  uint32_t code = 0;
  if (!Enter(Call::kOutOpen, &code)) return Leave(Call::kOutOpen, argument, code);
  if (!handle) return Leave(Call::kOutOpen, argument, result::kInvalidParam);
  std::shared_ptr<OutputPort> port = m_bus.Output(index);
  if (!port) return Leave(Call::kOutOpen, argument, result::kBadDeviceId);
  if (!port->Claim()) return Leave(Call::kOutOpen, argument, result::kAllocated);
  std::lock_guard<std::mutex> hold(m_lock);
  uintptr_t opened = m_nextHandle;
  m_nextHandle += 0x10;
  MidiOutDevice::Callback deviceCallback;
  if (callback) {
    deviceCallback = [callback, opened](uint32_t message, uintptr_t first) { callback(opened, message, first); };
  }
  std::shared_ptr<MidiOutDevice> device(
      new MidiOutDevice(port, m_access, m_faults, m_link, std::move(deviceCallback)), [port](MidiOutDevice* dying) {
        delete dying;
        port->Release();
      });
  m_outputs[opened] = device;
  *handle = opened;
  device->Start();
  return Leave(Call::kOutOpen, argument, result::kNoError);
}

uint32_t VirtualDriver::CloseOutput(uintptr_t handle) {
  uint32_t code = 0;
  if (!Enter(Call::kOutClose, &code)) return Leave(Call::kOutClose, std::string(), code);
  std::shared_ptr<MidiOutDevice> device = FindOutput(handle);
  if (!device) return Leave(Call::kOutClose, std::string(), result::kInvalidHandle);
  if (device->OnDriverThread()) return Leave(Call::kOutClose, std::string(), result::kError);
  uint32_t closing = device->BeginClose();
  if (closing != result::kNoError) return Leave(Call::kOutClose, std::string(), closing);
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_outputs.erase(handle);
  }
  device->Finish();
  return Leave(Call::kOutClose, std::string(), result::kNoError);
}

uint32_t VirtualDriver::PrepareOutput(uintptr_t handle, void* header) {
  uint32_t code = 0;
  if (!Enter(Call::kOutPrepare, &code)) return Leave(Call::kOutPrepare, std::string(), code);
  std::shared_ptr<MidiOutDevice> device = FindOutput(handle);
  return Leave(Call::kOutPrepare, std::string(), device ? device->Prepare(header) : result::kInvalidHandle);
}

uint32_t VirtualDriver::UnprepareOutput(uintptr_t handle, void* header) {
  uint32_t code = 0;
  if (!Enter(Call::kOutUnprepare, &code)) return Leave(Call::kOutUnprepare, std::string(), code);
  std::shared_ptr<MidiOutDevice> device = FindOutput(handle);
  return Leave(Call::kOutUnprepare, std::string(), device ? device->Unprepare(header) : result::kInvalidHandle);
}

uint32_t VirtualDriver::ShortMessage(uintptr_t handle, uint32_t word) {
  const std::string argument = Hex(word);
  uint32_t code = 0;
  if (!Enter(Call::kOutShortMsg, &code)) return Leave(Call::kOutShortMsg, argument, code);
  std::shared_ptr<MidiOutDevice> device = FindOutput(handle);
  return Leave(Call::kOutShortMsg, argument, device ? device->ShortMessage(word) : result::kInvalidHandle);
}

uint32_t VirtualDriver::LongMessage(uintptr_t handle, void* header) {
  const std::string argument = header ? std::to_string(m_access.length(header)) : std::string("null");
  uint32_t code = 0;
  if (!Enter(Call::kOutLongMsg, &code)) return Leave(Call::kOutLongMsg, argument, code);
  std::shared_ptr<MidiOutDevice> device = FindOutput(handle);
  return Leave(Call::kOutLongMsg, argument, device ? device->LongMessage(header) : result::kInvalidHandle);
}

uint32_t VirtualDriver::ResetOutput(uintptr_t handle) {
  uint32_t code = 0;
  if (!Enter(Call::kOutReset, &code)) return Leave(Call::kOutReset, std::string(), code);
  std::shared_ptr<MidiOutDevice> device = FindOutput(handle);
  return Leave(Call::kOutReset, std::string(), device ? device->Reset() : result::kInvalidHandle);
}

// ---- timers ----

uint32_t VirtualDriver::TimerCaps(uint32_t* periodMin, uint32_t* periodMax) {
  uint32_t code = 0;
  if (!Enter(Call::kTimeGetDevCaps, &code)) return Leave(Call::kTimeGetDevCaps, std::string(), code);
  *periodMin = TimerService::kPeriodMin;
  *periodMax = TimerService::kPeriodMax;
  return Leave(Call::kTimeGetDevCaps, std::string(), result::kNoError);
}

uint32_t VirtualDriver::BeginPeriod(uint32_t period) {
  const std::string argument = std::to_string(period);
  uint32_t code = 0;
  if (!Enter(Call::kTimeBeginPeriod, &code)) return Leave(Call::kTimeBeginPeriod, argument, code);
  return Leave(Call::kTimeBeginPeriod, argument,
               m_timers.BeginPeriod(period) ? result::kNoError : result::kTimerCannotDo);
}

uint32_t VirtualDriver::EndPeriod(uint32_t period) {
  const std::string argument = std::to_string(period);
  uint32_t code = 0;
  if (!Enter(Call::kTimeEndPeriod, &code)) return Leave(Call::kTimeEndPeriod, argument, code);
  return Leave(Call::kTimeEndPeriod, argument,
               m_timers.EndPeriod(period) ? result::kNoError : result::kTimerCannotDo);
}

uint32_t VirtualDriver::SetTimerEvent(uint32_t delay, bool periodic, std::function<void(uint32_t)> tick) {
  const std::string argument = std::to_string(delay);
  uint32_t code = 0;
  if (!Enter(Call::kTimeSetEvent, &code)) {
    Leave(Call::kTimeSetEvent, argument, 0);
    return 0;
  }
  return Leave(Call::kTimeSetEvent, argument, m_timers.SetEvent(delay, periodic, std::move(tick)));
}

uint32_t VirtualDriver::KillTimerEvent(uint32_t id) {
  const std::string argument = std::to_string(id);
  uint32_t code = 0;
  if (!Enter(Call::kTimeKillEvent, &code)) return Leave(Call::kTimeKillEvent, argument, code);
  return Leave(Call::kTimeKillEvent, argument, m_timers.KillEvent(id) ? result::kNoError : result::kInvalidParam);
}

}  // namespace sim
