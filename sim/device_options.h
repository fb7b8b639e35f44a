// Settings of a virtual TLB-7 given as key/value pairs: the device's share of
// the TLB7_VMIDI text (the bus parser hands over the keys it does not know).
//   fault=TEXT     faults, as ParseDeviceFaults reads them; several add up
//   model=HH       the device's model (hex)
//   reply-ms=X     modelled delay before every answer
//   block-ms=X     modelled time to store one Write Block
//   sector-ms=X    modelled time to erase one 4096-byte sector
//   reply-link=B   the link back to the host, in bytes per second (default: instant)
//   flash=PATH     keep the flash in this file across runs (see SetFlashFile)
//   finish=, block=, pace=, device-id=, family=, member=, revision=, unread=,
//   notices=, identity-requests=   the contract's freedoms (device_choices.h)
//   manufacturer=, device-id=, family=, member=, revision=, first-pair=
//                  who it says it is, and on which pairs (device_identity.h;
//                  the fields both headers name reach both)
// Example: "fault=drop-ack:17,erase-busy:3;block-ms=0.5;flash=/tmp/tlb7.bin".
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "sim/device_choices.h"
#include "sim/device_faults.h"
#include "sim/device_identity.h"
#include "sim/tlb7_responder.h"
#include "sim/virtual_tlb7.h"

namespace sim {

struct DeviceSettings {
  DeviceFaults faults;
  int model = -1;  // -1: the device keeps its model
  DeviceTiming timing;
  DeviceChoices choices;
  std::string flashFile;  // empty: the flash is not kept
  DeviceIdentity identity;  // its keys: device_identity.h
};

// Reads the items into `settings`. On an unknown key or a bad value returns
// false and says why in `error`.
bool ParseDeviceOptions(const std::vector<std::pair<std::string, std::string>>& options, DeviceSettings* settings,
                        std::string* error);

// Model, timing, choices and faults, on a VirtualTlb7 or a bare Tlb7Responder (the
// flash file is its owner's business).
template <typename Device>
void ApplyDeviceSettings(const DeviceSettings& settings, Device* device) {
  if (settings.model >= 0) device->SetModel(static_cast<uint8_t>(settings.model));
  device->SetTiming(settings.timing);
  device->SetChoices(settings.choices);
  device->SetIdentity(settings.identity);
  device->SetFaults(settings.faults);
}

// Parses the items and applies them to `device`, keeping its flash in the
// file they name. On an unknown key or a bad value returns false, says why in
// `error`, and leaves the device as it was.
inline bool ApplyDeviceOptions(const std::vector<std::pair<std::string, std::string>>& options, VirtualTlb7* device,
                               std::string* error) {
  DeviceSettings settings;
  if (!ParseDeviceOptions(options, &settings, error)) return false;
  if (!settings.flashFile.empty() && !device->SetFlashFile(settings.flashFile)) {
    if (error) *error = "flash file \"" + settings.flashFile + "\" is not a whole flash image";
    return false;
  }
  ApplyDeviceSettings(settings, device);
  return true;
}

}  // namespace sim
