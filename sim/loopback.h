// A loopback cable as an endpoint: every message the host sends comes straight
// back on the host's input port. It also keeps what it received, for tests.
#pragma once

#include <mutex>
#include <vector>

#include "sim/endpoint.h"

namespace sim {

class LoopbackEndpoint : public Endpoint {
 public:
  void AttachHostInput(HostInput* input) override;
  void Receive(const uint8_t* data, size_t size) override;
  std::vector<std::vector<uint8_t>> Received() const;

 private:
  HostInput* m_input = nullptr;  // set once when wired, before any Receive
  // Appended by the driver thread, read by tests.
  mutable std::mutex m_lock;
  std::vector<std::vector<uint8_t>> m_received;
};

}  // namespace sim
