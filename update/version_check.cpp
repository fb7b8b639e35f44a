// The version check (see version_check.h).
#include "update/version_check.h"

#include "protocol/message_senders.h"
#include "update/text_ids.h"
#include "update/certain_read.h"
#include "update/firmware_images.h"
#include "update/identification.h"
#include "update/version_report.h"

#include <cstring>

namespace {

constexpr DWORD kReadWaitMs = 30000;
constexpr const char kNoImageText[] = "    ";

}  // namespace

void RunVersionCheckWorker(ProcedureContext& context) {
  context.view.EnterStage(ProcedureStage::kIdentifying);
  if (IdentifyDevice(context, IdentifyFor::VersionCheck) < 0) return;
  char deviceText[kRegionCount][7] = {};
  char imageText[kRegionCount][5] = {};
  char arrow[kRegionCount][3] = {};
  for (int i = 0; i < kRegionCount; ++i) {
    if (ReadDeviceVersion(context, i, deviceText[i]) == -1) return;
    if (ReadImageVersion(i, imageText[i]) == -1) {
      // Not in this build (the build refuses to link without it).
      context.view.RestoreControls();
      return;
    }
    std::strcpy(arrow[i], std::strcmp(imageText[i], kNoImageText) == 0 ? "  " : "->");
  }
  char report[1024];
  wsprintfA(report, kVersionReportFormat, deviceText[0], arrow[0], imageText[0], deviceText[1], arrow[1], imageText[1],
            deviceText[2], arrow[2], imageText[2]);
  context.view.ShowVersionReport(report);
  context.view.RestoreControls();
}

int ReadDeviceVersion(ProcedureContext& context, int regionIndex, char* deviceText) {
  const FlashRegion* region = FindRegion(regionIndex);
  if (region == nullptr) return -1;
  // Each region is read with a length of its own, so a late or repeated
  // answer to one read is never shown as another region's tag.
  const uint32_t length = kVersionTagSize + static_cast<uint32_t>(regionIndex);
  uint8_t tag[kVersionTagSize + kRegionCount];
  const ReadAnswer answer = ReadMemoryCertainly(context, region->tagAddress, length, kReadWaitMs, tag);
  switch (answer.outcome) {
    case ReadOutcome::kData:
      break;
    case ReadOutcome::kClosing:
      return -1;
    case ReadOutcome::kTimedOut:
      context.view.ShowError(IDS_TIMEOUT_READ);
      context.view.RestoreControls();
      return -1;
    case ReadOutcome::kRefused:
    case ReadOutcome::kFailed:
      context.view.ShowError(IDS_ILLEGAL_DEVICE);
      context.view.RestoreControls();
      return -1;
  }
  if (tag[0] == 0xFF) {
    std::strcpy(deviceText, kErasedRegionText);
  } else {
    std::memcpy(deviceText, tag, kVersionTagSize);
    deviceText[kVersionTagSize] = '\0';
  }
  return 0;
}

int ReadImageVersion(int regionIndex, char* imageText) {
  const FlashRegion* region = FindRegion(regionIndex);
  if (region == nullptr) return -1;
  if (!IsPlannedImage(region->imageId)) {
    std::strcpy(imageText, kNoImageText);
    return 0;
  }
  ImageView image = FindImage(region->imageId);
  if (image.data == nullptr) {
    std::strcpy(imageText, kNoImageText);
    return -1;
  }
  std::memcpy(imageText, ImageVersionTag(image), kVersionTagSize);
  imageText[kVersionTagSize] = '\0';
  return 0;
}
