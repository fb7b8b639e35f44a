// What sits behind a pair of host MIDI ports on the virtual bus: the virtual
// TLB-7, a loopback cable, or nothing. Portable C++, no platform calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

// The way back to the host: an endpoint hands each message it sends to the
// host's input port here, from any thread, in the order it wants them heard.
class HostInput {
 public:
  virtual ~HostInput() = default;
  virtual void Deliver(std::vector<uint8_t> message) = 0;
};

class Endpoint {
 public:
  virtual ~Endpoint() = default;
  // Called once when the bus wires the endpoint to the host's input port
  // (null when the endpoint has no input port, e.g. only an output port).
  virtual void AttachHostInput(HostInput* input) = 0;
  // A whole message the host sent on its output port: a SysEx message from
  // F0 to F7, or a short message of 1 to 3 bytes. Called on the driver thread.
  virtual void Receive(const uint8_t* data, size_t size) = 0;
};

}  // namespace sim
