// What the platform's MIDI stack carries decides how long the procedures'
// messages may be: the longest read length (its reply must arrive whole) and
// the read-back's chunk, the whole blocks one read brings back. Both follow
// from kLongestSysExBytes (platform/sysex_limit.h), so the code that uses
// them is the same for every build.
#pragma once

#include "platform/sysex_limit.h"
#include "protocol/message_senders.h"
#include "protocol/read_lengths.h"
#include "update/procedure_numbers.h"

#include <cstdint>

struct ReadSizes {
  uint32_t longestRead;  // the longest length any read asks for
  int32_t chunkBlocks;   // blocks the read-back reads with one Read Memory
};

// As many whole blocks as the longest read whose reply fits: 7 where a
// reply's count is the limit (16383 bytes), 1 within 4 KB replies.
constexpr ReadSizes ReadSizesWithin(uint32_t longestSysEx) {
  const uint32_t longest = LongestReadWithin(longestSysEx);
  return {longest, static_cast<int32_t>(longest / static_cast<uint32_t>(kBlockSize))};
}

constexpr ReadSizes kCarriedReadSizes = ReadSizesWithin(kLongestSysExBytes);
// The read-back's chunk under the platform's limit.
constexpr int32_t kReadBackChunkBlocks = kCarriedReadSizes.chunkBlocks;

static_assert(kReadBackChunkBlocks >= 1, "a read-back chunk is at least one whole block");
static_assert(ReadReplyLength(kCarriedReadSizes.longestRead) <= kLongestSysExBytes,
              "the longest read's reply is one the platform carries");
static_assert(static_cast<uint32_t>(kReadBackChunkBlocks * kBlockSize) <= kCarriedReadSizes.longestRead,
              "one read carries a whole chunk");
static_assert(WriteBlockMessageLength(static_cast<uint32_t>(kBlockSize)) <= kLongestSysExBytes,
              "a Write Block is a message the platform carries");

// The sizes the procedures use: kCarriedReadSizes, unless a native test or
// benchmark runs them under another limit (SetTestSysExLimit).
ReadSizes CarriedReadSizes();

#ifndef _WIN32
// Native build only: the procedures read as if the platform carried SysEx of
// at most `longestSysEx` bytes. 0, a limit above the platform's, or one that
// no block's read fits: the platform's own again. Set between runs.
void SetTestSysExLimit(uint32_t longestSysEx);
#endif
