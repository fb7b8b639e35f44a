// Test hooks of the native build on the process's virtual MIDI system, the one
// behind compat/winmm.h: tests configure port sets, wire endpoints, inject
// faults and read the call record through it. Product code never includes this.
#pragma once

#include "sim/virtual_driver.h"

namespace compat {

// For example:
//   compat::VirtualMidi().ResetForTest();
//   compat::VirtualMidi().Configure("devices=2");
//   compat::VirtualMidi().Faults().FailCall(sim::Call::kInOpen);
//   compat::VirtualMidi().Faults().Count(sim::Call::kOutLongMsg);
sim::VirtualDriver& VirtualMidi();

}  // namespace compat
