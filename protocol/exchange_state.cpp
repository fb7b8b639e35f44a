// The exchange state (see exchange_state.h).
#include "protocol/exchange_state.h"

ExchangeState::ExchangeState()
    : m_replyEvent(std::make_unique<CEvent>(FALSE, FALSE, nullptr, nullptr)),
      m_readBack(std::make_unique<uint8_t[]>(kReadBackCapacity)) {}

void ExchangeState::SetReplyStatus(int32_t status) {
  std::lock_guard<std::mutex> hold(m_statusLock);
  if (!m_closing.load()) m_replyStatus.store(status);
}

void ExchangeState::BeginClosing() {
  {
    std::lock_guard<std::mutex> hold(m_statusLock);
    m_closing.store(true);
    m_replyStatus.store(kClosingStatus);
  }
  SignalReply();
}

void ExchangeState::ReportReply(ReplyKind kind, int32_t status, int32_t readCount, int32_t readOffset) {
  SetReplyStatus(status);
  m_replies.Record(kind, status, readCount, readOffset);
  SignalReply();
}

void ExchangeState::ReportReplyKeepingStatus(ReplyKind kind) {
  m_replies.Record(kind, m_replyStatus.load());
  SignalReply();
}
