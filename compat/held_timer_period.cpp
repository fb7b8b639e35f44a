// The native build's held timer period: the virtual driver's timer service counts the holds.
#include "compat/held_timer_period.h"

#include "compat/winmm_hooks.h"

namespace compat {

uint32_t FinestHeldTimerPeriod() { return VirtualMidi().Timers().FinestOpenPeriod(); }

}  // namespace compat
