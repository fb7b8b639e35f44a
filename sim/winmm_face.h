// The process's virtual MIDI driver, the one behind the WinMM functions of
// winmm_face.cpp. It lives until the process ends (never destroyed, so no
// driver thread is joined while a DLL is being unloaded).
#pragma once

#include "sim/virtual_driver.h"

namespace sim {

VirtualDriver& ProcessDriver();

}  // namespace sim
