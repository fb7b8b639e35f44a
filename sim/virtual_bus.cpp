// Ports of the virtual MIDI bus and the cables between them and the endpoints.
#include "sim/virtual_bus.h"

#include "sim/device_identity.h"

namespace sim {
namespace {

// A device's first output answers the Identity Request where its options ask it to.
void WireFirstPair(const PortLayout::Device& device, const std::vector<std::shared_ptr<OutputPort>>& outputs,
                   const std::vector<std::shared_ptr<InputPort>>& inputs,
                   const std::vector<std::pair<std::string, std::string>>& options) {
  FirstPairAnswer answer = FirstPairAnswer::kSilent;
  std::unique_ptr<Endpoint> firstPair = MakeFirstPair(options, &answer);
  if (!firstPair || device.firstOutput < 0 || static_cast<size_t>(device.firstOutput) >= outputs.size()) return;
  const int to = answer == FirstPairAnswer::kOwnInput ? device.firstInput : device.input;
  std::shared_ptr<InputPort> input;
  if (to >= 0 && static_cast<size_t>(to) < inputs.size()) input = inputs[static_cast<size_t>(to)];
  outputs[static_cast<size_t>(device.firstOutput)]->Wire(std::move(firstPair), std::move(input));
}

}  // namespace

void InputPort::Listen(InputListener* listener) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_listener = listener;
}

void InputPort::StopListening(InputListener* listener) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_listener == listener) m_listener = nullptr;
}

void InputPort::Deliver(std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_listener) m_listener->OnBytes(std::move(bytes));
}

// An endpoint together with its way back to the host. The endpoint is
// declared last so it dies first: it may still use the cable until then.
struct OutputPort::Connection {
  class Cable : public HostInput {
   public:
    explicit Cable(std::shared_ptr<InputPort> input) : m_input(std::move(input)) {}
    void Deliver(std::vector<uint8_t> message) override {
      if (m_input) m_input->Deliver(std::move(message));
    }

   private:
    const std::shared_ptr<InputPort> m_input;
  };

  explicit Connection(std::shared_ptr<InputPort> input) : cable(std::move(input)) {}
  Cable cable;
  std::unique_ptr<Endpoint> endpoint;
};

OutputPort::~OutputPort() = default;

void OutputPort::Wire(std::unique_ptr<Endpoint> endpoint, std::shared_ptr<InputPort> input) {
  std::shared_ptr<Connection> connection;
  if (endpoint) {
    bool hasInput = input != nullptr;
    connection = std::make_shared<Connection>(std::move(input));
    connection->endpoint = std::move(endpoint);
    connection->endpoint->AttachHostInput(hasInput ? &connection->cable : nullptr);
  }
  std::shared_ptr<Connection> previous;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    previous = std::move(m_connection);
    m_connection = std::move(connection);
  }
  // `previous` dies here, outside the lock, unless a send still holds it.
}

void OutputPort::Unwire() { Wire(nullptr, nullptr); }

void OutputPort::Send(const uint8_t* data, size_t size) {
  std::shared_ptr<Connection> connection;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    connection = m_connection;
  }
  if (connection) connection->endpoint->Receive(data, size);
}

void VirtualBus::Build(const PortLayout& layout, const EndpointFactory& factory,
                       const std::vector<std::pair<std::string, std::string>>& options) {
  std::vector<std::shared_ptr<OutputPort>> outputs;
  std::vector<std::shared_ptr<InputPort>> inputs;
  for (const std::string& name : layout.outputs) outputs.push_back(std::make_shared<OutputPort>(PortName(name)));
  for (const std::string& name : layout.inputs) inputs.push_back(std::make_shared<InputPort>(PortName(name)));
  for (const PortLayout::Device& device : layout.devices) {
    if (!factory || device.output >= outputs.size()) continue;
    std::shared_ptr<OutputPort> output = outputs[device.output];
    DeviceSlot slot;
    slot.number = device.number;
    slot.options = options;
    std::weak_ptr<OutputPort> weakOutput = output;
    slot.unplug = [weakOutput] {
      if (std::shared_ptr<OutputPort> port = weakOutput.lock()) port->SetUnplugged(true);
    };
    std::unique_ptr<Endpoint> endpoint = factory(slot);
    std::shared_ptr<InputPort> input;
    if (device.input >= 0 && static_cast<size_t>(device.input) < inputs.size()) input = inputs[device.input];
    if (endpoint) {
      output->Wire(std::move(endpoint), std::move(input));
      WireFirstPair(device, outputs, inputs, options);
    }
  }
  std::vector<std::shared_ptr<OutputPort>> oldOutputs;
  std::vector<std::shared_ptr<InputPort>> oldInputs;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    oldOutputs.swap(m_outputs);
    oldInputs.swap(m_inputs);
    m_outputs = std::move(outputs);
    m_inputs = std::move(inputs);
  }
  // The old ports die here, outside the lock (their endpoints may stop threads).
}

size_t VirtualBus::OutputCount() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_outputs.size();
}

size_t VirtualBus::InputCount() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_inputs.size();
}

std::shared_ptr<OutputPort> VirtualBus::Output(size_t index) const {
  std::lock_guard<std::mutex> hold(m_lock);
  return index < m_outputs.size() ? m_outputs[index] : nullptr;
}

std::shared_ptr<InputPort> VirtualBus::Input(size_t index) const {
  std::lock_guard<std::mutex> hold(m_lock);
  return index < m_inputs.size() ? m_inputs[index] : nullptr;
}

bool VirtualBus::OutputName(size_t index, std::string* name) const {
  std::shared_ptr<OutputPort> port = Output(index);
  if (!port) return false;
  *name = port->Name();
  return true;
}

bool VirtualBus::InputName(size_t index, std::string* name) const {
  std::shared_ptr<InputPort> port = Input(index);
  if (!port) return false;
  *name = port->Name();
  return true;
}

bool VirtualBus::Wire(size_t output, std::unique_ptr<Endpoint> endpoint, int input) {
  std::shared_ptr<OutputPort> port = Output(output);
  if (!port) return false;
  std::shared_ptr<InputPort> target;
  if (input >= 0) {
    target = Input(static_cast<size_t>(input));
    if (!target) return false;
  }
  port->Wire(std::move(endpoint), std::move(target));
  return true;
}

namespace {

template <class Port>
bool InsertPort(std::vector<std::shared_ptr<Port>>& ports, size_t at, const std::string& name) {
  if (at > ports.size()) return false;
  ports.insert(ports.begin() + static_cast<std::ptrdiff_t>(at), std::make_shared<Port>(PortName(name)));
  return true;
}

template <class Port>
bool RemovePort(std::vector<std::shared_ptr<Port>>& ports, size_t at, std::shared_ptr<Port>* removed) {
  if (at >= ports.size()) return false;
  *removed = ports[at];
  ports.erase(ports.begin() + static_cast<std::ptrdiff_t>(at));
  return true;
}

}  // namespace

bool VirtualBus::InsertOutput(size_t at, const std::string& name) {
  std::lock_guard<std::mutex> hold(m_lock);
  return InsertPort(m_outputs, at, name);
}

bool VirtualBus::InsertInput(size_t at, const std::string& name) {
  std::lock_guard<std::mutex> hold(m_lock);
  return InsertPort(m_inputs, at, name);
}

bool VirtualBus::RemoveOutput(size_t at) {
  std::shared_ptr<OutputPort> removed;  // dies outside the lock
  std::lock_guard<std::mutex> hold(m_lock);
  return RemovePort(m_outputs, at, &removed);
}

bool VirtualBus::RemoveInput(size_t at) {
  std::shared_ptr<InputPort> removed;
  std::lock_guard<std::mutex> hold(m_lock);
  return RemovePort(m_inputs, at, &removed);
}

}  // namespace sim
