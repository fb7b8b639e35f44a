// The virtual TLB-7's identity and its first pair (see device_identity.h).
#include "sim/device_identity.h"

#include <cstdlib>


namespace sim {
namespace {

constexpr uint8_t kDefaultModel = 0x69;

// `count` bytes, each below 80, as 2 * count hex digits.
bool ParseBytes(const std::string& text, uint8_t* bytes, size_t count) {
  if (text.size() != 2 * count) return false;
  for (size_t i = 0; i < count; ++i) {
    const std::string digits = text.substr(2 * i, 2);
    char* end = nullptr;
    const long value = std::strtol(digits.c_str(), &end, 16);
    if (end == nullptr || *end != '\0' || digits.find_first_of("+- ") != std::string::npos || value < 0 ||
        value > 0x7F)
      return false;
    bytes[i] = static_cast<uint8_t>(value);
  }
  return true;
}

bool IsIdentityRequest(const uint8_t* data, size_t size) {
  return size == 6 && data[0] == 0xF0 && data[1] == 0x7E && data[3] == 0x06 && data[4] == 0x01 && data[5] == 0xF7;
}

// Answers the Identity Request straight back on the driver thread, as a port
// whose firmware knows nothing of the update protocol.
class FirstPairEndpoint : public Endpoint {
 public:
  explicit FirstPairEndpoint(std::vector<uint8_t> reply) : m_reply(std::move(reply)) {}
  void AttachHostInput(HostInput* input) override { m_input = input; }
  void Receive(const uint8_t* data, size_t size) override {
    if (m_input != nullptr && data != nullptr && IsIdentityRequest(data, size)) m_input->Deliver(m_reply);
  }

 private:
  const std::vector<uint8_t> m_reply;
  HostInput* m_input = nullptr;  // set once when wired, before any Receive
};

}  // namespace

std::vector<uint8_t> IdentityReplyMessage(uint8_t model, const DeviceIdentity& identity) {
  return {0xF0,
          0x7E,
          identity.deviceId,
          0x06,
          0x02,
          identity.manufacturer,
          static_cast<uint8_t>(model & 0x7Fu),
          identity.family,
          identity.member[0],
          identity.member[1],
          identity.revision[0],
          identity.revision[1],
          identity.revision[2],
          identity.revision[3],
          0xF7};
}

bool ParseIdentityItem(const std::string& key, const std::string& value, DeviceIdentity* identity, bool* ok) {
  if (key == "manufacturer") {
    *ok = ParseBytes(value, &identity->manufacturer, 1);
  } else if (key == "device-id") {
    *ok = ParseBytes(value, &identity->deviceId, 1);
  } else if (key == "family") {
    *ok = ParseBytes(value, &identity->family, 1);
  } else if (key == "member") {
    *ok = ParseBytes(value, identity->member, 2);
  } else if (key == "revision") {
    *ok = ParseBytes(value, identity->revision, 4);
  } else if (key == "first-pair") {
    *ok = true;
    if (value == "silent") identity->firstPair = FirstPairAnswer::kSilent;
    else if (value == "own-input") identity->firstPair = FirstPairAnswer::kOwnInput;
    else if (value == "second-input") identity->firstPair = FirstPairAnswer::kSecondInput;
    else *ok = false;
  } else {
    return false;
  }
  return true;
}

std::unique_ptr<Endpoint> MakeFirstPair(const std::vector<std::pair<std::string, std::string>>& options,
                                        FirstPairAnswer* answer) {
  DeviceIdentity identity;
  uint8_t model = kDefaultModel;
  for (const auto& option : options) {
    bool ok = true;
    if (option.first == "model") {
      char* end = nullptr;
      const long value = std::strtol(option.second.c_str(), &end, 16);
      if (!option.second.empty() && end != nullptr && *end == '\0' && value >= 0 && value <= 0x7F)
        model = static_cast<uint8_t>(value);
    } else {
      ParseIdentityItem(option.first, option.second, &identity, &ok);
    }
  }
  *answer = identity.firstPair;
  if (identity.firstPair == FirstPairAnswer::kSilent) return nullptr;
  return std::make_unique<FirstPairEndpoint>(IdentityReplyMessage(model, identity));
}

}  // namespace sim
