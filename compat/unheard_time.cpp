// Natively the program hears its devices at every moment: nothing is left
// out of its clock (the page's counterpart is web/page_heartbeat.cpp).
#include "compat/real_time.h"

namespace compat {

DWORD UnheardMilliseconds() { return 0; }

void AskForHeartbeat() {}

}  // namespace compat
