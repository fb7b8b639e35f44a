// The longest System Exclusive message the platform's MIDI stack carries
// whole, either way. Sizes above the switch (the read-back's read size, the
// longest read length) are derived from it, so they need no build of their own.
#pragma once

#include <cstdint>

#if defined(__EMSCRIPTEN__)
// A browser passes what the system's MIDI stack passes: Linux's sequencer is
// known to lose SysEx much beyond 4 KB, and no browser promises more.
constexpr uint32_t kLongestSysExBytes = 4096;
#else
// WinMM and the virtual driver: as long as the input port assembles.
constexpr uint32_t kLongestSysExBytes = 65536;
#endif
