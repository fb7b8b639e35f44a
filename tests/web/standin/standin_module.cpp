// The stand-in's WebAssembly side: the devices of the current setup, each a
// sim::Tlb7Responder, behind C functions that the script calls on the
// browser's one thread. The script owns time: it queues each device's
// requests, asks for the answers one request at a time, and hands each answer
// on after its delay (as the virtual TLB-7's worker does natively).
#include <emscripten/emscripten.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "sim/tlb7_responder.h"
#include "tests/web/standin/standin_setup.h"

namespace {

struct LiveDevice {
  explicit LiveDevice(const standin::Device& setup) : responder(sim::VirtualTlb7::kDefaultModel) {
    sim::ApplyDeviceSettings(setup.settings, &responder);
  }
  sim::Tlb7Responder responder;
  std::deque<sim::Tlb7Responder::Outgoing> pending;  // answers of the request in hand, in order
};

struct Module {
  standin::Setup setup;
  std::string setupJson;
  std::vector<std::unique_ptr<LiveDevice>> devices;
  std::string error;
  std::vector<uint8_t> scratch;   // bytes the script hands in
  std::vector<uint8_t> outgoing;  // bytes handed out: an answer, or flash read
  std::string text;               // a log handed out
  sim::Tlb7Responder::Answers last;  // of the last request answered
};

Module& Current() {
  static Module module;
  return module;
}

LiveDevice* DeviceAt(int index) {
  Module& module = Current();
  if (index < 0 || static_cast<size_t>(index) >= module.devices.size()) return nullptr;
  return module.devices[static_cast<size_t>(index)].get();
}

}  // namespace

extern "C" {

// Replaces every device. 1 on success; 0 leaves everything as it was.
EMSCRIPTEN_KEEPALIVE int standin_configure(const char* text) {
  Module& module = Current();
  standin::Setup setup;
  std::string error;
  if (!standin::ParseSetup(text != nullptr ? text : "", &setup, &error)) {
    module.error = error;
    return 0;
  }
  module.devices.clear();
  for (const standin::Device& device : setup.devices) module.devices.push_back(std::make_unique<LiveDevice>(device));
  module.setupJson = standin::SetupJson(setup);
  module.setup = std::move(setup);
  module.error.clear();
  return 1;
}

EMSCRIPTEN_KEEPALIVE const char* standin_error() { return Current().error.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* standin_setup_json() { return Current().setupJson.c_str(); }

// A buffer of `size` bytes for the script to fill before the next call.
EMSCRIPTEN_KEEPALIVE uint8_t* standin_scratch(uint32_t size) {
  std::vector<uint8_t>& scratch = Current().scratch;
  scratch.resize(size == 0 ? 1 : size);
  return scratch.data();
}

// The device takes the `size` bytes of the scratch buffer as one message.
// Returns how many answers it will send (standin_emit takes them in order).
EMSCRIPTEN_KEEPALIVE int standin_answer(int index, uint32_t size, int unplugged) {
  Module& module = Current();
  LiveDevice* device = DeviceAt(index);
  if (device == nullptr || size > module.scratch.size()) return 0;
  module.last = device->responder.Answer(module.scratch.data(), size, unplugged != 0);
  device->pending.assign(module.last.messages.begin(), module.last.messages.end());
  return static_cast<int>(device->pending.size());
}

// What the last request did.
EMSCRIPTEN_KEEPALIVE int standin_unplugged_now() { return Current().last.unpluggedNow ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE uint32_t standin_changed_address() { return Current().last.changedAddress; }
EMSCRIPTEN_KEEPALIVE uint32_t standin_changed_size() { return Current().last.changedSize; }

// The modelled delay before answer `k` of the request in hand.
EMSCRIPTEN_KEEPALIVE double standin_delay(int index, int k) {
  LiveDevice* device = DeviceAt(index);
  if (device == nullptr || k < 0 || static_cast<size_t>(k) >= device->pending.size()) return 0;
  return device->pending[static_cast<size_t>(k)].delayMs;
}

// Logs the next answer as it leaves and hands its bytes out (standin_bytes);
// returns their count, or -1 for an answer that is dropped (logged as such).
EMSCRIPTEN_KEEPALIVE int standin_emit(int index) {
  LiveDevice* device = DeviceAt(index);
  if (device == nullptr || device->pending.empty()) return -1;
  sim::Tlb7Responder::Outgoing message = std::move(device->pending.front());
  device->pending.pop_front();
  device->responder.RecordSent(message);
  if (message.dropped) return -1;
  Current().outgoing = std::move(message.bytes);
  return static_cast<int>(Current().outgoing.size());
}

// Nothing more leaves an unplugged device.
EMSCRIPTEN_KEEPALIVE void standin_discard(int index) {
  LiveDevice* device = DeviceAt(index);
  if (device != nullptr) device->pending.clear();
}

EMSCRIPTEN_KEEPALIVE const uint8_t* standin_bytes() { return Current().outgoing.data(); }

// Copies a flash range out (standin_bytes); -1 when it leaves the flash.
EMSCRIPTEN_KEEPALIVE int standin_read_flash(int index, uint32_t address, uint32_t size) {
  LiveDevice* device = DeviceAt(index);
  if (device == nullptr || !sim::NorFlash::Contains(address, size)) return -1;
  std::vector<uint8_t>& bytes = Current().outgoing;
  bytes.resize(size == 0 ? 1 : size);
  device->responder.Flash().Read(address, size, bytes.data());
  return static_cast<int>(size);
}

// Stores the scratch buffer's `size` bytes at `address` as they are (flash
// kept across page loads). 1 on success.
EMSCRIPTEN_KEEPALIVE int standin_load_flash(int index, uint32_t address, uint32_t size) {
  Module& module = Current();
  LiveDevice* device = DeviceAt(index);
  if (device == nullptr || size > module.scratch.size()) return 0;
  return device->responder.Flash().Load(address, module.scratch.data(), size) ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE const char* standin_device_log(int index) {
  LiveDevice* device = DeviceAt(index);
  Current().text = device != nullptr ? device->responder.Log().Text() : std::string();
  return Current().text.c_str();
}

}  // extern "C"
