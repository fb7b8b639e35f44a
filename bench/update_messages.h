// The messages of one full update, in the order the updater sends them and
// assembled by the updater's own senders: Identity Request, Begin Update, the
// two Erase Range passes, the 820 Write Blocks of image 143, Finish Update.
// The floor loop replays them over the bare virtual bus.
#pragma once

#include <cstdint>
#include <vector>

// Where a message belongs in the update, for the timing of each phase.
enum class UpdatePhase { kBegin, kErase, kWrite };

struct UpdateMessage {
  std::vector<uint8_t> bytes;
  UpdatePhase phase = UpdatePhase::kBegin;  // Finish Update counts with the writes
};

// Empty when image 143 is not in the build.
std::vector<UpdateMessage> BuildUpdateMessages(uint8_t model);

// Bytes that travel to the device over the whole sequence.
uint64_t TotalBytes(const std::vector<UpdateMessage>& messages);
