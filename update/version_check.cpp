// The version check (see version_check.h).
#include "update/version_check.h"

#include "protocol/message_senders.h"
#include "update/text_ids.h"
#include "update/certain_read.h"
#include "update/firmware_images.h"
#include "update/identification.h"
#include "update/procedure_numbers.h"
#include "update/version_report.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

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
      context.outcome.restoreControls = true;
      return;
    }
    std::strcpy(arrow[i], std::strcmp(imageText[i], kNoImageText) == 0 ? "  " : "->");
  }
  char report[1024];
  wsprintfA(report, kVersionReportFormat, deviceText[0], arrow[0], imageText[0], deviceText[1], arrow[1], imageText[1],
            deviceText[2], arrow[2], imageText[2]);
  context.outcome.showsVersionReport = true;
  context.outcome.versionReport = report;
  context.outcome.restoreControls = true;
}

int ReadDeviceVersion(ProcedureContext& context, int regionIndex, char* deviceText) {
  const FlashRegion* region = FindRegion(regionIndex);
  if (region == nullptr) return -1;
  // No answer of an earlier read (of this check or an earlier one) can carry
  // this read's length, so none is shown as this region's tag. The tag is
  // the answer's first bytes.
  const ReadLength readLength = TakeReadLength(context, kVersionTagSize);
  if (!readLength) return -1;  // the window is closing
  const uint32_t length = readLength.Bytes();
  std::vector<uint8_t> tag(length);
  const ReadAnswer answer = ReadMemoryCertainly(context, region->tagAddress, length, kReadWaitMs, tag.data());
  switch (answer.outcome) {
    case ReadOutcome::kData:
      break;
    case ReadOutcome::kClosing:
      return -1;
    case ReadOutcome::kTimedOut:
      return Fail(context, IDS_TIMEOUT_READ);
    case ReadOutcome::kRefused:
    case ReadOutcome::kFailed:
      return Fail(context, IDS_ILLEGAL_DEVICE);
  }
  if (tag[0] == 0xFF) {
    std::strcpy(deviceText, kErasedRegionText);
  } else {
    std::memcpy(deviceText, tag.data(), kVersionTagSize);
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
