// The update log's file: one plain-text UTF-8 file per run of the program.
// Records go into memory at once, on whatever thread makes them; a writer
// thread owned by this handle puts them to the file once a second and
// whenever asked (at a stage's end), so no thread that records ever waits for
// the disk. A folder that cannot be written (missing, read-only, full) costs
// only the log: records are then dropped, and nothing else changes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct LogStart {
  std::filesystem::path folder;  // empty: no log (no local application data folder)
  int instanceNumber = 1;
  std::time_t startTime = 0;  // 0: now
  std::vector<std::string> header;  // lines after the log's own first line
};

class UpdateLog {
 public:
  // Newest files kept in the folder, this run's included.
  static constexpr int kKeptFiles = 30;
  // Memory held for the writer at most; past it records are counted, not kept.
  static constexpr size_t kMaxPendingBytes = 8u << 20;

  // Removes the oldest logs beyond kKeptFiles, creates this run's file and
  // writes the header; starts the writer. Never throws.
  explicit UpdateLog(const LogStart& start);
  // Writes what is left and ends the writer.
  ~UpdateLog();
  UpdateLog(const UpdateLog&) = delete;
  UpdateLog& operator=(const UpdateLog&) = delete;

  // Any thread: one line (without its end) into memory.
  void Append(const char* text, size_t length);
  // Any thread: the writer writes soon, without waiting for its second.
  void WriteSoon();
  // Until everything appended so far is on disk, or the file was given up;
  // false when `realMs` passed first. For tests and the program's end.
  bool WaitWritten(int realMs);

  // This run's file; empty when there is none.
  const std::filesystem::path& FilePath() const { return m_path; }
  // False once the file could not be made or written.
  bool Writing() const;

 private:
  void WriterLoop();
  bool WriteToFile(const std::string& text);

  std::filesystem::path m_path;
  std::ofstream m_file;  // writer thread only, after the constructor

  // m_pending, the counters and the flags move together under m_lock: the
  // recording threads append, the writer takes the whole text at once.
  mutable std::mutex m_lock;
  std::condition_variable m_wake;     // the writer waits for its second or a request
  std::condition_variable m_written;  // WaitWritten waits for the writer
  std::string m_pending;
  uint64_t m_appendedBytes = 0;
  uint64_t m_writtenBytes = 0;
  uint64_t m_droppedBytes = 0;
  bool m_writeSoon = false;
  bool m_stop = false;
  bool m_writing = false;
  std::thread m_writer;
};
