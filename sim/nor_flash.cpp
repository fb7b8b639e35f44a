// NOR flash cells of the virtual TLB-7 (see nor_flash.h).
#include "sim/nor_flash.h"

#include <cstring>
#include <fstream>

namespace sim {

NorFlash::NorFlash() : m_cells(kSize, 0xFF) {}

bool NorFlash::Contains(uint32_t address, uint32_t size) {
  return address <= kSize && size <= kSize - address;
}

uint32_t NorFlash::SectorsTouched(uint32_t address, uint32_t size) {
  if (size == 0 || !Contains(address, size)) return 0;
  uint32_t first = address / kSectorSize;
  uint32_t last = (address + size - 1) / kSectorSize;
  return last - first + 1;
}

bool NorFlash::Erase(uint32_t address, uint32_t size) {
  if (!Contains(address, size)) return false;
  uint32_t sectors = SectorsTouched(address, size);
  if (sectors == 0) return true;
  uint32_t start = address / kSectorSize * kSectorSize;
  std::memset(m_cells.data() + start, 0xFF, static_cast<size_t>(sectors) * kSectorSize);
  return true;
}

bool NorFlash::Program(uint32_t address, const uint8_t* data, uint32_t size) {
  if (!Contains(address, size)) return false;
  uint8_t* cells = m_cells.data() + address;
  for (uint32_t i = 0; i < size; ++i) cells[i] &= data[i];
  return true;
}

bool NorFlash::Load(uint32_t address, const uint8_t* data, uint32_t size) {
  if (!Contains(address, size)) return false;
  if (size != 0) std::memcpy(m_cells.data() + address, data, size);
  return true;
}

bool NorFlash::Read(uint32_t address, uint32_t size, uint8_t* destination) const {
  if (!Contains(address, size)) return false;
  if (size != 0) std::memcpy(destination, m_cells.data() + address, size);
  return true;
}

bool NorFlash::SaveFile(const std::string& path) const {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return false;
  file.write(reinterpret_cast<const char*>(m_cells.data()), static_cast<std::streamsize>(m_cells.size()));
  file.flush();
  return static_cast<bool>(file);
}

bool NorFlash::LoadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::vector<uint8_t> cells(kSize);
  file.read(reinterpret_cast<char*>(cells.data()), static_cast<std::streamsize>(cells.size()));
  if (file.gcount() != static_cast<std::streamsize>(kSize)) return false;
  if (file.peek() != std::ifstream::traits_type::eof()) return false;  // longer than the flash
  m_cells.swap(cells);
  return true;
}

}  // namespace sim
