// The lengths a window's reads ask for, each handed out once for the life of
// the window (which is the life of the process). A read reply names no
// request, only the count of bytes it carries, so a late or repeated answer
// to any earlier read can never pass for a later one's when no two reads ask
// for the same count. Reads reach back from the end of what they need, so any
// length at least as long as the bytes needed serves.
//
// Short reads (tags, erase proofs, the end-of-writes read) take lengths from
// the bottom up, the long reads of a read-back from the top down, so neither
// kind wastes the other's. About 7,000 reads fit in one process: a clean
// update takes two, a version check three, a read-back of MAIN some 410.
// When the two ends meet, Take answers 0 and the read must fail rather than
// reuse a length.
//
// Worker thread (one procedure at a time); the lock only keeps it honest.
#pragma once

#include <cstdint>
#include <mutex>

class ReadLengths {
 public:
  // The longest read whose reply fits one input buffer (8192 bytes: a reply
  // of c data bytes is 17 + ceil(8c/7) bytes long).
  static constexpr uint32_t kLongest = 7153;
  static constexpr uint32_t kShortest = 4;

  // The shortest unused length of at least `least` bytes; 0 when none is left.
  uint32_t TakeShort(uint32_t least);
  // The longest unused length, when it is at least `least` bytes; else 0.
  uint32_t TakeLong(uint32_t least);

 private:
  std::mutex m_lock;
  uint32_t m_nextShort = kShortest;  // lengths below it are used (or skipped)
  uint32_t m_nextLong = kLongest;    // lengths above it are used
};
