// FaultScriptDevice (see fault_script_device.h).
#include "tests/unit/harness/fault_script_device.h"

#include "compat/kernel.h"
#include "sim/device_messages.h"

#include <chrono>
#include <cstdlib>
#include <shared_mutex>
#include <sstream>

namespace {

// A wait never needs this long to settle; past it the run is reported unsettled.
constexpr auto kSettleLimit = std::chrono::seconds(5);

const char* const kFaultNames[kReplyFaultKinds] = {
    "drop", "copy-before-next", "copy-after-next", "copy-after-next-wait",
    "delay-after-next", "delay-after-next-wait", "refuse", "undone",
};

bool AskedKindOf(sim::MessageKind kind, AskedKind* asked) {
  switch (kind) {
    case sim::MessageKind::kIdentityRequest: *asked = AskedKind::kIdentity; return true;
    case sim::MessageKind::kBeginUpdate: *asked = AskedKind::kBegin; return true;
    case sim::MessageKind::kEraseRange: *asked = AskedKind::kErase; return true;
    case sim::MessageKind::kWriteBlock: *asked = AskedKind::kWrite; return true;
    case sim::MessageKind::kFinishUpdate: *asked = AskedKind::kFinish; return true;
    case sim::MessageKind::kReadMemory: *asked = AskedKind::kRead; return true;
    default: return false;
  }
}

// A reply of the device, as opposed to a message it sends on its own.
bool IsAnswer(const std::vector<uint8_t>& message) {
  if (message.size() >= 5 && message[0] == 0xF0 && message[1] == 0x52)
    return message[4] == 0x00 || message[4] == 0x02 || message[4] == 0x60;
  return message.size() >= 5 && message[0] == 0xF0 && message[1] == 0x7E && message[3] == 0x06 && message[4] == 0x02;
}

// Moves the held messages that `due` picks into `now`, oldest first; the rest
// stay held in their order.
template <class HeldList, class Due>
void TakeDue(HeldList& held, Due due, std::vector<std::vector<uint8_t>>* now) {
  HeldList kept;
  for (auto& item : held) {
    if (due(item))
      now->push_back(std::move(item.message));
    else
      kept.push_back(std::move(item));
  }
  held.swap(kept);
}

}  // namespace

const char* ReplyFaultName(ReplyFault fault) { return kFaultNames[static_cast<int>(fault)]; }

const char* AskedKindName(AskedKind kind) {
  switch (kind) {
    case AskedKind::kIdentity: return "identity";
    case AskedKind::kBegin: return "begin";
    case AskedKind::kErase: return "erase";
    case AskedKind::kWrite: return "write";
    case AskedKind::kFinish: return "finish";
    case AskedKind::kRead: return "read";
  }
  return "?";
}

bool FaultApplies(ReplyFault fault, AskedKind kind) {
  switch (fault) {
    case ReplyFault::kRefuse:
      return kind != AskedKind::kIdentity;  // an Identity Request has no status to refuse with
    case ReplyFault::kUndone:
      return kind == AskedKind::kErase || kind == AskedKind::kRead;
    default:
      return true;
  }
}

std::string FaultScriptText(const FaultScript& script) {
  std::string text;
  for (const ScriptedFault& item : script)
    text += (text.empty() ? "" : ",") + std::to_string(item.reply) + ":" + ReplyFaultName(item.fault);
  return text;
}

bool ParseFaultScript(const std::string& text, FaultScript* script) {
  script->clear();
  std::stringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) {
    const size_t colon = item.find(':');
    if (colon == std::string::npos) return false;
    const int reply = std::atoi(item.substr(0, colon).c_str());
    const std::string name = item.substr(colon + 1);
    int kind = 0;
    while (kind < kReplyFaultKinds && name != kFaultNames[kind]) ++kind;
    if (reply < 1 || kind == kReplyFaultKinds) return false;
    script->push_back({reply, static_cast<ReplyFault>(kind)});
  }
  return true;
}

// The compat observer of the host's waits; outlives the device while a wait runs.
class FaultScriptDevice::Watcher : public compat::WaitObserver {
 public:
  explicit Watcher(FaultScriptDevice* owner) : m_owner(owner) {}
  void Detach() {
    std::unique_lock<std::shared_mutex> hold(m_lock);
    m_owner = nullptr;
  }
  bool BeforeWait(HANDLE, DWORD) override {
    std::shared_lock<std::shared_mutex> hold(m_lock);
    return m_owner == nullptr || m_owner->BeforeWait();
  }
  void AfterWait(HANDLE, DWORD) override {
    std::shared_lock<std::shared_mutex> hold(m_lock);
    if (m_owner != nullptr) m_owner->AfterWait();
  }
  void Signalled(HANDLE) override {
    std::shared_lock<std::shared_mutex> hold(m_lock);
    if (m_owner != nullptr) m_owner->Signalled();
  }

 private:
  // Shared by the worker (waits) and the pump (signals); the test thread
  // that detaches waits for both.
  std::shared_mutex m_lock;
  FaultScriptDevice* m_owner;
};

FaultScriptDevice::FaultScriptDevice(std::unique_ptr<sim::VirtualTlb7> device, FaultScript script)
    : m_script(std::move(script)), m_device(std::move(device)) {}

FaultScriptDevice::~FaultScriptDevice() {
  StopWatching();
  m_device.reset();  // its worker calls Deliver until it has stopped
}

void FaultScriptDevice::AttachHostInput(sim::HostInput* input) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_host = input;
  }
  m_device->AttachHostInput(this);
}

void FaultScriptDevice::WatchHost(HANDLE replyEvent) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_signalled = m_sent;
  }
  m_watcher = std::make_shared<Watcher>(this);
  compat::ObserveWaits(replyEvent, m_watcher);
}

void FaultScriptDevice::StopWatching() {
  if (m_watcher == nullptr) return;
  compat::ObserveWaits(nullptr, nullptr);
  m_watcher->Detach();
  m_watcher.reset();
}

std::vector<AskedKind> FaultScriptDevice::Asked() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_asked;
}

int FaultScriptDevice::Applied() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_applied;
}

bool FaultScriptDevice::Unsettled() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_unsettled;
}

void FaultScriptDevice::Receive(const uint8_t* data, size_t size) {
  const sim::HostMessage message = sim::ParseHostMessage(data, size, m_device->Model());
  AskedKind kind;
  if (!AskedKindOf(message.kind, &kind)) {
    m_device->Receive(data, size);
    return;
  }
  std::vector<std::vector<uint8_t>> now;  // reaches the host before the device sees the request
  bool passOn = true;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // What waited for the host's next request goes now, or waits for the end
    // of the host's next wait.
    TakeDue(m_held, [this](const Held& held) {
      return held.moment == Moment::kNextRequest ||
             (held.moment == Moment::kStepAfterWait && held.wait <= m_waitsEnded);
    }, &now);
    for (Held& held : m_held) {
      if (held.moment == Moment::kWaitAfterNextRequest) {
        held.moment = Moment::kStepAfterWait;
        held.wait = m_waitsBegun + 1;
      }
    }

    m_asked.push_back(kind);
    m_waitOfReply.push_back(m_waitsBegun + 1);
    const int reply = static_cast<int>(m_asked.size());
    int status = -1;
    for (const ScriptedFault& item : m_script) {
      if (item.reply != reply) continue;
      if (item.fault == ReplyFault::kRefuse) status = sim::kStatusFault;
      if (item.fault == ReplyFault::kUndone) status = sim::kStatusOk;
    }
    if (status >= 0) {
      passOn = false;
      std::vector<uint8_t> answer = sim::StatusReplyMessage(m_device->Model(), static_cast<uint8_t>(status));
      if (m_owed.empty())
        Produced(reply, std::move(answer), &now);
      else
        m_owed.push_back({reply, true, std::move(answer)});
    } else {
      m_owed.push_back({reply, false, {}});
    }
    CountSent(now);
  }
  ToHost(std::move(now));
  if (passOn) m_device->Receive(data, size);
}

void FaultScriptDevice::Deliver(std::vector<uint8_t> message) {
  std::vector<std::vector<uint8_t>> now;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!IsAnswer(message) || m_owed.empty() || m_owed.front().synthetic) {
      now.push_back(std::move(message));
    } else {
      const int reply = m_owed.front().reply;
      m_owed.pop_front();
      Produced(reply, std::move(message), &now);
    }
    // Answers of this wrapper that waited for the device's earlier ones.
    while (!m_owed.empty() && m_owed.front().synthetic) {
      Owed owed = std::move(m_owed.front());
      m_owed.pop_front();
      Produced(owed.reply, std::move(owed.message), &now);
    }
    CountSent(now);
  }
  ToHost(std::move(now));
  m_changed.notify_all();
}

void FaultScriptDevice::Produced(int reply, std::vector<uint8_t> message, std::vector<std::vector<uint8_t>>* now) {
  bool send = true;
  Moment at = Moment::kWaitEnd;
  bool later = false;
  std::vector<Held> copies;
  const int ownWait = m_waitOfReply[static_cast<size_t>(reply) - 1];
  for (const ScriptedFault& item : m_script) {
    if (item.reply != reply) continue;
    ++m_applied;
    switch (item.fault) {
      case ReplyFault::kDrop: send = false; break;
      case ReplyFault::kCopyBeforeNext: copies.push_back({Moment::kWaitEnd, ownWait, message}); break;
      case ReplyFault::kCopyAfterNext: copies.push_back({Moment::kNextRequest, 0, message}); break;
      case ReplyFault::kCopyAfterNextWait: copies.push_back({Moment::kWaitAfterNextRequest, 0, message}); break;
      case ReplyFault::kDelayAfterNext: send = true; later = true; at = Moment::kNextRequest; break;
      case ReplyFault::kDelayAfterNextWait: send = true; later = true; at = Moment::kWaitAfterNextRequest; break;
      case ReplyFault::kRefuse:
      case ReplyFault::kUndone: break;  // the answer itself, made at the request
    }
  }
  if (send && !later) now->push_back(message);
  if (send && later) m_held.push_back({at, 0, message});
  for (Held& copy : copies) m_held.push_back(std::move(copy));
}

void FaultScriptDevice::CountSent(const std::vector<std::vector<uint8_t>>& now) {
  if (m_host != nullptr) m_sent += now.size();
}

void FaultScriptDevice::ToHost(std::vector<std::vector<uint8_t>> messages) {
  if (messages.empty()) return;
  sim::HostInput* host = nullptr;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    host = m_host;
  }
  if (host == nullptr) return;
  for (std::vector<uint8_t>& message : messages) host->Deliver(std::move(message));
}

bool FaultScriptDevice::Settled() const { return m_owed.empty() && m_signalled >= m_sent; }

bool FaultScriptDevice::Settle(std::unique_lock<std::mutex>& hold) {
  // The device and the host's input take no time of the host's: its
  // deadlines stay where a prompt device would leave them.
  compat::HoldClock(true);
  const bool settled = m_changed.wait_for(hold, kSettleLimit, [this] { return Settled(); });
  compat::HoldClock(false);
  if (!settled) m_unsettled = true;
  return settled;
}

void FaultScriptDevice::Signalled() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_signalled;
  }
  m_changed.notify_all();
}

bool FaultScriptDevice::BeforeWait() {
  std::vector<std::vector<uint8_t>> now;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_waitsBegun;
    TakeDue(m_held, [this](const Held& held) {
      return held.moment == Moment::kStepAfterWait && held.wait <= m_waitsEnded;
    }, &now);
    CountSent(now);
  }
  ToHost(std::move(now));
  // Nothing more can come in this wait once settled: it ends now. Otherwise
  // it waits as usual, and the run depends on timing.
  std::unique_lock<std::mutex> hold(m_lock);
  return !Settle(hold);
}

void FaultScriptDevice::AfterWait() {
  std::vector<std::vector<uint8_t>> now;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_waitsEnded = m_waitsBegun;
    TakeDue(m_held, [this](const Held& held) {
      return held.moment == Moment::kWaitEnd && held.wait <= m_waitsBegun;
    }, &now);
    CountSent(now);
  }
  if (now.empty()) return;
  ToHost(std::move(now));
  // The host takes them in before it goes on.
  std::unique_lock<std::mutex> hold(m_lock);
  Settle(hold);
}
