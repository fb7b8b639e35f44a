// The virtual MIDI system of one bench process: the port-set text of
// sim/port_config.cpp, whose device items (reply-ms=, block-ms=, sector-ms=,
// fault=...) go to the virtual TLB-7s made behind the ports.
#pragma once

#include <string>

#include "sim/virtual_tlb7.h"

// Rebuilds the process's ports and devices from `ports`; false with the
// reason in `error` when the text or a device item is refused.
bool ConfigureBenchBus(const std::string& ports, std::string* error);

// The device made by the latest ConfigureBenchBus (null when none); owned by
// the virtual bus.
sim::VirtualTlb7* BenchDevice();
