// Reading a run's update log (see log_reading.h).
#include "tests/unit/harness/log_reading.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

TempFolder::TempFolder() {
  static int serial = 0;
  m_path = fs::temp_directory_path() /
           ("tlb7_log_test_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
  fs::remove_all(m_path);
  fs::create_directories(m_path);
}

TempFolder::~TempFolder() {
  std::error_code error;
  fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, error);
  fs::remove_all(m_path, error);
}

std::string ReadAll(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string WaitForEnd(RunLog& runLog, const std::string& procedure) {
  const std::string end = "=== " + procedure + " ended: ";
  std::string text;
  for (int tries = 0; tries < 200; ++tries) {
    runLog.Log().WaitWritten(5000);
    text = ReadAll(runLog.Log().FilePath());
    if (text.find(end) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return text;
}
