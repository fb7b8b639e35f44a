// Finding the device by asking (see device_probe.h).
#include "session/device_probe.h"

#include "log/log_records.h"
#include "midi/input_listeners.h"
#include "midi/midi_out_port.h"
#include "platform/platform.h"
#include "protocol/device_identity.h"
#include "protocol/message_senders.h"
#include "protocol/update_pair_check.h"
#include "session/answering_pairs.h"

#include <algorithm>
#include <utility>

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

// An output opened for one request and closed again.
class OutputSink : public SysExSink {
 public:
  explicit OutputSink(CMidiOutPort& port) : m_port(port) {}
  int SendSysEx(const uint8_t* message, int32_t length) override { return SendSysExOn(m_port, message, length); }

 private:
  CMidiOutPort& m_port;
};

// Sends the Identity Request (model < 0) or the pair check's read for
// `model` on output `device` alone. False when it could not be sent.
bool SendOn(UINT device, int model) {
  CMidiOutPort port;
  if (port.Open(device) != 1) return false;
  bool sent = false;
  if (model < 0) {
    sent = SendSysExOn(port, kIdentityRequestMessage, kIdentityRequestLength) == 0;
  } else {
    OutputSink sink(port);
    OutgoingMessages outgoing(sink);
    sent = SendReadMemory(outgoing, static_cast<uint8_t>(model), kPairCheckAddress, kPairCheckLength) == 0;
  }
  port.Close();
  return sent;
}

struct Probe {
  const std::vector<std::string>& outputs;
  const std::vector<std::string>& inputs;
  const std::vector<size_t>& heard;
  InputListeners& listeners;
  DWORD askingEnd;
  DWORD probeEnd;
};

// Asks every output who it is: each TLB-7 answer, once per output and input.
std::vector<IdentityAnswer> AskEach(Probe& probe, const std::vector<size_t>& asked) {
  std::vector<IdentityAnswer> answers;
  for (size_t output : asked) {
    if (!probe.listeners.HearsAny()) break;
    const DWORD askedAt = ::GetTickCount();
    if (HasCome(probe.askingEnd, askedAt)) {
      LogLine("output %u \"%s\" not asked: the %u ms for asking are over", static_cast<unsigned>(output),
              probe.outputs[output].c_str(), static_cast<unsigned>(kProbeAskingMs));
      continue;
    }
    probe.listeners.Drain();  // only what answers this request counts
    if (!SendOn(static_cast<UINT>(output), -1)) {
      LogLine("! output %u \"%s\": the Identity Request could not be sent", static_cast<unsigned>(output),
              probe.outputs[output].c_str());
      continue;
    }
    DWORD deadline = Earlier(askedAt + kProbeAnswerMs, probe.askingEnd);
    bool answered = false;
    InputListeners::Message message;
    while (probe.listeners.Next(deadline, &message)) {
      IdentityReply reply;
      if (!ReadIdentityReply(message.bytes.data(), message.bytes.size(), &reply)) continue;
      const size_t input = probe.heard[message.input];
      const unsigned after = static_cast<unsigned>(::GetTickCount() - askedAt);
      if (!IsTlb7Identity(reply)) {
        LogLine("output %u \"%s\": input %u \"%s\" brought another device's Identity Reply (manufacturer 0x%02X, "
                "model 0x%02X) after %u ms: not a TLB-7",
                static_cast<unsigned>(output), probe.outputs[output].c_str(), static_cast<unsigned>(input),
                probe.inputs[input].c_str(), reply.manufacturer, reply.model, after);
        continue;
      }
      LogLine("output %u \"%s\": a TLB-7 (manufacturer 0x%02X, model 0x%02X) answered on input %u \"%s\" after %u ms",
              static_cast<unsigned>(output), probe.outputs[output].c_str(), reply.manufacturer, reply.model,
              static_cast<unsigned>(input), probe.inputs[input].c_str(), after);
      if (!answered) {
        answered = true;
        deadline = Earlier(deadline, ::GetTickCount() + kProbeAfterAnswerMs);
      }
      if (!Answered(answers, output, input)) answers.push_back(IdentityAnswer{output, input, reply.model});
    }
    if (!answered)
      LogLine("output %u \"%s\": no TLB-7 answered within %u ms", static_cast<unsigned>(output),
              probe.outputs[output].c_str(), static_cast<unsigned>(::GetTickCount() - askedAt));
  }
  return answers;
}

// The pairs of a unit that answer the pair check's read in the update
// protocol, each also an output and input that answered the Identity Request.
// `cutShort` is set when the probe's time ended before every output was read.
std::vector<std::pair<size_t, size_t>> CheckUnit(Probe& probe, const AnsweringUnit& unit,
                                                 const std::vector<IdentityAnswer>& answers, bool* cutShort) {
  std::vector<std::pair<size_t, size_t>> pairs;
  for (size_t output : unit.outputs) {
    const auto answer = std::find_if(answers.begin(), answers.end(),
                                     [output](const IdentityAnswer& a) { return a.output == output; });
    if (answer == answers.end()) continue;
    const DWORD sentAt = ::GetTickCount();
    if (HasCome(probe.probeEnd, sentAt)) {
      LogLine("output %u \"%s\" not checked: the probe's %u ms are over", static_cast<unsigned>(output),
              probe.outputs[output].c_str(), static_cast<unsigned>(kProbeLimitMs));
      *cutShort = true;
      continue;
    }
    probe.listeners.Drain();
    if (!SendOn(static_cast<UINT>(output), answer->model)) {
      LogLine("! output %u \"%s\": the read could not be sent", static_cast<unsigned>(output),
              probe.outputs[output].c_str());
      continue;
    }
    DWORD deadline = Earlier(sentAt + kProbeAnswerMs, probe.probeEnd);
    bool answered = false;
    InputListeners::Message message;
    while (probe.listeners.Next(deadline, &message)) {
      if (!AnswersPairCheck(message.bytes.data(), message.bytes.size(), answer->model)) continue;
      const size_t input = probe.heard[message.input];
      if (!Answered(answers, output, input)) continue;  // the update pair answers both on one input
      LogLine("output %u \"%s\": input %u \"%s\" answered the read in the update protocol",
              static_cast<unsigned>(output), probe.outputs[output].c_str(), static_cast<unsigned>(input),
              probe.inputs[input].c_str());
      if (!answered) {
        answered = true;
        deadline = Earlier(deadline, ::GetTickCount() + kProbeAfterAnswerMs);
      }
      if (std::find(pairs.begin(), pairs.end(), std::make_pair(output, input)) == pairs.end())
        pairs.emplace_back(output, input);
    }
    if (!answered)
      LogLine("output %u \"%s\": the read brought no answer in the update protocol", static_cast<unsigned>(output),
              probe.outputs[output].c_str());
  }
  return pairs;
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
  const DWORD probeStart = ::GetTickCount();
  Probe probe{outputs, inputs, heard, listeners, probeStart + kProbeAskingMs, probeStart + kProbeLimitMs};
  const std::vector<IdentityAnswer> answers = AskEach(probe, asked);
  const std::vector<AnsweringUnit> units = GroupAnswers(answers, outputs, inputs);

  // Units the names settle first: once they make several devices, nothing more is sent.
  int found = 0;
  bool chosen = false;
  bool cutShort = false;  // a unit left unread might have been another device
  size_t output = 0, input = 0;
  std::vector<const AnsweringUnit*> unsettled;
  for (const AnsweringUnit& unit : units) {
    if (unit.devices >= 2) {
      LogLine("%s: %d devices show these names", Listed("output", unit.outputs, outputs).c_str(), unit.devices);
      found += unit.devices;
    } else if (unit.namesDecide) {
      LogLine("%s: one device; its names show output %u and input %u as its second pair",
              Listed("output", unit.outputs, outputs).c_str(), static_cast<unsigned>(unit.output),
              static_cast<unsigned>(unit.input));
      ++found;
      chosen = true;
      output = unit.output;
      input = unit.input;
    } else {
      unsettled.push_back(&unit);
    }
  }
  for (const AnsweringUnit* unit : unsettled) {
    if (found >= 2) break;
    LogLine("%s and %s: the names do not show the second pair; asking with a short read",
            Listed("output", unit->outputs, outputs).c_str(), Listed("input", unit->inputs, inputs).c_str());
    const std::vector<std::pair<size_t, size_t>> pairs = CheckUnit(probe, *unit, answers, &cutShort);
    if (pairs.empty()) {
      LogLine("no pair of them answers the update protocol: a first pair, not counted");
      continue;
    }
    ++found;
    chosen = pairs.size() == 1;
    if (chosen) {
      output = pairs.front().first;
      input = pairs.front().second;
    } else {
      LogLine("%u pairs of one device answer the update protocol and nothing tells which is the second",
              static_cast<unsigned>(pairs.size()));
    }
  }

  if (found == 1 && chosen && !cutShort) {
    result = ProbeResult{1, static_cast<int32_t>(output), 1, static_cast<int32_t>(input)};
    LogLine("chosen: output %u \"%s\" and input %u \"%s\", the TLB-7's update pair", static_cast<unsigned>(output),
            outputs[output].c_str(), static_cast<unsigned>(input), inputs[input].c_str());
  } else if (found >= 2) {
    result = ProbeResult{2, -1, 2, -1};
    LogLine("none chosen: %d TLB-7 devices answered; only one may be connected", found);
  } else if (cutShort) {
    LogLine("none chosen: the probe's time ended before every answering pair was read");
  } else if (found == 1) {
    LogLine("none chosen: one TLB-7, but which of its pairs carries the update protocol is not known");
  } else {
    LogLine("none chosen: no TLB-7 answered on a pair that carries the update protocol");
  }
  return result;
}
