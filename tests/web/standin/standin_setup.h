// The page's stand-in device: what one option text sets up. The text means
// what TLB7_VMIDI means to the test winmm.dll (sim/port_config.cpp for the
// ports, delivery and link, sim/device_options.h for each device), with the
// keys only a browser has (names=, how the system names the device's ports,
// is the port set's, sim/port_config.h):
//   access=granted|refuse|absent|no-system   what requestMIDIAccess does
//   sysex-limit=N                            SysEx longer than N bytes is lost,
//                                            either way (0: no limit)
// and with the WinMM pieces that a browser has no counterpart for refused:
// only midiInOpen, midiOutOpen (a port's open() rejects), midiOutLongMsg and
// midiOutShortMsg (send() throws) may fail on demand, and drop-wait (there
// are no input buffers to wait for) is refused. flash=NAME keeps the
// device's flash in the browser's storage under NAME across page loads.
#pragma once

#include <string>
#include <vector>

#include "sim/device_options.h"
#include "sim/port_config.h"

namespace standin {

enum class Access { kGranted, kRefuse, kAbsent, kNoSystem };

struct Port {
  std::string name;
  std::string manufacturer;
  int owner = -1;      // the device whose port this is (both pairs); -1: another maker's
  bool wired = false;  // the device listens here (an output) or answers here (an input)
};

struct Device {
  int number = 1;
  size_t output = 0;  // the port the host writes to
  int input = -1;     // the port it answers into, -1: none
  // The first pair answers the Identity Request with `identityReply` on
  // `firstInput` ("own-input") or on `input` ("second-input"); "silent": never.
  std::string firstPair = "silent";
  int firstOutput = -1;
  int firstInput = -1;
  std::vector<uint8_t> identityReply;
  sim::DeviceSettings settings;  // settings.flashFile: the storage name, empty: not kept
};

struct Setup {
  Access access = Access::kGranted;
  size_t sysExLimit = 0;
  double linkBytesPerSecond = 0;
  sim::InputDelivery delivery;
  std::vector<sim::CallFailure> failures;
  std::vector<Port> outputs;
  std::vector<Port> inputs;
  std::vector<Device> devices;
};

// On a malformed or refused item returns false and says why in `error`.
bool ParseSetup(const std::string& text, Setup* setup, std::string* error);

// The setup for the script's side (ports, access, delivery, link, failures,
// devices), as one JSON object.
std::string SetupJson(const Setup& setup);

}  // namespace standin
