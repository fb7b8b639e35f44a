// Routes from input callbacks to their ports (see input_routes.h).
#include "midi/input_routes.h"

#include "midi/midi_in_port.h"

InputRoutes& InputRoutes::Process() {
  static InputRoutes* routes = new InputRoutes;  // deliberately never destroyed
  return *routes;
}

DWORD_PTR InputRoutes::Open(CMidiInPort* port) {
  std::lock_guard<std::mutex> hold(m_lock);
  const DWORD_PTR key = ++m_lastKey;
  m_routes[key].port = port;
  return key;
}

void InputRoutes::Bind(DWORD_PTR key, HMIDIIN handle) {
  std::lock_guard<std::mutex> hold(m_lock);
  auto found = m_routes.find(key);
  if (found != m_routes.end()) found->second.handle = handle;
}

void InputRoutes::Close(DWORD_PTR key) {
  std::unique_lock<std::mutex> hold(m_lock);
  auto found = m_routes.find(key);
  if (found == m_routes.end()) return;
  found->second.closing = true;
  m_left.wait(hold, [&] { return found->second.inside == 0; });
  m_routes.erase(found);
}

void InputRoutes::Deliver(DWORD_PTR key, HMIDIIN handle, UINT message, DWORD_PTR param1, DWORD_PTR param2) {
  CMidiInPort* port = nullptr;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    auto found = m_routes.find(key);
    if (found == m_routes.end() || found->second.closing || found->second.handle != handle) return;
    ++found->second.inside;
    port = found->second.port;
  }
  port->OnMidiInput(handle, message, param1, param2);
  bool last = false;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    Route& route = m_routes.find(key)->second;  // not erased while a callback is inside
    last = --route.inside == 0 && route.closing;
  }
  // Only a Close waits, and only for the last callback of its route.
  if (last) m_left.notify_all();
}
