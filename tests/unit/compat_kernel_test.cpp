// The native build's kernel and user services: handles, events, named mutexes
// across real processes, the test clock, the heap and the bounded text calls.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "compat/kernel.h"
#include "compat/user.h"
#include "sim/sim_clock.h"
#include "tests/unit/support/test_clock.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double RealMillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Polls `condition` for up to two real seconds; true once it holds.
template <class Condition>
bool Eventually(Condition condition) {
  Clock::time_point limit = Clock::now() + std::chrono::seconds(2);
  while (!condition()) {
    if (Clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Each test gets its own namespace folder, so parallel runs never share names.
class CompatKernel : public ::testing::Test {
 protected:
  void SetUp() override {
    m_previousNamespace = compat::ObjectNamespace();
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/compat-kernel-XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    ASSERT_NE(::mkdtemp(path.data()), nullptr);
    m_folder = path.data();
    compat::SetObjectNamespace(m_folder.c_str());
  }

  void TearDown() override {
    compat::SetObjectNamespace(m_previousNamespace.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
  }

  std::string m_folder;

 private:
  std::string m_previousNamespace;
};

// A compat_name_holder process: it makes one named object and keeps it until killed.
class HolderProcess {
 public:
  HolderProcess(const std::string& folder, const char* kind, const std::string& name) {
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0) return;
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
      ::close(toChild[0]);
      ::close(toChild[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    std::string program = COMPAT_NAME_HOLDER;
    std::vector<char*> argv = {program.data(), const_cast<char*>(folder.c_str()), const_cast<char*>(kind),
                               const_cast<char*>(name.c_str()), nullptr};
    if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    m_input = toChild[1];
    std::string line;
    char byte;
    while (::read(fromChild[0], &byte, 1) == 1 && byte != '\n') line.push_back(byte);
    ::close(fromChild[0]);
    unsigned error = 0;
    int made = 0;
    m_reported = std::sscanf(line.c_str(), "%d %u", &made, &error) == 2;
    m_made = made != 0;
    m_error = error;
  }

  ~HolderProcess() { Kill(); }
  HolderProcess(const HolderProcess&) = delete;
  HolderProcess& operator=(const HolderProcess&) = delete;

  bool Reported() const { return m_reported; }
  bool Made() const { return m_made; }
  DWORD Error() const { return m_error; }

  // As a crash would: no handle is closed by the process itself.
  void Kill() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
      m_pid = -1;
    }
    if (m_input >= 0) ::close(m_input);
    m_input = -1;
  }

 private:
  pid_t m_pid = -1;
  int m_input = -1;
  bool m_reported = false;
  bool m_made = false;
  DWORD m_error = 0;
};

const char kSlotName[] = "YAVO TLB-7 System v1.10 Updater";

// ---------------------------------------------------------------- events

TEST_F(CompatKernel, EventStatesFollowResetMode) {
  struct Case {
    BOOL manual;
    BOOL initial;
  };
  for (Case c : {Case{FALSE, FALSE}, Case{FALSE, TRUE}, Case{TRUE, FALSE}, Case{TRUE, TRUE}}) {
    SCOPED_TRACE(::testing::Message() << "manual=" << c.manual << " initial=" << c.initial);
    HANDLE event = CreateEventA(nullptr, c.manual, c.initial, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), c.initial ? WAIT_OBJECT_0 : WAIT_TIMEOUT);

    ASSERT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    // A successful wait resets an auto-reset event; a manual one stays set.
    EXPECT_EQ(WaitForSingleObject(event, 0), c.manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);

    ASSERT_TRUE(SetEvent(event));
    ASSERT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(event));
  }
}

TEST_F(CompatKernel, AutoResetEventReleasesOneWaiterPerSet) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      if (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) released.fetch_add(1);
    });
  }
  ASSERT_TRUE(SetEvent(event));
  ASSERT_TRUE(Eventually([&] { return released.load() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(released.load(), 1);
  ASSERT_TRUE(SetEvent(event));
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(released.load(), 2);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

// The closing window does this to a worker: the event is closed while other
// threads still set it and wait on it. Under ASan a use after free shows here.
TEST_F(CompatKernel, ClosingAnEventWhileOtherThreadsUseItIsSafe) {
  ScopedClockFactor fast(100);
  for (int round = 0; round < 50; ++round) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    std::atomic<bool> started{false};
    DWORD setterError = 0;
    DWORD waitResult = 0;
    std::thread setter([&] {
      started.store(true);
      while (SetEvent(event)) {
      }
      setterError = GetLastError();
    });
    std::thread waiter([&] {
      DWORD result;
      do {
        result = WaitForSingleObject(event, 1000);
      } while (result == WAIT_OBJECT_0);
      waitResult = result;
    });
    ASSERT_TRUE(Eventually([&] { return started.load(); }));
    ASSERT_TRUE(CloseHandle(event));
    setter.join();
    waiter.join();
    EXPECT_EQ(setterError, ERROR_INVALID_HANDLE);
    // Either its wait began before the close and timed out, or after it and failed.
    EXPECT_TRUE(waitResult == WAIT_TIMEOUT || waitResult == WAIT_FAILED) << waitResult;
  }
}

TEST_F(CompatKernel, UnknownClosedAndForeignHandlesFail) {
  HANDLE closed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(closed));
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  ASSERT_NE(mutex, nullptr);

  for (HANDLE bad : {static_cast<HANDLE>(nullptr), closed, reinterpret_cast<HANDLE>(0x1235), GetProcessHeap()}) {
    SCOPED_TRACE(bad);
    SetLastError(0);
    EXPECT_FALSE(SetEvent(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(ResetEvent(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(bad, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  // An event call on a mutex.
  SetLastError(0);
  EXPECT_FALSE(SetEvent(mutex));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(mutex);
}

TEST_F(CompatKernel, NamedEventOpenedTwiceIsOneEvent) {
  HANDLE first = CreateEventA(nullptr, TRUE, FALSE, "reply");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE second = CreateEventA(nullptr, FALSE, FALSE, "reply");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_NE(first, second);

  ASSERT_TRUE(SetEvent(first));
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);  // the first creation's manual reset holds
  CloseHandle(first);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);  // alive while a handle is open
  CloseHandle(second);

  HANDLE fresh = CreateEventA(nullptr, TRUE, FALSE, "reply");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT);
  CloseHandle(fresh);
}

TEST_F(CompatKernel, LastErrorBelongsToEachThread) {
  SetLastError(ERROR_INVALID_PARAMETER);
  DWORD seenByOther = 1;
  std::thread other([&] {
    seenByOther = GetLastError();
    SetLastError(ERROR_ALREADY_EXISTS);
  });
  other.join();
  EXPECT_EQ(seenByOther, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// ---------------------------------------------------------------- named mutexes

TEST_F(CompatKernel, SlotNamesAreDistinctAndFreedByClosing) {
  const std::vector<std::string> names = {
      kSlotName, std::string(kSlotName) + " (2)", std::string(kSlotName) + " (20)", "a/b", "../escape", "a\\b",
      ".guard", "A", "a", "a "};
  std::vector<HANDLE> held;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    SetLastError(ERROR_INVALID_PARAMETER);
    HANDLE mutex = CreateMutexA(nullptr, TRUE, name.c_str());
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    held.push_back(mutex);
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    HANDLE again = CreateMutexA(nullptr, TRUE, name.c_str());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(CloseHandle(again));
  }
  for (HANDLE mutex : held) EXPECT_TRUE(CloseHandle(mutex));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    HANDLE mutex = CreateMutexA(nullptr, TRUE, name.c_str());
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(mutex);
  }
  // Nothing escaped the namespace folder.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(m_folder).parent_path() / "escape"));
}

TEST_F(CompatKernel, NameHeldByAnEventRefusesAMutexAndTheOtherWayRound) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, kSlotName);
  ASSERT_NE(event, nullptr);
  SetLastError(0);
  EXPECT_EQ(CreateMutexA(nullptr, TRUE, kSlotName), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(event);

  HANDLE mutex = CreateMutexA(nullptr, TRUE, kSlotName);
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  SetLastError(0);
  EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, kSlotName), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(mutex);
}

TEST_F(CompatKernel, UnusableNamesAndFoldersGiveNoHandle) {
  EXPECT_EQ(CreateMutexA(nullptr, TRUE, std::string(300, 'n').c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  std::string file = m_folder + "/not-a-folder";
  std::FILE* created = std::fopen(file.c_str(), "w");
  ASSERT_NE(created, nullptr);
  std::fclose(created);
  compat::SetObjectNamespace(file.c_str());
  EXPECT_EQ(CreateMutexA(nullptr, TRUE, kSlotName), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(CompatKernel, MutexWaitsTakeOwnershipPerThread) {
  ScopedClockFactor fast(100);
  HANDLE mutex = CreateMutexA(nullptr, TRUE, kSlotName);
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // the owner
  DWORD otherThread = 0;
  std::thread other([&] { otherThread = WaitForSingleObject(mutex, 1000); });
  other.join();
  EXPECT_EQ(otherThread, WAIT_TIMEOUT);
  CloseHandle(mutex);
}

// A second process sees a name the first holds, whichever kind holds it; once
// the holder is killed, the name is free without anyone closing it.
TEST_F(CompatKernel, NamesAreSharedWithOtherProcessesAndFreedWhenTheyDie) {
  struct Case {
    const char* holderKind;
    bool parentMakesEvent;
    bool expectHandle;
    DWORD expectError;
  };
  const Case cases[] = {
      {"mutex", false, true, ERROR_ALREADY_EXISTS},
      {"event", false, false, ERROR_INVALID_HANDLE},
      {"mutex", true, false, ERROR_INVALID_HANDLE},
      {"event", true, true, ERROR_ALREADY_EXISTS},
  };
  auto create = [](bool event, const char* name) {
    return event ? CreateEventA(nullptr, TRUE, FALSE, name) : CreateMutexA(nullptr, TRUE, name);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.holderKind << " held, parent makes " << (c.parentMakesEvent ? "event" : "mutex"));
    HolderProcess holder(m_folder, c.holderKind, kSlotName);
    ASSERT_TRUE(holder.Reported());
    ASSERT_TRUE(holder.Made());
    EXPECT_EQ(holder.Error(), ERROR_SUCCESS);

    SetLastError(0);
    HANDLE seen = create(c.parentMakesEvent, kSlotName);
    EXPECT_EQ(seen != nullptr, c.expectHandle);
    EXPECT_EQ(GetLastError(), c.expectError);
    if (seen != nullptr) CloseHandle(seen);

    holder.Kill();
    HANDLE freed = create(c.parentMakesEvent, kSlotName);
    ASSERT_NE(freed, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(freed);
  }
}

TEST_F(CompatKernel, AnotherProcessSeesThisProcessesSlotUntilItIsClosed) {
  HANDLE slot = CreateMutexA(nullptr, TRUE, kSlotName);
  ASSERT_NE(slot, nullptr);
  {
    HolderProcess second(m_folder, "mutex", kSlotName);
    ASSERT_TRUE(second.Reported());
    EXPECT_TRUE(second.Made());
    EXPECT_EQ(second.Error(), ERROR_ALREADY_EXISTS);
  }
  CloseHandle(slot);
  HolderProcess third(m_folder, "mutex", kSlotName);
  ASSERT_TRUE(third.Reported());
  EXPECT_TRUE(third.Made());
  EXPECT_EQ(third.Error(), ERROR_SUCCESS);
}

TEST_F(CompatKernel, WaitOnAMutexOwnedByAnotherProcessSucceedsOnceItDies) {
  ScopedClockFactor fast(100);
  HolderProcess holder(m_folder, "mutex", kSlotName);
  ASSERT_TRUE(holder.Made());
  HANDLE mutex = CreateMutexA(nullptr, TRUE, kSlotName);
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(WaitForSingleObject(mutex, 100), WAIT_TIMEOUT);
  holder.Kill();
  EXPECT_EQ(WaitForSingleObject(mutex, 10000), WAIT_OBJECT_0);
  CloseHandle(mutex);
}

// ---------------------------------------------------------------- clock

TEST_F(CompatKernel, SleepAndTimedWaitsRunOnTheTestClock) {
  ScopedClockFactor fast(100);
  EXPECT_EQ(compat::RealMicroseconds(1000), 10000);

  Clock::time_point start = Clock::now();
  Sleep(1000);
  double slept = RealMillisecondsSince(start);
  EXPECT_GE(slept, 9.0);
  EXPECT_LT(slept, 500.0);

  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  start = Clock::now();
  EXPECT_EQ(WaitForSingleObject(event, 1000), WAIT_TIMEOUT);
  double waited = RealMillisecondsSince(start);
  EXPECT_GE(waited, 9.0);
  EXPECT_LT(waited, 500.0);
  CloseHandle(event);

  start = Clock::now();
  Sleep(0);
  EXPECT_LT(RealMillisecondsSince(start), 100.0);
}

TEST_F(CompatKernel, ClockFactorReachesTheVirtualDeviceAndRefusesNonsense) {
  ScopedClockFactor fast(250);
  EXPECT_EQ(compat::ClockFactor(), 250.0);
  EXPECT_EQ(sim::TimeScale(), 250.0);
  for (double nonsense : {0.0, -3.0, std::nan("")}) {
    compat::SetClockFactor(nonsense);
    EXPECT_EQ(compat::ClockFactor(), 250.0);
    EXPECT_EQ(sim::TimeScale(), 250.0);
  }
}

TEST_F(CompatKernel, TickCountScalesAndNeverRunsBackWhenTheFactorDrops) {
  ScopedClockFactor fast(1000);
  DWORD before = GetTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  DWORD fastTicks = GetTickCount();
  EXPECT_GE(fastTicks - before, 5000u);

  compat::SetClockFactor(1);
  DWORD afterDrop = GetTickCount();
  EXPECT_GE(afterDrop, fastTicks);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  DWORD slowTicks = GetTickCount();
  EXPECT_GE(slowTicks - afterDrop, 5u);
  EXPECT_LT(slowTicks - afterDrop, 1000u);
}

TEST_F(CompatKernel, ThreadIdsDifferPerThread) {
  DWORD mine = GetCurrentThreadId();
  DWORD other = 0;
  std::thread([&] { other = GetCurrentThreadId(); }).join();
  EXPECT_NE(mine, 0u);
  EXPECT_NE(other, 0u);
  EXPECT_NE(mine, other);
  EXPECT_EQ(GetCurrentThreadId(), mine);
}

// ---------------------------------------------------------------- heap

TEST_F(CompatKernel, HeapCountsBlocksZeroesOnRequestAndFailsOnDemand) {
  HANDLE heap = GetProcessHeap();
  ASSERT_NE(heap, nullptr);
  long long live = compat::LiveHeapBlocks();

  auto* zeroed = static_cast<unsigned char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 65536));
  ASSERT_NE(zeroed, nullptr);
  bool allZero = true;
  for (size_t i = 0; i < 65536; ++i) allZero = allZero && zeroed[i] == 0;
  EXPECT_TRUE(allZero);
  EXPECT_EQ(compat::LiveHeapBlocks(), live + 1);

  compat::FailNthHeapAlloc(2);
  void* first = HeapAlloc(heap, 0, 16);
  void* second = HeapAlloc(heap, 0, 16);
  void* third = HeapAlloc(heap, 0, 0);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  EXPECT_EQ(compat::LiveHeapBlocks(), live + 3);

  compat::FailNthHeapAlloc(1);
  compat::FailNthHeapAlloc(0);  // disarmed again
  void* fourth = HeapAlloc(heap, 0, 16);
  EXPECT_NE(fourth, nullptr);

  EXPECT_EQ(HeapAlloc(reinterpret_cast<HANDLE>(0x1234), 0, 16), nullptr);
  EXPECT_TRUE(HeapFree(heap, 0, nullptr));
  for (void* block : {static_cast<void*>(zeroed), first, third, fourth}) EXPECT_TRUE(HeapFree(heap, 0, block));
  EXPECT_EQ(compat::LiveHeapBlocks(), live);
}

// ---------------------------------------------------------------- text

TEST_F(CompatKernel, StrcpySCopiesWithinBoundsOnly) {
  struct Case {
    size_t size;
    const char* source;
    bool ok;
    const char* result;
  };
  const Case cases[] = {
      {4, "abc", true, "abc"},   // exact fit
      {4, "abcd", false, ""},    // one too long
      {4, "abcdefgh", false, ""},
      {1, "", true, ""},
      {4, nullptr, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size << " " << (c.source ? c.source : "(null)"));
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    errno_t result = strcpy_s(buffer, c.size, c.source);
    EXPECT_EQ(result == 0, c.ok);
    EXPECT_STREQ(buffer, c.result);
    for (size_t i = c.size; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 'x') << i;
  }
  char untouched = 'x';
  EXPECT_NE(strcpy_s(nullptr, 4, "abc"), 0);
  EXPECT_NE(strcpy_s(&untouched, 0, "abc"), 0);
  EXPECT_EQ(untouched, 'x');
}

TEST_F(CompatKernel, WsprintfFormatsWindowsLongsAndStopsAt1024Bytes) {
  char buffer[2048];
  LONG negative = -5;
  DWORD large = 4000000000u;
  const char expected[] = "7|v1.00|0A|-5|4000000000|dead|%";
  EXPECT_EQ(wsprintfA(buffer, "%d|%s|%02X|%ld|%lu|%lx|%%", 7, "v1.00", 0xA, negative, large, DWORD{0xdead}),
            static_cast<int>(sizeof expected - 1));
  EXPECT_STREQ(buffer, expected);

  std::string longText(1500, 'y');
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(wsprintfA(buffer, "%s", longText.c_str()), 1023);
  EXPECT_EQ(std::strlen(buffer), 1023u);
  for (size_t i = 1024; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 'x') << i;
}

// ---------------------------------------------------------------- user

TEST_F(CompatKernel, CommonControlsAndIconMetrics) {
  INITCOMMONCONTROLSEX init{8, ICC_WIN95_CLASSES};
  EXPECT_TRUE(InitCommonControlsEx(&init));
  DWORD size = 0;
  DWORD classes = 0;
  compat::LastCommonControlsInit(&size, &classes);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(classes, ICC_WIN95_CLASSES);

  EXPECT_EQ(GetSystemMetrics(SM_CXICON), 32);
  EXPECT_EQ(GetSystemMetrics(SM_CYICON), 32);
  EXPECT_EQ(GetSystemMetrics(0), 0);
}

}  // namespace
