// The virtual TLB-7's worker: its queue, the delays and the delivery of what
// the responder answers (see virtual_tlb7.h).
#include "sim/virtual_tlb7.h"

#include <algorithm>
#include <chrono>
#include <fstream>

#include "sim/sim_clock.h"

namespace sim {

namespace {

// Long delays are slept in slices so that destroying the device stays quick.
constexpr double kSleepSliceMs = 50;

}  // namespace

VirtualTlb7::VirtualTlb7(uint8_t model) : m_responder(model) {
  m_worker = std::thread([this] { Run(); });
}

VirtualTlb7::~VirtualTlb7() {
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_stopping = true;
  }
  m_queueSignal.notify_all();
  m_worker.join();
  if (!m_flashFile.empty()) m_responder.Flash().SaveFile(m_flashFile);
}

void VirtualTlb7::AttachHostInput(HostInput* input) { m_hostInput.store(input); }

void VirtualTlb7::Receive(const uint8_t* data, size_t size) {
  std::vector<uint8_t> message;
  if (data != nullptr) message.assign(data, data + size);
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_queue.push_back(std::move(message));
  }
  m_queueSignal.notify_one();
}

void VirtualTlb7::SetModel(uint8_t model) {
  std::lock_guard<std::mutex> lock(m_stateLock);
  m_responder.SetModel(model);
}

uint8_t VirtualTlb7::Model() const {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_responder.Model();
}

void VirtualTlb7::SetTiming(const DeviceTiming& timing) {
  std::lock_guard<std::mutex> lock(m_stateLock);
  m_responder.SetTiming(timing);
}

void VirtualTlb7::SetIdentity(const DeviceIdentity& identity) {
  std::lock_guard<std::mutex> lock(m_stateLock);
  m_responder.SetIdentity(identity);
}

void VirtualTlb7::SetFaults(const DeviceFaults& faults) {
  std::lock_guard<std::mutex> lock(m_stateLock);
  m_responder.SetFaults(faults);
}

void VirtualTlb7::SetChoices(const DeviceChoices& choices) {
  std::lock_guard<std::mutex> lock(m_stateLock);
  m_responder.SetChoices(choices);
}

bool VirtualTlb7::LoadRegion(uint32_t address, const std::vector<uint8_t>& bytes) {
  if (bytes.size() > NorFlash::kSize) return false;
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_responder.Flash().Load(address, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

std::vector<uint8_t> VirtualTlb7::ReadFlash(uint32_t address, uint32_t size) const {
  if (!NorFlash::Contains(address, size)) return {};
  std::vector<uint8_t> bytes(size);
  std::lock_guard<std::mutex> lock(m_stateLock);
  m_responder.Flash().Read(address, size, bytes.data());
  return bytes;
}

bool VirtualTlb7::SaveFlash(const std::string& path) const {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_responder.Flash().SaveFile(path);
}

bool VirtualTlb7::LoadFlash(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_responder.Flash().LoadFile(path);
}

bool VirtualTlb7::SetFlashFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_stateLock);
  std::ifstream probe(path, std::ios::binary);
  if (probe && !m_responder.Flash().LoadFile(path)) return false;
  m_flashFile = path;
  return true;
}

void VirtualTlb7::SetUnplugged(bool unplugged) {
  bool was = m_unplugged.exchange(unplugged);
  if (unplugged && !was) NotifyUnplugged();
}

void VirtualTlb7::SetUnplugListener(std::function<void()> listener) {
  std::lock_guard<std::mutex> lock(m_stateLock);
  m_unplugListener = std::move(listener);
}

void VirtualTlb7::NotifyUnplugged() {
  std::function<void()> listener;
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    listener = m_unplugListener;
  }
  if (listener) listener();
}

bool VirtualTlb7::WaitIdle(int realMilliseconds) {
  std::unique_lock<std::mutex> lock(m_queueLock);
  return m_idleSignal.wait_for(lock, std::chrono::milliseconds(realMilliseconds),
                               [this] { return m_queue.empty() && !m_working; });
}

void VirtualTlb7::Run() {
  for (;;) {
    std::vector<uint8_t> message;
    {
      std::unique_lock<std::mutex> lock(m_queueLock);
      m_queueSignal.wait(lock, [this] { return m_stopping.load() || !m_queue.empty(); });
      if (m_stopping) return;
      message = std::move(m_queue.front());
      m_queue.pop_front();
      m_working = true;
    }
    Tlb7Responder::Answers answers;
    {
      std::lock_guard<std::mutex> lock(m_stateLock);
      answers = m_responder.Answer(message.data(), message.size(), m_unplugged.load());
      if (answers.unpluggedNow) m_unplugged = true;
      // Saved before the answer leaves: a host that saw it finds the file written.
      if (answers.finished && !m_flashFile.empty()) m_responder.Flash().SaveFile(m_flashFile);
    }
    if (answers.unpluggedNow) NotifyUnplugged();
    Send(&answers.messages);
    {
      std::lock_guard<std::mutex> lock(m_queueLock);
      m_working = false;
      if (m_queue.empty()) m_idleSignal.notify_all();
    }
  }
}

void VirtualTlb7::SleepUnlessStopping(double milliseconds) {
  // Measured against one start, so the lateness of each slice's wake-up does
  // not add up: a device that answers just inside a long wait stays inside it.
  const auto start = std::chrono::steady_clock::now();
  while (!m_stopping) {
    const double spent =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() * TimeScale();
    if (spent >= milliseconds) return;
    SleepModelled(std::min(milliseconds - spent, kSleepSliceMs));
  }
}

void VirtualTlb7::Send(std::vector<Tlb7Responder::Outgoing>* outgoing) {
  for (Tlb7Responder::Outgoing& message : *outgoing) {
    SleepUnlessStopping(message.delayMs);
    if (m_stopping) return;
    if (m_unplugged) return;  // nothing leaves an unplugged device
    {
      std::lock_guard<std::mutex> lock(m_stateLock);
      m_responder.RecordSent(message);
    }
    if (message.dropped) continue;
    HostInput* input = m_hostInput.load();
    if (input != nullptr) input->Deliver(message.bytes);
  }
}

}  // namespace sim
