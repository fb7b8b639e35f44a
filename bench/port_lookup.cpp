// FindMidiPort (see port_lookup.h).
#include "bench/port_lookup.h"

#include "platform/platform.h"

#include <cstring>

int FindMidiPort(bool output, const char* pattern) {
  const UINT count = output ? midiOutGetNumDevs() : midiInGetNumDevs();
  for (UINT i = 0; i < count; ++i) {
    char name[MAXPNAMELEN] = {0};
    if (output) {
      MIDIOUTCAPSA caps;
      std::memset(&caps, 0, sizeof caps);
      if (midiOutGetDevCapsA(i, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
      std::memcpy(name, caps.szPname, sizeof name);
    } else {
      MIDIINCAPSA caps;
      std::memset(&caps, 0, sizeof caps);
      if (midiInGetDevCapsA(i, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
      std::memcpy(name, caps.szPname, sizeof name);
    }
    name[MAXPNAMELEN - 1] = '\0';
    if (std::strstr(name, pattern) != nullptr) return static_cast<int>(i);
  }
  return -1;
}
