// Who answered an Identity Request: the universal Identity Reply read from a
// received message, and whether it is a TLB-7's (an accepted model, whatever
// its manufacturer byte). Device bytes are untrusted: nothing is read past
// the message's F7 or its size.
#pragma once

#include "protocol/outgoing_messages.h"

#include <cstddef>
#include <cstdint>

// The Identity Request as every request of it is sent (device ID 00).
inline constexpr uint8_t kIdentityRequestMessage[kIdentityRequestLength] = {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7};

struct IdentityReply {
  uint8_t manufacturer = 0;
  uint8_t model = 0;
};

// True when `b` is an Identity Reply (F0 7E <id> 06 02 <manufacturer>
// <model> ...); its fields go to `reply`.
bool ReadIdentityReply(const uint8_t* b, size_t size, IdentityReply* reply);

// A TLB-7's answer: a model the updater accepts. The manufacturer byte is
// the device's to choose, as for the procedures' own identification.
bool IsTlb7Identity(const IdentityReply& reply);
