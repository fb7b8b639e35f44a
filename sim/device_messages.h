// The bytes the virtual TLB-7 reads and writes: sorting out what the host
// sent (with the Write Block's length and checksum checks) and assembling the
// device's answers. Everything received is untrusted: no read past a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

enum class MessageKind : uint8_t {
  // From the host.
  kIdentityRequest,
  kIdentityReply,    // the host answering the device's own Identity Request
  kHostStatus,       // F0 52 00 mm 00 ss F7: the host's acknowledgement of a notice
  kBeginUpdate,
  kWriteBlock,
  kFinishUpdate,
  kEraseRange,
  kReadMemory,
  kOtherModel,       // a device message for another model
  kUnknownCommand,
  kMalformed,        // not a well-formed SysEx message, or a known command of the wrong size
  kShortMessage,     // any non-SysEx message
  // From the device.
  kStatusReply,
  kWriteAck,
  kReadReply,
  kNotice,
  kGarbage,
};

const char* MessageKindName(MessageKind kind);

// Status bytes of the device's status reply.
enum DeviceStatus : uint8_t {
  kStatusOk = 0x00,
  kStatusBusy = 0x07,              // erase still running
  kStatusNotInUpdateMode = 0x0B,
  kStatusBadChecksum = 0x21,
  kStatusBadLength = 0x22,
  kStatusBadAddress = 0x23,        // range outside the flash, or a read too large for one reply
  kStatusFault = 0x05,             // what an injected refusal answers by default
};

// The largest count a read reply can carry (two-septet form).
constexpr uint32_t kMaxReadCount = 16383;

struct HostMessage {
  MessageKind kind = MessageKind::kMalformed;
  uint32_t address = 0;   // Write Block, Erase Range, Read Memory
  uint32_t length = 0;    // data bytes (Write Block), size (Erase Range, Read Memory)
  bool checksumOk = false;  // Write Block only
  uint8_t refusal = kStatusOk;  // Write Block: the status it must be refused with, or 0
  uint8_t status = 0;       // kHostStatus: its status byte
  std::vector<uint8_t> data;  // Write Block: the unpacked data bytes
};

// Sorts out one message from the host for a device of model `model`.
HostMessage ParseHostMessage(const uint8_t* bytes, size_t size, uint8_t model);

std::vector<uint8_t> IdentityReplyMessage(uint8_t model);
std::vector<uint8_t> StatusReplyMessage(uint8_t model, uint8_t status);
std::vector<uint8_t> WriteAckMessage(uint8_t model);
// count <= kMaxReadCount.
std::vector<uint8_t> ReadReplyMessage(uint8_t model, const uint8_t* data, uint32_t count);
std::vector<uint8_t> NoticeMessage(uint8_t model, uint8_t command);
std::vector<uint8_t> IdentityRequestMessage();
// Another maker's (41) Identity Reply, family 10 01: its model byte (6) is 10.
std::vector<uint8_t> ForeignIdentityReplyMessage();
// Messages a correct host must ignore: other makers' SysEx, a command it does
// not know, another model, a non-identity universal message, short messages.
std::vector<std::vector<uint8_t>> GarbageMessages(uint8_t model);

// Offsets in a read reply.
constexpr size_t kReadReplyByte5 = 5;
constexpr size_t kReadReplySubCommand = 6;
constexpr size_t kReadReplyData = 11;

}  // namespace sim
