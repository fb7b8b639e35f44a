// Settings of a virtual TLB-7 given as key/value pairs: the device's share of
// the TLB7_VMIDI text (the bus parser hands over the keys it does not know).
//   fault=TEXT     faults, as ParseDeviceFaults reads them; several add up
//   model=HH       the device's model (hex)
//   reply-ms=X     modelled delay before every answer
//   block-ms=X     modelled time to store one Write Block
//   sector-ms=X    modelled time to erase one 4096-byte sector
//   reply-link=B   the link back to the host, in bytes per second (default: instant)
//   flash=PATH     keep the flash in this file across runs (see SetFlashFile)
// Example: "fault=drop-ack:17,erase-busy:3;block-ms=0.5;flash=/tmp/tlb7.bin".
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "sim/virtual_tlb7.h"

namespace sim {

// On an unknown key or a bad value returns false, says why in `error`, and
// leaves the device as it was.
bool ApplyDeviceOptions(const std::vector<std::pair<std::string, std::string>>& options, VirtualTlb7* device,
                        std::string* error);

}  // namespace sim
