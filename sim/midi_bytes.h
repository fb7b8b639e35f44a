// What a MIDI status byte says about the bytes that follow it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

// Data bytes that follow `status` in a short message (0 for real-time bytes,
// Tune Request and bytes that start no short message).
inline size_t DataBytesOf(uint8_t status) {
  if (status >= 0x80 && status <= 0xEF) {
    uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
  }
  if (status == 0xF1 || status == 0xF3) return 1;
  if (status == 0xF2) return 2;
  return 0;
}

inline bool IsRealTime(uint8_t byte) { return byte >= 0xF8; }

// Status bytes that begin no message at all.
inline bool IsUndefinedStatus(uint8_t byte) { return byte == 0xF4 || byte == 0xF5 || byte == 0xF9 || byte == 0xFD; }

}  // namespace sim
