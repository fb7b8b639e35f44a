// The debug-build check of which thread runs an operation: on its owner's
// thread nothing happens; on another, the program stops and names the
// operation. Release builds check nothing, so there the test is skipped.
#include "framework/thread_check.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(ThreadCheck, OperationOffItsOwnersThreadStopsTheProgramNamingIt) {
#ifdef NDEBUG
  GTEST_SKIP() << "release builds check nothing";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  OwningThread owner;
  TLB7_ASSERT_ON_THREAD(owner, "Stop");  // its own thread: goes on
  EXPECT_DEATH(std::thread([&owner] { TLB7_ASSERT_ON_THREAD(owner, "Stop"); }).join(),
               "Stop ran on a thread other than its owner's");
#endif
}

}  // namespace
