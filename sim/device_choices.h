// The choices the device contract leaves to a TLB-7, as settings of the
// virtual one: which reply answers Finish Update and a Write Block, the
// identity fields nobody checks, the bytes of its replies the host never
// reads, notices and Identity Requests of its own between its answers, and
// how fast it answers (at once, or just inside each request's wait). A real
// device may take any of them; the default is the one the virtual device
// always took. Keys of the device's option text (device_options.h):
//   finish=status|ack      Finish Update answered by a status 0 or a write acknowledgement
//   block=ack|status       a stored Write Block answered by a write acknowledgement or a status 0
//   pace=fast|slow[:P]     every answer at once (busy statuses back to back), or each one P %
//                          (default 90) of its request's wait after the one before it
//   device-id=HH           byte 2 of every message the device sends (default 00)
//   family=HH              the Identity Reply's byte 7, the family code's second byte (byte 6 is the model)
//   member=HHHH            the Identity Reply's bytes 8 and 9
//   revision=HHHHHHHH      the Identity Reply's bytes 10 to 13 (default "1000")
//   unread=HH              the reply bytes the host never reads: a write acknowledgement's byte 5,
//                          a read reply's bytes 7 and 8 (default 00)
//   notices=K              a device notice (01, 04, 05 in turn) before every K-th answer
//   identity-requests=K    the device's own Identity Request after every K-th answer
// Byte values are hex, each at most 7F; K and P are decimal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/device_messages.h"

namespace sim {

enum class AnswerWith : uint8_t { kStatus, kAck };
enum class Pace : uint8_t { kModelled, kFast, kSlow };  // kModelled: the timing model's delays

struct DeviceChoices {
  AnswerWith finish = AnswerWith::kStatus;
  AnswerWith block = AnswerWith::kAck;
  Pace pace = Pace::kModelled;
  uint32_t slowPercent = 90;
  uint8_t deviceId = 0x00;
  uint8_t family = 0x00;
  uint8_t member[2] = {0x00, 0x00};
  uint8_t revision[4] = {0x31, 0x30, 0x30, 0x30};
  uint8_t unread = 0x00;
  uint32_t noticeEvery = 0;    // 0: never
  uint32_t identityEvery = 0;  // 0: never
};

// Takes one item of the option text when its key is a choice's: true, with
// `*ok` saying whether the value was good. False for any other key.
bool TakeChoiceItem(const std::string& key, const std::string& value, DeviceChoices* choices, bool* ok);

// Writes the open fields and the unread bytes into a message the device is
// about to send (its own answers; nothing past the message is touched).
void FillOpenFields(const DeviceChoices& choices, std::vector<uint8_t>* message);

// The wait the host gives an answer to `request`, by the device contract.
double ContractWaitMs(MessageKind request);

// The delay before an answer to `request` (after the message before it), as
// the pace makes it of the timing model's `modelledMs`.
double PacedDelayMs(const DeviceChoices& choices, MessageKind request, double modelledMs);

}  // namespace sim
