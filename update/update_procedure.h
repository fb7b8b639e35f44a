// The update behind Execute: identify, patch the model into the templates,
// Begin Update, run the plan (erase the MAIN region, write image 143 block by
// block), Finish Update. Runs on the worker thread.
#pragma once

#include "update/procedure_context.h"

void RunUpdateWorker(ProcedureContext& context);
int RunUpdatePlan(ProcedureContext& context);
int EraseRegion(ProcedureContext& context, int32_t address, int32_t size);
int WriteImage(ProcedureContext& context, int32_t address, int32_t size, int32_t imageId);
