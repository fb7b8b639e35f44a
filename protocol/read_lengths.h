// The lengths a window's reads ask for. A read reply names no request, only
// the count of bytes it carries, so a read believes only a reply of its own
// length (update/certain_read.h). That is sound while no answer of an earlier
// read with the same length can still arrive, and this class keeps it so for
// the window's whole life without ever running out:
//
// - a length is held by one read from its request until the read has ended
//   (answer taken, refused, failed, timed out, window closing);
// - after that it stays quiet for kQuietMs, twice the longest time a device
//   has to answer any request. A device answers a read within that read's
//   30 s wait or not at all, and a copy or a late delivery of an answer
//   travels close behind it, so once a length has been quiet that long no
//   answer that carries it can still be on its way, and the next read to ask
//   for it can only be answered by its own;
// - a read takes the shortest free length of at least the bytes it needs
//   (reads reach back from the end of what they need, so any such length
//   serves), which keeps replies short and leaves the long lengths to the
//   read-back. When every length it could use is held or quiet, the read
//   waits for the first to come free instead of failing.
//
// Worker thread (one procedure at a time); the lock only keeps it honest.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

class ReadLengths {
 public:
  // The longest read that the reply's count field (two septets) can carry.
  static constexpr uint32_t kLongest = 16383;
  static constexpr uint32_t kShortest = 4;
  // Product milliseconds a length stays unused after its read ended.
  static constexpr uint32_t kQuietMs = 60000;

  ReadLengths();

  // The shortest free length in [least, most], held from now on; 0 when none
  // is free at `now` (a product tick count).
  uint32_t Take(uint32_t least, uint32_t most, uint32_t now);
  // The read that held `length` has ended at `now`: its quiet time starts.
  void Release(uint32_t length, uint32_t now);
  // Milliseconds from `now` until a length in [least, most] comes free: 0
  // when one is free now, kQuietMs at most (also when all are held).
  uint32_t TimeUntilFree(uint32_t least, uint32_t most, uint32_t now);

 private:
  struct Use {
    bool held = false;
    bool used = false;     // released at least once
    uint32_t endedAt = 0;  // product ticks at its last release
  };
  // Ticks `use` has left to stay quiet at `now` (0: free), or kQuietMs when held.
  static uint32_t QuietLeft(const Use& use, uint32_t now);

  std::mutex m_lock;
  std::vector<Use> m_uses;  // by length
};

// Bytes of the read reply that carries `count` bytes: 17 of frame, fields
// and checksum, and the data packed seven bytes to eight.
constexpr uint32_t ReadReplyLength(uint32_t count) {
  return 17 + 8 * (count / 7) + (count % 7 != 0 ? count % 7 + 1 : 0);
}

// The longest read whose reply is at most `longestMessage` bytes, no longer
// than a reply's count can carry; 0 when none fits.
constexpr uint32_t LongestReadWithin(uint32_t longestMessage) {
  uint32_t count = ReadLengths::kLongest;
  while (count > 0 && ReadReplyLength(count) > longestMessage) --count;
  return count;
}
