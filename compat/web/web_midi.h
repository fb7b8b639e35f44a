// The web build's WinMM over the browser's Web MIDI: the page owns the
// MIDIAccess on the browser's main thread and reports its ports and input
// through the inbox (page_inbox.h); the midi* functions of compat/winmm.h
// answer from that report and send through the page.
#pragma once

#include "compat/win_types.h"

namespace compat {
namespace web {

// Before StartPageInbox: takes the page's port lists and MIDI input.
void InstallWebMidi();
// Waits, up to `milliseconds`, for the page's first port list; false if none came.
bool WaitForFirstPortList(DWORD milliseconds);

}  // namespace web
}  // namespace compat
