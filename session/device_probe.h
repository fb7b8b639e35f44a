// Finding the device by asking, where no port name matches the name rule (a
// browser on macOS or Linux, Windows MIDI Services): an Identity Request only
// on the outputs whose name carries "TLB-7" (and, for instance n > 1, "(n)"),
// while listening on the inputs whose name carries the same. One device is
// one device however many of its pairs answer (answering_pairs.h); its pair
// is the second, the one that carries the update protocol, told by the
// names or, where they do not tell, by a short read that only that pair must
// answer. No other port is opened, and no other output receives anything.
// Every wait is bounded: the whole probe takes kProbeLimitMs at most.
// The thread that calls it (the window's); it writes the discovery's lines
// of the update log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Counted as the name rule counts matches: one device found is one output
// and one input, with their positions; several devices are two of each;
// none (or a device whose update pair nothing told) is none.
struct ProbeResult {
  int32_t outCount = 0;
  int32_t outPosition = -1;
  int32_t inCount = 0;
  int32_t inPosition = -1;
};

// Product milliseconds: how long an output's answer may take, how long its
// window stays open after a TLB-7 answered (for answers on other inputs),
// until when outputs are asked who they are, and the most the whole probe
// takes (the rest is for the reads that tell the pairs apart).
constexpr uint32_t kProbeAnswerMs = 1000;
constexpr uint32_t kProbeAfterAnswerMs = 200;
constexpr uint32_t kProbeAskingMs = 4000;
constexpr uint32_t kProbeLimitMs = 6000;

// Whether a port of this name is asked (an output) or heard (an input).
bool IsProbedPortName(const std::string& name, int instanceNumber);

// The host's output and input names in device order (as the lists hold them).
ProbeResult AskForDevice(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs,
                         int instanceNumber);
