// Who the virtual TLB-7 says it is, and on which of its port pairs: the
// fields of its Identity Reply that the device may choose (all but the model),
// and what its first pair (not the update pair) does with an Identity Request.
// Option keys, each in the device's share of the option text:
//   manufacturer=HH     the reply's manufacturer byte (default 52)
//   device-id=HH        its device ID byte (default 00)
//   family=HH           the family byte after the model (default 00)
//   member=HHHH         the two member bytes (default 0000)
//   revision=HHHHHHHH   the four revision bytes (default 31303030, "1000")
//   first-pair=silent|own-input|second-input
//                       the first pair ignores the Identity Request (default),
//                       answers it on its own input, or on the second pair's
//                       input; it answers nothing else
// Example: "first-pair=own-input;manufacturer=41;revision=00010203".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/endpoint.h"

namespace sim {

enum class FirstPairAnswer { kSilent, kOwnInput, kSecondInput };

struct DeviceIdentity {
  uint8_t manufacturer = 0x52;
  uint8_t deviceId = 0x00;
  uint8_t family = 0x00;
  uint8_t member[2] = {0x00, 0x00};
  uint8_t revision[4] = {0x31, 0x30, 0x30, 0x30};
  FirstPairAnswer firstPair = FirstPairAnswer::kSilent;
};

// The Identity Reply: F0 7E <device ID> 06 02 <manufacturer> <model> <family>
// <member 2> <revision 4> F7.
std::vector<uint8_t> IdentityReplyMessage(uint8_t model, const DeviceIdentity& identity);

// True when `key` is one of the keys above; `ok` says whether its value was good.
bool ParseIdentityItem(const std::string& key, const std::string& value, DeviceIdentity* identity, bool* ok);

// The endpoint behind a device's first output, answering the Identity Request
// as `options` say (their model= and the keys above; other keys are the
// device's); null when the first pair stays silent.
std::unique_ptr<Endpoint> MakeFirstPair(const std::vector<std::pair<std::string, std::string>>& options,
                                        FirstPairAnswer* answer);

}  // namespace sim
