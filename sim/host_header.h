// How the virtual driver reaches a caller's buffer header without knowing its
// layout: the WinMM face supplies these accessors for its MIDIHDR. The flag
// accessors are atomic because the caller polls the flags from its own thread
// while a driver thread sets them.
#pragma once

#include <cstdint>

namespace sim {

struct HeaderAccess {
  uint8_t* (*data)(void* header);
  uint32_t (*length)(void* header);
  void (*setRecorded)(void* header, uint32_t bytes);
  uint32_t (*flags)(void* header);
  // Sets the bits of `set`, then clears those of `clear`, in one atomic step.
  void (*changeFlags)(void* header, uint32_t set, uint32_t clear);
};

}  // namespace sim
