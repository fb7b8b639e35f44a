// The senders of the device protocol: each assembles one message in the
// OutgoingMessages' buffer (or takes a template as it stands) and hands it to
// its sink, returning the sink's result: 0 sent, -1 not sent. The main
// window's members of the same names come here through the session.
//
// Threads: the worker and the pump both send. m_outgoingLock is held from
// assembly until the sink returns, so the buffer and the templates never
// change under a message that is on its way, and sends are serialised.
#pragma once

#include "protocol/outgoing_messages.h"

#include <cstdint>

// The most data bytes the two-septet length of a Write Block can carry.
constexpr uint32_t kMaxWriteBlockData = 16383;

// Bytes of the Write Block that carries n data bytes: P(n) + 18.
constexpr uint32_t WriteBlockMessageLength(uint32_t n) { return 18 + n + (n + 6) / 7; }

// Write Block of n data bytes at `address`: P(n) + 18 bytes. A length that
// the message cannot carry (above kMaxWriteBlockData) is not sent: -1.
int SendWriteBlock(OutgoingMessages& outgoing, uint8_t model, const uint8_t* data, uint32_t address, uint32_t n);
// Erase Range of `size` bytes at `address`: 16 bytes.
int SendEraseRange(OutgoingMessages& outgoing, uint8_t model, uint32_t address, uint32_t size);
// Read Memory of `size` bytes at `address` for `model` (the procedures pass
// the model they accepted, m_modelId): 17 bytes.
int SendReadMemory(OutgoingMessages& outgoing, uint8_t model, uint32_t address, uint32_t size);
// Host Ack with the accepted model (m_modelId): 7 bytes. Pump thread, in
// answer to a notice.
int SendHostAck(OutgoingMessages& outgoing, uint8_t model);
// Begin Update and Finish Update with the accepted model: 6 bytes each.
int SendBeginUpdate(OutgoingMessages& outgoing, uint8_t model);
int SendFinishUpdate(OutgoingMessages& outgoing, uint8_t model);
// Straight from their templates: 6 and 15 bytes.
int SendIdentityRequest(OutgoingMessages& outgoing);
int SendIdentityReply(OutgoingMessages& outgoing);
