// Key/value settings of the virtual TLB-7 (see device_options.h).
#include "sim/device_options.h"

#include <cstdlib>

#include "sim/device_faults.h"

namespace sim {

namespace {

bool ParseMilliseconds(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  double parsed = std::strtod(text.c_str(), &end);
  if (end == nullptr || *end != '\0' || !(parsed >= 0) || parsed > 3600.0 * 1000) return false;
  *value = parsed;
  return true;
}

bool ParseModel(const std::string& text, int* model) {
  if (text.empty() || text.size() > 4) return false;
  char* end = nullptr;
  long parsed = std::strtol(text.c_str(), &end, 16);
  if (end == nullptr || *end != '\0' || parsed < 0 || parsed > 0x7F) return false;
  *model = static_cast<int>(parsed);
  return true;
}

}  // namespace

bool ApplyDeviceOptions(const std::vector<std::pair<std::string, std::string>>& options, VirtualTlb7* device,
                        std::string* error) {
  std::string faultText;
  int model = -1;
  DeviceTiming timing;
  std::string flashFile;
  for (const auto& option : options) {
    const std::string& key = option.first;
    const std::string& value = option.second;
    bool ok = true;
    if (key == "fault") {
      faultText += faultText.empty() ? value : "," + value;
    } else if (key == "model") {
      ok = ParseModel(value, &model);
    } else if (key == "reply-ms") {
      ok = ParseMilliseconds(value, &timing.replyDelayMs);
    } else if (key == "block-ms") {
      ok = ParseMilliseconds(value, &timing.blockWriteMs);
    } else if (key == "sector-ms") {
      ok = ParseMilliseconds(value, &timing.sectorEraseMs);
    } else if (key == "reply-link") {
      char* end = nullptr;
      timing.replyLinkBytesPerSecond = std::strtod(value.c_str(), &end);
      ok = !value.empty() && end != nullptr && *end == '\0' && timing.replyLinkBytesPerSecond > 0 &&
           timing.replyLinkBytesPerSecond <= 1e9;
    } else if (key == "flash") {
      ok = !value.empty();
      flashFile = value;
    } else {
      ok = false;
    }
    if (!ok) {
      if (error) *error = "bad device item \"" + key + "=" + value + "\"";
      return false;
    }
  }
  DeviceFaults faults;
  if (!ParseDeviceFaults(faultText, &faults)) {
    if (error) *error = "bad fault text \"" + faultText + "\"";
    return false;
  }
  if (!flashFile.empty() && !device->SetFlashFile(flashFile)) {
    if (error) *error = "flash file \"" + flashFile + "\" is not a whole flash image";
    return false;
  }
  if (model >= 0) device->SetModel(static_cast<uint8_t>(model));
  device->SetTiming(timing);
  device->SetFaults(faults);
  return true;
}

}  // namespace sim
