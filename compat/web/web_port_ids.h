// The browser's id of a MIDI port, for a device index of the page's latest
// port list or the handle of a port the program opened (see web_midi.cpp);
// empty when there is none. What platform/midi_port_identity.h gives on the web.
#pragma once

#include "compat/win_types.h"

#include <string>

namespace compat {
namespace web {

std::string OutputPortId(UINT_PTR deviceOrHandle);
std::string InputPortId(UINT_PTR deviceOrHandle);

}  // namespace web
}  // namespace compat
