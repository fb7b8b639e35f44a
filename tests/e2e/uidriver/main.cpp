// uidriver.exe: drives the updater's window from another process for the
// end-to-end tests. Its arguments are steps separated by ";" arguments:
//   uidriver.exe wait-window "YAVO TLB-7 System v1.10 Updater" 30 ";" text 1008 ";" click 1
// It prints one line per step and stops at the first unmet expectation.
// Exit status: 0 every step met, 1 a step failed, 2 a malformed command.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/uidriver/session.h"

int main(int argc, char** argv) {
  // Plain "\n" line ends: the output is read by shell scripts.
  _setmode(_fileno(stdout), _O_BINARY);
  std::vector<std::vector<std::string>> steps(1);
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == ";") {
      steps.emplace_back();
    } else {
      steps.back().push_back(arg);
    }
  }
  if (argc < 2 || (steps.size() == 1 && (steps[0][0] == "-h" || steps[0][0] == "--help"))) {
    std::printf("usage: uidriver.exe STEP [\";\" STEP]...\nsteps (IDs decimal or 0x hex; texts take \\r \\n \\t "
                "\\\\ \\\"):\n%s",
                uidriver::Session::Commands().c_str());
    return argc < 2 ? 2 : 0;
  }
  uidriver::Session session;
  for (const std::vector<std::string>& step : steps) {
    bool usageError = false;
    if (!session.Run(step, &usageError)) return usageError ? 2 : 1;
  }
  return 0;
}
