// The program's one application object. Static initialisation builds it; the
// framework's entry point then runs its InitInstance.
#include "app/updater_app.h"
#include "dormant/midi_out_bank.h"

// Defined first in this file: built before the application object, destroyed
// after it. Nothing drives it (dormant/README.md).
CMidiOutBank g_midiOutBank;
CKv3UpdatorApp theApp;
