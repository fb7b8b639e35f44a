// Finds the device's port by a part of its name, as both floors do (the
// native one over the virtual bus, the Win32 one under Wine).
#pragma once

// The device index of the first MIDI output (or input) whose name contains
// `pattern`; -1 when none does.
int FindMidiPort(bool output, const char* pattern);
