// The done flag of a MIDI header is written by the driver's thread while the
// owner polls it: read and write it as one atomic word on both platforms.
#pragma once

#include "platform/platform.h"

#ifdef _WIN32
inline DWORD LoadHeaderFlags(const MIDIHDR* header) {
  return static_cast<DWORD>(
      InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(const_cast<DWORD*>(&header->dwFlags)), 0, 0));
}
inline void OrHeaderFlags(MIDIHDR* header, DWORD flags) {
  InterlockedOr(reinterpret_cast<volatile LONG*>(&header->dwFlags), static_cast<LONG>(flags));
}
inline void AndHeaderFlags(MIDIHDR* header, DWORD flags) {
  InterlockedAnd(reinterpret_cast<volatile LONG*>(&header->dwFlags), static_cast<LONG>(flags));
}
#else
inline DWORD LoadHeaderFlags(const MIDIHDR* header) { return __atomic_load_n(&header->dwFlags, __ATOMIC_ACQUIRE); }
inline void OrHeaderFlags(MIDIHDR* header, DWORD flags) { __atomic_fetch_or(&header->dwFlags, flags, __ATOMIC_ACQ_REL); }
inline void AndHeaderFlags(MIDIHDR* header, DWORD flags) { __atomic_fetch_and(&header->dwFlags, flags, __ATOMIC_ACQ_REL); }
#endif
