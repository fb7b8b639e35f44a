// How a procedure ended, as its worker leaves it: what the window shows and
// what it gives back, in the order the user sees them: the box (an error or
// the version report), the progress display emptied, the controls back,
// Execute off. The end sites fill it (Fail among them); a procedure that ends
// because the window closes leaves it as it is, and nothing is shown.
#pragma once

#include "platform/platform.h"

#include <string>

struct ProcedureOutcome {
  UINT errorTextId = 0;  // the error box's text of the table; 0: no error box
  bool showsVersionReport = false;
  std::string versionReport;  // the version report box's text, when shown
  bool clearProgress = false;
  bool restoreControls = false;
  // Execute off once the controls are back: after a completed update it stays
  // off until the next discovery.
  bool disableExecute = false;
};
