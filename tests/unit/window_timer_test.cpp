// The main window's periodic timer: built and destroyed with the window and
// never started by anything the window does.
#include "tests/unit/harness/updater_harness.h"

#include "compat/winmm_hooks.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowTimer, StaysIdleForTheWholeLifeOfTheWindow) {
  UpdaterHarness harness;
  harness.Open();
  harness.Close();

  const sim::FaultPlan& calls = compat::VirtualMidi().Faults();
  EXPECT_EQ(1u, calls.Count(sim::Call::kTimeGetDevCaps));  // built with the window
  EXPECT_EQ(0u, calls.Count(sim::Call::kTimeBeginPeriod));
  EXPECT_EQ(0u, calls.Count(sim::Call::kTimeSetEvent));
  EXPECT_EQ(0u, calls.Count(sim::Call::kTimeKillEvent));
  EXPECT_EQ(1u, calls.Count(sim::Call::kTimeEndPeriod));  // the destructor's last call
}

}  // namespace
