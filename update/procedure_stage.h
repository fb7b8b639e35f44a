// Where a running procedure stands, for what is shown beyond the controls
// (the taskbar button) and for the update log: no measurable progress while
// identifying and erasing, the progress bar's position while writing and
// verifying.
#pragma once

enum class ProcedureStage { kIdentifying, kErasing, kWriting, kVerifying };

// The stage's name in the update log.
inline const char* StageName(ProcedureStage stage) {
  switch (stage) {
    case ProcedureStage::kIdentifying: return "Identifying";
    case ProcedureStage::kErasing: return "Erasing";
    case ProcedureStage::kWriting: return "Writing";
    case ProcedureStage::kVerifying: return "Verifying";
  }
  return "?";
}
