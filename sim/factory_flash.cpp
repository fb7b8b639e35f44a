// Factory contents of the virtual TLB-7 (see factory_flash.h).
#include "sim/factory_flash.h"

namespace sim {

std::vector<uint8_t> PlaceholderImage(uint32_t size, const char* tag, uint32_t seed) {
  std::vector<uint8_t> image(size < 32 ? 32 : size);
  uint32_t state = seed * 2654435761u + 0x9E3779B9u;
  for (uint8_t& byte : image) {
    state = state * 1664525u + 1013904223u;  // plain LCG: stable across compilers
    byte = static_cast<uint8_t>(state >> 24);
  }
  uint8_t* trailer = image.data() + image.size() - 32;
  for (int i = 0; i < 4; ++i) trailer[i] = static_cast<uint8_t>(tag[i]);
  for (int i = 4; i < 16; ++i) trailer[i] = 0xFF;
  return image;
}

void LoadFactoryImages(NorFlash* flash) {
  flash->Erase(0, NorFlash::kSize);
  const FlashRegion regions[] = {kBootRegion, kUpdaterRegion, kMainRegion};
  uint32_t seed = 1;
  for (const FlashRegion& region : regions) {
    std::vector<uint8_t> image = PlaceholderImage(region.size, "1.00", seed++);
    flash->Load(region.start, image.data(), region.size);
  }
}

}  // namespace sim
