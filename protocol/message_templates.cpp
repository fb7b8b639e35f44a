// The stored message templates and the model patch (see message_templates.h).
#include "protocol/message_templates.h"

#include "dormant/unsent_templates.h"

uint8_t g_identityRequestTemplate[kIdentityRequestLength] = {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7};
// Model byte 00 until the first update start patches it; "1000" is the revision.
uint8_t g_identityReplyTemplate[kIdentityReplyLength] = {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x52, 0x00, 0x00,
                                                         0x00, 0x00, 0x31, 0x30, 0x30, 0x30, 0xF7};
uint8_t g_hostAckTemplate[kHostAckLength] = {0xF0, 0x52, 0x00, 0x00, 0x00, 0x00, 0xF7};
uint8_t g_beginUpdateTemplate[kBeginUpdateLength] = {0xF0, 0x52, 0x00, 0x00, 0x01, 0xF7};
uint8_t g_writeBlockHeaderTemplate[kWriteBlockHeaderLength] = {0xF0, 0x52, 0x00, 0x00, 0x02};
uint8_t g_finishUpdateTemplate[kFinishUpdateLength] = {0xF0, 0x52, 0x00, 0x00, 0x04, 0xF7};
uint8_t g_eraseRangeTemplate[kEraseRangeLength] = {0xF0, 0x52, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00,
                                                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF7};
const uint8_t g_readMemoryTemplate[kReadMemoryLength] = {0xF0, 0x52, 0x00, 0x00, 0x60, 0x30, 0x00, 0x00, 0x00,
                                                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF7};

std::mutex g_outgoingLock;

void ApplyModelPatch(uint8_t model) {
  std::lock_guard<std::mutex> hold(g_outgoingLock);
  g_identityReplyTemplate[kIdentityReplyModelOffset] = model;
  g_hostAckTemplate[kDeviceModelOffset] = model;
  g_beginUpdateTemplate[kDeviceModelOffset] = model;
  g_writeBlockHeaderTemplate[kDeviceModelOffset] = model;
  g_command03Template[kDeviceModelOffset] = model;
  g_finishUpdateTemplate[kDeviceModelOffset] = model;
  g_command05Template[kDeviceModelOffset] = model;
}
