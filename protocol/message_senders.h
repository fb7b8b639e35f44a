// The senders of the device protocol: each assembles one message (or takes a
// template as it stands) and hands it to a SysExSink, returning the sink's
// result: 0 sent, -1 not sent. The main window's members of the same names
// forward here with their output port and exchange state.
//
// Threads: the worker and the pump both send. g_outgoingLock is held from
// assembly until SendSysEx returns, so g_txBuffer and the templates never
// change under a message that is on its way, and sends are serialised.
#pragma once

#include "protocol/sysex_sink.h"

#include <cstdint>

constexpr int32_t kTxBufferSize = 65536;
// Assembly buffer of every message that is not sent straight from its
// template; zero at start. Guarded by g_outgoingLock (worker and pump).
extern uint8_t g_txBuffer[kTxBufferSize];

// The most data bytes the two-septet length of a Write Block can carry.
constexpr uint32_t kMaxWriteBlockData = 16383;

// Write Block of n data bytes at `address`: P(n) + 18 bytes. A length that
// the message cannot carry (above kMaxWriteBlockData) is not sent: -1.
int SendWriteBlock(SysExSink& sink, uint8_t model, const uint8_t* data, uint32_t address, uint32_t n);
// Erase Range of `size` bytes at `address`: 16 bytes.
int SendEraseRange(SysExSink& sink, uint8_t model, uint32_t address, uint32_t size);
// Read Memory of `size` bytes at `address` for `model` (the procedures pass
// the model they accepted, g_modelId): 17 bytes.
int SendReadMemory(SysExSink& sink, uint8_t model, uint32_t address, uint32_t size);
// Host Ack with g_modelId: 7 bytes. Pump thread, in answer to a notice.
int SendHostAck(SysExSink& sink);
// Begin Update and Finish Update with g_modelId: 6 bytes each.
int SendBeginUpdate(SysExSink& sink);
int SendFinishUpdate(SysExSink& sink);
// Straight from their templates: 6 and 15 bytes.
int SendIdentityRequest(SysExSink& sink);
int SendIdentityReply(SysExSink& sink);
