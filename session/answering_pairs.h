// Which of the ports that answered the Identity Request make one device, and
// which of a device's pairs carries the update protocol, from the answers and
// the port names alone (no ports are touched here).
//
// An answer links the output that was asked to the input the answer came on.
// Ports linked by answers are one device: no device hears another's output.
// A device may show as several such groups (each pair answering on its own
// input), so groups whose numbered names share a stem ("YAVO TLB-7 Port 1"
// and "... Port 2": stem "YAVO TLB-7 Port #", numbers 1 and 2) are merged into
// one unit. Equal devices show equal names, so a unit holds as many devices as
// the most groups one name shows up in; the second pair of a unit of one
// device is its highest port number. Names without a number merge nothing:
// such a unit is one group, one device or a pair that is no device's update
// pair, which only what the device answers can tell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A TLB-7's Identity Reply on `input` to the request sent on `output`
// (positions in the host's lists).
struct IdentityAnswer {
  size_t output = 0;
  size_t input = 0;
  uint8_t model = 0;
};

// A port number is the digits after the last blank, before a trailing
// instance number " (n)"; the stem is the rest with "#" for the number.
// A name without one is its own stem, with number -1.
struct PortNameParts {
  std::string stem;
  int number = -1;
};
PortNameParts SplitPortName(const std::string& name);

struct AnsweringUnit {
  std::vector<size_t> outputs;  // positions, ascending
  std::vector<size_t> inputs;
  int devices = 1;  // the most groups that one name shows up in
  // A unit of one device whose names show its second pair: both of the
  // highest port number (2 or more), of one stem, answering each other.
  bool namesDecide = false;
  size_t output = 0;
  size_t input = 0;
};

std::vector<AnsweringUnit> GroupAnswers(const std::vector<IdentityAnswer>& answers,
                                        const std::vector<std::string>& outputs,
                                        const std::vector<std::string>& inputs);

// Whether the request on `output` brought an answer on `input`.
bool Answered(const std::vector<IdentityAnswer>& answers, size_t output, size_t input);
