// Linux stand-ins for the Win32 kernel, user and multimedia services that the
// product uses. Declarations are our own, written from what the product expects.
#pragma once

#include "compat/win_types.h"
#include "compat/kernel.h"
#include "compat/user.h"
#include "compat/winmm.h"
#include "compat/resources.h"
