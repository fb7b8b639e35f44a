// The update log of one run of the program: made in the log folder when the
// program starts (its header says what ran where), installed for every
// folder to record into, and written out when the program ends.
#pragma once

#include "log/update_log.h"

#include <filesystem>
#include <memory>

class RunLog {
 public:
  // `folder` empty: the user's log folder (log/log_folder.h).
  explicit RunLog(int instanceNumber, const std::filesystem::path& folder = {});
  ~RunLog();
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  UpdateLog& Log() { return *m_log; }

 private:
  std::unique_ptr<UpdateLog> m_log;
};
