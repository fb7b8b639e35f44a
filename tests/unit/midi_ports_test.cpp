// The MIDI input and output ports against the virtual driver: a loopback cable
// joins the output port to the input port, and the driver's call log shows
// what the ports asked of the platform.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "compat/winmm_hooks.h"
#include "log/log_records.h"
#include "log/update_log.h"
#include "midi/midi_in_port.h"
#include "midi/midi_out_port.h"
#include "platform/header_flags.h"
#include "platform/platform.h"
#include "sim/loopback.h"
#include "tests/unit/support/eventually.h"
#include "tests/unit/support/test_clock.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Default port set: outputs "Virtual Synth", "YAVO TLB-7", "MIDIOUT2 (YAVO TLB-7)";
// inputs "YAVO TLB-7", "MIDIIN2 (YAVO TLB-7)". The loopback joins the second pair.
constexpr UINT kOut = 2;
constexpr UINT kIn = 1;

sim::VirtualDriver& Driver() { return compat::VirtualMidi(); }
sim::FaultPlan& Faults() { return Driver().Faults(); }

// F0, `tag`, a counting body, F7: `size` bytes in all.
Bytes SysEx(size_t size, uint8_t tag = 0x11) {
  Bytes message(size, 0);
  message.front() = 0xF0;
  for (size_t i = 1; i + 1 < size; ++i) message[i] = static_cast<uint8_t>((tag + i) & 0x7F);
  if (size > 2) message[1] = tag;
  message.back() = 0xF7;
  return message;
}

Lines Log() {
  Lines lines;
  std::istringstream text(Faults().Log());
  std::string line;
  while (std::getline(text, line)) lines.push_back(line);
  return lines;
}

// The log lines of the calls whose name starts with `prefix`.
Lines Calls(const std::string& prefix) {
  Lines calls;
  for (const std::string& line : Log()) {
    if (line.compare(0, prefix.size(), prefix) == 0) calls.push_back(line);
  }
  return calls;
}

template <class Condition>
bool Eventually(Condition condition) {
  return ::Eventually(condition, std::chrono::seconds(10), std::chrono::microseconds(200));
}

// Product milliseconds that `action` takes.
template <class Action>
DWORD ProductMs(Action action) {
  DWORD start = GetTickCount();
  action();
  return GetTickCount() - start;
}

int Send(CMidiOutPort& port, const Bytes& message) {
  return SendSysExOn(port, message.data(), static_cast<int>(message.size()));
}

// The oldest queued message (waiting for it up to a real time limit), then popped.
Bytes Take(CMidiInPort& port) {
  Clock::time_point limit = Clock::now() + std::chrono::seconds(10);
  DWORD size = 0;
  BYTE* data = nullptr;
  while ((data = port.WaitForMessage(&size)) == nullptr && Clock::now() < limit) {
  }
  if (data == nullptr) return Bytes();
  Bytes message(data, data + size);
  port.PopMessage();
  return message;
}

// The update log of a test, in a folder of its own, installed while it lives.
class CapturedLog {
 public:
  CapturedLog() {
    m_start.folder = std::filesystem::temp_directory_path() / ("tlb7_ports_log_" + std::to_string(::getpid()));
    std::filesystem::remove_all(m_start.folder);
    m_log = std::make_unique<UpdateLog>(m_start);
    InstallUpdateLog(m_log.get());
  }
  ~CapturedLog() {
    InstallUpdateLog(nullptr);
    m_log.reset();
    std::filesystem::remove_all(m_start.folder);
  }
  std::string Text() {
    m_log->WaitWritten(5000);
    std::ifstream file(m_log->FilePath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

 private:
  LogStart m_start;
  std::unique_ptr<UpdateLog> m_log;
};

class MidiPorts : public ::testing::Test {
 protected:
  void SetUp() override {
    compat::FailNthHeapAlloc(0);
    Driver().ResetForTest();
    auto loopback = std::make_unique<sim::LoopbackEndpoint>();
    m_loopback = loopback.get();
    ASSERT_TRUE(Driver().Bus().Wire(kOut, std::move(loopback), static_cast<int>(kIn)));
    m_blocks = compat::LiveHeapBlocks();
  }
  void TearDown() override { compat::FailNthHeapAlloc(0); }

  // Rebuilds the port set with the driver's delivery items (see
  // sim/input_delivery.h) and the loopback on it again.
  void UseDelivery(const std::string& items) {
    std::string error;
    ASSERT_TRUE(Driver().Configure(items, &error)) << error;
    auto loopback = std::make_unique<sim::LoopbackEndpoint>();
    m_loopback = loopback.get();
    ASSERT_TRUE(Driver().Bus().Wire(kOut, std::move(loopback), static_cast<int>(kIn)));
  }

  // Both ports open on the loopback, with an empty call record.
  void Connect() {
    ASSERT_EQ(1, m_out.Open(kOut));
    m_in.m_device = kIn;
    ASSERT_EQ(1, m_in.Start());
    Faults().ClearRecord();
  }
  // Waits until the input port has handed `buffers` buffers back to the
  // driver since the record was cleared: each one arrived and was dealt with.
  void WaitHandedBack(uint64_t buffers) {
    ASSERT_TRUE(Eventually([&] { return Faults().Count(sim::Call::kInAddBuffer) >= buffers; }));
  }

  ScopedClockFactor m_clock{10};
  sim::LoopbackEndpoint* m_loopback = nullptr;
  long long m_blocks = 0;
  CMidiOutPort m_out;
  CMidiInPort m_in;
};

// ---- input port: life cycle ----

TEST_F(MidiPorts, StartOnAStartedPortOpensNothingEvenForAnotherDevice) {
  m_in.m_device = kIn;
  ASSERT_EQ(1, m_in.Start());
  m_in.m_device = 0;
  EXPECT_EQ(1, m_in.Start());
  EXPECT_EQ((Lines{"midiInOpen 1 -> 0"}), Calls("midiInOpen"));
}

TEST_F(MidiPorts, CloseOnANeverOpenedOrStoppedPortCallsNothing) {
  EXPECT_EQ(0, m_in.Close());
  EXPECT_EQ(0, m_out.Close());
  EXPECT_EQ("", Faults().Log());

  Connect();
  EXPECT_EQ(1, m_in.Close());
  EXPECT_EQ(1, m_out.Close());
  EXPECT_EQ(0u, Driver().OpenDevices());
  Faults().ClearRecord();
  m_in.Close();
  EXPECT_EQ(0, m_in.Stop());
  EXPECT_EQ(0, m_out.Close());
  EXPECT_EQ("", Faults().Log());
  EXPECT_EQ(1, m_in.Start());  // stopped, not stuck
  EXPECT_EQ(1u, Calls("midiInOpen").size());
}

// A buffer with nothing recorded (as midiInReset returns it) or not yet done
// is not a message: no node, no signal, not handed back.
TEST_F(MidiPorts, EmptyOrUnfinishedBufferAddsNothing) {
  struct Row {
    const char* name;
    DWORD recorded;
    DWORD flags;
  };
  const Row rows[] = {{"nothing recorded", 0, MHDR_DONE | MHDR_PREPARED}, {"not done", 5, MHDR_PREPARED}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    char bytes[8] = {'\xF0', 1, 2, 3, '\xF7'};
    MIDIHDR header;
    std::memset(&header, 0, sizeof header);
    header.lpData = bytes;
    header.dwBufferLength = sizeof bytes;
    header.dwBytesRecorded = row.recorded;
    header.dwFlags = row.flags;
    m_in.OnMidiInput(nullptr, MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(&header), 0);
    BYTE* message = nullptr;
    DWORD waited = ProductMs([&] { message = m_in.WaitForMessage(); });
    EXPECT_EQ(nullptr, message);
    EXPECT_GE(waited, 100u);  // the event was not set
    EXPECT_EQ("", Faults().Log());
    EXPECT_EQ(m_blocks, compat::LiveHeapBlocks());
  }
}

// ---- input port: the queue ----

TEST_F(MidiPorts, MessagesQueueInArrivalOrderAndTheHeadStaysUntilPopped) {
  Connect();
  const Bytes first = SysEx(6, 0x01), second = SysEx(9, 0x02);
  ASSERT_EQ(0, Send(m_out, first));
  ASSERT_EQ(0, Send(m_out, second));
  WaitHandedBack(2);

  DWORD size = 0;
  BYTE* head = m_in.WaitForMessage(&size);
  ASSERT_NE(nullptr, head);
  EXPECT_EQ(first, Bytes(head, head + size));
  EXPECT_EQ(head, m_in.WaitForMessage());  // shown again: only PopMessage removes it
  m_in.PopMessage();
  EXPECT_EQ(second, Take(m_in));
  EXPECT_EQ(nullptr, m_in.WaitForMessage());
}

// Several arrivals merge into one signal; each queued message must still be
// handed out at once, not after a 100 ms wait for an arrival that never comes.
TEST_F(MidiPorts, MergedArrivalSignalsStrandNoMessage) {
  ScopedClockFactor realTime(1);  // 100 ms to spare for three calls, even on a busy machine
  Connect();
  for (uint8_t tag = 1; tag <= 3; ++tag) ASSERT_EQ(0, Send(m_out, SysEx(8, tag)));
  WaitHandedBack(3);

  std::vector<uint8_t> tags;
  DWORD took = ProductMs([&] {
    for (int i = 0; i < 3; ++i) {
      BYTE* message = m_in.WaitForMessage();
      if (message == nullptr) break;
      tags.push_back(message[1]);
      m_in.PopMessage();
    }
  });
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), tags);
  EXPECT_LT(took, 100u);
}

TEST_F(MidiPorts, EmptyQueueGivesNullAfterAbout100Ms) {
  Connect();
  BYTE* message = reinterpret_cast<BYTE*>(1);
  DWORD waited = ProductMs([&] { message = m_in.WaitForMessage(); });
  EXPECT_EQ(nullptr, message);
  EXPECT_GE(waited, 100u);
  EXPECT_LT(waited, 500u);
}

// Whatever the driver's cuts, the queue holds whole messages of their exact
// size: longer than one buffer, cut in pieces of 1, 3 (USB-MIDI 1.0 event
// packets), 6 (UMP SysEx7 packets) or random bytes, several messages in one
// buffer, real-time bytes inside the message.
TEST_F(MidiPorts, WholeMessagesWhateverTheDriverCuts) {
  const char* modes[] = {"", "pieces=1", "pieces=3", "pieces=6", "pieces=random:7", "several", "rt-in-sysex",
                         "pieces=6;rt-in-sysex;several;clock"};
  const size_t sizes[] = {2, 300, 2359, 8192, 10000, 18741};
  for (const char* mode : modes) {
    SCOPED_TRACE(mode);
    UseDelivery(mode);
    Connect();
    for (size_t size : sizes) {
      SCOPED_TRACE(size);
      const Bytes sent = SysEx(size);
      ASSERT_EQ(0, Send(m_out, sent));
      EXPECT_EQ(sent, Take(m_in));
    }
    // Two replies together, as a device answers twice.
    ASSERT_EQ(0, Send(m_out, SysEx(9, 0x01)));
    ASSERT_EQ(0, Send(m_out, SysEx(9, 0x02)));
    EXPECT_EQ(SysEx(9, 0x01), Take(m_in));
    EXPECT_EQ(SysEx(9, 0x02), Take(m_in));
    EXPECT_EQ(nullptr, m_in.WaitForMessage());
    m_in.Stop();
    m_out.Close();
    EXPECT_EQ(m_blocks, compat::LiveHeapBlocks());
    EXPECT_EQ(0u, Faults().DroppedSysEx());
  }
}

// A stack that drops SysEx after a short wait for a buffer, and a callback
// thread that takes longer than that wait over each buffer: a burst of
// replies still finds buffers, because the port keeps several queued (with a
// single buffer, every piece after the first would wait for the callback).
TEST_F(MidiPorts, BurstFindsABufferWithASlowConsumer) {
  UseDelivery("pieces=6;drop-wait=5;callback-ms=20");
  Connect();
  std::vector<Bytes> sent;
  for (uint8_t tag = 1; tag <= 2; ++tag) sent.push_back(SysEx(15, tag));  // 6 pieces
  for (const Bytes& message : sent) ASSERT_EQ(0, Send(m_out, message));
  for (const Bytes& message : sent) EXPECT_EQ(message, Take(m_in));
  EXPECT_EQ(0u, Faults().DroppedSysEx());
}

TEST_F(MidiPorts, MessagesQueuedAtStopAreHandedOutAfterAndFreedByDestruction) {
  auto in = std::make_unique<CMidiInPort>();
  ASSERT_EQ(1, m_out.Open(kOut));
  in->m_device = kIn;
  ASSERT_EQ(1, in->Start());
  Faults().ClearRecord();
  for (uint8_t tag = 1; tag <= 3; ++tag) ASSERT_EQ(0, Send(m_out, SysEx(40, tag)));
  WaitHandedBack(3);

  in->Stop();
  EXPECT_EQ(1u, Driver().OpenDevices());  // the output port only
  EXPECT_EQ(SysEx(40, 1), Take(*in));
  EXPECT_GT(compat::LiveHeapBlocks(), m_blocks);  // two copies still queued
  in.reset();
  EXPECT_EQ(m_blocks, compat::LiveHeapBlocks());
}

// MIM_LONGERROR drops the message in assembly, also when its first pieces
// came back as MIM_LONGDATA; its buffer goes back to the driver.
TEST_F(MidiPorts, CorruptMessageIsDroppedAndDoesNotMakeThePortDeaf) {
  for (const char* mode : {"", "pieces=6"}) {
    SCOPED_TRACE(mode);
    UseDelivery(mode);
    Connect();
    Faults().Arm(sim::Effect::kCorruptInput);
    ASSERT_EQ(0, Send(m_out, SysEx(20, 0x01)));
    WaitHandedBack(mode[0] ? 4 : 1);  // the broken buffer went back to the driver
    ASSERT_EQ(0, Send(m_out, SysEx(20, 0x02)));
    EXPECT_EQ(SysEx(20, 0x02), Take(m_in));
    EXPECT_EQ(nullptr, m_in.WaitForMessage());
    m_in.Stop();
    m_out.Close();
  }
}

TEST_F(MidiPorts, FailedNodeAllocationDropsOnlyThatMessage) {
  Connect();
  compat::FailNthHeapAlloc(1);  // the copy of the next message
  ASSERT_EQ(0, Send(m_out, SysEx(20, 0x01)));
  WaitHandedBack(1);
  ASSERT_EQ(0, Send(m_out, SysEx(20, 0x02)));
  EXPECT_EQ(SysEx(20, 0x02), Take(m_in));
  EXPECT_EQ(nullptr, m_in.WaitForMessage());
  EXPECT_EQ(m_blocks + 2 * CMidiInPort::kBufferCount, compat::LiveHeapBlocks());  // the input buffers only
}

// ---- input port: late callbacks ----

// A callback that has passed the port's stopping check when Stop begins (it
// is paused inside its hand-back, on a thread that no reset or close waits
// for): Stop, and so the port's end, wait for it to leave, so it never hands
// back or copies a freed buffer, nor touches a destroyed port (ASan would
// see either).
TEST_F(MidiPorts, StopWaitsForACallbackStillInsideThePort) {
  auto in = std::make_unique<CMidiInPort>();
  ASSERT_EQ(1, m_out.Open(kOut));
  in->m_device = kIn;
  ASSERT_EQ(1, in->Start());
  Faults().Arm(sim::Effect::kCallbackPaused);
  ASSERT_EQ(0, Send(m_out, SysEx(12)));
  ASSERT_TRUE(Eventually([] { return Driver().WaitingCallbacks() == 1; }));

  std::atomic<bool> ended{false};
  std::thread stopper([&] {
    in->Stop();
    in.reset();
    ended = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // ample for a Stop that does not wait
  EXPECT_FALSE(ended);
  Driver().ReleaseCallbacks();
  stopper.join();
  EXPECT_EQ(1u, Driver().OpenDevices());  // the output port only
  EXPECT_EQ(m_blocks, compat::LiveHeapBlocks());
}

// A callback the driver makes late, from the device of an earlier open: it
// reaches nothing, neither the open that Close and Start made since (which
// got the old, freed buffer handed to its device) nor a destroyed port, also
// when the driver refused to close and a short message comes after the end.
TEST_F(MidiPorts, ALateCallbackOfAnEarlierOpenReachesNothing) {
  struct Row {
    const char* name;
    bool startAgain;  // else the port is destroyed
    bool refuseClose;
  };
  const Row rows[] = {{"after Close and Start", true, false},
                      {"after the port's end", false, false},
                      {"short message after the end, the device never closed", false, true}};
  ASSERT_EQ(1, m_out.Open(kOut));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto in = std::make_unique<CMidiInPort>();
    in->m_device = kIn;
    ASSERT_EQ(1, in->Start());
    if (row.refuseClose) {
      for (sim::Call call : {sim::Call::kInStop, sim::Call::kInReset}) Faults().FailCall(call, 1, true);
    } else {
      Faults().Arm(sim::Effect::kCallbackLate);
      ASSERT_EQ(0, Send(m_out, SysEx(12)));
      ASSERT_TRUE(Eventually([] { return Driver().WaitingCallbacks() == 1; }));
    }
    if (row.startAgain) {
      in->Close();
      ASSERT_EQ(1, in->Start());
    } else {
      in.reset();
    }
    if (row.refuseClose) {
      Faults().Arm(sim::Effect::kCallbackLate);
      ASSERT_EQ(1, m_out.SendShort(0x90, 60, 127));
      ASSERT_TRUE(Eventually([] { return Driver().WaitingCallbacks() == 1; }));
    }
    Faults().ClearRecord();
    Driver().ReleaseCallbacks();
    EXPECT_EQ("", Faults().Log());  // nothing handed back to any device
    if (in != nullptr) {
      EXPECT_EQ(nullptr, in->WaitForMessage());
    }
    Faults().Clear();
  }
}

// ---- input port: the short-message ring ----

void Short(CMidiInPort& port, DWORD word) { port.OnMidiInput(nullptr, MIM_DATA, word, 0); }

TEST_F(MidiPorts, ReadShortMessageCopiesAtMostMaximumAndConsumesTheEntry) {
  struct Row {
    int maximum;
    Bytes copied;
  };
  const Row rows[] = {{4, {0x90, 0x3C, 0x7F}}, {3, {0x90, 0x3C, 0x7F}}, {2, {0x90, 0x3C}}, {1, {0x90}}, {0, {}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.maximum);
    Short(m_in, 0x7F3C90);
    BYTE destination[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    int count = m_in.ReadShortMessage(destination, row.maximum);
    EXPECT_EQ(static_cast<int>(row.copied.size()), count);
    EXPECT_EQ(row.copied, Bytes(destination, destination + row.copied.size()));
    EXPECT_EQ(0xEE, destination[row.copied.size()]);
    EXPECT_EQ(0, m_in.ReadShortMessage(destination, 3));  // consumed
  }
}

// The writer never looks at the reader: 32 unread entries read as empty, and
// the 33rd overwrites the oldest.
TEST_F(MidiPorts, RingOverwritesUnreadEntries) {
  BYTE destination[3];
  for (DWORD i = 0; i < 32; ++i) Short(m_in, 0x004090 + (i << 16));
  EXPECT_EQ(0, m_in.ReadShortMessage(destination, 3));
  Short(m_in, 0x7F4190);
  ASSERT_EQ(3, m_in.ReadShortMessage(destination, 3));
  EXPECT_EQ((Bytes{0x90, 0x41, 0x7F}), Bytes(destination, destination + 3));
  EXPECT_EQ(0, m_in.ReadShortMessage(destination, 3));
}

// ---- input port: platform failures ----

// Each failing step of Start: not started, nothing leaked, no device left
// open, and the next Start works.
TEST_F(MidiPorts, FailedStartUndoesItselfAndALaterStartWorks) {
  struct Row {
    const char* name;
    sim::Call call;     // kCount: none
    int heapFailure;    // 0: none
  };
  const Row rows[] = {
      {"open", sim::Call::kInOpen, 0},        {"reset", sim::Call::kInReset, 0},
      {"prepare", sim::Call::kInPrepare, 0},  {"add buffer", sim::Call::kInAddBuffer, 0},
      {"start", sim::Call::kInStart, 0},      {"header block", sim::Call::kCount, 1},
      {"data block", sim::Call::kCount, 2},
  };
  ASSERT_EQ(1, m_out.Open(kOut));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto in = std::make_unique<CMidiInPort>();
    in->m_device = kIn;
    if (row.call != sim::Call::kCount) Faults().FailCall(row.call);
    compat::FailNthHeapAlloc(row.heapFailure);
    EXPECT_EQ(0, in->Start());
    EXPECT_EQ(1u, Driver().OpenDevices());  // the output port only
    EXPECT_EQ(m_blocks, compat::LiveHeapBlocks());

    Faults().ClearRecord();
    ASSERT_EQ(1, in->Start());
    EXPECT_EQ(1u, Calls("midiInOpen").size());
    ASSERT_EQ(0, Send(m_out, SysEx(12)));
    EXPECT_EQ(SysEx(12), Take(*in));
    in.reset();
    EXPECT_EQ(1u, Driver().OpenDevices());
    EXPECT_EQ(m_blocks, compat::LiveHeapBlocks());
  }
}

// Whichever step of Stop fails once, the port ends not started (the next
// Start opens again) with the device closed and the buffer freed.
TEST_F(MidiPorts, FailedStopStepStillEndsStopped) {
  const sim::Call calls[] = {sim::Call::kInStop, sim::Call::kInReset, sim::Call::kInUnprepare, sim::Call::kInClose};
  Connect();
  for (sim::Call call : calls) {
    SCOPED_TRACE(sim::CallName(call));
    Faults().FailCall(call);
    EXPECT_EQ(0, m_in.Stop());
    EXPECT_EQ(1u, Driver().OpenDevices());
    EXPECT_EQ(m_blocks, compat::LiveHeapBlocks());

    Faults().ClearRecord();
    ASSERT_EQ(1, m_in.Start());
    EXPECT_EQ(1u, Calls("midiInOpen").size());
    ASSERT_EQ(0, Send(m_out, SysEx(12)));
    EXPECT_EQ(SysEx(12), Take(m_in));
  }
}

// A message cut short by Stop comes back with its bytes: no buffer goes back
// to a driver that is being stopped, the part never becomes a message, and a
// message after the next Start is not joined to it.
TEST_F(MidiPorts, StopHandsNoBufferBackAndDropsAPartMessage) {
  for (const char* mode : {"", "pieces=1"}) {
    SCOPED_TRACE(mode);
    UseDelivery(mode);
    Connect();
    ASSERT_EQ(0, Send(m_out, Bytes{0xF0, 0x01, 0x02}));
    Faults().ClearRecord();
    m_in.Stop();
    Lines expected{"midiInStop -> 0", "midiInReset -> 0"};
    for (int i = 0; i < CMidiInPort::kBufferCount; ++i) expected.push_back("midiInUnprepareHeader -> 0");
    expected.push_back("midiInClose -> 0");
    // In pieces the send can return before the driver's thread has handed
    // the last piece's buffer back: what counts is what comes from Stop on.
    const Lines calls = Calls("midiIn");
    EXPECT_EQ(expected, Lines(std::find(calls.begin(), calls.end(), "midiInStop -> 0"), calls.end()));
    EXPECT_EQ(nullptr, m_in.WaitForMessage());
    EXPECT_EQ(m_blocks, compat::LiveHeapBlocks());

    ASSERT_EQ(1, m_in.Start());
    ASSERT_EQ(0, Send(m_out, Bytes{0x03, 0x04, 0xF7}));  // the rest, after the restart
    ASSERT_EQ(0, Send(m_out, SysEx(12)));
    EXPECT_EQ(SysEx(12), Take(m_in));
    EXPECT_EQ(nullptr, m_in.WaitForMessage());
    m_in.Stop();
    m_out.Close();
  }
}

// A driver that will not give the buffer back: Stop must not free memory the
// driver still holds; once the driver recovers, Start closes the old device
// first and the port works again.
TEST_F(MidiPorts, StopNeverFreesABufferTheDriverHolds) {
  Connect();
  Faults().FailCall(sim::Call::kInReset, 1, true);
  EXPECT_EQ(0, m_in.Stop());
  EXPECT_EQ(2u, Driver().OpenDevices());
  EXPECT_EQ(m_blocks + 2 * CMidiInPort::kBufferCount, compat::LiveHeapBlocks());  // headers and data blocks kept

  Faults().Clear();
  ASSERT_EQ(1, m_in.Start());
  EXPECT_EQ(2u, Driver().OpenDevices());
  ASSERT_EQ(0, Send(m_out, SysEx(12)));
  EXPECT_EQ(SysEx(12), Take(m_in));
  m_in.Close();
  EXPECT_EQ(1u, Driver().OpenDevices());
  EXPECT_EQ(m_blocks, compat::LiveHeapBlocks());
}

// ---- both ports: device names ----

TEST_F(MidiPorts, DeviceNameOfAMissingDeviceIsEmpty) {
  struct Row {
    bool input;
    UINT index;
    const char* name;
  };
  const Row rows[] = {{true, 1, "MIDIIN2 (YAVO TLB-7)"}, {true, 2, ""},   {true, 0xFFFFFFFF, ""},
                      {false, 2, "MIDIOUT2 (YAVO TLB-7)"}, {false, 3, ""}, {false, 0xFFFFFFFF, ""}};
  EXPECT_EQ(2u, m_in.GetDeviceCount());
  EXPECT_EQ(3u, m_out.GetDeviceCount());
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.input ? "in " : "out ") + std::to_string(row.index));
    char name[40];
    std::memset(name, 'X', sizeof name);
    if (row.input) {
      m_in.GetDeviceName(row.index, name);
    } else {
      m_out.GetDeviceName(row.index, name);
    }
    EXPECT_STREQ(row.name, name);
  }
}

// ---- output port ----

TEST_F(MidiPorts, OpenKeepsTheSameDeviceAndClosesBeforeAnother) {
  ASSERT_EQ(1, m_out.Open(kOut));
  EXPECT_EQ(1, m_out.Open(kOut));
  EXPECT_EQ((Lines{"midiOutOpen 2 -> 0"}), Calls("midiOutOpen"));

  Faults().ClearRecord();
  EXPECT_EQ(1, m_out.Open(1));
  Lines openAndClose;
  for (const std::string& line : Calls("midiOut")) {
    if (line.rfind("midiOutOpen", 0) == 0 || line.rfind("midiOutClose", 0) == 0) openAndClose.push_back(line);
  }
  EXPECT_EQ((Lines{"midiOutClose -> 0", "midiOutOpen 1 -> 0"}), openAndClose);
  EXPECT_EQ(1u, m_out.Device());
  EXPECT_EQ(1u, Driver().OpenDevices());
}

TEST_F(MidiPorts, SendsOnAClosedPortFailWithoutAnyPlatformCall) {
  const Bytes message = SysEx(8);
  EXPECT_EQ(-1, Send(m_out, message));
  EXPECT_EQ(0, m_out.SendShort(0x90, 60, 127));
  EXPECT_EQ("", Faults().Log());
}

// SendLong returns only once the driver has finished with the bytes (here a
// 300-byte message over a 3000 byte/s link), so the caller may reuse them.
TEST_F(MidiPorts, SendLongReturnsOnlyAfterTheDriverMarksTheHeaderDone) {
  Connect();
  Driver().SetLinkSpeed(3000);
  Bytes message = SysEx(300);
  const Bytes sent = message;
  MIDIHDR header;
  std::memset(&header, 0, sizeof header);
  header.lpData = reinterpret_cast<LPSTR>(message.data());
  header.dwBufferLength = static_cast<DWORD>(message.size());
  int result = 0;
  DWORD took = ProductMs([&] { result = m_out.SendLong(&header); });
  EXPECT_EQ(1, result);
  EXPECT_GE(took, 95u);
  EXPECT_EQ(MHDR_DONE, LoadHeaderFlags(&header) & (MHDR_DONE | MHDR_PREPARED | MHDR_INQUEUE));
  std::fill(message.begin(), message.end(), 0);
  EXPECT_EQ(sent, Take(m_in));
}

TEST_F(MidiPorts, FailedSendStepReportsFailure) {
  struct Row {
    sim::Call call;
    Lines after;  // the output calls that follow the failing one
  };
  const Row rows[] = {{sim::Call::kOutPrepare, {"midiOutPrepareHeader -> 1"}},
                      {sim::Call::kOutLongMsg,
                       {"midiOutPrepareHeader -> 0", "midiOutLongMsg 8 -> 1", "midiOutUnprepareHeader -> 0"}}};
  ASSERT_EQ(1, m_out.Open(kOut));
  for (const Row& row : rows) {
    SCOPED_TRACE(sim::CallName(row.call));
    Faults().ClearRecord();
    Faults().FailCall(row.call);
    EXPECT_EQ(-1, Send(m_out, SysEx(8)));
    EXPECT_EQ(row.after, Calls("midiOut"));
  }
  Faults().ClearRecord();
  EXPECT_EQ(0, Send(m_out, SysEx(8)));
}

// A done flag that never comes: SendSysEx gives up after 10 s of product
// time, takes the header back with a reset and unprepares it; the port then
// works again.
TEST_F(MidiPorts, SendGivesUpAfterTenSecondsWithoutDone) {
  ScopedClockFactor fast(200);
  ASSERT_EQ(1, m_out.Open(kOut));
  Faults().ClearRecord();
  Faults().Arm(sim::Effect::kDoneNeverComes);
  std::atomic<int> result{1};
  DWORD took = 0;
  std::thread sender([&] { took = ProductMs([&] { result = Send(m_out, SysEx(8)); }); });
  // An unbounded wait would hang here: end it by closing the port instead.
  if (!Eventually([&] { return result != 1; })) m_out.Close();
  sender.join();
  EXPECT_EQ(-1, result);
  EXPECT_GE(took, 10000u);
  EXPECT_LT(took, 15000u);
  EXPECT_EQ((Lines{"midiOutPrepareHeader -> 0", "midiOutLongMsg 8 -> 0", "midiOutReset -> 0",
                   "midiOutUnprepareHeader -> 0"}),
            Calls("midiOut"));
  EXPECT_EQ(0, Send(m_out, SysEx(8)));
}

// A driver that finishes after the send gave up: the send fails, the driver
// later sends what it was given and writes its header, and the next send
// works once it has let go. The port hands a driver only its own header and
// copy of the bytes, so what arrives is whole although the caller's bytes
// are gone by then (a late read of them would be a use after free under
// ASan wherever the driver reads the caller's memory itself).
TEST_F(MidiPorts, DriverThatFinishesAfterTheSendLimitTouchesOnlyWhatThePortOwns) {
  ScopedClockFactor fast(200);
  Connect();
  Faults().Arm(sim::Effect::kDoneLate);
  auto message = std::make_unique<Bytes>(SysEx(40));
  const Bytes sent = *message;
  EXPECT_EQ(-1, Send(m_out, *message));
  std::fill(message->begin(), message->end(), 0);
  message.reset();
  EXPECT_EQ(sent, Take(m_in));
  EXPECT_EQ(0, Send(m_out, SysEx(8)));
  EXPECT_EQ(SysEx(8), Take(m_in));
}

// A driver that keeps a stuck send's header through every reset, and so its
// device open: the port leaves that buffer and handle to the driver and says
// so in the log; the device stays taken until the driver lets go, and then
// the next Open closes the old handle, frees the buffer and sends from a new
// one. Nothing of it stays once the port closes.
TEST_F(MidiPorts, AHeaderKeptThroughResetsDoesNotPoisonLaterOpens) {
  ScopedClockFactor fast(200);
  CapturedLog log;
  Connect();
  Faults().Arm(sim::Effect::kHeldUntilReleased);
  EXPECT_EQ(-1, Send(m_out, SysEx(8)));
  EXPECT_EQ(1, m_out.Close());
  EXPECT_EQ(0, m_out.Open(kOut));  // the kept handle still holds the device
  EXPECT_EQ(-1, Send(m_out, SysEx(8)));

  Driver().ReleaseHeldHeaders();
  ASSERT_EQ(1, m_out.Open(kOut));
  EXPECT_EQ(0, Send(m_out, SysEx(9)));
  EXPECT_EQ(SysEx(9), Take(m_in));
  EXPECT_EQ(1, m_out.Close());
  EXPECT_EQ(1u, Driver().OpenDevices());  // the input port only
  const std::string text = log.Text();
  for (const char* line : {"did not give a send's buffer back after a reset", "kept a send's buffer through a reset",
                           "midiOutClose (port 2) failed", "gave back a send's buffer it had kept"})
    EXPECT_NE(std::string::npos, text.find(line)) << line << " in\n" << text;
}

// Each argument gives its low 8 bits unchanged, data bytes too.
TEST_F(MidiPorts, SendShortPacksStatusAndDataLowestFirst) {
  struct Row {
    BYTE status, data1, data2;
    const char* logged;
  };
  const Row rows[] = {{0x90, 60, 127, "midiOutShortMsg 7F3C90"}, {0xB0, 0x80, 0xFF, "midiOutShortMsg FF80B0"}};
  Connect();
  for (const Row& row : rows) {
    Faults().ClearRecord();
    m_out.SendShort(row.status, row.data1, row.data2);
    ASSERT_EQ(1u, Calls("midiOutShortMsg").size());
    EXPECT_EQ(0u, Calls("midiOutShortMsg").front().rfind(row.logged, 0)) << Calls("midiOutShortMsg").front();
  }
  BYTE received[3] = {};
  ASSERT_TRUE(Eventually([&] { return m_in.ReadShortMessage(received, 3) == 3; }));
  EXPECT_EQ((Bytes{0x90, 0x3C, 0x7F}), Bytes(received, received + 3));  // through the loopback
}

// Two threads send at once (the worker and the receive pump do): every
// message crosses whole, and the port never has two long messages in flight.
TEST_F(MidiPorts, ConcurrentSendersNeverInterleave) {
  constexpr int kPerSender = 150;
  auto message = [](int sender, int sequence) {
    Bytes bytes = SysEx(6 + static_cast<size_t>((sequence * 7 + sender * 3) % 40), static_cast<uint8_t>(sender));
    bytes[2] = static_cast<uint8_t>(sequence >> 7);
    bytes[3] = static_cast<uint8_t>(sequence & 0x7F);
    return bytes;
  };
  Connect();
  std::vector<Bytes> received;
  std::thread pump([&] {
    for (int i = 0; i < 2 * kPerSender; ++i) {
      Bytes next = Take(m_in);
      if (next.empty()) return;
      received.push_back(next);
    }
  });
  int failures[2] = {0, 0};
  std::vector<std::thread> senders;
  for (int sender = 0; sender < 2; ++sender) {
    senders.emplace_back([&, sender] {
      for (int i = 0; i < kPerSender; ++i) failures[sender] += Send(m_out, message(sender + 1, i)) != 0;
    });
  }
  for (std::thread& sender : senders) sender.join();
  pump.join();

  EXPECT_EQ(0, failures[0] + failures[1]);
  ASSERT_EQ(static_cast<size_t>(2 * kPerSender), received.size());
  EXPECT_EQ(received, m_loopback->Received());
  int next[3] = {0, 0, 0};
  for (const Bytes& bytes : received) {
    ASSERT_GE(bytes.size(), 6u);
    int sender = bytes[1];
    ASSERT_TRUE(sender == 1 || sender == 2);
    EXPECT_EQ(message(sender, next[sender]), bytes);
    ++next[sender];
  }
  const Lines calls = Calls("midiOut");
  ASSERT_EQ(static_cast<size_t>(3 * 2 * kPerSender), calls.size());
  for (size_t i = 0; i < calls.size(); i += 3) {
    EXPECT_EQ(0u, calls[i].rfind("midiOutPrepareHeader", 0)) << i;
    EXPECT_EQ(0u, calls[i + 1].rfind("midiOutLongMsg", 0)) << i;
    EXPECT_EQ(0u, calls[i + 2].rfind("midiOutUnprepareHeader", 0)) << i;
  }
}

// Closing the window while a send waits for a done flag that never comes:
// Close returns at once and the send fails, its header given back.
TEST_F(MidiPorts, CloseDuringAStalledSendReturnsPromptlyAndTheSendFails) {
  ASSERT_EQ(1, m_out.Open(kOut));
  Faults().ClearRecord();
  Faults().Arm(sim::Effect::kDoneNeverComes);
  int result = 0;
  std::thread sender([&] { result = Send(m_out, SysEx(8)); });
  ASSERT_TRUE(Eventually([] { return Faults().Count(sim::Call::kOutLongMsg) == 1; }));
  int closed = 0;
  DWORD took = ProductMs([&] { closed = m_out.Close(); });
  sender.join();
  EXPECT_EQ(1, closed);
  EXPECT_LT(took, CMidiOutPort::kSendLimitMs / 2);
  EXPECT_EQ(-1, result);
  EXPECT_EQ(1u, Calls("midiOutUnprepareHeader -> 0").size());
  EXPECT_EQ(0u, Driver().OpenDevices());
}

}  // namespace
