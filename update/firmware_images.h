// The built-in data of an update: the embedded firmware images (module
// resources of type "BIN"), the update plan, and the device's flash regions.
// Images are read in place and never copied.
#pragma once

#include <cstdint>

struct PlanEntry {
  int32_t kind;          // kPlanErase, kPlanWrite; the runner skips any other value
  int32_t flashAddress;  // first byte of the flash range
  int32_t size;          // bytes; 0 in a write entry means the whole image
  int32_t imageId;       // image to write; 0 in an erase entry
};

constexpr int32_t kPlanErase = 1;
constexpr int32_t kPlanWrite = 2;
constexpr int kPlanEntries = 2;
extern const PlanEntry UpdatePlan[kPlanEntries];

// The plan the update runs: UpdatePlan, entry by entry.
int PlanEntryCount();
const PlanEntry& PlanEntryAt(int index);

// True when some plan entry writes the image.
bool IsPlannedImage(int32_t imageId);

// An embedded image: its first byte and length, or no data when the build
// does not carry it.
struct ImageView {
  const uint8_t* data;
  int32_t size;
};
ImageView FindImage(int32_t imageId);

#ifndef _WIN32
// Native build only: a test runs the procedures over a plan of its own, a few
// blocks long, whose image `imageId` is `image` (the plan and the image must
// outlive every run that uses them). Null `entries`: the built-in plan and
// images again. The Windows build has no such seam.
void SetTestPlan(const PlanEntry* entries, int count, int32_t imageId, ImageView image);
#endif

constexpr int32_t kTrailerSize = 32;
constexpr int32_t kVersionTagSize = 4;
// The version tag: the first four bytes of the image's 32-byte trailer.
inline const uint8_t* ImageVersionTag(const ImageView& image) { return image.data + image.size - kTrailerSize; }

struct FlashRegion {
  const char* label;
  uint32_t tagAddress;  // region end minus 32: where the image's trailer lands
  int32_t imageId;
  uint32_t imageSize;
};
constexpr int kRegionCount = 3;
// BOOT, UPDATER, MAIN by index 0, 1, 2; null for any other index.
const FlashRegion* FindRegion(int index);
