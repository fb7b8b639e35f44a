// The flash map of the TLB-7 and what a new virtual device holds: BOOT,
// UPDATER and MAIN images, each filling its region and ending in a trailer
// whose version tag reads "1.00".
#pragma once

#include <cstdint>
#include <vector>

#include "sim/nor_flash.h"

namespace sim {

struct FlashRegion {
  const char* label;
  uint32_t start;
  uint32_t size;
  uint32_t TagAddress() const { return start + size - 32; }
};

constexpr FlashRegion kBootRegion{"BOOT", 0x000000, 0x040000};
constexpr FlashRegion kUpdaterRegion{"UPDATER", 0x040000, 0x1DA000};
constexpr FlashRegion kMainRegion{"MAIN", 0x25A000, 0x19A000};

// Deterministic stand-in firmware of `size` bytes (at least 32): pseudo-random
// bytes from `seed`, then the trailer: `tag` (4 characters), twelve 0xFF,
// sixteen more bytes.
std::vector<uint8_t> PlaceholderImage(uint32_t size, const char* tag, uint32_t seed);

// Erases the flash and programs the three placeholder images tagged "1.00".
void LoadFactoryImages(NorFlash* flash);

}  // namespace sim
