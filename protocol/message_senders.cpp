// Assembly and sending of outgoing messages (see message_senders.h).
#include "protocol/message_senders.h"

#include "log/log_records.h"
#include "protocol/codec.h"
#include "protocol/message_fields.h"

#include <cstring>
#include <mutex>

namespace {

// Copies a device template into the buffer with `model` in byte 3 and sends
// it. The caller holds m_outgoingLock.
int SendDeviceTemplate(OutgoingMessages& outgoing, const uint8_t* templateBytes, int32_t length, uint8_t model) {
  uint8_t* buffer = outgoing.m_txBuffer.get();
  std::memcpy(buffer, templateBytes, static_cast<size_t>(length));
  buffer[kDeviceModelOffset] = model;
  return outgoing.Send(buffer, length);
}

// A five-septet field of a request and its value.
struct SeptetField {
  size_t position;
  uint32_t value;
};

// Copies the template of an address-and-size request into the buffer with
// `model` in byte 3 and both fields, and sends it. The caller holds
// m_outgoingLock.
int SendRangeRequest(OutgoingMessages& outgoing, const uint8_t* templateBytes, int32_t length, uint8_t model,
                     SeptetField address, SeptetField size) {
  uint8_t* buffer = outgoing.m_txBuffer.get();
  std::memcpy(buffer, templateBytes, static_cast<size_t>(length));
  buffer[kDeviceModelOffset] = model;
  EncodeSeptets32(address.value, buffer + address.position);
  EncodeSeptets32(size.value, buffer + size.position);
  return outgoing.Send(buffer, length);
}

}  // namespace

int SendWriteBlock(OutgoingMessages& outgoing, uint8_t model, const uint8_t* data, uint32_t address, uint32_t n) {
  if (n > kMaxWriteBlockData || (data == nullptr && n != 0)) return -1;
  const int32_t count = static_cast<int32_t>(n);
  LogRequest("Write Block", address, n);
  std::lock_guard<std::mutex> hold(outgoing.m_outgoingLock);
  uint8_t* buffer = outgoing.m_txBuffer.get();
  std::memcpy(buffer, outgoing.m_writeBlockHeaderTemplate, kWriteBlockHeaderLength);
  buffer[kDeviceModelOffset] = model;
  EncodeSeptets32(address, buffer + message_field::kWriteAddress);
  buffer[message_field::kWriteCount] = static_cast<uint8_t>(n & 0x7Fu);
  buffer[message_field::kWriteCount + 1] = static_cast<uint8_t>((n >> 7) & 0x7Fu);
  uint8_t* packed = buffer + message_field::kWriteData;
  const int32_t p = PackSeptets(packed, data, count);
  EncodeSeptets32(Crc32Jam(data, n), packed + p);
  packed[p + 5] = 0xF7;
  return outgoing.Send(buffer, static_cast<int32_t>(message_field::kWriteData) + p + 6);
}

int SendEraseRange(OutgoingMessages& outgoing, uint8_t model, uint32_t address, uint32_t size) {
  LogRequest("Erase Range", address, size);
  std::lock_guard<std::mutex> hold(outgoing.m_outgoingLock);
  return SendRangeRequest(outgoing, outgoing.m_eraseRangeTemplate, kEraseRangeLength, model,
                          {message_field::kEraseAddress, address}, {message_field::kEraseSize, size});
}

int SendReadMemory(OutgoingMessages& outgoing, uint8_t model, uint32_t address, uint32_t size) {
  LogRequest("Read Memory", address, size);
  std::lock_guard<std::mutex> hold(outgoing.m_outgoingLock);
  return SendRangeRequest(outgoing, outgoing.m_readMemoryTemplate, kReadMemoryLength, model,
                          {message_field::kReadAddress, address}, {message_field::kReadSize, size});
}

int SendHostAck(OutgoingMessages& outgoing, uint8_t model) {
  LogRequest("Host Ack");
  std::lock_guard<std::mutex> hold(outgoing.m_outgoingLock);
  return SendDeviceTemplate(outgoing, outgoing.m_hostAckTemplate, kHostAckLength, model);
}

int SendBeginUpdate(OutgoingMessages& outgoing, uint8_t model) {
  LogRequest("Begin Update");
  std::lock_guard<std::mutex> hold(outgoing.m_outgoingLock);
  return SendDeviceTemplate(outgoing, outgoing.m_beginUpdateTemplate, kBeginUpdateLength, model);
}

int SendFinishUpdate(OutgoingMessages& outgoing, uint8_t model) {
  LogRequest("Finish Update");
  std::lock_guard<std::mutex> hold(outgoing.m_outgoingLock);
  return SendDeviceTemplate(outgoing, outgoing.m_finishUpdateTemplate, kFinishUpdateLength, model);
}

int SendIdentityRequest(OutgoingMessages& outgoing) {
  LogRequest("Identity Request");
  std::lock_guard<std::mutex> hold(outgoing.m_outgoingLock);
  return outgoing.Send(outgoing.m_identityRequestTemplate, kIdentityRequestLength);
}

int SendIdentityReply(OutgoingMessages& outgoing) {
  LogRequest("Identity Reply (answering the device)");
  std::lock_guard<std::mutex> hold(outgoing.m_outgoingLock);
  return outgoing.Send(outgoing.m_identityReplyTemplate, kIdentityReplyLength);
}
