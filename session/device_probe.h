// Finding the device by asking, where no port name matches the name rule (a
// browser on macOS or Linux, Windows MIDI Services): an Identity Request only
// on the outputs whose name carries "TLB-7" (and, for instance n > 1, "(n)"),
// while listening on the inputs whose name carries the same; a pair is an
// output asked and an input that brought a TLB-7's Identity Reply within the
// output's answer window. No other port is opened, and no other output
// receives anything. Every wait is bounded: the whole probe takes
// kProbeLimitMs at most, well within the 10 s that identification waits.
// The thread that calls it (the window's); it writes the discovery's lines
// of the update log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Counted as the name rule counts matches: outputs that a TLB-7 answered
// and inputs its answers came on, each with the position of the last.
struct ProbeResult {
  int32_t outCount = 0;
  int32_t outPosition = -1;
  int32_t inCount = 0;
  int32_t inPosition = -1;
};

// Product milliseconds: how long an output's answer may take, how long its
// window stays open after a TLB-7 answered (for answers on other inputs),
// and the most the whole probe takes.
constexpr uint32_t kProbeAnswerMs = 1000;
constexpr uint32_t kProbeAfterAnswerMs = 200;
constexpr uint32_t kProbeLimitMs = 4000;

// Whether a port of this name is asked (an output) or heard (an input).
bool IsProbedPortName(const std::string& name, int instanceNumber);

// The host's output and input names in device order (as the lists hold
// them). Once two outputs and two inputs have answered the outcome is
// settled (several devices) and nothing more is asked.
ProbeResult AskForDevice(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs,
                         int instanceNumber);
