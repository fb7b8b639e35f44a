// The program's one application object. Static initialisation builds it; the
// framework's entry point then runs its InitInstance.
#include "app/updater_app.h"
#include "dormant/dxm_timer.h"
#include "dormant/midi_out_bank.h"

// Defined first in this file: built before the application object, destroyed
// after it. Nothing drives either (dormant/README.md): the bank is never
// opened and the timer never started; its destruction ends one timer period
// that matches no beginning, as it always has.
CMidiOutBank g_midiOutBank;
CDxMTimer g_timer;
CKv3UpdatorApp theApp;
