// The end of a procedure as a user's clicks meet it: the window's thread
// gives the controls back in one step, so a click just before it is refused
// by the disabled button and a click just after it does what the enabled
// button says. Clicks here are presses (headless::Press): like BM_CLICK,
// they reach the window only while the button is enabled.
#include "tests/unit/harness/updater_harness.h"

#include "ui/updater_dlg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

size_t WorkersStarted() {
  const std::vector<int> priorities = headless::StartedThreadPriorities();
  return static_cast<size_t>(std::count(priorities.begin(), priorities.end(), THREAD_PRIORITY_NORMAL));
}

size_t Received(const sim::VirtualTlb7& device, sim::MessageKind kind) {
  return device.Log().Count(sim::LogDirection::kReceived, kind);
}

// Presses a button over and over on its own thread until told to stop.
class Presser {
 public:
  Presser(HWND dialog, int id) : m_thread([this, dialog, id] {
      while (!m_stop) {
        headless::Press(dialog, id);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    }) {}
  ~Presser() { Stop(); }
  void Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// Regression: the worker gave the controls back and only then turned Execute
// off, so a click between the two started a second update.
TEST(ProcedureEnd, PressingExecuteThroughACompletionStartsNothing) {
  UpdaterHarness harness;
  harness.Open();
  const size_t workersBefore = WorkersStarted();
  harness.Click(IDC_EXECUTE);
  ASSERT_TRUE(harness.WaitFor([&] { return harness.Busy() == 1; }));
  Presser presser(harness.Dialog(), IDC_EXECUTE);
  ASSERT_TRUE(harness.WaitForText(IDC_STATUS_LINE, "Version update completed."));
  ASSERT_TRUE(harness.WaitUntilIdle());
  ASSERT_TRUE(harness.WaitFor([&] { return !harness.Enabled(IDC_EXECUTE); }));
  presser.Stop();
  harness.Close();  // every press queued before has been taken
  EXPECT_EQ(WorkersStarted() - workersBefore, 1u);
  EXPECT_TRUE(harness.Boxes().empty());
  EXPECT_EQ(Received(*harness.Device(), sim::MessageKind::kIdentityRequest), 1u);
}

// Regression: the controls came back before the busy flag was cleared, so
// Execute clicked the moment it turned enabled answered "In Progress.".
TEST(ProcedureEnd, PressingExecuteTheMomentItTurnsEnabledStartsTheUpdate) {
  UpdaterHarness harness;
  harness.Open();
  const size_t workersBefore = WorkersStarted();
  harness.Click(IDC_VERSION_CHECK);
  ASSERT_TRUE(harness.WaitFor([&] { return harness.Busy() == 1; }));
  {
    Presser presser(harness.Dialog(), IDC_EXECUTE);
    ASSERT_TRUE(harness.WaitFor([&] { return WorkersStarted() - workersBefore == 2; }));
  }
  ASSERT_TRUE(harness.WaitForText(IDC_STATUS_LINE, "Version update completed."));
  ASSERT_TRUE(harness.WaitUntilIdle());
  auto boxes = harness.Boxes();
  ASSERT_EQ(boxes.size(), 1u);  // the version report, and no "In Progress."
  EXPECT_EQ(boxes[0].caption, "Version Information");
  EXPECT_TRUE(boxes[0].fromUiThread);
}

// Every entry from Windows contains what a thread procedure throws.
TEST(ProcedureEnd, AThreadThatThrowsEndsAloneAndIsWaitedFor) {
  CThreadHandle thread;
  ASSERT_TRUE(thread.Start([](LPVOID) -> UINT { throw std::bad_alloc(); }, nullptr, THREAD_PRIORITY_NORMAL));
  EXPECT_EQ(::WaitForSingleObject(thread.Handle(), 10000), static_cast<DWORD>(WAIT_OBJECT_0));
  thread.Join();
  EXPECT_FALSE(thread.IsStarted());
}

}  // namespace
