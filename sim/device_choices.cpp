// The device's choices: their keys and what they do to its answers (see device_choices.h).
#include "sim/device_choices.h"

#include <cstdlib>

namespace sim {

namespace {

constexpr uint8_t kSysExStart = 0xF0;
constexpr uint8_t kManufacturer = 0x52;
constexpr uint8_t kUniversalNonRealTime = 0x7E;
constexpr uint8_t kWriteAckCommand = 0x02;
constexpr uint8_t kReadReplyCommand = 0x60;

// Positions in the Identity Reply (F0 7E id 06 02 maker model family member revision F7).
constexpr size_t kIdentityFamily = 7;
constexpr size_t kIdentityMember = 8;
constexpr size_t kIdentityRevision = 10;
constexpr size_t kIdentityReplyLength = 15;

// Waits of the device contract, per request.
constexpr double kIdentityWaitMs = 10000;
constexpr double kLongWaitMs = 30000;
constexpr double kBlockWaitMs = 1000;

// `count` data bytes written as 2 * count hex digits, each byte at most 7F.
bool ParseBytes(const std::string& text, size_t count, uint8_t* bytes) {
  if (text.size() != 2 * count) return false;
  for (size_t i = 0; i < count; ++i) {
    const std::string pair = text.substr(2 * i, 2);
    char* end = nullptr;
    const long value = std::strtol(pair.c_str(), &end, 16);
    if (end == nullptr || *end != '\0' || pair.find_first_of("+- ") != std::string::npos || value < 0 ||
        value > 0x7F)
      return false;
    bytes[i] = static_cast<uint8_t>(value);
  }
  return true;
}

bool ParseCount(const std::string& text, uint32_t least, uint32_t most, uint32_t* value) {
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long parsed = std::strtoul(text.c_str(), nullptr, 10);
  if (parsed < least || parsed > most) return false;
  *value = static_cast<uint32_t>(parsed);
  return true;
}

bool ParseAnswer(const std::string& text, AnswerWith* answer) {
  if (text == "status") {
    *answer = AnswerWith::kStatus;
  } else if (text == "ack") {
    *answer = AnswerWith::kAck;
  } else {
    return false;
  }
  return true;
}

bool ParsePace(const std::string& text, DeviceChoices* choices) {
  if (text == "fast") {
    choices->pace = Pace::kFast;
    return true;
  }
  if (text.compare(0, 4, "slow") != 0) return false;
  choices->pace = Pace::kSlow;
  if (text.size() == 4) return true;
  // An answer at 100 % of its wait would race the host's deadline.
  return text[4] == ':' && ParseCount(text.substr(5), 1, 99, &choices->slowPercent);
}

}  // namespace

bool TakeChoiceItem(const std::string& key, const std::string& value, DeviceChoices* choices, bool* ok) {
  if (key == "finish") {
    *ok = ParseAnswer(value, &choices->finish);
  } else if (key == "block") {
    *ok = ParseAnswer(value, &choices->block);
  } else if (key == "pace") {
    *ok = ParsePace(value, choices);
  } else if (key == "device-id") {
    *ok = ParseBytes(value, 1, &choices->deviceId);
  } else if (key == "family") {
    *ok = ParseBytes(value, 1, &choices->family);
  } else if (key == "member") {
    *ok = ParseBytes(value, 2, choices->member);
  } else if (key == "revision") {
    *ok = ParseBytes(value, 4, choices->revision);
  } else if (key == "unread") {
    *ok = ParseBytes(value, 1, &choices->unread);
  } else if (key == "notices") {
    *ok = ParseCount(value, 1, 100000, &choices->noticeEvery);
  } else if (key == "identity-requests") {
    *ok = ParseCount(value, 1, 100000, &choices->identityEvery);
  } else {
    return false;
  }
  return true;
}

void FillOpenFields(const DeviceChoices& choices, std::vector<uint8_t>* message) {
  std::vector<uint8_t>& bytes = *message;
  if (bytes.size() < 6 || bytes[0] != kSysExStart) return;
  if (bytes[1] == kManufacturer) {
    bytes[2] = choices.deviceId;
    // Only where the message has bytes of its own before its closing F7.
    if (bytes[4] == kWriteAckCommand && bytes.size() > 6) bytes[5] = choices.unread;
    if (bytes[4] == kReadReplyCommand && bytes.size() > 9) bytes[7] = bytes[8] = choices.unread;
  } else if (bytes[1] == kUniversalNonRealTime && bytes[4] == 0x02 && bytes.size() >= kIdentityReplyLength) {
    bytes[2] = choices.deviceId;
    bytes[kIdentityFamily] = choices.family;
    for (size_t i = 0; i < 2; ++i) bytes[kIdentityMember + i] = choices.member[i];
    for (size_t i = 0; i < 4; ++i) bytes[kIdentityRevision + i] = choices.revision[i];
  }
}

double ContractWaitMs(MessageKind request) {
  switch (request) {
    case MessageKind::kIdentityRequest: return kIdentityWaitMs;
    case MessageKind::kWriteBlock: return kBlockWaitMs;
    default: return kLongWaitMs;  // Begin Update, each erase status, Finish Update, Read Memory
  }
}

double PacedDelayMs(const DeviceChoices& choices, MessageKind request, double modelledMs) {
  switch (choices.pace) {
    case Pace::kFast: return 0;
    case Pace::kSlow: return ContractWaitMs(request) * choices.slowPercent / 100.0;
    case Pace::kModelled: break;
  }
  return modelledMs;
}

}  // namespace sim
