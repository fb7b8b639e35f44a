// Where outgoing SysEx messages go: the procedure session implements it over
// its output port, tests with fakes. OutgoingMessages sends through one, so
// the senders and the reply dispatcher never need the session.
#pragma once

#include <cstdint>

class SysExSink {
 public:
  virtual ~SysExSink() = default;
  // Sends `length` bytes from `message` and returns once the port no longer
  // needs them: 0 when sent and completed, -1 when it failed.
  virtual int SendSysEx(const uint8_t* message, int32_t length) = 0;
};
