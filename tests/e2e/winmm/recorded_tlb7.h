// The virtual TLB-7 as the test winmm.dll puts it on the bus: the device
// itself, writing its log to a file after every Finish Update (before the
// answer leaves, so a test that saw "Version update completed." finds the file
// written) and when the process ends; and the loading of the build's images
// into a new device's flash.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/endpoint.h"
#include "sim/virtual_tlb7.h"
#include "tests/e2e/winmm/update_moments.h"

namespace e2e {

class RecordedTlb7 : public sim::Endpoint, private sim::HostInput {
 public:
  // `logPath` empty: no log file; `moments` null: no timing.
  RecordedTlb7(std::unique_ptr<sim::VirtualTlb7> device, std::string logPath,
               std::unique_ptr<UpdateMoments> moments = nullptr);

  sim::VirtualTlb7& Device() { return *m_device; }

  void AttachHostInput(sim::HostInput* input) override;
  void Receive(const uint8_t* data, size_t size) override;

  // Writes the log file now (nothing when there is no path). Called on the
  // device's worker thread, or at process end when no other thread runs.
  void WriteLog();
  UpdateMoments* Moments() { return m_moments.get(); }

 private:
  // The device's worker hands its answers here on their way to the host.
  void Deliver(std::vector<uint8_t> message) override;

  std::unique_ptr<sim::VirtualTlb7> m_device;
  const std::string m_logPath;
  std::atomic<sim::HostInput*> m_host{nullptr};  // set by the bus, read by the device's worker
  size_t m_finishesLogged = 0;                   // the device's worker only
  const std::unique_ptr<UpdateMoments> m_moments;
  size_t m_writeBlocks = 0;                      // the device's worker only
};

// Stores the image file `path` at `address` of the device's flash (factory
// programming). False when the file cannot be read or has another size.
bool PreloadImage(sim::VirtualTlb7* device, const std::string& path, uint32_t address, uint32_t expectedSize);

}  // namespace e2e
