// Where the fields of the SysEx messages sit, counted from the 0xF0 at 0:
// named once here, for the senders that write them and the dispatcher that
// reads them.
#pragma once

#include <cstddef>

namespace message_field {

constexpr size_t kManufacturer = 1;  // 0x52: a device message; 0x7E: universal

// Universal (non-real-time) messages.
constexpr size_t kUniversalSubId = 3;  // 0x06: general information
constexpr size_t kUniversalCommand = 4;  // 0x01 identity request, 0x02 identity reply
constexpr size_t kIdentityModel = 6;     // the identity reply's model byte

// Device messages.
constexpr size_t kModel = 3;
constexpr size_t kCommand = 4;
constexpr size_t kStatus = 5;  // status reply
// Write Block: address (five septets), byte count (two septets), packed data.
constexpr size_t kWriteAddress = 5;
constexpr size_t kWriteCount = 10;
constexpr size_t kWriteData = 12;
// Erase Range: address and size, five septets each.
constexpr size_t kEraseAddress = 5;
constexpr size_t kEraseSize = 10;
// Read Memory: address and size, five septets each.
constexpr size_t kReadAddress = 6;
constexpr size_t kReadSize = 11;
// Read reply: marker, second command byte, byte count (two septets), packed data.
constexpr size_t kReadMarker = 5;
constexpr size_t kReadSecondCommand = 6;
constexpr size_t kReadCount = 9;
constexpr size_t kReadData = 11;

}  // namespace message_field

// Byte values that the product's side both writes and reads.
namespace message_byte {

constexpr unsigned char kSysExStart = 0xF0;
constexpr unsigned char kSysExEnd = 0xF7;
constexpr unsigned char kUniversalNonRealTime = 0x7E;  // at kManufacturer
constexpr unsigned char kGeneralInformation = 0x06;    // at kUniversalSubId
constexpr unsigned char kIdentityRequest = 0x01;       // at kUniversalCommand
constexpr unsigned char kIdentityReply = 0x02;         // at kUniversalCommand
constexpr unsigned char kDeviceManufacturer = 0x52;    // at kManufacturer: a device message
constexpr unsigned char kStatusReply = 0x00;           // at kCommand
constexpr unsigned char kReadReply = 0x60;             // at kCommand
constexpr unsigned char kReadReplyMarker = 0x04;       // at kReadMarker
constexpr unsigned char kReadSecondCommand = 0x30;     // at kReadSecondCommand

}  // namespace message_byte
