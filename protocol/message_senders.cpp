// Assembly and sending of outgoing messages (see message_senders.h).
#include "protocol/message_senders.h"

#include "log/log_records.h"
#include "protocol/codec.h"
#include "protocol/exchange_state.h"
#include "protocol/message_fields.h"
#include "protocol/message_templates.h"

#include <cstring>
#include <mutex>

uint8_t g_txBuffer[kTxBufferSize] = {};

namespace {

// Copies a device template into g_txBuffer with `model` in byte 3 and sends
// it. The caller holds g_outgoingLock.
int SendDeviceTemplate(SysExSink& sink, const uint8_t* templateBytes, int32_t length, uint8_t model) {
  std::memcpy(g_txBuffer, templateBytes, static_cast<size_t>(length));
  g_txBuffer[kDeviceModelOffset] = model;
  return sink.SendSysEx(g_txBuffer, length);
}

}  // namespace

int SendWriteBlock(SysExSink& sink, uint8_t model, const uint8_t* data, uint32_t address, uint32_t n) {
  if (n > kMaxWriteBlockData || (data == nullptr && n != 0)) return -1;
  const int32_t count = static_cast<int32_t>(n);
  LogRequest("Write Block", address, n);
  std::lock_guard<std::mutex> hold(g_outgoingLock);
  std::memcpy(g_txBuffer, g_writeBlockHeaderTemplate, kWriteBlockHeaderLength);
  g_txBuffer[kDeviceModelOffset] = model;
  EncodeSeptets32(address, g_txBuffer + message_field::kWriteAddress);
  g_txBuffer[message_field::kWriteCount] = static_cast<uint8_t>(n & 0x7Fu);
  g_txBuffer[message_field::kWriteCount + 1] = static_cast<uint8_t>((n >> 7) & 0x7Fu);
  uint8_t* packed = g_txBuffer + message_field::kWriteData;
  const int32_t p = PackSeptets(packed, data, count);
  EncodeSeptets32(Crc32Jam(data, n), packed + p);
  packed[p + 5] = 0xF7;
  return sink.SendSysEx(g_txBuffer, static_cast<int32_t>(message_field::kWriteData) + p + 6);
}

int SendEraseRange(SysExSink& sink, uint8_t model, uint32_t address, uint32_t size) {
  LogRequest("Erase Range", address, size);
  std::lock_guard<std::mutex> hold(g_outgoingLock);
  std::memcpy(g_txBuffer, g_eraseRangeTemplate, kEraseRangeLength);
  g_txBuffer[kDeviceModelOffset] = model;
  EncodeSeptets32(address, g_txBuffer + message_field::kEraseAddress);
  EncodeSeptets32(size, g_txBuffer + message_field::kEraseSize);
  return sink.SendSysEx(g_txBuffer, kEraseRangeLength);
}

int SendReadMemory(SysExSink& sink, uint8_t model, uint32_t address, uint32_t size) {
  LogRequest("Read Memory", address, size);
  std::lock_guard<std::mutex> hold(g_outgoingLock);
  std::memcpy(g_txBuffer, g_readMemoryTemplate, kReadMemoryLength);
  g_txBuffer[kDeviceModelOffset] = model;
  EncodeSeptets32(address, g_txBuffer + message_field::kReadAddress);
  EncodeSeptets32(size, g_txBuffer + message_field::kReadSize);
  return sink.SendSysEx(g_txBuffer, kReadMemoryLength);
}

int SendHostAck(SysExSink& sink) {
  LogRequest("Host Ack");
  std::lock_guard<std::mutex> hold(g_outgoingLock);
  return SendDeviceTemplate(sink, g_hostAckTemplate, kHostAckLength, g_modelId.load());
}

int SendBeginUpdate(SysExSink& sink) {
  LogRequest("Begin Update");
  std::lock_guard<std::mutex> hold(g_outgoingLock);
  return SendDeviceTemplate(sink, g_beginUpdateTemplate, kBeginUpdateLength, g_modelId.load());
}

int SendFinishUpdate(SysExSink& sink) {
  LogRequest("Finish Update");
  std::lock_guard<std::mutex> hold(g_outgoingLock);
  return SendDeviceTemplate(sink, g_finishUpdateTemplate, kFinishUpdateLength, g_modelId.load());
}

int SendIdentityRequest(SysExSink& sink) {
  LogRequest("Identity Request");
  std::lock_guard<std::mutex> hold(g_outgoingLock);
  return sink.SendSysEx(g_identityRequestTemplate, kIdentityRequestLength);
}

int SendIdentityReply(SysExSink& sink) {
  LogRequest("Identity Reply (answering the device)");
  std::lock_guard<std::mutex> hold(g_outgoingLock);
  return sink.SendSysEx(g_identityReplyTemplate, kIdentityReplyLength);
}
