// The stored templates of every message the updater sends, and the model
// patch that writes an accepted model into them. All but the Read Memory
// template are writable process-wide storage.
//
// Threads: the worker patches the templates and copies them into g_txBuffer;
// the pump copies the Host Ack and sends the Identity Reply straight from its
// template. Every access holds g_outgoingLock.
#pragma once

#include "protocol/message_fields.h"
#include <cstdint>
#include <mutex>

constexpr int32_t kIdentityRequestLength = 6;
constexpr int32_t kIdentityReplyLength = 15;
constexpr int32_t kHostAckLength = 7;
constexpr int32_t kBeginUpdateLength = 6;
constexpr int32_t kWriteBlockHeaderLength = 5;
constexpr int32_t kFinishUpdateLength = 6;
constexpr int32_t kEraseRangeLength = 16;
constexpr int32_t kReadMemoryLength = 17;

// Positions that the model patch writes.
constexpr int32_t kIdentityReplyModelOffset = static_cast<int32_t>(message_field::kIdentityModel);
constexpr int32_t kDeviceModelOffset = static_cast<int32_t>(message_field::kModel);

extern uint8_t g_identityRequestTemplate[kIdentityRequestLength];
extern uint8_t g_identityReplyTemplate[kIdentityReplyLength];
extern uint8_t g_hostAckTemplate[kHostAckLength];
extern uint8_t g_beginUpdateTemplate[kBeginUpdateLength];
extern uint8_t g_writeBlockHeaderTemplate[kWriteBlockHeaderLength];
extern uint8_t g_finishUpdateTemplate[kFinishUpdateLength];
extern uint8_t g_eraseRangeTemplate[kEraseRangeLength];
extern const uint8_t g_readMemoryTemplate[kReadMemoryLength];

// Guards the templates and g_txBuffer: held from the first read of a template
// until the send that uses it has returned. Worker and pump threads.
extern std::mutex g_outgoingLock;

// Writes `model` into byte 6 of the Identity Reply and byte 3 of the Host
// Ack, Begin Update, Write Block header, command 03, Finish Update and
// command 05 templates (not Erase Range, not Read Memory); 03 and 05 are never
// sent (dormant/unsent_templates.h). Worker thread.
void ApplyModelPatch(uint8_t model);
