// How the virtual input driver hands SysEx back: the ways that real MIDI
// stacks differ while keeping the WinMM contract (a buffer comes back when it
// is full, when a SysEx ends, or whenever the driver decides). Set by items of
// the port-set text (see port_config.cpp); the default is a legacy driver that
// returns one whole message per buffer.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

struct InputDelivery {
  // A buffer goes back after at most this many SysEx bytes (0: only when full
  // or at the message's end). 3 is what USB-MIDI 1.0 event packets carry, 6
  // what a UMP SysEx7 packet does.
  uint32_t pieceBytes = 0;
  // Each buffer's piece length is drawn from 1 to kRandomPieceMost instead.
  bool randomPieces = false;
  uint32_t seed = 1;
  // A buffer is not returned at a message's end but kept for kGatherMs of
  // quiet, so that messages arriving together share it.
  bool gather = false;
  // Real-time bytes (clock, active sensing) stand inside each SysEx in the
  // buffer: after its F0, every 64 bytes and before its F7.
  bool realTimeInSysEx = false;
  // While started, clock (F8) every 20 ms and active sensing (FE) every
  // 300 ms come as MIM_DATA.
  bool clockStream = false;
  // SysEx that finds no buffer waits this many (modelled) milliseconds and is
  // then dropped and counted; negative: it waits for as long as it fits.
  double dropWaitMs = -1;
  // Each returned buffer reaches the callback only after this many modelled
  // milliseconds (a consumer that is slow to take them).
  double callbackMs = 0;

  static constexpr uint32_t kRandomPieceMost = 64;
  static constexpr double kGatherMs = 2;
};

// Reads one item of the port-set text if it is a delivery item:
//   pieces=N | pieces=random[:SEED]   several   rt-in-sysex   clock
//   drop-wait=MS   callback-ms=MS
// Returns false when the key is not one of these; `*ok` says whether the
// value was good.
bool ParseDeliveryItem(const std::string& key, const std::string& value, InputDelivery* delivery, bool* ok);

}  // namespace sim
