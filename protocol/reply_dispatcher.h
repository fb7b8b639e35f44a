// The receive side of the device protocol: turns each message from the
// device into the exchange state (status, model, read-back data, then the
// signal) and answers the device's own requests. Pump thread only.
#pragma once

#include "platform/platform.h"
#include "protocol/exchange_state.h"
#include "protocol/outgoing_messages.h"

#include <cstddef>
#include <cstdint>

// Acts on one received message of `size` bytes. Anything the device sends is
// untrusted: a message is never read past `size`, one too short for the
// positions its kind reads is dropped as matching nothing, and read-back data
// never goes past m_readBack.
void DispatchReply(const uint8_t* b, size_t size, ExchangeState& state, OutgoingMessages& outgoing);

// Drains the received messages: the oldest one with its byte count,
// dispatched, then popped; returns when the wait gives nothing. `Source` is
// the input port, which offers
//   const BYTE* WaitForMessage(DWORD* byteCount);  // null when nothing came
//   int PopMessage();                              // removes and frees the oldest
// A template, so the port needs no virtual functions of its own.
template <class Source>
void DispatchReplies(Source& source, ExchangeState& state, OutgoingMessages& outgoing) {
  for (;;) {
    DWORD byteCount = 0;
    const BYTE* message = source.WaitForMessage(&byteCount);
    if (message == nullptr) return;
    DispatchReply(message, static_cast<size_t>(byteCount), state, outgoing);
    source.PopMessage();
  }
}
