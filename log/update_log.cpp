// The update log's file and its writer (see update_log.h).
#include "log/update_log.h"

#include "log/log_folder.h"

#include <chrono>
#include <cstdio>
#include <system_error>

namespace {

constexpr char kLineEnd[] = "\r\n";
constexpr auto kWritePeriod = std::chrono::seconds(1);

}  // namespace

UpdateLog::UpdateLog(const LogStart& start) {
  std::string header = "YAVO TLB-7 firmware updater log";
  header += kLineEnd;
  for (const std::string& line : start.header) header += line + kLineEnd;
  try {
    if (!start.folder.empty()) {
      std::error_code error;
      std::filesystem::create_directories(start.folder, error);
      if (!error) {
        // Room for this run's file among the newest kept.
        RemoveOldLogs(start.folder, kKeptFiles - 1);
        const std::time_t when = start.startTime != 0 ? start.startTime : std::time(nullptr);
        const std::string name = LogFileName(when, start.instanceNumber);
        std::filesystem::path path = start.folder / name;
        // The same copy started again within its second: the next free name.
        for (int again = 2; std::filesystem::exists(path, error) && again < 100; ++again)
          path = start.folder / (name.substr(0, name.size() - 4) + "-" + std::to_string(again) + ".log");
        m_file.open(path, std::ios::out | std::ios::binary | std::ios::trunc);
        if (m_file.is_open()) {
          m_path = path;
          m_writing = WriteToFile(header);
        }
      }
    }
  } catch (...) {
    m_writing = false;
  }
  if (!m_writing && m_file.is_open()) m_file.close();
  try {
    m_writer = std::thread(&UpdateLog::WriterLoop, this);
  } catch (...) {
    m_writing = false;  // no writer: nothing is kept
  }
}

UpdateLog::~UpdateLog() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_stop = true;
  }
  m_wake.notify_all();
  if (m_writer.joinable()) m_writer.join();
}

bool UpdateLog::Writing() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_writing;
}

void UpdateLog::Append(const char* text, size_t length) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (!m_writing) return;
  if (m_pending.size() + length + 2 > kMaxPendingBytes) {
    m_droppedBytes += length + 2;
    return;
  }
  try {
    m_pending.append(text, length);
    m_pending += kLineEnd;
  } catch (...) {
    m_droppedBytes += length + 2;
    return;
  }
  m_appendedBytes += length + 2;
}

void UpdateLog::WriteSoon() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_writeSoon = true;
  }
  m_wake.notify_all();
}

bool UpdateLog::WaitWritten(int realMs) {
  std::unique_lock<std::mutex> hold(m_lock);
  const uint64_t target = m_appendedBytes;
  m_writeSoon = true;
  m_wake.notify_all();
  return m_written.wait_for(hold, std::chrono::milliseconds(realMs),
                            [&] { return !m_writing || m_writtenBytes >= target; });
}

bool UpdateLog::WriteToFile(const std::string& text) {
  if (text.empty()) return true;
  m_file.write(text.data(), static_cast<std::streamsize>(text.size()));
  m_file.flush();
  return static_cast<bool>(m_file);
}

void UpdateLog::WriterLoop() {
  std::string taken;  // this thread's: the text being written
  std::unique_lock<std::mutex> hold(m_lock);
  for (;;) {
    m_wake.wait_for(hold, kWritePeriod, [&] { return m_stop || m_writeSoon; });
    m_writeSoon = false;
    const bool last = m_stop;
    taken.swap(m_pending);
    const uint64_t upTo = m_appendedBytes;
    const uint64_t dropped = m_droppedBytes;
    m_droppedBytes = 0;
    bool writing = m_writing;
    hold.unlock();

    if (writing && dropped != 0) {
      char note[96];
      std::snprintf(note, sizeof note, "(%llu bytes of records lost: the writer fell behind)%s",
                    static_cast<unsigned long long>(dropped), kLineEnd);
      taken.insert(0, note);
    }
    if (writing) {
      try {
        writing = WriteToFile(taken);
      } catch (...) {
        writing = false;
      }
      if (!writing) m_file.close();  // the disk is full or gone: the log ends here
    }
    taken.clear();  // keeps its capacity for the next turn

    hold.lock();
    if (!writing) {
      m_writing = false;
      m_pending.clear();
    }
    m_writtenBytes = upTo;
    m_written.notify_all();
    if (last) break;
  }
  hold.unlock();
  if (m_file.is_open()) m_file.close();
  m_written.notify_all();
}
