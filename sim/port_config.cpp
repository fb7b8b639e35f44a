// Parser of the port-set text and the port names it lays out.
//
// Syntax: items separated by ';', each `key` or `key=value`; blanks around
// items are ignored; later items override earlier ones.
//   devices=N        TLB-7 devices on the host, 0..16 (default 1)
//   number=N         number of the first device, 1..99 (default 1); under
//                    Windows names a device numbered n > 1 names its ports
//                    "YAVO TLB-7 (n)", "MIDIOUT2 (n) YAVO TLB-7 (n)",
//                    "MIDIIN2 (n) YAVO TLB-7 (n)"
//   only-out         devices show their output ports only
//   single-out       the host's only output ports are the devices' MIDIOUT2 ports
//   names=windows|macos|linux|numbered|wms|plain
//                    how the system names the device's ports (PortNaming;
//                    default windows)
//   names-out=A,B    other makers' output ports, listed first (default "Virtual Synth")
//   names-in=C,D     other makers' input ports, listed first (default none)
//   none             no ports at all (devices=0, no other ports)
//   link=B           link speed in bytes per second (default 0: instant)
//   fail=CALL[:n][+] the n-th call (default 1st) of a WinMM function fails; '+'
//                    makes it and every later one fail. CALL may also be an
//                    effect: done-never-comes, corrupt-input
//   pieces=N|random[:SEED], several, rt-in-sysex, clock, drop-wait=MS,
//   callback-ms=MS   how input devices hand SysEx back (input_delivery.h)
// Any other key is kept, in order, for the virtual device (its faults, flash
// file, timing).
// Example: "devices=2;link=75000;fail=midiOutLongMsg:17".
#include "sim/port_config.h"

#include <cstdlib>

namespace sim {
namespace {

constexpr size_t kMaxNameLength = 31;
constexpr int kMaxDevices = 16;
constexpr int kMaxNumber = 99;

std::string Trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t end = text.find(separator, start);
    parts.push_back(Trim(text.substr(start, end == std::string::npos ? std::string::npos : end - start)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

bool ParseInteger(const std::string& text, long low, long high, long* value) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  long parsed = std::strtol(text.c_str(), nullptr, 10);
  if (parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

std::vector<std::string> NameList(const std::string& value) {
  std::vector<std::string> names;
  if (value.empty()) return names;
  for (const std::string& name : Split(value, ',')) {
    if (!name.empty()) names.push_back(PortName(name));
  }
  return names;
}

bool ParseFailure(const std::string& value, CallFailure* failure) {
  std::string rest = value;
  failure->onward = !rest.empty() && rest.back() == '+';
  if (failure->onward) rest.pop_back();
  size_t colon = rest.find(':');
  failure->name = rest.substr(0, colon);
  failure->nth = 1;
  if (colon != std::string::npos) {
    long nth = 0;
    if (!ParseInteger(rest.substr(colon + 1), 1, 1000000000L, &nth)) return false;
    failure->nth = static_cast<uint32_t>(nth);
  }
  return !failure->name.empty();
}

std::string Numbered(const std::string& text, int number) {
  return number > 1 ? text + " (" + std::to_string(number) + ")" : text;
}

bool ParseNaming(const std::string& value, PortNaming* naming) {
  static const struct {
    const char* name;
    PortNaming naming;
  } kNamings[] = {{"windows", PortNaming::kWindows},
                  {"macos", PortNaming::kMacOs},
                  {"linux", PortNaming::kLinux},
                  {"numbered", PortNaming::kNumbered},
                  {"wms", PortNaming::kWindowsServices},
                  {"plain", PortNaming::kDeviceName}};
  for (const auto& entry : kNamings) {
    if (value == entry.name) {
      *naming = entry.naming;
      return true;
    }
  }
  return false;
}

// The name of port pair `pair` (1 or 2) of device `number`, in one direction.
std::string DevicePortName(PortNaming naming, int number, int pair, const char* windowsSecond) {
  const std::string device = "YAVO TLB-7";
  const std::string digit = std::to_string(pair);
  switch (naming) {
    case PortNaming::kMacOs: return device + " Port " + digit;
    case PortNaming::kLinux: return device + " MIDI " + digit;
    case PortNaming::kNumbered: return Numbered(device + " Port " + digit, number);
    case PortNaming::kDeviceName: return device;
    case PortNaming::kWindowsServices:
      return (number > 1 ? std::to_string(number) + "- " : std::string()) + device + " Port " + digit;
    case PortNaming::kWindows: break;
  }
  const std::string numbered = Numbered(device, number);
  if (pair == 1) return numbered;
  return number > 1 ? windowsSecond + (" (" + std::to_string(number) + ") ") + numbered
                    : windowsSecond + (" (" + numbered + ")");
}

}  // namespace

std::string PortName(const std::string& name) { return name.substr(0, kMaxNameLength); }

bool ParsePortConfig(const std::string& text, PortConfig* config, std::string* error) {
  *config = PortConfig();
  for (const std::string& item : Split(text, ';')) {
    if (item.empty()) continue;
    size_t equals = item.find('=');
    std::string key = Trim(item.substr(0, equals));
    std::string value = equals == std::string::npos ? std::string() : Trim(item.substr(equals + 1));
    long number = 0;
    bool ok = true;
    if (key == "devices") {
      ok = ParseInteger(value, 0, kMaxDevices, &number);
      if (ok) config->devices = static_cast<int>(number);
    } else if (key == "number") {
      ok = ParseInteger(value, 1, kMaxNumber, &number);
      if (ok) config->firstNumber = static_cast<int>(number);
    } else if (key == "only-out") {
      config->onlyOut = true;
    } else if (key == "single-out") {
      config->singleOut = true;
    } else if (key == "names") {
      ok = ParseNaming(value, &config->naming);
    } else if (key == "names-out") {
      config->otherOutputs = NameList(value);
    } else if (key == "names-in") {
      config->otherInputs = NameList(value);
    } else if (key == "none") {
      config->devices = 0;
      config->otherOutputs.clear();
      config->otherInputs.clear();
    } else if (key == "link") {
      ok = ParseInteger(value, 0, 100000000L, &number);
      if (ok) config->linkBytesPerSecond = static_cast<double>(number);
    } else if (key == "fail") {
      CallFailure failure;
      ok = ParseFailure(value, &failure);
      if (ok) config->failures.push_back(failure);
    } else if (ParseDeliveryItem(key, value, &config->delivery, &ok)) {
      // a delivery item: `ok` says whether its value was good
    } else if (!key.empty()) {
      config->deviceOptions.emplace_back(key, value);
    } else {
      ok = false;
    }
    if (!ok) {
      if (error) *error = "bad item \"" + item + "\"";
      return false;
    }
  }
  if (config->firstNumber + config->devices - 1 > kMaxNumber) {
    if (error) *error = "device numbers run past " + std::to_string(kMaxNumber);
    return false;
  }
  return true;
}

PortLayout LayOutPorts(const PortConfig& config) {
  PortLayout layout;
  if (!config.singleOut) layout.outputs = config.otherOutputs;
  layout.inputs = config.otherInputs;
  for (int i = 0; i < config.devices; ++i) {
    int number = config.firstNumber + i;
    PortLayout::Device wiring;
    wiring.number = number;
    if (!config.singleOut) {
      wiring.firstOutput = static_cast<int>(layout.outputs.size());
      layout.outputs.push_back(PortName(DevicePortName(config.naming, number, 1, "MIDIOUT2")));
    }
    wiring.output = layout.outputs.size();
    layout.outputs.push_back(PortName(DevicePortName(config.naming, number, 2, "MIDIOUT2")));
    if (!config.onlyOut) {
      wiring.firstInput = static_cast<int>(layout.inputs.size());
      layout.inputs.push_back(PortName(DevicePortName(config.naming, number, 1, "MIDIIN2")));
      wiring.input = static_cast<int>(layout.inputs.size());
      layout.inputs.push_back(PortName(DevicePortName(config.naming, number, 2, "MIDIIN2")));
    }
    layout.devices.push_back(wiring);
  }
  return layout;
}

}  // namespace sim
