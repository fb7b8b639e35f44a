// A plan small enough for thousands of runs: six blocks of a 12 KiB image
// that end where MAIN ends, so the image's trailer (tag "1.10") lands on
// MAIN's tag, with the same identification, Begin Update, two erase passes,
// Write Blocks, end read and Finish Update as the built-in plan. The real
// procedures run it while a SmallPlan lives (SetTestPlan).
#pragma once

#include "update/firmware_images.h"

#include <cstdint>
#include <vector>

constexpr uint32_t kMainAddress = 0x25A000;
constexpr uint32_t kMainEnd = 0x3F4000;
constexpr int32_t kSmallSize = 6 * 2048;
constexpr uint32_t kSmallAddress = kMainEnd - kSmallSize;

// The small image: seeded bytes that differ from what MAIN holds before an
// update, then the real image's trailer.
const std::vector<uint8_t>& SmallImage();

class SmallPlan {
 public:
  SmallPlan() { Install(); }
  ~SmallPlan() { SetTestPlan(nullptr, 0, 0, ImageView{nullptr, 0}); }
  SmallPlan(const SmallPlan&) = delete;
  SmallPlan& operator=(const SmallPlan&) = delete;

  // The small plan (again, after a run of the built-in one).
  static void Install();
};
