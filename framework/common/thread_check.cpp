// OwningThread (see thread_check.h).
#include "framework/thread_check.h"

#include <cstdio>
#include <cstdlib>

void OwningThread::Violated(const char* operation) {
  std::fprintf(stderr, "thread check: %s ran on a thread other than its owner's\n", operation);
  std::fflush(stderr);
  std::abort();
}
