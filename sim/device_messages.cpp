// Message layouts of the virtual TLB-7 (see device_messages.h).
#include "sim/device_messages.h"

#include "protocol/codec.h"

#include <iterator>

namespace sim {

namespace {

constexpr uint8_t kSysExStart = 0xF0;
constexpr uint8_t kSysExEnd = 0xF7;
constexpr uint8_t kManufacturer = 0x52;
constexpr uint8_t kUniversalNonRealTime = 0x7E;
constexpr uint8_t kGeneralInformation = 0x06;

constexpr uint8_t kCommandStatus = 0x00;
constexpr uint8_t kCommandBegin = 0x01;
constexpr uint8_t kCommandWrite = 0x02;
constexpr uint8_t kCommandFinish = 0x04;
constexpr uint8_t kCommandErase = 0x0A;
constexpr uint8_t kCommandRead = 0x60;
constexpr uint8_t kReadSubCommand = 0x30;

constexpr size_t kWriteHeader = 12;    // F0 52 00 mm 02 addr5 n2
constexpr size_t kWriteOverhead = 18;  // header, crc5, F7

bool IsWellFormedSysEx(const uint8_t* bytes, size_t size) {
  if (size < 2 || bytes[0] != kSysExStart || bytes[size - 1] != kSysExEnd) return false;
  for (size_t i = 1; i + 1 < size; ++i) {
    if (bytes[i] & 0x80u) return false;
  }
  return true;
}

HostMessage Kind(MessageKind kind) {
  HostMessage message;
  message.kind = kind;
  return message;
}

HostMessage ParseWriteBlock(const uint8_t* b, size_t size) {
  HostMessage message = Kind(MessageKind::kWriteBlock);
  if (size < kWriteOverhead) {
    message.refusal = kStatusBadLength;
    return message;
  }
  message.address = DecodeSeptets32(b + 5);
  message.length = b[10] | (static_cast<uint32_t>(b[11]) << 7);
  size_t packed = static_cast<size_t>(PackedLength(static_cast<int32_t>(message.length)));
  if (packed + kWriteOverhead != size) {
    message.refusal = kStatusBadLength;
    return message;
  }
  message.data.resize(message.length);
  UnpackSeptets(message.data.data(), b + kWriteHeader, static_cast<int32_t>(packed));
  uint32_t sent = DecodeSeptets32(b + kWriteHeader + packed);
  message.checksumOk = Crc32Jam(message.data.data(), message.length) == sent;
  if (!message.checksumOk) message.refusal = kStatusBadChecksum;
  return message;
}

HostMessage ParseDeviceMessage(const uint8_t* b, size_t size, uint8_t model) {
  if (size < 6 || b[2] != 0x00) return Kind(MessageKind::kMalformed);
  if (b[3] != model) return Kind(MessageKind::kOtherModel);
  switch (b[4]) {
    case kCommandStatus: {
      if (size != 7) return Kind(MessageKind::kMalformed);
      HostMessage message = Kind(MessageKind::kHostStatus);
      message.status = b[5];
      return message;
    }
    case kCommandBegin:
      return Kind(size == 6 ? MessageKind::kBeginUpdate : MessageKind::kMalformed);
    case kCommandFinish:
      return Kind(size == 6 ? MessageKind::kFinishUpdate : MessageKind::kMalformed);
    case kCommandWrite:
      return ParseWriteBlock(b, size);
    case kCommandErase: {
      if (size != 16) return Kind(MessageKind::kMalformed);
      HostMessage message = Kind(MessageKind::kEraseRange);
      message.address = DecodeSeptets32(b + 5);
      message.length = DecodeSeptets32(b + 10);
      return message;
    }
    case kCommandRead: {
      if (size != 17 || b[5] != kReadSubCommand) return Kind(MessageKind::kMalformed);
      HostMessage message = Kind(MessageKind::kReadMemory);
      message.address = DecodeSeptets32(b + 6);
      message.length = DecodeSeptets32(b + 11);
      return message;
    }
    default:
      return Kind(MessageKind::kUnknownCommand);
  }
}

HostMessage ParseUniversal(const uint8_t* b, size_t size) {
  if (size < 6 || b[3] != kGeneralInformation) return Kind(MessageKind::kUnknownCommand);
  if (b[4] == 0x01) return Kind(size == 6 ? MessageKind::kIdentityRequest : MessageKind::kMalformed);
  if (b[4] == 0x02) return Kind(size >= 7 ? MessageKind::kIdentityReply : MessageKind::kMalformed);
  return Kind(MessageKind::kUnknownCommand);
}

std::vector<uint8_t> DeviceHeader(uint8_t model, uint8_t command) {
  return {kSysExStart, kManufacturer, 0x00, model, command};
}

}  // namespace

const char* MessageKindName(MessageKind kind) {
  switch (kind) {
    case MessageKind::kIdentityRequest: return "identity-request";
    case MessageKind::kIdentityReply: return "identity-reply";
    case MessageKind::kHostStatus: return "host-status";
    case MessageKind::kBeginUpdate: return "begin";
    case MessageKind::kWriteBlock: return "write";
    case MessageKind::kFinishUpdate: return "finish";
    case MessageKind::kEraseRange: return "erase";
    case MessageKind::kReadMemory: return "read";
    case MessageKind::kOtherModel: return "other-model";
    case MessageKind::kUnknownCommand: return "unknown";
    case MessageKind::kMalformed: return "malformed";
    case MessageKind::kShortMessage: return "short";
    case MessageKind::kStatusReply: return "status";
    case MessageKind::kWriteAck: return "write-ack";
    case MessageKind::kReadReply: return "read-reply";
    case MessageKind::kNotice: return "notice";
    case MessageKind::kGarbage: return "garbage";
  }
  return "?";
}

HostMessage ParseHostMessage(const uint8_t* bytes, size_t size, uint8_t model) {
  if (size == 0 || bytes == nullptr) return Kind(MessageKind::kMalformed);
  if (bytes[0] != kSysExStart) return Kind(MessageKind::kShortMessage);
  if (!IsWellFormedSysEx(bytes, size) || size < 4) return Kind(MessageKind::kMalformed);
  if (bytes[1] == kManufacturer) return ParseDeviceMessage(bytes, size, model);
  if (bytes[1] == kUniversalNonRealTime) return ParseUniversal(bytes, size);
  return Kind(MessageKind::kUnknownCommand);
}

std::vector<uint8_t> IdentityReplyMessage(uint8_t model) {
  return {kSysExStart, kUniversalNonRealTime, 0x00, kGeneralInformation, 0x02, kManufacturer, model,
          0x00, 0x00, 0x00, 0x31, 0x30, 0x30, 0x30, kSysExEnd};
}

std::vector<uint8_t> StatusReplyMessage(uint8_t model, uint8_t status) {
  std::vector<uint8_t> message = DeviceHeader(model, kCommandStatus);
  message.push_back(static_cast<uint8_t>(status & 0x7Fu));
  message.push_back(kSysExEnd);
  return message;
}

std::vector<uint8_t> WriteAckMessage(uint8_t model) {
  std::vector<uint8_t> message = DeviceHeader(model, kCommandWrite);
  message.push_back(0x00);
  message.push_back(kSysExEnd);
  return message;
}

std::vector<uint8_t> ReadReplyMessage(uint8_t model, const uint8_t* data, uint32_t count) {
  if (count > kMaxReadCount) count = kMaxReadCount;
  int32_t packed = PackedLength(static_cast<int32_t>(count));
  std::vector<uint8_t> message = DeviceHeader(model, kCommandRead);
  // Room for the whole reply first: growing the short header by a list made
  // GCC's -O3 bounds analysis warn about the move into the new block.
  message.reserve(kReadReplyData + static_cast<size_t>(packed) + 6);
  const uint8_t fields[] = {0x04, kReadSubCommand, 0x00, 0x00, static_cast<uint8_t>(count & 0x7Fu),
                            static_cast<uint8_t>(count >> 7)};
  message.insert(message.end(), std::begin(fields), std::end(fields));
  message.resize(kReadReplyData + static_cast<size_t>(packed) + 6);
  PackSeptets(message.data() + kReadReplyData, data, static_cast<int32_t>(count));
  EncodeSeptets32(Crc32Jam(data, count), message.data() + kReadReplyData + packed);
  message.back() = kSysExEnd;
  return message;
}

std::vector<uint8_t> NoticeMessage(uint8_t model, uint8_t command) {
  std::vector<uint8_t> message = DeviceHeader(model, static_cast<uint8_t>(command & 0x7Fu));
  message.push_back(kSysExEnd);
  return message;
}

std::vector<uint8_t> IdentityRequestMessage() {
  return {kSysExStart, kUniversalNonRealTime, 0x7F, kGeneralInformation, 0x01, kSysExEnd};
}

std::vector<uint8_t> ForeignIdentityReplyMessage() {
  return {kSysExStart, kUniversalNonRealTime, 0x05, kGeneralInformation, 0x02, 0x41, 0x10, 0x01,
          0x00,        0x00,                  0x01, 0x00,                0x00, 0x00, kSysExEnd};
}

std::vector<std::vector<uint8_t>> GarbageMessages(uint8_t model) {
  return {
      {kSysExStart, 0x7D, 0x01, 0x02, 0x03, kSysExEnd},                     // non-commercial maker id
      {kSysExStart, kManufacturer, 0x00, model, 0x03, 0x00, 0x00, kSysExEnd},  // command 03
      {kSysExStart, kManufacturer, 0x00, static_cast<uint8_t>(model ^ 0x01), 0x00, 0x07, kSysExEnd},
      {kSysExStart, kUniversalNonRealTime, 0x00, 0x09, 0x01, kSysExEnd},   // not General Information
      {0x90, 0x3C, 0x40},                                                   // note on
      {0xF8},                                                               // timing clock
  };
}

}  // namespace sim
