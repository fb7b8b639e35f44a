// The version check behind Version Check: identify, read the version tag of
// each flash region from the device, and show them beside the tags of the
// planned images. Runs on the worker thread; changes nothing in the device.
#pragma once

#include "update/procedure_context.h"

void RunVersionCheckWorker(ProcedureContext& context);
// Fills `deviceText` (7 bytes) with the region's tag, or "Erased"; 0 or -1.
int ReadDeviceVersion(ProcedureContext& context, int regionIndex, char* deviceText);
// Fills `imageText` (5 bytes) with the planned image's tag, or four blanks; 0 or -1.
int ReadImageVersion(int regionIndex, char* imageText);
