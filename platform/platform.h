// The one switch between the two builds: the real Windows headers for the win
// build, our own Linux stand-ins (compat/) for the native build. Product code
// includes only this file for anything of the platform.
#pragma once

#ifdef _WIN32
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <windows.h>
#  include <mmsystem.h>
#  include <commctrl.h>
#  include <string.h>
#else
#  include "compat/compat.h"
#endif
