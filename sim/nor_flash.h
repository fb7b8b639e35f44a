// The virtual TLB-7's 4 MiB of NOR flash: erase sets whole 4096-byte sectors
// to 0xFF, programming can only clear bits, as on the real part. Not
// thread-safe: its owner guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class NorFlash {
 public:
  static constexpr uint32_t kSize = 0x400000;
  static constexpr uint32_t kSectorSize = 4096;

  NorFlash();  // fully erased

  // True when [address, address + size) lies inside the flash (overflow-safe).
  static bool Contains(uint32_t address, uint32_t size);
  // Sectors that [address, address + size) touches; 0 for an empty range.
  static uint32_t SectorsTouched(uint32_t address, uint32_t size);

  // Erases every sector the range touches. False, and nothing erased, when the
  // range leaves the flash.
  bool Erase(uint32_t address, uint32_t size);
  // new = old AND data: programming over unerased bytes corrupts them.
  bool Program(uint32_t address, const uint8_t* data, uint32_t size);
  // Factory programming: the bytes are stored as they are, erased or not.
  bool Load(uint32_t address, const uint8_t* data, uint32_t size);
  bool Read(uint32_t address, uint32_t size, uint8_t* destination) const;

  // The whole flash as one file of kSize bytes. LoadFile leaves the flash as
  // it was when the file cannot be read or has another size.
  bool SaveFile(const std::string& path) const;
  bool LoadFile(const std::string& path);

 private:
  std::vector<uint8_t> m_cells;
};

}  // namespace sim
