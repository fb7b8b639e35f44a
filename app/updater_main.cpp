// The program's one application object. Static initialisation builds it; the
// framework's entry point then runs its InitInstance.
#include "app/updater_app.h"

CKv3UpdatorApp theApp;
