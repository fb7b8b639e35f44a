// Holds one named kernel object in a process of its own until its input
// closes or it is killed, so tests can watch names across real processes.
// Usage: compat_name_holder <namespace folder> <mutex|event> <name>
// Prints "<1 if it got a handle, else 0> <last error>" once it has tried.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "compat/kernel.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <namespace folder> <mutex|event> <name>\n", argv[0]);
    return 2;
  }
  compat::SetObjectNamespace(argv[1]);
  bool event = std::strcmp(argv[2], "event") == 0;
  HANDLE handle = event ? CreateEventA(nullptr, TRUE, FALSE, argv[3]) : CreateMutexA(nullptr, TRUE, argv[3]);
  DWORD error = GetLastError();
  std::printf("%d %u\n", handle != nullptr ? 1 : 0, static_cast<unsigned>(error));
  std::fflush(stdout);
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return 0;  // the handle is left for process exit to release, as the product does
}
