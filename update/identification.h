// Identification: Identity Request, up to three tries of 10 s with 500 ms
// pauses, then the model check. Shared by the update and the version check,
// which differ only in what a failure clears.
#pragma once

#include "update/procedure_context.h"

enum class IdentifyFor { Update, VersionCheck };

// 0 when the device is identified and its model accepted (m_modelId holds
// it); -1 when the procedure must end (its outcome an error box and the
// controls back, or nothing at all when the window is closing).
int IdentifyDevice(ProcedureContext& context, IdentifyFor purpose);
