// What tells one MIDI port from the others while ports come and go around it,
// for a device index or an open device's handle (cast to UINT_PTR, as
// midi*GetDevCapsA take one): device indexes shift when a port is added or
// removed, this does not. In a browser it is the browser's port id; WinMM
// offers nothing steadier than the port's name. Empty when there is no such
// port.
#pragma once

#include "platform/platform.h"

#include <cstring>
#include <string>

#if defined(__EMSCRIPTEN__)
#  include "compat/web/web_port_ids.h"

inline std::string MidiOutIdentity(UINT_PTR device) { return compat::web::OutputPortId(device); }
inline std::string MidiInIdentity(UINT_PTR device) { return compat::web::InputPortId(device); }

#else

inline std::string MidiOutIdentity(UINT_PTR device) {
  MIDIOUTCAPSA caps;
  std::memset(&caps, 0, sizeof caps);
  if (midiOutGetDevCapsA(device, &caps, sizeof caps) != MMSYSERR_NOERROR) return std::string();
  caps.szPname[MAXPNAMELEN - 1] = '\0';
  return caps.szPname;
}

inline std::string MidiInIdentity(UINT_PTR device) {
  MIDIINCAPSA caps;
  std::memset(&caps, 0, sizeof caps);
  if (midiInGetDevCapsA(device, &caps, sizeof caps) != MMSYSERR_NOERROR) return std::string();
  caps.szPname[MAXPNAMELEN - 1] = '\0';
  return caps.szPname;
}

#endif
