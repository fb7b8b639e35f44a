// The small plan (see small_plan.h).
#include "tests/unit/harness/small_plan.h"

#include <cstring>
#include <random>

namespace {

constexpr int32_t kImageId = 143;
const PlanEntry kSmallPlan[] = {
    {kPlanErase, static_cast<int32_t>(kSmallAddress), kSmallSize, 0},
    {kPlanWrite, static_cast<int32_t>(kSmallAddress), kSmallSize, kImageId},
};

}  // namespace

const std::vector<uint8_t>& SmallImage() {
  static const std::vector<uint8_t> image = [] {
    std::vector<uint8_t> bytes(kSmallSize);
    std::mt19937 random(23);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random() & 0x7F);
    const ImageView real = FindImage(kImageId);  // first made by Install, before any test plan is set
    std::memcpy(bytes.data() + kSmallSize - kTrailerSize, real.data + real.size - kTrailerSize, kTrailerSize);
    return bytes;
  }();
  return image;
}

void SmallPlan::Install() {
  const std::vector<uint8_t>& image = SmallImage();
  SetTestPlan(kSmallPlan, 2, kImageId, ImageView{image.data(), kSmallSize});
}
