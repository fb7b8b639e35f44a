// The virtual TLB-7's worker: queue, answers, faults and timing (see virtual_tlb7.h).
#include "sim/virtual_tlb7.h"

#include <algorithm>
#include <chrono>
#include <fstream>

#include "protocol/codec.h"
#include "sim/factory_flash.h"
#include "sim/sim_clock.h"

namespace sim {

namespace {
constexpr double kBusyPollMs = 250;  // modelled interval between busy statuses
}  // namespace


namespace {

// Long delays are slept in slices so that destroying the device stays quick.
constexpr double kSleepSliceMs = 50;

DeviceLogEntry ReceivedEntry(const HostMessage& message, size_t byteCount) {
  DeviceLogEntry entry;
  entry.direction = LogDirection::kReceived;
  entry.kind = message.kind;
  entry.address = message.address;
  entry.length = message.length;
  entry.checksumOk = message.checksumOk;
  entry.status = message.kind == MessageKind::kHostStatus ? message.status : -1;
  entry.byteCount = byteCount;
  return entry;
}

bool TargetOf(MessageKind kind, FaultTarget* target) {
  switch (kind) {
    case MessageKind::kIdentityRequest: *target = FaultTarget::kIdentity; return true;
    case MessageKind::kBeginUpdate: *target = FaultTarget::kBegin; return true;
    case MessageKind::kEraseRange: *target = FaultTarget::kErase; return true;
    case MessageKind::kWriteBlock: *target = FaultTarget::kBlock; return true;
    case MessageKind::kFinishUpdate: *target = FaultTarget::kFinish; return true;
    case MessageKind::kReadMemory: *target = FaultTarget::kRead; return true;
    default: return false;  // the host's own answers and everything ignored
  }
}

void FlipBit(std::vector<uint8_t>* bytes, size_t offset) {
  // Never the F0 or the F7: the message stays a SysEx message.
  if (offset > 0 && offset + 1 < bytes->size()) (*bytes)[offset] ^= 0x01;
}

}  // namespace

VirtualTlb7::VirtualTlb7(uint8_t model) : m_model(model) {
  LoadFactoryImages(&m_flash);
  m_worker = std::thread([this] { Run(); });
}

VirtualTlb7::~VirtualTlb7() {
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_stopping = true;
  }
  m_queueSignal.notify_all();
  m_worker.join();
  if (!m_flashFile.empty()) m_flash.SaveFile(m_flashFile);
}

void VirtualTlb7::AttachHostInput(HostInput* input) { m_hostInput.store(input); }

void VirtualTlb7::Receive(const uint8_t* data, size_t size) {
  std::vector<uint8_t> message;
  if (data != nullptr) message.assign(data, data + size);
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_queue.push_back(std::move(message));
  }
  m_queueSignal.notify_one();
}

void VirtualTlb7::SetModel(uint8_t model) {
  std::lock_guard<std::mutex> lock(m_stateLock);
  m_model = model;
}

uint8_t VirtualTlb7::Model() const {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_model;
}

void VirtualTlb7::SetTiming(const DeviceTiming& timing) {
  std::lock_guard<std::mutex> lock(m_stateLock);
  m_timing = timing;
}

void VirtualTlb7::SetFaults(const DeviceFaults& faults) {
  std::lock_guard<std::mutex> lock(m_stateLock);
  m_schedule.Reset(faults);
  if (faults.model >= 0) m_model = static_cast<uint8_t>(faults.model);
}

bool VirtualTlb7::LoadRegion(uint32_t address, const std::vector<uint8_t>& bytes) {
  if (bytes.size() > NorFlash::kSize) return false;
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_flash.Load(address, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

std::vector<uint8_t> VirtualTlb7::ReadFlash(uint32_t address, uint32_t size) const {
  if (!NorFlash::Contains(address, size)) return {};
  std::vector<uint8_t> bytes(size);
  std::lock_guard<std::mutex> lock(m_stateLock);
  m_flash.Read(address, size, bytes.data());
  return bytes;
}

bool VirtualTlb7::SaveFlash(const std::string& path) const {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_flash.SaveFile(path);
}

bool VirtualTlb7::LoadFlash(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_flash.LoadFile(path);
}

bool VirtualTlb7::SetFlashFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_stateLock);
  std::ifstream probe(path, std::ios::binary);
  if (probe && !m_flash.LoadFile(path)) return false;
  m_flashFile = path;
  return true;
}

void VirtualTlb7::SetUnplugged(bool unplugged) {
  bool was = m_unplugged.exchange(unplugged);
  if (unplugged && !was) NotifyUnplugged();
}

void VirtualTlb7::SetUnplugListener(std::function<void()> listener) {
  std::lock_guard<std::mutex> lock(m_stateLock);
  m_unplugListener = std::move(listener);
}

void VirtualTlb7::NotifyUnplugged() {
  std::function<void()> listener;
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    listener = m_unplugListener;
  }
  if (listener) listener();
}

bool VirtualTlb7::WaitIdle(int realMilliseconds) {
  std::unique_lock<std::mutex> lock(m_queueLock);
  return m_idleSignal.wait_for(lock, std::chrono::milliseconds(realMilliseconds),
                               [this] { return m_queue.empty() && !m_working; });
}

void VirtualTlb7::Run() {
  for (;;) {
    std::vector<uint8_t> message;
    {
      std::unique_lock<std::mutex> lock(m_queueLock);
      m_queueSignal.wait(lock, [this] { return m_stopping.load() || !m_queue.empty(); });
      if (m_stopping) return;
      message = std::move(m_queue.front());
      m_queue.pop_front();
      m_working = true;
    }
    bool unpluggedNow = false;
    std::vector<Outgoing> outgoing;
    {
      std::lock_guard<std::mutex> lock(m_stateLock);
      outgoing = Answer(message, &unpluggedNow);
    }
    if (unpluggedNow) NotifyUnplugged();
    Send(&outgoing);
    {
      std::lock_guard<std::mutex> lock(m_queueLock);
      m_working = false;
      if (m_queue.empty()) m_idleSignal.notify_all();
    }
  }
}

VirtualTlb7::Outgoing VirtualTlb7::Status(uint8_t status, double delayMs) const {
  Outgoing answer;
  answer.bytes = StatusReplyMessage(m_model, status);
  answer.kind = MessageKind::kStatusReply;
  answer.status = status;
  answer.delayMs = delayMs;
  return answer;
}

std::vector<VirtualTlb7::Outgoing> VirtualTlb7::Answer(const std::vector<uint8_t>& bytes, bool* unpluggedNow) {
  HostMessage message = ParseHostMessage(bytes.data(), bytes.size(), m_model);
  m_log.Append(ReceivedEntry(message, bytes.size()));
  FaultTarget target;
  if (m_unplugged || m_schedule.Faults().silent || !TargetOf(message.kind, &target)) return {};

  FaultOutcome plan = m_schedule.ForRequest(target, message.address);
  if (plan.unplug) {
    m_unplugged = true;
    *unpluggedNow = true;
    return {};
  }
  std::vector<Outgoing> answers;
  if (plan.status >= 0) {
    answers.push_back(Status(static_cast<uint8_t>(plan.status), m_timing.replyDelayMs));
  } else {
    switch (message.kind) {
      case MessageKind::kIdentityRequest: {
        Outgoing answer;
        answer.bytes = IdentityReplyMessage(m_model);
        answer.kind = MessageKind::kIdentityReply;
        answer.delayMs = m_timing.replyDelayMs;
        answers.push_back(answer);
        break;
      }
      case MessageKind::kEraseRange: AnswerErase(message, &answers); break;
      case MessageKind::kWriteBlock: AnswerWrite(message, &answers); break;
      case MessageKind::kReadMemory: AnswerRead(message, plan, &answers); break;
      case MessageKind::kFinishUpdate:
        if (!m_flashFile.empty()) m_flash.SaveFile(m_flashFile);
        answers.push_back(Status(kStatusOk, m_timing.replyDelayMs));
        break;
      default: answers.push_back(Status(kStatusOk, m_timing.replyDelayMs)); break;  // Begin Update
    }
  }

  std::vector<Outgoing> outgoing;
  for (Outgoing& answer : answers) {
    FaultOutcome reply = m_schedule.ForReply();
    int corrupt = reply.corruptOffset >= 0 ? reply.corruptOffset : plan.corruptOffset;
    if (corrupt >= 0) FlipBit(&answer.bytes, static_cast<size_t>(corrupt));
    answer.delayMs += plan.delayMs + reply.delayMs;
    answer.dropped = plan.drop || reply.drop;
    outgoing.push_back(answer);
    if ((plan.duplicate || reply.duplicate) && !answer.dropped) {
      outgoing.push_back(answer);
      outgoing.back().delayMs = 0;
    }
  }
  auto unsolicited = [&outgoing](std::vector<uint8_t> bytes, MessageKind kind) {
    Outgoing message;
    message.bytes = std::move(bytes);
    message.kind = kind;
    outgoing.push_back(std::move(message));
  };
  for (int i = 0; i < plan.identityRequests; ++i) unsolicited(IdentityRequestMessage(), MessageKind::kIdentityRequest);
  for (int i = 0; i < plan.foreignIdentityReplies; ++i)
    unsolicited(ForeignIdentityReplyMessage(), MessageKind::kGarbage);
  for (uint8_t command : plan.notices) unsolicited(NoticeMessage(m_model, command), MessageKind::kNotice);
  for (int i = 0; i < plan.garbage; ++i) {
    for (std::vector<uint8_t>& bytes : GarbageMessages(m_model)) unsolicited(std::move(bytes), MessageKind::kGarbage);
  }
  if (m_timing.replyLinkBytesPerSecond > 0) {
    for (Outgoing& message : outgoing)
      message.delayMs += 1000.0 * static_cast<double>(message.bytes.size()) / m_timing.replyLinkBytesPerSecond;
  }
  return outgoing;
}

void VirtualTlb7::AnswerErase(const HostMessage& message, std::vector<Outgoing>* answers) {
  if (!m_flash.Erase(message.address, message.length)) {
    answers->push_back(Status(kStatusBadAddress, m_timing.replyDelayMs));
    return;
  }
  // The erase time is spread over the busy statuses and the final 0. A busy
  // device reports no faster than it polls its erase, so the host (which
  // pauses 100 ms after each busy status) hears every status on its own.
  const DeviceFaults& faults = m_schedule.Faults();
  double total = m_timing.sectorEraseMs * NorFlash::SectorsTouched(message.address, message.length);
  double step = total / (faults.eraseBusyCount + 1.0);
  if (faults.eraseBusyCount > 0 && step < kBusyPollMs) step = kBusyPollMs;
  for (uint32_t i = 0; i < faults.eraseBusyCount; ++i) {
    answers->push_back(Status(faults.eraseBusyStatus, (i == 0 ? m_timing.replyDelayMs : 0) + step));
  }
  answers->push_back(Status(kStatusOk, (faults.eraseBusyCount == 0 ? m_timing.replyDelayMs : 0) + step));
}

void VirtualTlb7::AnswerWrite(const HostMessage& message, std::vector<Outgoing>* answers) {
  uint8_t refusal = message.refusal;
  if (refusal == kStatusOk && !m_flash.Program(message.address, message.data.data(), message.length)) {
    refusal = kStatusBadAddress;
  }
  if (refusal != kStatusOk) {
    answers->push_back(Status(refusal, m_timing.replyDelayMs));
    return;
  }
  Outgoing ack;
  ack.bytes = WriteAckMessage(m_model);
  ack.kind = MessageKind::kWriteAck;
  ack.length = message.length;
  ack.delayMs = m_timing.replyDelayMs + m_timing.blockWriteMs;
  answers->push_back(ack);
}

void VirtualTlb7::AnswerRead(const HostMessage& message, const FaultOutcome& plan, std::vector<Outgoing>* answers) {
  if (message.length > kMaxReadCount || !NorFlash::Contains(message.address, message.length)) {
    answers->push_back(Status(kStatusBadAddress, m_timing.replyDelayMs));
    return;
  }
  std::vector<uint8_t> data(message.length);
  m_flash.Read(message.address, message.length, data.data());
  Outgoing reply;
  reply.bytes = ReadReplyMessage(m_model, data.data(), message.length);
  reply.kind = MessageKind::kReadReply;
  reply.length = message.length;
  reply.delayMs = m_timing.replyDelayMs;
  if (plan.readBadChecksum) {
    FlipBit(&reply.bytes, kReadReplyData + static_cast<size_t>(PackedLength(static_cast<int32_t>(message.length))));
  }
  if (plan.readSubCommand >= 0) reply.bytes[kReadReplySubCommand] = static_cast<uint8_t>(plan.readSubCommand);
  if (plan.readByte5 >= 0) reply.bytes[kReadReplyByte5] = static_cast<uint8_t>(plan.readByte5);
  answers->push_back(reply);
}

void VirtualTlb7::SleepUnlessStopping(double milliseconds) {
  while (milliseconds > 0 && !m_stopping) {
    double slice = std::min(milliseconds, kSleepSliceMs);
    SleepModelled(slice);
    milliseconds -= slice;
  }
}

void VirtualTlb7::Send(std::vector<Outgoing>* outgoing) {
  for (Outgoing& message : *outgoing) {
    SleepUnlessStopping(message.delayMs);
    if (m_stopping) return;
    if (m_unplugged) return;  // nothing leaves an unplugged device
    DeviceLogEntry entry;
    entry.direction = message.dropped ? LogDirection::kDropped : LogDirection::kSent;
    entry.kind = message.kind;
    entry.length = message.length;
    entry.status = message.status;
    entry.byteCount = message.bytes.size();
    m_log.Append(entry);
    if (message.dropped) continue;
    HostInput* input = m_hostInput.load();
    if (input != nullptr) input->Deliver(message.bytes);
  }
}

}  // namespace sim
