// Loopback endpoint: echoes each message on the driver thread that sent it.
#include "sim/loopback.h"

namespace sim {

void LoopbackEndpoint::AttachHostInput(HostInput* input) { m_input = input; }

void LoopbackEndpoint::Receive(const uint8_t* data, size_t size) {
  std::vector<uint8_t> message(data, data + size);
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_received.push_back(message);
  }
  if (m_input) m_input->Deliver(std::move(message));
}

std::vector<std::vector<uint8_t>> LoopbackEndpoint::Received() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_received;
}

}  // namespace sim
