// OutgoingMessages: what one exchange sends with. The stored templates of
// every message the updater sends, the model patch that writes an accepted
// model into them, the buffer that messages are assembled in, and the sink
// that takes them (the session's output port, or a test's fake). The senders
// (message_senders.h) assemble and send through it.
//
// Threads: the worker patches the templates and assembles in m_txBuffer; the
// pump answers the device's own requests from the Host Ack and Identity Reply
// templates. Every access to the templates and m_txBuffer holds
// m_outgoingLock, from the first read until the send that uses them has
// returned, so sends are serialised as well.
#pragma once

#include "protocol/message_fields.h"
#include "protocol/sysex_sink.h"

#include <cstdint>
#include <memory>
#include <mutex>

constexpr int32_t kIdentityRequestLength = 6;
constexpr int32_t kIdentityReplyLength = 15;
constexpr int32_t kHostAckLength = 7;
constexpr int32_t kBeginUpdateLength = 6;
constexpr int32_t kWriteBlockHeaderLength = 5;
constexpr int32_t kCommand03Length = 13;
constexpr int32_t kFinishUpdateLength = 6;
constexpr int32_t kCommand05Length = 6;
constexpr int32_t kEraseRangeLength = 16;
constexpr int32_t kReadMemoryLength = 17;
constexpr int32_t kTxBufferSize = 65536;

// Positions that the model patch writes.
constexpr int32_t kIdentityReplyModelOffset = static_cast<int32_t>(message_field::kIdentityModel);
constexpr int32_t kDeviceModelOffset = static_cast<int32_t>(message_field::kModel);

class OutgoingMessages {
 public:
  explicit OutgoingMessages(SysExSink& sink);
  OutgoingMessages(const OutgoingMessages&) = delete;
  OutgoingMessages& operator=(const OutgoingMessages&) = delete;

  // Writes `model` into byte 6 of the Identity Reply and byte 3 of the Host
  // Ack, Begin Update, Write Block header, command 03, Finish Update and
  // command 05 templates (not Erase Range, not Read Memory). Worker thread.
  void ApplyModelPatch(uint8_t model);

  // Hands `length` bytes to the sink; the caller holds m_outgoingLock.
  int Send(const uint8_t* message, int32_t length) { return m_sink.SendSysEx(message, length); }

  std::mutex m_outgoingLock;
  uint8_t m_identityRequestTemplate[kIdentityRequestLength] = {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7};
  // Model byte 00 until the first update start patches it; "1000" is the revision.
  uint8_t m_identityReplyTemplate[kIdentityReplyLength] = {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x52, 0x00, 0x00,
                                                           0x00, 0x00, 0x31, 0x30, 0x30, 0x30, 0xF7};
  uint8_t m_hostAckTemplate[kHostAckLength] = {0xF0, 0x52, 0x00, 0x00, 0x00, 0x00, 0xF7};
  uint8_t m_beginUpdateTemplate[kBeginUpdateLength] = {0xF0, 0x52, 0x00, 0x00, 0x01, 0xF7};
  uint8_t m_writeBlockHeaderTemplate[kWriteBlockHeaderLength] = {0xF0, 0x52, 0x00, 0x00, 0x02};
  uint8_t m_finishUpdateTemplate[kFinishUpdateLength] = {0xF0, 0x52, 0x00, 0x00, 0x04, 0xF7};
  uint8_t m_eraseRangeTemplate[kEraseRangeLength] = {0xF0, 0x52, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00,
                                                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF7};
  const uint8_t m_readMemoryTemplate[kReadMemoryLength] = {0xF0, 0x52, 0x00, 0x00, 0x60, 0x30, 0x00, 0x00, 0x00,
                                                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF7};
  // Commands 03 and 05: stored and given the accepted model like the other
  // device templates, but never sent.
  uint8_t m_command03Template[kCommand03Length] = {0xF0, 0x52, 0x00, 0x00, 0x03, 0x00, 0x00,
                                                   0x00, 0x00, 0x00, 0x00, 0x00, 0xF7};
  uint8_t m_command05Template[kCommand05Length] = {0xF0, 0x52, 0x00, 0x00, 0x05, 0xF7};
  // Assembly buffer of every message that is not sent straight from its
  // template; zero at start, on the heap with the object.
  const std::unique_ptr<uint8_t[]> m_txBuffer;

 private:
  SysExSink& m_sink;
};
