// The instance name and number under the application's own folder: they
// live with the window, which shows them (ui/instance_name.h).
#pragma once

#include "ui/instance_name.h"
