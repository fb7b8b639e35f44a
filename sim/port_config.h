// The host's set of virtual MIDI ports, described by one short text: the same
// text natively (given by a test) and under Wine (the TLB7_VMIDI variable).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/input_delivery.h"

namespace sim {

struct CallFailure {
  std::string name;  // a WinMM function name, or an effect: "done-never-comes", "corrupt-input"
  uint32_t nth = 1;
  bool onward = false;
};

// How the host's MIDI system names the device's two port pairs.
enum class PortNaming {
  kWindows,   // "YAVO TLB-7", "MIDIOUT2 (YAVO TLB-7)" / "MIDIIN2 (YAVO TLB-7)", numbered from the second device
  kMacOs,     // "YAVO TLB-7 Port 1", "YAVO TLB-7 Port 2", the same for every device
  kLinux,     // "YAVO TLB-7 MIDI 1", "YAVO TLB-7 MIDI 2" (ALSA), the same for every device
  kNumbered,  // no system's: "YAVO TLB-7 Port 1", "YAVO TLB-7 Port 2", " (n)" after both from device 2 on
  kWindowsServices,  // new-style names from the jacks: "YAVO TLB-7 Port 1", "... Port 2", "n- " before both from device 2 on
  kDeviceName,  // no system's: every port named "YAVO TLB-7", as a driver may name them after the device
};

struct PortConfig {
  int devices = 1;       // TLB-7 devices on the host
  int firstNumber = 1;   // number of the first device; the next ones count up
  bool onlyOut = false;  // devices present their output ports only
  bool singleOut = false;  // the host's only output ports are the devices' second ports
  PortNaming naming = PortNaming::kWindows;
  std::vector<std::string> otherOutputs{"Virtual Synth"};  // ports of other makers, listed first
  std::vector<std::string> otherInputs;
  double linkBytesPerSecond = 0;  // 0: instant link
  std::vector<CallFailure> failures;
  InputDelivery delivery;  // how input devices hand SysEx back
  // Items this parser does not know, in order, for the device factory (faults,
  // flash file, timing of the device).
  std::vector<std::pair<std::string, std::string>> deviceOptions;
};

// Port names and the wiring of each device's protocol port pair.
struct PortLayout {
  struct Device {
    int number = 1;
    size_t output = 0;  // index of "MIDIOUT2 ..." among the outputs
    int input = -1;     // index of "MIDIIN2 ..." among the inputs, -1 when absent
    int firstOutput = -1;  // the first pair's output and input, -1 when absent
    int firstInput = -1;
  };
  std::vector<std::string> outputs;
  std::vector<std::string> inputs;
  std::vector<Device> devices;
};

// Fills `config` from `text` (defaults for what the text leaves out). On a
// malformed item returns false and says why in `error`.
bool ParsePortConfig(const std::string& text, PortConfig* config, std::string* error);

PortLayout LayOutPorts(const PortConfig& config);

// A port name as the driver reports it: at most 31 characters.
std::string PortName(const std::string& name);

}  // namespace sim
