// The answer to the pair check's read (see update_pair_check.h).
#include "protocol/update_pair_check.h"

#include "protocol/codec.h"
#include "protocol/message_fields.h"

bool AnswersPairCheck(const uint8_t* b, size_t size, uint8_t model) {
  if (b == nullptr || size < 2 || b[0] != message_byte::kSysExStart) return false;
  for (size_t i = 1; i < size; ++i) {
    if (b[i] == message_byte::kSysExEnd) {
      size = i;  // the message ends at its F7
      break;
    }
  }
  if (size <= message_field::kCommand || b[message_field::kManufacturer] != message_byte::kDeviceManufacturer ||
      b[message_field::kModel] != model)
    return false;
  const uint8_t command = b[message_field::kCommand];
  if (command == message_byte::kStatusReply) return size > message_field::kStatus && b[message_field::kStatus] != 0;
  if (command != message_byte::kReadReply || size < message_field::kReadData) return false;
  if (b[message_field::kReadMarker] != message_byte::kReadReplyMarker ||
      b[message_field::kReadSecondCommand] != message_byte::kReadSecondCommand)
    return false;
  const uint32_t count = b[message_field::kReadCount] + 128u * b[message_field::kReadCount + 1];
  if (count != kPairCheckLength) return false;
  const int32_t packed = PackedLength(static_cast<int32_t>(count));
  if (size < message_field::kReadData + static_cast<size_t>(packed) + 5) return false;
  uint8_t data[kPairCheckLength] = {};
  UnpackSeptets(data, b + message_field::kReadData, packed);
  return Crc32Jam(data, count) == DecodeSeptets32(b + message_field::kReadData + packed);
}
