// The sizes the procedures use (see carried_sizes.h).
#include "update/carried_sizes.h"

#include <atomic>

namespace {

// The longest read under a test's limit (SetTestSysExLimit); 0: the
// platform's sizes. Written by a test thread between runs, read by workers.
std::atomic<uint32_t> g_testLongestRead{0};

}  // namespace

ReadSizes CarriedReadSizes() {
  const uint32_t longest = g_testLongestRead.load();
  if (longest == 0) return kCarriedReadSizes;
  return {longest, static_cast<int32_t>(longest / static_cast<uint32_t>(kBlockSize))};
}

#ifndef _WIN32
void SetTestSysExLimit(uint32_t longestSysEx) {
  const ReadSizes sizes = ReadSizesWithin(longestSysEx);
  const bool fits = longestSysEx != 0 && longestSysEx <= kLongestSysExBytes && sizes.chunkBlocks >= 1;
  g_testLongestRead = fits ? sizes.longestRead : 0;
}
#endif
