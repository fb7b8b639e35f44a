// The moments of one update as the test winmm.dll sees them, for the timing
// of the real program under Wine (bench/wine_bench.py): when the device handed
// its answers to the host, and when the program's status line then showed the
// completion text. Taken in the program's own process, so timing it adds no
// message to its window's thread until the last answer has left. Counter values of
// QueryPerformanceCounter, which every process of one Wine server shares, go
// to a file of key=value lines, with the host's and the device's share of each
// Write Block round trip.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace e2e {

class UpdateMoments {
 public:
  explicit UpdateMoments(std::string path);

  // The device's worker calls these just before and just after it hands each
  // answer to the host, with the Write Blocks and Finish Updates its log holds
  // so far (the device logs a request before it answers it).
  void BeforeAnswer(size_t writeBlocks, size_t finishUpdates);
  void AfterAnswer();
  // The output driver's thread calls this as each request reaches the device.
  void RequestArrived();

  // At process end, when the file was not written yet.
  void WriteIfPending();

 private:
  // Runs on a thread of its own once the Finish Update answer has left:
  // waits for the completion text on this process's window (none: at once),
  // then writes the file.
  void WatchStatusLine();
  void Write();

  const std::string m_path;
  std::mutex m_lock;  // the device's worker, the watcher and process end
  LONGLONG m_identityAnswer = 0;
  LONGLONG m_firstBlockAnswer = 0;
  LONGLONG m_finishAnswer = 0;
  LONGLONG m_completionText = 0;
  size_t m_writeBlocks = 0;
  // Between the first block's answer and Finish Update: how long the host took
  // from an answer to its next request, and the device (with the link) from a
  // request to its answer.
  LONGLONG m_lastAnswer = 0;
  LONGLONG m_lastRequest = 0;
  std::vector<LONGLONG> m_hostTurns;
  std::vector<LONGLONG> m_deviceTurns;
  bool m_written = false;
  std::atomic<bool> m_watching{false};
};

}  // namespace e2e
