// Parser of the input driver's delivery items (see input_delivery.h).
#include "sim/input_delivery.h"

#include <cstdlib>

namespace sim {
namespace {

bool ParseCount(const std::string& text, uint32_t low, uint32_t high, uint32_t* value) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  unsigned long parsed = std::strtoul(text.c_str(), nullptr, 10);
  if (parsed < low || parsed > high) return false;
  *value = static_cast<uint32_t>(parsed);
  return true;
}

bool ParseMilliseconds(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  double parsed = std::strtod(text.c_str(), &end);
  if (end == nullptr || *end != '\0' || !(parsed >= 0) || parsed > 60000) return false;
  *value = parsed;
  return true;
}

}  // namespace

bool ParseDeliveryItem(const std::string& key, const std::string& value, InputDelivery* delivery, bool* ok) {
  *ok = true;
  if (key == "pieces") {
    const std::string random = "random";
    if (value.compare(0, random.size(), random) == 0) {
      delivery->randomPieces = true;
      delivery->pieceBytes = 0;
      if (value.size() > random.size()) {
        *ok = value[random.size()] == ':' &&
              ParseCount(value.substr(random.size() + 1), 0, 999999999u, &delivery->seed);
      }
    } else {
      delivery->randomPieces = false;
      *ok = ParseCount(value, 1, 1u << 20, &delivery->pieceBytes);
    }
  } else if (key == "several") {
    delivery->gather = true;
  } else if (key == "rt-in-sysex") {
    delivery->realTimeInSysEx = true;
  } else if (key == "clock") {
    delivery->clockStream = true;
  } else if (key == "drop-wait") {
    *ok = ParseMilliseconds(value, &delivery->dropWaitMs);
  } else if (key == "callback-ms") {
    *ok = ParseMilliseconds(value, &delivery->callbackMs);
  } else {
    return false;
  }
  return true;
}

}  // namespace sim
