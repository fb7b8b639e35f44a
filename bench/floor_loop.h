// The floor of an update: the same messages in the same order over the same
// virtual bus and device, sent through the WinMM functions directly, each
// reply waited for on a condition variable (no sleeps, no polls). What is
// left is the time that the modelled link and device need.
#pragma once

#include <vector>

#include "bench/update_messages.h"

struct FloorResult {
  bool ok = false;
  const char* failure = "";
  double totalMs = 0;    // first send to last reply
  double beginMs = 0;    // Identity Request and Begin Update
  double eraseMs = 0;    // the two Erase Range passes
  double writeMs = 0;    // the Write Blocks and Finish Update
};

// The virtual driver must already hold exactly one TLB-7 behind its ports.
FloorResult RunFloorLoop(const std::vector<UpdateMessage>& messages);
