// The virtual devices' notion of time. The native tests run the product's
// clock faster; the virtual driver and device scale their modelled delays the
// same way so that the relation between them stays as on real hardware.
#pragma once

namespace sim {

void SetTimeScale(double factor);  // 1 = real time; 100 = a hundred times faster
double TimeScale();
// Sleeps `milliseconds` of modelled time (real time divided by the scale).
void SleepModelled(double milliseconds);

}  // namespace sim
