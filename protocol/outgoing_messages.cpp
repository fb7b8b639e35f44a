// OutgoingMessages (see outgoing_messages.h).
#include "protocol/outgoing_messages.h"

OutgoingMessages::OutgoingMessages(SysExSink& sink)
    : m_txBuffer(std::make_unique<uint8_t[]>(kTxBufferSize)), m_sink(sink) {}

void OutgoingMessages::ApplyModelPatch(uint8_t model) {
  std::lock_guard<std::mutex> hold(m_outgoingLock);
  m_identityReplyTemplate[kIdentityReplyModelOffset] = model;
  m_hostAckTemplate[kDeviceModelOffset] = model;
  m_beginUpdateTemplate[kDeviceModelOffset] = model;
  m_writeBlockHeaderTemplate[kDeviceModelOffset] = model;
  m_command03Template[kDeviceModelOffset] = model;
  m_finishUpdateTemplate[kDeviceModelOffset] = model;
  m_command05Template[kDeviceModelOffset] = model;
}
