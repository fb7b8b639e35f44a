// The virtual "YAVO TLB-7": a sim::Endpoint on the virtual MIDI bus that
// answers the updater as the real device does, over 4 MiB of NOR flash
// preloaded with BOOT, UPDATER and MAIN images tagged "1.00". Requests are
// queued by Receive and answered in order by the device's own worker thread,
// after the modelled delays, with the faults it was asked to show; what the
// answers are is the responder's (tlb7_responder.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/device_choices.h"
#include "sim/device_faults.h"
#include "sim/device_log.h"
#include "sim/endpoint.h"
#include "sim/tlb7_responder.h"

namespace sim {

class VirtualTlb7 : public Endpoint {
 public:
  static constexpr uint8_t kDefaultModel = 0x69;

  explicit VirtualTlb7(uint8_t model = kDefaultModel);
  ~VirtualTlb7() override;  // stops the worker; queued requests go unanswered
  VirtualTlb7(const VirtualTlb7&) = delete;
  VirtualTlb7& operator=(const VirtualTlb7&) = delete;

  // Endpoint. Receive only queues a copy: it never blocks the driver thread.
  void AttachHostInput(HostInput* input) override;
  void Receive(const uint8_t* data, size_t size) override;

  // Settings, from any thread; they apply to requests answered afterwards.
  void SetModel(uint8_t model);
  uint8_t Model() const;
  void SetTiming(const DeviceTiming& timing);
  void SetIdentity(const DeviceIdentity& identity);
  // Restarts the rules' counting; a fault model other than -1 becomes the model.
  void SetFaults(const DeviceFaults& faults);
  void SetChoices(const DeviceChoices& choices);

  // Flash, from any thread. LoadRegion stores bytes as they are (factory
  // programming). ReadFlash is empty when the range leaves the flash.
  bool LoadRegion(uint32_t address, const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> ReadFlash(uint32_t address, uint32_t size) const;
  bool SaveFlash(const std::string& path) const;
  bool LoadFlash(const std::string& path);
  // Keeps the flash in `path` across runs: loads it now when the file exists
  // (false, flash unchanged, when it cannot be read whole), then saves it after
  // every Finish Update and when the device is destroyed.
  bool SetFlashFile(const std::string& path);

  // Unplugged, the device neither acts nor answers; the bus makes sends to it
  // fail. The listener runs on the thread that unplugs (the worker for the
  // unplug fault), without the device's locks held.
  bool Unplugged() const { return m_unplugged.load(); }
  void SetUnplugged(bool unplugged);
  void SetUnplugListener(std::function<void()> listener);

  // Waits, up to `realMilliseconds` of real time, until every queued request
  // has been answered (answers delivered, delays included).
  bool WaitIdle(int realMilliseconds = 5000);

  DeviceLog& Log() { return m_responder.Log(); }
  const DeviceLog& Log() const { return m_responder.Log(); }

 private:
  void Run();
  void Send(std::vector<Tlb7Responder::Outgoing>* outgoing);
  void SleepUnlessStopping(double milliseconds);
  void NotifyUnplugged();

  // Under m_stateLock: the worker, and any thread through the settings and
  // flash calls. Its log is thread-safe itself and read without the lock.
  mutable std::mutex m_stateLock;
  Tlb7Responder m_responder;
  std::function<void()> m_unplugListener;
  std::string m_flashFile;  // empty: not kept

  std::atomic<bool> m_unplugged{false};          // worker, bus, tests
  std::atomic<HostInput*> m_hostInput{nullptr};  // set by the bus, read by the worker

  // Under m_queueLock: the driver thread (Receive), the worker, WaitIdle callers.
  std::mutex m_queueLock;
  std::condition_variable m_queueSignal;  // a request arrived, or stop
  std::condition_variable m_idleSignal;   // the worker ran out of requests
  std::deque<std::vector<uint8_t>> m_queue;
  bool m_working = false;
  std::atomic<bool> m_stopping{false};  // also read by the worker while it sleeps

  std::thread m_worker;  // last: starts once everything above exists
};

}  // namespace sim
