// Several inputs heard at once (see input_listeners.h).
#include "midi/input_listeners.h"

InputListeners::InputListeners(const std::vector<UINT>& devices) {
  for (UINT device : devices) {
    auto port = std::make_unique<CMidiInPort>();
    port->m_device = device;
    if (port->Start() != 1) {
      port->Close();
      port.reset();
    }
    m_ports.push_back(std::move(port));
  }
}

InputListeners::~InputListeners() {
  for (auto& port : m_ports) {
    if (port) port->Close();
  }
}

bool InputListeners::HearsAny() const {
  for (const auto& port : m_ports) {
    if (port) return true;
  }
  return false;
}

void InputListeners::Drain() {
  for (auto& port : m_ports) {
    if (!port) continue;
    while (port->WaitForMessage(nullptr, 0) != nullptr) port->PopMessage();
  }
}

bool InputListeners::Next(DWORD deadline, Message* message) {
  if (!HearsAny()) return false;
  for (;;) {
    for (size_t turn = 0; turn < m_ports.size(); ++turn) {
      const size_t input = (m_nextTurn + turn) % m_ports.size();
      CMidiInPort* port = m_ports[input].get();
      if (port == nullptr) continue;
      const DWORD now = ::GetTickCount();
      // Ticks wrap: a deadline behind `now` by less than half the range has passed.
      const DWORD left = static_cast<int32_t>(deadline - now) > 0 ? deadline - now : 0;
      DWORD byteCount = 0;
      const BYTE* bytes = port->WaitForMessage(&byteCount, left < kTurnMs ? left : kTurnMs);
      if (bytes != nullptr) {
        message->input = input;
        message->bytes.assign(bytes, bytes + byteCount);
        port->PopMessage();
        m_nextTurn = input + 1;  // the others first next time
        return true;
      }
    }
    if (static_cast<int32_t>(deadline - ::GetTickCount()) <= 0) return false;
  }
}
