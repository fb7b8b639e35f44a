// Reading an Identity Reply (see device_identity.h).
#include "protocol/device_identity.h"

#include "protocol/accepted_models.h"
#include "protocol/message_fields.h"

namespace {

using namespace message_byte;

// The Identity Reply's manufacturer byte, just before its model.
constexpr size_t kIdentityManufacturer = message_field::kIdentityModel - 1;

}  // namespace

bool ReadIdentityReply(const uint8_t* b, size_t size, IdentityReply* reply) {
  if (b == nullptr || size <= message_field::kIdentityModel || b[0] != kSysExStart) return false;
  for (size_t i = 1; i <= message_field::kIdentityModel; ++i) {
    if (b[i] == kSysExEnd) return false;  // ends before its model
  }
  if (b[message_field::kManufacturer] != kUniversalNonRealTime ||
      b[message_field::kUniversalSubId] != kGeneralInformation ||
      b[message_field::kUniversalCommand] != kIdentityReply)
    return false;
  reply->manufacturer = b[kIdentityManufacturer];
  reply->model = b[message_field::kIdentityModel];
  return true;
}

bool IsTlb7Identity(const IdentityReply& reply) { return IsAcceptedModel(reply.model); }
