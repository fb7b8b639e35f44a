// The output port bank and the periodic timer against the virtual driver:
// which slots open and when, the mute rule, All Notes Off as it goes out,
// the device count taken once, and the timer's calls in their order, its ticks
// and the user data it hands on. What went out is read from the driver's log.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "compat/winmm_hooks.h"
#include "dormant/dxm_timer.h"
#include "dormant/midi_out_bank.h"
#include "platform/platform.h"
#include "tests/unit/support/eventually.h"
#include "tests/unit/support/test_clock.h"

namespace {

using Lines = std::vector<std::string>;

// Default port set: outputs "Virtual Synth", "YAVO TLB-7", "MIDIOUT2 (YAVO TLB-7)".
constexpr int kSynthOut = 0;
constexpr int kDeviceOut = 1;
constexpr int kSecondOut = 2;

sim::VirtualDriver& Driver() { return compat::VirtualMidi(); }

// The driver's log lines whose call name begins with `prefix`, without results.
Lines Calls(const std::string& prefix) {
  Lines calls;
  std::istringstream log(Driver().Faults().Log());
  std::string line;
  while (std::getline(log, line)) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    calls.push_back(line.substr(0, line.find(" -> ")));
  }
  return calls;
}

// Short messages sent, as their bytes in hex: "B3 7B 00".
Lines ShortSends() {
  Lines sends;
  for (const std::string& call : Calls("midiOutShortMsg ")) {
    unsigned long word = std::stoul(call.substr(call.find(' ') + 1), nullptr, 16);
    char bytes[16];
    std::snprintf(bytes, sizeof bytes, "%02lX %02lX %02lX", word & 0xFF, (word >> 8) & 0xFF, (word >> 16) & 0xFF);
    sends.push_back(bytes);
  }
  return sends;
}

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Driver().SetEndpointFactory(nullptr);
    Driver().ResetForTest();
  }
  void TearDown() override { Driver().ResetForTest(); }
};

// ---- the bank ----

using MidiOutBankTest = DriverTest;

TEST_F(MidiOutBankTest, NewBankHasSixteenClosedSlotsWithoutDevices) {
  CMidiOutBank bank;
  EXPECT_EQ(16, bank.GetSlotCount());
  EXPECT_EQ(1, bank.OpenAll());
  EXPECT_EQ(1, bank.CloseAll());
  EXPECT_TRUE(Calls("midiOutOpen").empty());
  EXPECT_TRUE(Calls("midiOutClose").empty());
  // Unmuted and closed: a send reaches the closed port and fails there.
  EXPECT_EQ(0, bank.SendShort(0, 0x90, 60, 100));
  // Any slot names any device.
  char name[40];
  bank.GetDeviceName(11, kSecondOut, name);
  EXPECT_STREQ("MIDIOUT2 (YAVO TLB-7)", name);
}

TEST_F(MidiOutBankTest, OpenAllStopsAtTheFirstFailureAndKeepsEarlierSlotsOpen) {
  CMidiOutBank bank;
  EXPECT_EQ(kSynthOut, bank.SetDevice(2, kSynthOut));
  EXPECT_EQ(kDeviceOut, bank.SetDevice(5, kDeviceOut));
  bank.SetDevice(9, kSecondOut);
  Driver().Faults().FailCall(sim::Call::kOutOpen, 2);  // slot 5's open

  EXPECT_EQ(0, bank.OpenAll());
  EXPECT_EQ((Lines{"midiOutOpen 0", "midiOutOpen 1"}), Calls("midiOutOpen"));  // slot 9 not tried
  EXPECT_EQ(1u, Driver().OpenDevices());
  EXPECT_EQ(1, bank.SendShort(2, 0x90, 60, 100));
  EXPECT_EQ(0, bank.SendShort(5, 0x90, 60, 100));
  EXPECT_EQ(0, bank.SendShort(9, 0x90, 60, 100));
}

TEST_F(MidiOutBankTest, CloseAllSkipsSlotsWithoutADeviceAndDestructionClosesTheRest) {
  {
    CMidiOutBank bank;
    bank.SetDevice(2, kSynthOut);
    bank.SetDevice(3, kDeviceOut);
    ASSERT_EQ(1, bank.OpenAll());
    ASSERT_EQ(2u, Driver().OpenDevices());

    bank.SetDevice(2, CMidiOutBank::kNoDevice);
    EXPECT_EQ(1, bank.CloseAll());
    EXPECT_EQ(1u, Driver().OpenDevices());  // slot 2 lost its device while open
    EXPECT_EQ(1u, Calls("midiOutClose").size());
  }
  EXPECT_EQ(0u, Driver().OpenDevices());
}

TEST_F(MidiOutBankTest, OnlyAFlagOfOneMutesAndAMutedSlotAnswersOneToEverySend) {
  const struct {
    int flag;
    bool sends;
  } rows[] = {{0, true}, {1, false}, {2, true}, {-1, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.flag);
    Driver().ResetForTest();
    CMidiOutBank bank;
    bank.SetDevice(4, kDeviceOut);
    ASSERT_EQ(1, bank.OpenAll());
    bank.SetMuted(4, row.flag);
    Driver().Faults().ClearRecord();

    BYTE sysEx[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    MIDIHDR header;
    std::memset(&header, 0, sizeof header);
    header.lpData = reinterpret_cast<LPSTR>(sysEx);
    header.dwBufferLength = sizeof sysEx;
    EXPECT_EQ(1, bank.SendLong(4, &header));
    EXPECT_EQ(1, bank.SendShort(4, 0x00403C90));
    EXPECT_EQ(1, bank.SendShort(4, 0x80, 0x3C, 0x00));

    EXPECT_EQ(row.sends ? 1u : 0u, Calls("midiOutLongMsg").size());
    EXPECT_EQ(row.sends ? (Lines{"90 3C 40", "80 3C 00"}) : Lines{}, ShortSends());
  }
}

TEST_F(MidiOutBankTest, AllNotesOffGoesToOneChannelOrAllSixteenInOrderEvenWhenMuted) {
  Lines everyChannel;
  for (const char* high : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "A", "B", "C", "D", "E", "F"}) {
    everyChannel.push_back(std::string("B") + high + " 7B 00");
  }
  const struct {
    int channel;
    int muteFlag;
    Lines sent;
  } rows[] = {
      {3, 0, {"B3 7B 00"}},  {0, 0, {"B0 7B 00"}},   {15, 0, {"BF 7B 00"}}, {3, 1, {"B3 7B 00"}},
      {16, 0, everyChannel}, {200, 0, everyChannel}, {16, 1, everyChannel},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "channel " << row.channel << ", mute flag " << row.muteFlag);
    Driver().ResetForTest();
    CMidiOutBank bank;
    bank.SetDevice(7, kDeviceOut);
    ASSERT_EQ(1, bank.OpenAll());
    bank.SetMuted(7, row.muteFlag);
    Driver().Faults().ClearRecord();

    bank.AllNotesOff(7, row.channel);
    EXPECT_EQ(row.sent, ShortSends());
  }
}

TEST_F(MidiOutBankTest, DeviceCountIsTheOneTakenAtConstruction) {
  CMidiOutBank bank;
  EXPECT_EQ(3u, bank.GetDeviceCount());
  for (const char* ports : {"devices=3", "none"}) {
    SCOPED_TRACE(ports);
    ASSERT_TRUE(Driver().Configure(ports));
    Driver().Faults().ClearRecord();
    EXPECT_EQ(3u, bank.GetDeviceCount());
    EXPECT_TRUE(Calls("midiOutGetNumDevs").empty());
  }
  EXPECT_EQ(0u, CMidiOutBank().GetDeviceCount());
}

// ---- the timer ----

// Counts its own ticks and the threads they come on.
class CountingTimer : public CDxMTimer {
 public:
  ~CountingTimer() { Stop(); }
  void OnTick() override {
    if (std::this_thread::get_id() == m_owner) onOwnerThread = true;
    ++ticks;
  }
  std::atomic<int> ticks{0};
  std::atomic<bool> onOwnerThread{false};

 private:
  const std::thread::id m_owner = std::this_thread::get_id();
};

// What the given callback saw last; the user data cannot carry a record of
// its own since it may be null.
std::atomic<int> g_callbackTicks{0};
std::atomic<DWORD_PTR> g_callbackUser{0};

void CALLBACK RecordUser(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  g_callbackUser = user;
  ++g_callbackTicks;
}

using DxMTimerTest = DriverTest;

TEST_F(DxMTimerTest, CallsThePlatformInItsOrderOverEachLife) {
  ScopedClockFactor clock(20);
  struct Life {
    const char* name;
    void (*run)(CDxMTimer&, std::vector<UINT>* ids);
    Lines calls;  // "%u" stands for the n-th id Start returned
  };
  const Life lives[] = {
      {"idle", [](CDxMTimer&, std::vector<UINT>*) {}, {"timeGetDevCaps", "timeEndPeriod 1"}},
      {"stop while idle",
       [](CDxMTimer& timer, std::vector<UINT>*) {
         EXPECT_EQ(1, timer.Stop());
         EXPECT_EQ(1, timer.Stop());
       },
       {"timeGetDevCaps", "timeEndPeriod 1"}},
      {"start, stop",
       [](CDxMTimer& timer, std::vector<UINT>* ids) {
         ids->push_back(timer.Start(20, nullptr, 0));
         EXPECT_EQ(1, timer.Stop());
       },
       {"timeGetDevCaps", "timeBeginPeriod 1", "timeSetEvent 20", "timeKillEvent #0", "timeEndPeriod 1",
        "timeEndPeriod 1"}},
      {"start while running, then destroyed running",
       [](CDxMTimer& timer, std::vector<UINT>* ids) {
         ids->push_back(timer.Start(20, nullptr, 0));
         ids->push_back(timer.Start(30, RecordUser, 0));
       },
       {"timeGetDevCaps", "timeBeginPeriod 1", "timeSetEvent 20", "timeKillEvent #0", "timeEndPeriod 1",
        "timeBeginPeriod 1", "timeSetEvent 30", "timeKillEvent #1", "timeEndPeriod 1", "timeEndPeriod 1"}},
      {"failed start",
       [](CDxMTimer& timer, std::vector<UINT>*) {
         Driver().Faults().FailCall(sim::Call::kTimeSetEvent);
         EXPECT_EQ(0u, timer.Start(20, nullptr, 0));
         EXPECT_EQ(1, timer.Stop());  // nothing to kill, and the resolution stays raised
       },
       {"timeGetDevCaps", "timeBeginPeriod 1", "timeSetEvent 20", "timeEndPeriod 1"}},
  };
  for (const Life& life : lives) {
    SCOPED_TRACE(life.name);
    Driver().ResetForTest();
    std::vector<UINT> ids;
    {
      CDxMTimer timer;
      life.run(timer, &ids);
    }
    for (UINT id : ids) EXPECT_NE(0u, id);
    Lines expected = life.calls;
    for (std::string& call : expected) {
      size_t mark = call.find('#');
      if (mark != std::string::npos) call = call.substr(0, mark) + std::to_string(ids.at(call[mark + 1] - '0'));
    }
    EXPECT_EQ(expected, Calls("time"));
    // Every life ends with the resolution back where it was.
    EXPECT_EQ(0, Driver().Timers().OpenPeriods());
    EXPECT_EQ(0u, Driver().Timers().RunningEvents());
  }
}

TEST_F(DxMTimerTest, WithoutACallbackOnTickRunsOncePerPeriodOnTheTimerThread) {
  ScopedClockFactor clock(10);
  constexpr DWORD kPeriod = 20;
  constexpr DWORD kWindow = 2000;  // product milliseconds: 100 periods
  CountingTimer timer;
  ASSERT_NE(0u, timer.Start(kPeriod, nullptr, 0));
  ASSERT_TRUE(Eventually([&] { return timer.ticks >= 1; }));

  int first = timer.ticks;
  DWORD started = GetTickCount();
  while (GetTickCount() - started < kWindow) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  int counted = timer.ticks - first;
  timer.Stop();

  // A loaded machine may lose ticks, never gain them.
  EXPECT_LE(counted, static_cast<int>(kWindow / kPeriod) + 2);
  EXPECT_GE(counted, static_cast<int>(kWindow / kPeriod) * 6 / 10);
  EXPECT_FALSE(timer.onOwnerThread);
  int stopped = timer.ticks;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // ten periods at this clock
  EXPECT_EQ(stopped, timer.ticks);
}

TEST_F(DxMTimerTest, AGivenCallbackGetsTheUserDataUnchangedAndOnTickStaysQuiet) {
  ScopedClockFactor clock(10);
  int anything = 0;
  const DWORD_PTR users[] = {0, 0x1234, reinterpret_cast<DWORD_PTR>(&anything), ~static_cast<DWORD_PTR>(0)};
  for (DWORD_PTR user : users) {
    SCOPED_TRACE(user);
    CountingTimer timer;
    g_callbackTicks = 0;
    g_callbackUser = 0x5A5A;
    ASSERT_NE(0u, timer.Start(10, RecordUser, user));
    ASSERT_TRUE(Eventually([] { return g_callbackTicks >= 2; }));
    timer.Stop();
    EXPECT_EQ(user, g_callbackUser.load());
    EXPECT_EQ(0, timer.ticks);
  }
}

}  // namespace
