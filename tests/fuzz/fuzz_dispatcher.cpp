// One message of any bytes and length through DispatchReply, from a heap block
// of exactly its size, so a read past the message is a read past the block.
//
// Input: a message as it stands when it begins with F0 (model 69, nothing read
// back yet). Otherwise bytes 0 to 2 set the scene and the rest is the message:
// byte 1 is m_modelId, and byte 2 with the low seven bits of byte 0 put
// m_readBackCount that many bytes (0 to 32767) before the end of m_readBack,
// so read replies meet the bound.
#include "dispatch_check.h"
#include "protocol/reply_dispatcher.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t modelId = 0x69;
  int32_t readBackCount = 0;
  if (size > 0 && data[0] != 0xF0) {
    if (size < 3) return 0;
    const int32_t room = ((data[0] & 0x7F) << 8) | data[2];
    modelId = data[1];
    readBackCount = kReadBackCapacity - room;
    data += 3;
    size -= 3;
  }

  std::unique_ptr<uint8_t[]> message(new uint8_t[size]);
  if (size > 0) std::memcpy(message.get(), data, size);

  reference::Outcome expected = fuzzing::Prepare(modelId, readBackCount);
  reference::Dispatch(message.get(), size, fuzzing::CurrentSettings(), expected);

  DispatchReply(message.get(), size, fuzzing::State(), fuzzing::Outgoing());
  fuzzing::Check(expected, readBackCount);
  return 0;
}
