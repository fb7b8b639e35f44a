// The virtual TLB-7's answers, faults and timing (see tlb7_responder.h).
#include "sim/tlb7_responder.h"

#include "protocol/codec.h"
#include "sim/factory_flash.h"

namespace sim {

namespace {

constexpr double kBusyPollMs = 250;  // modelled interval between busy statuses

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

Tlb7Responder::Tlb7Responder(uint8_t model) : m_model(model) { LoadFactoryImages(&m_flash); }

void Tlb7Responder::SetFaults(const DeviceFaults& faults) {
  m_schedule.Reset(faults);
  if (faults.model >= 0) m_model = static_cast<uint8_t>(faults.model);
}

void Tlb7Responder::SetChoices(const DeviceChoices& choices) {
  m_choices = choices;
  m_answersSent = 0;
  m_noticesSent = 0;
}

Tlb7Responder::Outgoing Tlb7Responder::WriteAck(uint32_t length, double delayMs) const {
  Outgoing ack;
  ack.bytes = WriteAckMessage(m_model);
  ack.kind = MessageKind::kWriteAck;
  ack.length = length;
  ack.delayMs = delayMs;
  return ack;
}

Tlb7Responder::Outgoing Tlb7Responder::Status(uint8_t status, double delayMs) const {
  Outgoing answer;
  answer.bytes = StatusReplyMessage(m_model, status);
  answer.kind = MessageKind::kStatusReply;
  answer.status = status;
  answer.delayMs = delayMs;
  return answer;
}

Tlb7Responder::Answers Tlb7Responder::Answer(const uint8_t* data, size_t size, bool unplugged) {
  Answers result;
  HostMessage message = ParseHostMessage(data, size, m_model);
  m_log.Append(ReceivedEntry(message, size));
  FaultTarget target;
  if (unplugged || m_schedule.Faults().silent || !TargetOf(message.kind, &target)) return result;

  FaultOutcome plan = m_schedule.ForRequest(target, message.address);
  if (plan.unplug) {
    result.unpluggedNow = true;
    return result;
  }
  Answers planned;
  if (plan.status >= 0) {
    planned.messages.push_back(Status(static_cast<uint8_t>(plan.status), m_timing.replyDelayMs));
  } else {
    switch (message.kind) {
      case MessageKind::kIdentityRequest: {
        Outgoing answer;
        answer.bytes = IdentityReplyMessage(m_model, m_identity);
        answer.kind = MessageKind::kIdentityReply;
        answer.delayMs = m_timing.replyDelayMs;
        planned.messages.push_back(answer);
        break;
      }
      case MessageKind::kEraseRange: AnswerErase(message, &planned); break;
      case MessageKind::kWriteBlock: AnswerWrite(message, &planned); break;
      case MessageKind::kReadMemory: AnswerRead(message, plan, &planned); break;
      case MessageKind::kFinishUpdate:
        planned.finished = true;
        planned.messages.push_back(m_choices.finish == AnswerWith::kAck ? WriteAck(0, m_timing.replyDelayMs)
                                                                        : Status(kStatusOk, m_timing.replyDelayMs));
        break;
      default: planned.messages.push_back(Status(kStatusOk, m_timing.replyDelayMs)); break;  // Begin Update
    }
  }
  for (Outgoing& answer : planned.messages) {
    FillOpenFields(m_choices, &answer.bytes);
    answer.delayMs = PacedDelayMs(m_choices, message.kind, answer.delayMs);
  }
  result.finished = planned.finished;
  result.changedAddress = planned.changedAddress;
  result.changedSize = planned.changedSize;

  std::vector<Outgoing>& outgoing = result.messages;
  for (Outgoing& answer : planned.messages) {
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
  AddOwnMessages(&outgoing);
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
  return result;
}

void Tlb7Responder::AnswerErase(const HostMessage& message, Answers* answers) {
  if (!m_flash.Erase(message.address, message.length)) {
    answers->messages.push_back(Status(kStatusBadAddress, m_timing.replyDelayMs));
    return;
  }
  // Flash that does not erase as promised keeps some bytes, answered as usual.
  const uint32_t first = message.address / NorFlash::kSectorSize * NorFlash::kSectorSize;
  const uint32_t end = first + NorFlash::SectorsTouched(message.address, message.length) * NorFlash::kSectorSize;
  for (const StuckByte& stuck : m_schedule.StuckAfterErase(first, end)) m_flash.Load(stuck.address, &stuck.value, 1);
  answers->changedAddress = message.address;
  answers->changedSize = message.length;
  // The erase time is spread over the busy statuses and the final 0. A busy
  // device reports no faster than it polls its erase, so the host (which
  // pauses 100 ms after each busy status) hears every status on its own.
  const DeviceFaults& faults = m_schedule.Faults();
  double total = m_timing.sectorEraseMs * NorFlash::SectorsTouched(message.address, message.length);
  double step = total / (faults.eraseBusyCount + 1.0);
  if (faults.eraseBusyCount > 0 && step < kBusyPollMs) step = kBusyPollMs;
  for (uint32_t i = 0; i < faults.eraseBusyCount; ++i) {
    answers->messages.push_back(Status(faults.eraseBusyStatus, (i == 0 ? m_timing.replyDelayMs : 0) + step));
  }
  answers->messages.push_back(Status(kStatusOk, (faults.eraseBusyCount == 0 ? m_timing.replyDelayMs : 0) + step));
}

void Tlb7Responder::AnswerWrite(const HostMessage& message, Answers* answers) {
  uint8_t refusal = message.refusal;
  if (refusal == kStatusOk && !m_flash.Program(message.address, message.data.data(), message.length)) {
    refusal = kStatusBadAddress;
  }
  if (refusal != kStatusOk) {
    answers->messages.push_back(Status(refusal, m_timing.replyDelayMs));
    return;
  }
  answers->changedAddress = message.address;
  answers->changedSize = message.length;
  const double delayMs = m_timing.replyDelayMs + m_timing.blockWriteMs;
  if (m_choices.block == AnswerWith::kStatus) {
    Outgoing stored = Status(kStatusOk, delayMs);
    stored.length = message.length;
    answers->messages.push_back(stored);
  } else {
    answers->messages.push_back(WriteAck(message.length, delayMs));
  }
}

void Tlb7Responder::AddOwnMessages(std::vector<Outgoing>* outgoing) {
  if (m_choices.noticeEvery == 0 && m_choices.identityEvery == 0) return;
  static const uint8_t kNotices[] = {0x01, 0x04, 0x05};
  std::vector<Outgoing> mixed;
  for (Outgoing& answer : *outgoing) {
    ++m_answersSent;
    if (m_choices.noticeEvery != 0 && m_answersSent % m_choices.noticeEvery == 0) {
      // The notice comes when the answer would have, the answer right behind it.
      Outgoing notice;
      notice.bytes = NoticeMessage(m_model, kNotices[m_noticesSent++ % 3]);
      FillOpenFields(m_choices, &notice.bytes);
      notice.kind = MessageKind::kNotice;
      notice.delayMs = answer.delayMs;
      answer.delayMs = 0;
      mixed.push_back(std::move(notice));
    }
    mixed.push_back(std::move(answer));
    if (m_choices.identityEvery != 0 && m_answersSent % m_choices.identityEvery == 0) {
      Outgoing request;
      request.bytes = IdentityRequestMessage();
      request.kind = MessageKind::kIdentityRequest;
      mixed.push_back(std::move(request));
    }
  }
  outgoing->swap(mixed);
}

void Tlb7Responder::AnswerRead(const HostMessage& message, const FaultOutcome& plan, Answers* answers) {
  if (message.length > kMaxReadCount || !NorFlash::Contains(message.address, message.length)) {
    answers->messages.push_back(Status(kStatusBadAddress, m_timing.replyDelayMs));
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
  answers->messages.push_back(reply);
}

void Tlb7Responder::RecordSent(const Outgoing& message) {
  DeviceLogEntry entry;
  entry.direction = message.dropped ? LogDirection::kDropped : LogDirection::kSent;
  entry.kind = message.kind;
  entry.length = message.length;
  entry.status = message.status;
  entry.byteCount = message.bytes.size();
  m_log.Append(entry);
}

}  // namespace sim
