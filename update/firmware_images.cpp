// Image lookup, update plan and flash regions (see firmware_images.h).
#include "update/firmware_images.h"

#include "platform/platform.h"

const PlanEntry UpdatePlan[kPlanEntries] = {
    {kPlanErase, 0x25A000, 0x19A000, 0},
    {kPlanWrite, 0x25A000, 0x19A000, 143},
};

namespace {
const FlashRegion kRegions[kRegionCount] = {
    {"BOOT", 0x3FFE0, 142, 0x40000},
    {"UPDATER", 0x219FE0, 144, 0x1DA000},
    {"MAIN", 0x3F3FE0, 143, 0x19A000},
};
}  // namespace

bool IsPlannedImage(int32_t imageId) {
  for (const PlanEntry& entry : UpdatePlan)
    if (entry.imageId == imageId) return true;
  return false;
}

ImageView FindImage(int32_t imageId) {
  HRSRC resource = FindResourceA(nullptr, MAKEINTRESOURCEA(imageId), "BIN");
  if (resource == nullptr) return {nullptr, 0};
  HGLOBAL loaded = LoadResource(nullptr, resource);
  const auto* data = static_cast<const uint8_t*>(LockResource(loaded));
  auto size = static_cast<int32_t>(SizeofResource(nullptr, resource));
  if (data == nullptr || size < kTrailerSize) return {nullptr, 0};
  return {data, size};
}

const FlashRegion* FindRegion(int index) {
  return (index >= 0 && index < kRegionCount) ? &kRegions[index] : nullptr;
}
