// ScriptedDevice (see reply_script.h).
#include "tests/unit/harness/reply_script.h"

#include "sim/device_messages.h"

namespace {

constexpr uint32_t kMainAddress = 0x25A000;
constexpr uint32_t kBlockSize = 2048;
constexpr size_t kBlocks = 820;

bool Answered(sim::MessageKind kind) {
  switch (kind) {
    case sim::MessageKind::kIdentityRequest:
    case sim::MessageKind::kBeginUpdate:
    case sim::MessageKind::kWriteBlock:
    case sim::MessageKind::kFinishUpdate:
    case sim::MessageKind::kEraseRange:
    case sim::MessageKind::kReadMemory:
      return true;
    default:
      return false;
  }
}

// A reply of the device, as opposed to a message it sends on its own.
bool IsAnswer(const std::vector<uint8_t>& message) {
  if (message.size() >= 5 && message[0] == 0xF0 && message[1] == 0x52)
    return message[4] == 0x00 || message[4] == 0x02 || message[4] == 0x60;
  return message.size() >= 5 && message[0] == 0xF0 && message[1] == 0x7E && message[3] == 0x06 && message[4] == 0x02;
}

}  // namespace

ScriptedDevice::ScriptedDevice(std::unique_ptr<sim::VirtualTlb7> device, ReplyScript script)
    : m_script(script), m_device(std::move(device)), m_sends(kBlocks, 0) {}

ScriptedDevice::~ScriptedDevice() {
  StopStrayStream();
  if (m_later.joinable()) m_later.join();
  // The device's worker calls Deliver until it has stopped.
  m_device.reset();
}

void ScriptedDevice::StartStrayStream() {
  m_strays = std::thread([this] {
    std::unique_lock<std::mutex> hold(m_lock);
    while (!m_straysStop) {
      ++m_acted;
      hold.unlock();
      ToHost(sim::StatusReplyMessage(m_device->Model(), 0));
      hold.lock();
      m_straysChanged.wait_for(hold, std::chrono::milliseconds(m_script.strayEveryMs), [this] { return m_straysStop; });
    }
  });
}

void ScriptedDevice::StopStrayStream() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_straysStop = true;
  }
  m_straysChanged.notify_all();
  if (m_strays.joinable()) m_strays.join();
}

void ScriptedDevice::AttachHostInput(sim::HostInput* input) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_host = input;
  }
  m_device->AttachHostInput(this);
}

int ScriptedDevice::Acted() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_acted;
}

void ScriptedDevice::ToHost(std::vector<uint8_t> message) {
  sim::HostInput* host = nullptr;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    host = m_host;
  }
  if (host != nullptr) host->Deliver(std::move(message));
}

void ScriptedDevice::Receive(const uint8_t* data, size_t size) {
  const sim::HostMessage message = sim::ParseHostMessage(data, size, m_device->Model());
  std::vector<std::vector<uint8_t>> first;  // reaches the host before the device sees the request
  {
    std::lock_guard<std::mutex> hold(m_lock);
    int block = -1;
    if (message.kind == sim::MessageKind::kWriteBlock && message.address >= kMainAddress &&
        (message.address - kMainAddress) / kBlockSize < kBlocks) {
      block = static_cast<int>((message.address - kMainAddress) / kBlockSize);
      const int sends = ++m_sends[static_cast<size_t>(block)];
      if (block == m_script.copyAckOf + 1 && sends == 1 && !m_ackCopy.empty()) {
        first.push_back(m_ackCopy);
        m_ackCopy.clear();
      }
      if (block == m_script.holdAckOf && sends == 2 && !m_heldAck.empty()) {
        first.push_back(m_heldAck);
        m_heldAck.clear();
      }
    }
    if (message.kind == sim::MessageKind::kEraseRange) {
      ++m_erases;
      if (m_erases == m_script.staleZeroOntoErase) first.push_back(sim::StatusReplyMessage(m_device->Model(), 0));
    }
    if (message.kind == sim::MessageKind::kReadMemory) {
      ++m_reads;
      if (m_reads == m_script.copyReadOnto && m_script.copyReadOf >= 1 &&
          static_cast<size_t>(m_script.copyReadOf) <= m_readReplies.size())
        first.push_back(m_readReplies[static_cast<size_t>(m_script.copyReadOf) - 1]);
      if (m_reads == m_script.staleStatusOnto) first.push_back(sim::StatusReplyMessage(m_device->Model(), 0));
    }
    m_acted += static_cast<int>(first.size());
    if (Answered(message.kind))
      m_unanswered.push_back({message.kind, block});
    m_lastRequest = message.kind;
  }
  const bool streamStarts = message.kind == sim::MessageKind::kReadMemory && m_reads == m_script.strayStreamOnRead;
  if (!streamStarts && m_strays.joinable()) StopStrayStream();
  for (std::vector<uint8_t>& reply : first) ToHost(std::move(reply));
  m_device->Receive(data, size);
  if (streamStarts) StartStrayStream();
}

void ScriptedDevice::Deliver(std::vector<uint8_t> message) {
  std::vector<std::vector<uint8_t>> after;  // reaches the host just after this reply
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (IsAnswer(message) && !m_unanswered.empty()) {
      const Request request = m_unanswered.front();
      m_unanswered.pop_front();
      if (request.kind == sim::MessageKind::kWriteBlock && request.block >= 0) {
        const int sends = m_sends[static_cast<size_t>(request.block)];
        if (request.block == m_script.copyAckOf && sends == 1) m_ackCopy = message;
        if (request.block == m_script.holdAckOf && sends == 1 && m_heldAck.empty()) {
          m_heldAck = std::move(message);
          return;
        }
      }
      if (request.kind == sim::MessageKind::kReadMemory) m_readReplies.push_back(message);
    }
    // The first status the device sends while the chosen erase is the host's
    // latest request: a stale 0 follows it.
    if (m_lastRequest == sim::MessageKind::kEraseRange && m_erases == m_script.staleZeroAfterErase &&
        !m_staleAfterEraseSent && message.size() > 4 && message[1] == 0x52 && message[4] == 0x00) {
      m_staleAfterEraseSent = true;
      ++m_acted;
      std::vector<uint8_t> stale = sim::StatusReplyMessage(m_device->Model(), 0);
      if (m_script.staleZeroAfterMs <= 0) {
        after.push_back(std::move(stale));
      } else {
        m_later = std::thread([this, stale] {
          std::this_thread::sleep_for(std::chrono::milliseconds(m_script.staleZeroAfterMs));
          ToHost(stale);
        });
      }
    }
  }
  ToHost(std::move(message));
  for (std::vector<uint8_t>& reply : after) ToHost(std::move(reply));
}
