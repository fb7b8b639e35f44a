// The switch for the shell's services (known folders, opening a folder in the
// file manager): the Windows headers, or compat's stand-ins natively. Only the
// code that uses these services includes it.
#pragma once

#include "platform/platform.h"

#ifdef _WIN32
#  include <shellapi.h>
#  include <shlobj.h>
#else
#  include "compat/shell.h"
#endif
