// The virtual MIDI bus: the host's input and output ports by name, and what
// sits behind each output port (an Endpoint, or nothing), with the way back
// from that endpoint to one host input port.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sim/endpoint.h"
#include "sim/port_config.h"

namespace sim {

// Whoever listens on a host input port: the open input device.
class InputListener {
 public:
  virtual ~InputListener() = default;
  virtual void OnBytes(std::vector<uint8_t> bytes) = 0;
};

class InputPort {
 public:
  explicit InputPort(std::string name) : m_name(std::move(name)) {}
  const std::string& Name() const { return m_name; }
  // Exclusive use by one open device, as the USB MIDI drivers do.
  bool Claim() { return !m_claimed.exchange(true); }
  void Release() { m_claimed = false; }
  void Listen(InputListener* listener);
  // Removes `listener` if it still listens; returns once no delivery to it is
  // in progress.
  void StopListening(InputListener* listener);
  // Bytes from an endpoint; dropped when nobody listens.
  void Deliver(std::vector<uint8_t> bytes);

 private:
  const std::string m_name;
  std::atomic<bool> m_claimed{false};  // driver callers' threads
  // Endpoint threads deliver while the caller's thread (open, close) swaps the
  // listener; m_lock is held across a delivery so close can wait it out.
  std::mutex m_lock;
  InputListener* m_listener = nullptr;
};

class OutputPort {
 public:
  explicit OutputPort(std::string name) : m_name(std::move(name)) {}
  ~OutputPort();
  const std::string& Name() const { return m_name; }
  bool Claim() { return !m_claimed.exchange(true); }
  void Release() { m_claimed = false; }
  // Puts `endpoint` behind this port, replying into `input` (may be null).
  void Wire(std::unique_ptr<Endpoint> endpoint, std::shared_ptr<InputPort> input);
  void Unwire();
  // Hands a whole message to the endpoint (nothing happens when none is wired).
  // Called on the driver thread of the device opened on this port.
  void Send(const uint8_t* data, size_t size);
  // An unplugged port fails every send.
  void SetUnplugged(bool unplugged) { m_unplugged = unplugged; }
  bool Unplugged() const { return m_unplugged; }

 private:
  struct Connection;
  const std::string m_name;
  std::atomic<bool> m_claimed{false};   // driver callers' threads
  std::atomic<bool> m_unplugged{false};  // tests, endpoints; read by callers' threads
  // Swapped by the thread that wires (tests, configuration), read by the driver thread.
  std::mutex m_lock;
  std::shared_ptr<Connection> m_connection;
};

// What the endpoint factory learns about the device it makes.
struct DeviceSlot {
  int number = 1;
  std::vector<std::pair<std::string, std::string>> options;  // PortConfig::deviceOptions
  std::function<void()> unplug;  // makes every later send to this device fail
};
using EndpointFactory = std::function<std::unique_ptr<Endpoint>(const DeviceSlot&)>;

class VirtualBus {
 public:
  // Replaces every port. Devices of the layout get an endpoint from `factory`
  // (none when it is empty or returns null), wired from their MIDIOUT2 port
  // to their MIDIIN2 port. Devices open on the old ports keep working on them
  // until they close, but nothing reaches them any more.
  void Build(const PortLayout& layout, const EndpointFactory& factory,
             const std::vector<std::pair<std::string, std::string>>& options);

  size_t OutputCount() const;
  size_t InputCount() const;
  std::shared_ptr<OutputPort> Output(size_t index) const;  // null when out of range
  std::shared_ptr<InputPort> Input(size_t index) const;
  bool OutputName(size_t index, std::string* name) const;
  bool InputName(size_t index, std::string* name) const;

  // Puts `endpoint` behind output `output`, replying into input `input` (-1: none).
  bool Wire(size_t output, std::unique_ptr<Endpoint> endpoint, int input);

  // A port that comes or goes while the others stay, as when a device is
  // plugged in: the ports after it move one index on or back. Devices stay
  // wired to their ports and open devices keep theirs. False when `at` is
  // out of range.
  bool InsertOutput(size_t at, const std::string& name);
  bool InsertInput(size_t at, const std::string& name);
  bool RemoveOutput(size_t at);
  bool RemoveInput(size_t at);

 private:
  // Rebuilt by configuration (tests' or start-up thread) while callers' threads look ports up.
  mutable std::mutex m_lock;
  std::vector<std::shared_ptr<OutputPort>> m_outputs;
  std::vector<std::shared_ptr<InputPort>> m_inputs;
};

}  // namespace sim
