// Reading what a run's update log says: a scratch folder of its own for the
// log, the file's text, and the text once a procedure's end line is written.
#pragma once

#include "app/run_log.h"

#include <filesystem>
#include <string>

// A fresh folder under the system's temporary one, removed with its contents
// (also when a test made it unwritable).
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& Path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

std::string ReadAll(const std::filesystem::path& path);

// The log's text once "=== <procedure> ended: " is on disk (or as it stands
// after about ten seconds).
std::string WaitForEnd(RunLog& runLog, const std::string& procedure);
