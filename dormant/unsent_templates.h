// The templates of commands 03 and 05: stored, and given the accepted model
// by ApplyModelPatch (protocol/message_templates.h) like every other device
// template, but no procedure sends them. Guarded by g_outgoingLock.
#pragma once

#include <cstdint>

constexpr int32_t kCommand03Length = 13;
constexpr int32_t kCommand05Length = 6;

extern uint8_t g_command03Template[kCommand03Length];
extern uint8_t g_command05Template[kCommand05Length];
