// BuildUpdateMessages (see update_messages.h): the product's senders write
// into a sink that keeps a copy of each message instead of sending it.
#include "bench/update_messages.h"

#include "protocol/message_senders.h"
#include "protocol/outgoing_messages.h"
#include "update/firmware_images.h"

namespace {

class RecordingSink : public SysExSink {
 public:
  explicit RecordingSink(std::vector<UpdateMessage>* messages) : m_messages(messages) {}
  UpdatePhase phase = UpdatePhase::kBegin;
  int SendSysEx(const uint8_t* message, int32_t length) override {
    UpdateMessage recorded;
    recorded.bytes.assign(message, message + length);
    recorded.phase = phase;
    m_messages->push_back(std::move(recorded));
    return 0;
  }

 private:
  std::vector<UpdateMessage>* m_messages;
};

}  // namespace

std::vector<UpdateMessage> BuildUpdateMessages(uint8_t model) {
  std::vector<UpdateMessage> messages;
  RecordingSink sink(&messages);
  OutgoingMessages outgoing(sink);
  outgoing.ApplyModelPatch(model);

  SendIdentityRequest(outgoing);
  SendBeginUpdate(outgoing, model);
  for (int i = 0; i < kPlanEntries; ++i) {
    const PlanEntry& entry = UpdatePlan[i];
    if (entry.kind == kPlanErase) {
      sink.phase = UpdatePhase::kErase;
      const uint32_t address = static_cast<uint32_t>(entry.flashAddress);
      const uint32_t size = static_cast<uint32_t>(entry.size);
      SendEraseRange(outgoing, model, address + size - 4096, 4096);  // the tag sector first
      SendEraseRange(outgoing, model, address, size);
    } else if (entry.kind == kPlanWrite) {
      sink.phase = UpdatePhase::kWrite;
      ImageView image = FindImage(entry.imageId);
      if (image.data == nullptr) return {};
      const int32_t total = entry.size != 0 ? entry.size : image.size;
      for (int32_t position = 0; position < total; position += 2048) {
        const int32_t block = total - position < 2048 ? total - position : 2048;
        SendWriteBlock(outgoing, model, image.data + position, static_cast<uint32_t>(entry.flashAddress + position),
                       static_cast<uint32_t>(block));
      }
    }
  }
  SendFinishUpdate(outgoing, model);
  return messages;
}

uint64_t TotalBytes(const std::vector<UpdateMessage>& messages) {
  uint64_t total = 0;
  for (const UpdateMessage& message : messages) total += message.bytes.size();
  return total;
}
