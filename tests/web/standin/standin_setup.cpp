// The stand-in's option text and its JSON for the script (see standin_setup.h).
#include "tests/web/standin/standin_setup.h"

#include <cstdio>
#include <utility>

namespace standin {
namespace {

bool TakeWebItem(const std::string& key, const std::string& value, Setup* setup, bool* ok) {
  *ok = true;
  if (key == "access") {
    if (value == "granted") setup->access = Access::kGranted;
    else if (value == "refuse") setup->access = Access::kRefuse;
    else if (value == "absent") setup->access = Access::kAbsent;
    else if (value == "no-system") setup->access = Access::kNoSystem;
    else *ok = false;
  } else if (key == "sysex-limit") {
    *ok = !value.empty() && value.size() <= 9 && value.find_first_not_of("0123456789") == std::string::npos;
    if (*ok) setup->sysExLimit = std::stoul(value);
  } else {
    return false;
  }
  return true;
}

bool HasWebCounterpart(const std::string& call) {
  return call == "midiInOpen" || call == "midiOutOpen" || call == "midiOutLongMsg" || call == "midiOutShortMsg";
}

void LayOut(const sim::PortConfig& config, Setup* setup) {
  const sim::PortLayout layout = sim::LayOutPorts(config);
  for (const std::string& name : layout.outputs) setup->outputs.push_back(Port{name, std::string(), -1, false});
  for (const std::string& name : layout.inputs) setup->inputs.push_back(Port{name, std::string(), -1, false});
  // Windows gives the class driver's maker; other systems the device's.
  const std::string maker = config.naming == sim::PortNaming::kWindows ? "Microsoft Corporation" : "YAVO";
  for (size_t index = 0; index < layout.devices.size(); ++index) {
    const sim::PortLayout::Device& wiring = layout.devices[index];
    Device device;
    device.number = wiring.number;
    device.output = wiring.output;
    device.input = wiring.input;
    device.firstOutput = wiring.firstOutput;
    device.firstInput = wiring.firstInput;
    setup->devices.push_back(device);
    // LayOutPorts puts each device's first pair just before its second.
    const bool firstOut = !config.singleOut;
    const bool inputs = wiring.input >= 0;
    const int owner = static_cast<int>(index);
    auto own = [&maker, owner](Port* port, bool wired) {
      port->owner = owner;
      port->wired = wired;
      port->manufacturer = maker;
    };
    own(&setup->outputs[wiring.output], true);
    if (firstOut) own(&setup->outputs[wiring.output - 1], false);
    if (inputs) {
      own(&setup->inputs[static_cast<size_t>(wiring.input)], true);
      own(&setup->inputs[static_cast<size_t>(wiring.input) - 1], false);
    }
  }
}

std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

std::string PortsJson(const std::vector<Port>& ports) {
  std::string json = "[";
  for (size_t i = 0; i < ports.size(); ++i) {
    if (i > 0) json += ",";
    json += "{\"name\":" + Quoted(ports[i].name) + ",\"manufacturer\":" + Quoted(ports[i].manufacturer) +
            ",\"owner\":" + std::to_string(ports[i].owner) + ",\"wired\":" + (ports[i].wired ? "true" : "false") +
            "}";
  }
  return json + "]";
}

const char* AccessName(Access access) {
  switch (access) {
    case Access::kRefuse: return "refuse";
    case Access::kAbsent: return "absent";
    case Access::kNoSystem: return "no-system";
    case Access::kGranted: break;
  }
  return "granted";
}

}  // namespace

bool ParseSetup(const std::string& text, Setup* setup, std::string* error) {
  Setup parsed;
  sim::PortConfig config;
  if (!sim::ParsePortConfig(text, &config, error)) return false;
  for (const sim::CallFailure& failure : config.failures) {
    if (!HasWebCounterpart(failure.name)) {
      if (error) *error = "fail=" + failure.name + " has no Web MIDI counterpart";
      return false;
    }
  }
  if (config.delivery.dropWaitMs >= 0) {
    if (error) *error = "drop-wait has no Web MIDI counterpart (there are no input buffers)";
    return false;
  }
  std::vector<std::pair<std::string, std::string>> deviceItems;
  for (const auto& item : config.deviceOptions) {
    bool ok = true;
    if (TakeWebItem(item.first, item.second, &parsed, &ok)) {
      if (!ok) {
        if (error) *error = "bad item \"" + item.first + "=" + item.second + "\"";
        return false;
      }
      continue;
    }
    deviceItems.push_back(item);
  }
  sim::DeviceSettings settings;
  if (!sim::ParseDeviceOptions(deviceItems, &settings, error)) return false;
  parsed.linkBytesPerSecond = config.linkBytesPerSecond;
  parsed.delivery = config.delivery;
  parsed.failures = config.failures;
  LayOut(config, &parsed);
  for (size_t index = 0; index < parsed.devices.size(); ++index) {
    Device& device = parsed.devices[index];
    device.settings = settings;
    const sim::FirstPairAnswer firstPair = settings.identity.firstPair;
    device.firstPair = firstPair == sim::FirstPairAnswer::kOwnInput      ? "own-input"
                       : firstPair == sim::FirstPairAnswer::kSecondInput ? "second-input"
                                                                         : "silent";
    const int model = settings.model >= 0 ? settings.model
                      : settings.faults.model >= 0 ? settings.faults.model
                                                   : sim::VirtualTlb7::kDefaultModel;
    device.identityReply = sim::IdentityReplyMessage(static_cast<uint8_t>(model), settings.identity);
    if (index > 0 && !settings.flashFile.empty()) {
      device.settings.flashFile = settings.flashFile + "." + std::to_string(device.number);
    }
  }
  *setup = std::move(parsed);
  return true;
}

std::string SetupJson(const Setup& setup) {
  const sim::InputDelivery& delivery = setup.delivery;
  std::string json = "{\"access\":" + Quoted(AccessName(setup.access));
  json += ",\"sysExLimit\":" + std::to_string(setup.sysExLimit);
  json += ",\"link\":" + Number(setup.linkBytesPerSecond);
  json += ",\"delivery\":{\"pieces\":" + std::to_string(delivery.pieceBytes) +
          ",\"randomPieces\":" + (delivery.randomPieces ? "true" : "false") +
          ",\"randomPieceMost\":" + std::to_string(sim::InputDelivery::kRandomPieceMost) +
          ",\"seed\":" + std::to_string(delivery.seed) + ",\"several\":" + (delivery.gather ? "true" : "false") +
          ",\"gatherMs\":" + Number(sim::InputDelivery::kGatherMs) +
          ",\"realTimeInSysEx\":" + (delivery.realTimeInSysEx ? "true" : "false") +
          ",\"clock\":" + (delivery.clockStream ? "true" : "false") +
          ",\"callbackMs\":" + Number(delivery.callbackMs) + "}";
  json += ",\"failures\":[";
  for (size_t i = 0; i < setup.failures.size(); ++i) {
    const sim::CallFailure& failure = setup.failures[i];
    if (i > 0) json += ",";
    json += "{\"call\":" + Quoted(failure.name) + ",\"nth\":" + std::to_string(failure.nth) +
            ",\"onward\":" + (failure.onward ? "true" : "false") + "}";
  }
  json += "],\"outputs\":" + PortsJson(setup.outputs) + ",\"inputs\":" + PortsJson(setup.inputs);
  json += ",\"devices\":[";
  for (size_t i = 0; i < setup.devices.size(); ++i) {
    const Device& device = setup.devices[i];
    if (i > 0) json += ",";
    json += "{\"number\":" + std::to_string(device.number) + ",\"output\":" + std::to_string(device.output) +
            ",\"input\":" + std::to_string(device.input) + ",\"flash\":" + Quoted(device.settings.flashFile) +
            ",\"firstPair\":" + Quoted(device.firstPair) + ",\"firstInput\":" + std::to_string(device.firstInput) +
            ",\"identityReply\":[";
    for (size_t k = 0; k < device.identityReply.size(); ++k)
      json += (k > 0 ? "," : "") + std::to_string(device.identityReply[k]);
    json += "]}";
  }
  return json + "]}";
}

}  // namespace standin
