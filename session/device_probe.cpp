// Finding the device by asking (see device_probe.h).
#include "session/device_probe.h"

#include "log/log_records.h"
#include "midi/input_listeners.h"
#include "midi/midi_out_port.h"
#include "platform/platform.h"
#include "protocol/device_identity.h"

#include <algorithm>

namespace {

constexpr char kDeviceMark[] = "TLB-7";

// Ticks wrap: `deadline` has come when it lies behind `now` by less than half the range.
bool HasCome(DWORD deadline, DWORD now) { return static_cast<int32_t>(deadline - now) <= 0; }

DWORD Earlier(DWORD a, DWORD b) { return static_cast<int32_t>(a - b) <= 0 ? a : b; }

std::vector<size_t> ProbedPorts(const std::vector<std::string>& names, int instanceNumber) {
  std::vector<size_t> probed;
  for (size_t i = 0; i < names.size(); ++i) {
    if (IsProbedPortName(names[i], instanceNumber)) probed.push_back(i);
  }
  return probed;
}

std::string Listed(const char* kind, const std::vector<size_t>& ports, const std::vector<std::string>& names) {
  std::string text;
  for (size_t port : ports) {
    if (!text.empty()) text += ", ";
    text += std::string(kind) + " " + std::to_string(port) + " \"" + names[port] + "\"";
  }
  return text;
}

std::string WhatIsAsked(int instanceNumber) {
  std::string what = std::string("\"") + kDeviceMark + "\"";
  if (instanceNumber > 1) what += " and \"(" + std::to_string(instanceNumber) + ")\"";
  return what;
}

// Sends the Identity Request on output `device` alone: the port is opened
// for the request and closed again. False when it could not be sent.
bool AskOutput(UINT device) {
  CMidiOutPort port;
  if (port.Open(device) != 1) return false;
  const bool sent = SendSysExOn(port, kIdentityRequestMessage, kIdentityRequestLength) == 0;
  port.Close();
  return sent;
}

}  // namespace

bool IsProbedPortName(const std::string& name, int instanceNumber) {
  if (name.find(kDeviceMark) == std::string::npos) return false;
  return instanceNumber <= 1 || name.find("(" + std::to_string(instanceNumber) + ")") != std::string::npos;
}

ProbeResult AskForDevice(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs,
                         int instanceNumber) {
  ProbeResult result;
  const std::vector<size_t> asked = ProbedPorts(outputs, instanceNumber);
  const std::vector<size_t> heard = ProbedPorts(inputs, instanceNumber);
  if (asked.empty() || heard.empty()) {
    LogLine("none chosen: no pair matches by name, and no output and input whose name carries %s to ask (no "
            "device connected, its driver missing, or another copy's number)",
            WhatIsAsked(instanceNumber).c_str());
    return result;
  }
  LogLine("no pair matches by name: asking who answers, an Identity Request on %s; listening on %s",
          Listed("output", asked, outputs).c_str(), Listed("input", heard, inputs).c_str());

  std::vector<UINT> devices(heard.begin(), heard.end());
  InputListeners listeners(devices);
  for (size_t i = 0; i < heard.size(); ++i) {
    if (!listeners.Hears(i)) LogLine("! input %u \"%s\" did not open: not heard", static_cast<unsigned>(heard[i]),
                                     inputs[heard[i]].c_str());
  }
  std::vector<bool> inputAnswered(heard.size(), false);
  const DWORD probeStart = ::GetTickCount();
  const DWORD probeEnd = probeStart + kProbeLimitMs;
  for (size_t output : asked) {
    if (!listeners.HearsAny()) break;
    if (result.outCount >= 2 && result.inCount >= 2) break;  // several devices, whatever else answers
    const DWORD askedAt = ::GetTickCount();
    if (HasCome(probeEnd, askedAt)) {
      LogLine("output %u \"%s\" not asked: the probe's %u ms are over", static_cast<unsigned>(output),
              outputs[output].c_str(), static_cast<unsigned>(kProbeLimitMs));
      continue;
    }
    listeners.Drain();  // only what answers this request counts
    if (!AskOutput(static_cast<UINT>(output))) {
      LogLine("! output %u \"%s\": the Identity Request could not be sent", static_cast<unsigned>(output),
              outputs[output].c_str());
      continue;
    }
    DWORD deadline = Earlier(askedAt + kProbeAnswerMs, probeEnd);
    bool answered = false;
    InputListeners::Message message;
    while (listeners.Next(deadline, &message)) {
      IdentityReply reply;
      if (!ReadIdentityReply(message.bytes.data(), message.bytes.size(), &reply)) continue;
      const size_t input = heard[message.input];
      const unsigned after = static_cast<unsigned>(::GetTickCount() - askedAt);
      if (!IsTlb7Identity(reply)) {
        LogLine("output %u \"%s\": input %u \"%s\" brought another device's Identity Reply (manufacturer 0x%02X, "
                "model 0x%02X) after %u ms: not a TLB-7",
                static_cast<unsigned>(output), outputs[output].c_str(), static_cast<unsigned>(input),
                inputs[input].c_str(), reply.manufacturer, reply.model, after);
        continue;
      }
      LogLine("output %u \"%s\": a TLB-7 (model 0x%02X) answered on input %u \"%s\" after %u ms",
              static_cast<unsigned>(output), outputs[output].c_str(), reply.model, static_cast<unsigned>(input),
              inputs[input].c_str(), after);
      if (!answered) {
        answered = true;
        ++result.outCount;
        result.outPosition = static_cast<int32_t>(output);
        deadline = Earlier(deadline, ::GetTickCount() + kProbeAfterAnswerMs);
      }
      if (!inputAnswered[message.input]) {
        inputAnswered[message.input] = true;
        ++result.inCount;
        result.inPosition = std::max(result.inPosition, static_cast<int32_t>(input));
      }
    }
    if (!answered)
      LogLine("output %u \"%s\": no TLB-7 answered within %u ms", static_cast<unsigned>(output),
              outputs[output].c_str(), static_cast<unsigned>(::GetTickCount() - askedAt));
  }

  if (result.outCount == 1 && result.inCount == 1) {
    LogLine("chosen: output %d \"%s\" and input %d \"%s\", the pair that answered as a TLB-7", result.outPosition,
            outputs[static_cast<size_t>(result.outPosition)].c_str(), result.inPosition,
            inputs[static_cast<size_t>(result.inPosition)].c_str());
  } else if (result.outCount >= 2 && result.inCount >= 2) {
    LogLine("none chosen: several devices answered as a TLB-7 (%d outputs, %d inputs); only one may be connected",
            result.outCount, result.inCount);
  } else if (result.outCount == 0) {
    LogLine("none chosen: no TLB-7 answered");
  } else {
    LogLine("none chosen: no single pair answered (%d outputs, %d inputs)", result.outCount, result.inCount);
  }
  return result;
}
