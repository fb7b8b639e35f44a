// Support code shared by the native test programs.
#include "tests/unit/support/test_clock.h"

#include "platform/platform.h"

ScopedClockFactor::ScopedClockFactor(double factor) : m_previous(compat::ClockFactor()) {
  compat::SetClockFactor(factor);
}

ScopedClockFactor::~ScopedClockFactor() { compat::SetClockFactor(m_previous); }
