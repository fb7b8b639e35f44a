// Image lookup, update plan and flash regions (see firmware_images.h).
#include "update/firmware_images.h"

#include "platform/platform.h"

#ifndef _WIN32
#include <mutex>
#endif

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

#ifndef _WIN32
// A test's plan (SetTestPlan): set by a test thread between runs, read by workers.
struct TestPlan {
  std::mutex lock;
  const PlanEntry* entries = nullptr;
  int count = 0;
  int32_t imageId = 0;
  ImageView image{nullptr, 0};
};

TestPlan& Test() {
  static TestPlan* plan = new TestPlan;  // never destroyed: a late worker may still ask
  return *plan;
}
#endif

}  // namespace

#ifndef _WIN32
void SetTestPlan(const PlanEntry* entries, int count, int32_t imageId, ImageView image) {
  TestPlan& plan = Test();
  std::lock_guard<std::mutex> hold(plan.lock);
  plan.entries = entries;
  plan.count = entries != nullptr ? count : 0;
  plan.imageId = imageId;
  plan.image = image;
}
#endif

int PlanEntryCount() {
#ifndef _WIN32
  TestPlan& plan = Test();
  std::lock_guard<std::mutex> hold(plan.lock);
  if (plan.entries != nullptr) return plan.count;
#endif
  return kPlanEntries;
}

const PlanEntry& PlanEntryAt(int index) {
#ifndef _WIN32
  TestPlan& plan = Test();
  std::lock_guard<std::mutex> hold(plan.lock);
  if (plan.entries != nullptr) return plan.entries[index];
#endif
  return UpdatePlan[index];
}

bool IsPlannedImage(int32_t imageId) {
  for (int i = 0; i < PlanEntryCount(); ++i)
    if (PlanEntryAt(i).imageId == imageId) return true;
  return false;
}

ImageView FindImage(int32_t imageId) {
#ifndef _WIN32
  {
    TestPlan& plan = Test();
    std::lock_guard<std::mutex> hold(plan.lock);
    if (plan.entries != nullptr && plan.imageId == imageId) return plan.image;
  }
#endif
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
