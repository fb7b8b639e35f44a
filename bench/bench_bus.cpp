// ConfigureBenchBus (see bench_bus.h).
#include "bench/bench_bus.h"

#include <atomic>
#include <memory>

#include "compat/winmm_hooks.h"
#include "sim/device_options.h"

namespace {

// Written by the factory on the configuring thread, read by the bench thread afterwards.
std::atomic<sim::VirtualTlb7*> g_device{nullptr};
std::string g_deviceError;  // configuring thread only

std::unique_ptr<sim::Endpoint> MakeDevice(const sim::DeviceSlot& slot) {
  auto device = std::make_unique<sim::VirtualTlb7>();
  if (!sim::ApplyDeviceOptions(slot.options, device.get(), &g_deviceError)) return nullptr;
  if (slot.unplug) device->SetUnplugListener(slot.unplug);
  g_device.store(device.get());
  return device;
}

}  // namespace

bool ConfigureBenchBus(const std::string& ports, std::string* error) {
  sim::VirtualDriver& driver = compat::VirtualMidi();
  g_device.store(nullptr);
  g_deviceError.clear();
  driver.SetEndpointFactory(MakeDevice);
  if (!driver.Configure(ports, error)) return false;
  if (!g_deviceError.empty()) {
    *error = g_deviceError;
    return false;
  }
  return true;
}

sim::VirtualTlb7* BenchDevice() { return g_device.load(); }
