// The update log of one run (see run_log.h).
#include "app/run_log.h"

#include "app/instance_name.h"
#include "log/log_folder.h"
#include "log/log_records.h"
#include "platform/windows_version.h"
#include "update/firmware_images.h"
#include "update/version_check.h"

#include <ctime>
#include <string>

namespace {

constexpr int kLastWriteMs = 2000;  // the program's end waits no longer for the disk

std::string ImagesCarried() {
  std::string text;
  for (int i = 0; i < kRegionCount; ++i) {
    const FlashRegion* region = FindRegion(i);
    char tag[8] = "";
    if (region == nullptr || ReadImageVersion(i, tag) != 0) continue;
    if (!text.empty()) text += ", ";
    text += std::string(region->label) + " " + (IsPlannedImage(region->imageId) ? tag : std::string("(not carried)"));
  }
  return text;
}

}  // namespace

RunLog::RunLog(int instanceNumber, const std::filesystem::path& folder) {
  LogStart start;
  start.folder = folder.empty() ? LogFolder() : folder;
  start.instanceNumber = instanceNumber;
  start.startTime = std::time(nullptr);
  start.header = {
      "Log format: 1 (described in the README)",
      "Updater: " + std::string(kUpdaterName),
      "Images carried: " + ImagesCarried(),
      "System: " + WindowsVersionText(),
      "Instance: " + std::to_string(instanceNumber),
      "Started: " + LocalTimeText(start.startTime) + " (local time)",
  };
  m_log = std::make_unique<UpdateLog>(start);
  InstallUpdateLog(m_log.get());
}

RunLog::~RunLog() {
  LogLine("--- the program ends");
  m_log->WaitWritten(kLastWriteMs);
  InstallUpdateLog(nullptr);
}
