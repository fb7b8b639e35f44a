// The reply dispatcher (see reply_dispatcher.h).
//
// Shortest message each kind is handled at (bytes from F0 up to, not
// including, the first F7, which ends the message and is never read). A
// shorter one changes nothing and sends nothing.
//
//   kind                                   reads            needs
//   device message, to filter its model     b[0..4]          5
//   status reply (00)                      b[0..5]          6
//   write acknowledgement (02)             b[0..4]          5
//   notice (01, 04, 05)                    b[0..4]          5
//   read reply (60), b[5] not 04           b[0..5]          6
//   read reply, b[6] not 30                b[0..6]          7
//   read reply of c data bytes             b[0..15+P(c)]    16 + P(c)  (11 to learn c)
//   universal message, to see 06 and sub   b[0..4]          5
//   Identity Request (7E .. 06 01)         b[0..4]          5
//   Identity Reply (7E .. 06 02)           b[0..6]          7
//
// Each read reply path is checked in full before it writes anything, so a
// truncated reply leaves the status and the event alone.
#include "protocol/reply_dispatcher.h"

#include "protocol/codec.h"
#include "protocol/device_identity.h"
#include "protocol/message_fields.h"
#include "protocol/message_senders.h"

namespace {

using namespace message_byte;

constexpr uint8_t kWriteAck = 0x02;

size_t LengthBeforeEnd(const uint8_t* b, size_t size) {
  for (size_t i = 1; i < size; ++i)
    if (b[i] == kSysExEnd) return i;
  return size;
}

bool IsNotice(uint8_t command) { return command == 0x01 || command == 0x04 || command == 0x05; }

// Read reply of command 60: appends the data at m_readBackCount when its
// checksum holds. Status 1 stands for any read that was not accepted.
void DispatchReadReply(const uint8_t* b, size_t size, ExchangeState& state) {
  if (size <= message_field::kReadMarker) return;
  if (b[message_field::kReadMarker] != kReadReplyMarker) {
    state.ReportReplyKeepingStatus(ReplyKind::kReadOther);
    return;
  }
  if (size <= message_field::kReadSecondCommand) return;
  if (b[message_field::kReadSecondCommand] != kReadSecondCommand) {
    state.ReportReply(ReplyKind::kReadFailed, kFailedReadStatus);
    return;
  }
  if (size < message_field::kReadData) return;
  // Both count bytes taken whole, as they come.
  const int32_t c = static_cast<int32_t>(b[message_field::kReadCount]) + 128 * static_cast<int32_t>(b[message_field::kReadCount + 1]);
  const int32_t packed = PackedLength(c);
  if (size < message_field::kReadData + static_cast<size_t>(packed) + 5) return;

  // The status is written once, with the outcome: a worker that an earlier
  // reply woke must not see a passing 1 while this one is checked.
  const int32_t at = state.m_readBackCount.load();
  if (at < 0 || at > kReadBackCapacity - c) {
    // Would not fit: a failed read, and m_readBack stays as it is.
    state.ReportReply(ReplyKind::kReadFailed, kFailedReadStatus, c);
    return;
  }
  bool accepted = false;
  {
    std::lock_guard<std::mutex> hold(state.m_readBackLock);
    uint8_t* destination = state.m_readBack.get() + at;
    UnpackSeptets(destination, b + message_field::kReadData, packed);
    const uint32_t received = DecodeSeptets32(b + message_field::kReadData + packed);
    accepted = Crc32Jam(destination, static_cast<uint32_t>(c)) == received;
  }
  if (accepted) {
    state.m_readBackCount.store(at + c);
    state.ReportReply(ReplyKind::kReadData, 0, c, at);
  } else {
    state.ReportReply(ReplyKind::kReadFailed, kFailedReadStatus, c);
  }
}

void DispatchDeviceMessage(const uint8_t* b, size_t size, ExchangeState& state, OutgoingMessages& outgoing) {
  if (size <= message_field::kCommand || b[message_field::kModel] != state.m_modelId.load()) return;
  const uint8_t command = b[message_field::kCommand];
  if (command == kStatusReply) {
    if (size <= message_field::kStatus) return;
    state.ReportReply(ReplyKind::kStatus, b[message_field::kStatus]);
  } else if (command == kWriteAck) {
    state.ReportReply(ReplyKind::kWriteAck, 0);
  } else if (IsNotice(command)) {
    SendHostAck(outgoing, state.m_modelId.load());  // a failed answer is not sent again
  } else if (command == kReadReply) {
    DispatchReadReply(b, size, state);
  }
}

void DispatchUniversalMessage(const uint8_t* b, size_t size, ExchangeState& state, OutgoingMessages& outgoing) {
  if (size <= message_field::kUniversalCommand || b[message_field::kUniversalSubId] != kGeneralInformation) return;
  if (b[message_field::kUniversalCommand] == kIdentityRequest) {
    SendIdentityReply(outgoing);
  } else if (b[message_field::kUniversalCommand] == kIdentityReply) {
    IdentityReply reply;
    if (!ReadIdentityReply(b, size, &reply)) return;
    // The model before the signal: a worker reads it after its wait.
    state.m_reportedModel.store(reply.model);
    state.ReportReply(ReplyKind::kIdentity, 0);
  }
}

}  // namespace

void DispatchReply(const uint8_t* b, size_t size, ExchangeState& state, OutgoingMessages& outgoing) {
  if (b == nullptr || size < 2 || b[0] != kSysExStart) return;
  // The message ends at its F7: a cut message whose F7 stands where a field
  // should be is too short, never a field of value F7.
  size = LengthBeforeEnd(b, size);
  if (b[message_field::kManufacturer] == kDeviceManufacturer) {
    DispatchDeviceMessage(b, size, state, outgoing);
  } else if (b[message_field::kManufacturer] == kUniversalNonRealTime) {
    DispatchUniversalMessage(b, size, state, outgoing);
  }
}
