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

// The Identity Reply's open fields are both a choice of the update pair's
// answers and what the first pair says: a key either reader knows goes to
// each that knows it, so both pairs give the same identity.
bool TakeChoiceOrIdentityItem(const std::string& key, const std::string& value, DeviceSettings* parsed, bool* ok) {
  bool choiceOk = true;
  bool identityOk = true;
  const bool choice = TakeChoiceItem(key, value, &parsed->choices, &choiceOk);
  const bool identity = ParseIdentityItem(key, value, &parsed->identity, &identityOk);
  *ok = choiceOk && identityOk;
  return choice || identity;
}

}  // namespace

bool ParseDeviceOptions(const std::vector<std::pair<std::string, std::string>>& options, DeviceSettings* settings,
                        std::string* error) {
  DeviceSettings parsed;
  std::string faultText;
  for (const auto& option : options) {
    const std::string& key = option.first;
    const std::string& value = option.second;
    bool ok = true;
    if (key == "fault") {
      faultText += faultText.empty() ? value : "," + value;
    } else if (key == "model") {
      ok = ParseModel(value, &parsed.model);
    } else if (key == "reply-ms") {
      ok = ParseMilliseconds(value, &parsed.timing.replyDelayMs);
    } else if (key == "block-ms") {
      ok = ParseMilliseconds(value, &parsed.timing.blockWriteMs);
    } else if (key == "sector-ms") {
      ok = ParseMilliseconds(value, &parsed.timing.sectorEraseMs);
    } else if (key == "reply-link") {
      char* end = nullptr;
      parsed.timing.replyLinkBytesPerSecond = std::strtod(value.c_str(), &end);
      ok = !value.empty() && end != nullptr && *end == '\0' && parsed.timing.replyLinkBytesPerSecond > 0 &&
           parsed.timing.replyLinkBytesPerSecond <= 1e9;
    } else if (TakeChoiceOrIdentityItem(key, value, &parsed, &ok)) {
      // a choice the contract leaves, or who the device says it is: `ok` says whether its value was good
    } else if (key == "flash") {
      ok = !value.empty();
      parsed.flashFile = value;
    } else {
      ok = false;
    }
    if (!ok) {
      if (error) *error = "bad device item \"" + key + "=" + value + "\"";
      return false;
    }
  }
  if (!ParseDeviceFaults(faultText, &parsed.faults)) {
    if (error) *error = "bad fault text \"" + faultText + "\"";
    return false;
  }
  *settings = parsed;
  return true;
}

}  // namespace sim
