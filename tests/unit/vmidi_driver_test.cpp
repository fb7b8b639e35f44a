// The virtual MIDI driver through the WinMM functions, as the product calls
// them: port sets, the loopback of SysEx, buffer splitting and return, short
// messages, faults on demand, and the multimedia timer.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "compat/winmm_hooks.h"
#include "platform/header_flags.h"
#include "platform/platform.h"
#include "sim/loopback.h"
#include "tests/unit/support/eventually.h"
#include "tests/unit/support/test_clock.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Default port set: outputs "Virtual Synth", "YAVO TLB-7", "MIDIOUT2 (YAVO TLB-7)";
// inputs "YAVO TLB-7", "MIDIIN2 (YAVO TLB-7)".
constexpr UINT kDeviceOut = 2;
constexpr UINT kDeviceIn = 1;

sim::VirtualDriver& Driver() { return compat::VirtualMidi(); }

Bytes SysEx(size_t size) {
  Bytes message(size, 0);
  message.front() = 0xF0;
  for (size_t i = 1; i + 1 < size; ++i) message[i] = static_cast<uint8_t>((i * 7) & 0x7F);
  message.back() = 0xF7;
  return message;
}

DWORD FlagsOf(const MIDIHDR& header) { return LoadHeaderFlags(&header); }

struct InputEvent {
  UINT message = 0;
  MIDIHDR* header = nullptr;
  Bytes bytes;
  DWORD flags = 0;
  DWORD_PTR word = 0;
  bool onCallerThread = false;
};

// Records every input callback; optionally hands filled buffers straight
// back to the driver, as the product's input port does.
class InputRecorder {
 public:
  static void CALLBACK Proc(HMIDIIN handle, UINT message, DWORD_PTR instance, DWORD_PTR first, DWORD_PTR) {
    reinterpret_cast<InputRecorder*>(instance)->On(handle, message, first);
  }

  bool requeue = false;
  std::thread::id callerThread = std::this_thread::get_id();

  // Waits until `count` events of kind `message` came; returns them.
  std::vector<InputEvent> WaitFor(UINT message, size_t count) {
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait_for(hold, std::chrono::seconds(5), [&] { return Of(message).size() >= count; });
    return Of(message);
  }
  std::vector<InputEvent> All() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_events;
  }

 private:
  void On(HMIDIIN handle, UINT message, DWORD_PTR first) {
    InputEvent event;
    event.message = message;
    event.onCallerThread = std::this_thread::get_id() == callerThread;
    if (message == MIM_LONGDATA || message == MIM_LONGERROR) {
      event.header = reinterpret_cast<MIDIHDR*>(first);
      event.flags = FlagsOf(*event.header);
      const uint8_t* data = reinterpret_cast<const uint8_t*>(event.header->lpData);
      event.bytes.assign(data, data + event.header->dwBytesRecorded);
      if (requeue && event.header->dwBytesRecorded > 0) {
        midiInPrepareHeader(handle, event.header, sizeof(MIDIHDR));
        midiInAddBuffer(handle, event.header, sizeof(MIDIHDR));
      }
    } else {
      event.word = first;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    m_events.push_back(std::move(event));
    m_changed.notify_all();
  }
  std::vector<InputEvent> Of(UINT message) const {
    std::vector<InputEvent> found;
    for (const InputEvent& event : m_events) {
      if (event.message == message) found.push_back(event);
    }
    return found;
  }

  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<InputEvent> m_events;
};

struct InputBuffer {
  explicit InputBuffer(size_t size) : data(size) {
    std::memset(&header, 0, sizeof header);
    header.lpData = reinterpret_cast<LPSTR>(data.data());
    header.dwBufferLength = static_cast<DWORD>(size);
  }
  Bytes data;
  MIDIHDR header;
};

// A long message and its header, for a send the test does not wait for.
struct OutputBuffer {
  explicit OutputBuffer(Bytes bytes) : data(std::move(bytes)) {
    std::memset(&header, 0, sizeof header);
    header.lpData = reinterpret_cast<LPSTR>(data.data());
    header.dwBufferLength = static_cast<DWORD>(data.size());
  }
  Bytes data;
  MIDIHDR header;
};

// An endpoint a test drives by hand: whatever it emits reaches the host input.
class ScriptedEndpoint : public sim::Endpoint {
 public:
  void AttachHostInput(sim::HostInput* input) override { m_input = input; }
  void Receive(const uint8_t*, size_t) override {}
  void Emit(const Bytes& bytes) { m_input->Deliver(bytes); }

 private:
  sim::HostInput* m_input = nullptr;
};

class VirtualMidi : public ::testing::Test {
 public:
  void SetUp() override {
    Driver().SetEndpointFactory([this](const sim::DeviceSlot&) {
      auto endpoint = std::make_unique<sim::LoopbackEndpoint>();
      m_loopback = endpoint.get();
      return endpoint;
    });
    Driver().ResetForTest();
  }
  void TearDown() override {
    Driver().SetEndpointFactory(nullptr);
    Driver().ResetForTest();
  }

  void OpenInput(InputRecorder* recorder) {
    ASSERT_EQ(MMSYSERR_NOERROR, midiInOpen(&m_in, kDeviceIn, reinterpret_cast<DWORD_PTR>(&InputRecorder::Proc),
                                           reinterpret_cast<DWORD_PTR>(recorder), CALLBACK_FUNCTION));
  }
  void StartInput(InputBuffer* buffer) {
    ASSERT_EQ(MMSYSERR_NOERROR, midiInPrepareHeader(m_in, &buffer->header, sizeof(MIDIHDR)));
    ASSERT_EQ(MMSYSERR_NOERROR, midiInAddBuffer(m_in, &buffer->header, sizeof(MIDIHDR)));
    ASSERT_EQ(MMSYSERR_NOERROR, midiInStart(m_in));
  }
  void OpenOutput() { ASSERT_EQ(MMSYSERR_NOERROR, midiOutOpen(&m_out, kDeviceOut, 0, 0, CALLBACK_NULL)); }
  // Prepares and sends, without waiting for the driver to finish.
  void StartSend(OutputBuffer* buffer) {
    ASSERT_EQ(MMSYSERR_NOERROR, midiOutPrepareHeader(m_out, &buffer->header, sizeof(MIDIHDR)));
    ASSERT_EQ(MMSYSERR_NOERROR, midiOutLongMsg(m_out, &buffer->header, sizeof(MIDIHDR)));
  }
  ScriptedEndpoint* WireScripted() {
    auto endpoint = std::make_unique<ScriptedEndpoint>();
    ScriptedEndpoint* scripted = endpoint.get();
    EXPECT_TRUE(Driver().Bus().Wire(kDeviceOut, std::move(endpoint), static_cast<int>(kDeviceIn)));
    return scripted;
  }
  // Sends as the product's output port does: prepare, send, poll done, unprepare.
  MMRESULT SendLong(Bytes message) {
    MIDIHDR header;
    std::memset(&header, 0, sizeof header);
    header.lpData = reinterpret_cast<LPSTR>(message.data());
    header.dwBufferLength = static_cast<DWORD>(message.size());
    MMRESULT result = midiOutPrepareHeader(m_out, &header, sizeof header);
    if (result == MMSYSERR_NOERROR) result = midiOutLongMsg(m_out, &header, sizeof header);
    if (result != MMSYSERR_NOERROR) return result;
    EXPECT_TRUE(Eventually([&] { return (FlagsOf(header) & MHDR_DONE) != 0; }));
    return midiOutUnprepareHeader(m_out, &header, sizeof header);
  }

  sim::LoopbackEndpoint* m_loopback = nullptr;  // behind MIDIOUT2, owned by the bus
  HMIDIIN m_in = nullptr;
  HMIDIOUT m_out = nullptr;
};

std::vector<std::string> OutputNames() {
  std::vector<std::string> names;
  for (UINT i = 0; i < midiOutGetNumDevs(); ++i) {
    MIDIOUTCAPSA caps;
    EXPECT_EQ(MMSYSERR_NOERROR, midiOutGetDevCapsA(i, &caps, sizeof caps));
    names.push_back(caps.szPname);
  }
  return names;
}

std::vector<std::string> InputNames() {
  std::vector<std::string> names;
  for (UINT i = 0; i < midiInGetNumDevs(); ++i) {
    MIDIINCAPSA caps;
    EXPECT_EQ(MMSYSERR_NOERROR, midiInGetDevCapsA(i, &caps, sizeof caps));
    names.push_back(caps.szPname);
  }
  return names;
}

using Names = std::vector<std::string>;

TEST_F(VirtualMidi, PortSetsNameTheirPortsAsConfigured) {
  struct Case {
    const char* text;
    Names outputs;
    Names inputs;
  };
  const Case cases[] = {
      {"", {"Virtual Synth", "YAVO TLB-7", "MIDIOUT2 (YAVO TLB-7)"}, {"YAVO TLB-7", "MIDIIN2 (YAVO TLB-7)"}},
      {"none", {}, {}},
      {"devices=2",
       {"Virtual Synth", "YAVO TLB-7", "MIDIOUT2 (YAVO TLB-7)", "YAVO TLB-7 (2)", "MIDIOUT2 (2) YAVO TLB-7 (2)"},
       {"YAVO TLB-7", "MIDIIN2 (YAVO TLB-7)", "YAVO TLB-7 (2)", "MIDIIN2 (2) YAVO TLB-7 (2)"}},
      {"number=3",
       {"Virtual Synth", "YAVO TLB-7 (3)", "MIDIOUT2 (3) YAVO TLB-7 (3)"},
       {"YAVO TLB-7 (3)", "MIDIIN2 (3) YAVO TLB-7 (3)"}},
      {"only-out", {"Virtual Synth", "YAVO TLB-7", "MIDIOUT2 (YAVO TLB-7)"}, {}},
      {"single-out", {"MIDIOUT2 (YAVO TLB-7)"}, {"YAVO TLB-7", "MIDIIN2 (YAVO TLB-7)"}},
      {" devices=0 ; names-out=Other Maker Port A, B ; names-in=A name much longer than thirty-one characters",
       {"Other Maker Port A", "B"},
       {"A name much longer than thirty-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(Driver().Configure(c.text));
    EXPECT_EQ(c.outputs, OutputNames());
    EXPECT_EQ(c.inputs, InputNames());
  }

  // A malformed text changes nothing.
  ASSERT_TRUE(Driver().Configure("devices=2"));
  std::string error;
  EXPECT_FALSE(Driver().Configure("devices=x", &error));
  EXPECT_FALSE(Driver().Configure("fail=midiInOpenn", &error));
  EXPECT_EQ(5u, midiOutGetNumDevs());
}

TEST_F(VirtualMidi, CapsOfABadIndexFailAndLeaveTheCapsUntouched) {
  MIDIOUTCAPSA out;
  std::memset(&out, 0x5A, sizeof out);
  EXPECT_EQ(MMSYSERR_BADDEVICEID, midiOutGetDevCapsA(midiOutGetNumDevs(), &out, sizeof out));
  MIDIINCAPSA in;
  std::memset(&in, 0x5A, sizeof in);
  EXPECT_EQ(MMSYSERR_BADDEVICEID, midiInGetDevCapsA(midiInGetNumDevs(), &in, sizeof in));
  EXPECT_EQ(0x5A, static_cast<uint8_t>(out.szPname[0]));
  EXPECT_EQ(0x5A, static_cast<uint8_t>(in.szPname[0]));

  HMIDIIN in_handle = nullptr;
  EXPECT_EQ(MMSYSERR_BADDEVICEID, midiInOpen(&in_handle, 7, 0, 0, CALLBACK_NULL));
}

TEST_F(VirtualMidi, SysExComesBackIntactOnTheDriverThread) {
  InputRecorder recorder;
  InputBuffer buffer(8192);
  OpenInput(&recorder);
  StartInput(&buffer);
  OpenOutput();
  const Bytes message = SysEx(2359);

  ASSERT_EQ(MMSYSERR_NOERROR, SendLong(message));

  std::vector<InputEvent> returned = recorder.WaitFor(MIM_LONGDATA, 1);
  ASSERT_EQ(1u, returned.size());
  EXPECT_EQ(message, returned[0].bytes);
  EXPECT_EQ(&buffer.header, returned[0].header);
  EXPECT_TRUE(returned[0].flags & MHDR_DONE);
  EXPECT_FALSE(returned[0].flags & MHDR_INQUEUE);
  EXPECT_FALSE(returned[0].onCallerThread);

  EXPECT_EQ(MMSYSERR_NOERROR, midiInReset(m_in));
  EXPECT_EQ(MMSYSERR_NOERROR, midiInUnprepareHeader(m_in, &buffer.header, sizeof(MIDIHDR)));
  EXPECT_EQ(MMSYSERR_NOERROR, midiInClose(m_in));
  EXPECT_EQ(MMSYSERR_NOERROR, midiOutClose(m_out));

  // Open first, close last, and nothing after midiInClose returned.
  std::vector<InputEvent> all = recorder.All();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(MIM_OPEN, all.front().message);
  EXPECT_EQ(MIM_CLOSE, all.back().message);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(all.size(), recorder.All().size());
}

TEST_F(VirtualMidi, DoneComesLaterFromTheDriverWhenTheLinkTakesTime) {
  ScopedClockFactor clock(1);
  Driver().SetLinkSpeed(1000);  // 50 bytes: 50 ms on the link
  OpenOutput();
  OutputBuffer sent(SysEx(50));
  StartSend(&sent);
  MIDIHDR& header = sent.header;

  EXPECT_FALSE(FlagsOf(header) & MHDR_DONE);
  EXPECT_TRUE(FlagsOf(header) & MHDR_INQUEUE);
  EXPECT_TRUE(m_loopback->Received().empty());
  EXPECT_EQ(MIDIERR_STILLPLAYING, midiOutUnprepareHeader(m_out, &header, sizeof header));
  EXPECT_EQ(MIDIERR_STILLPLAYING, midiOutClose(m_out));

  ASSERT_TRUE(Eventually([&] { return (FlagsOf(header) & MHDR_DONE) != 0; }));
  EXPECT_EQ(std::vector<Bytes>{sent.data}, m_loopback->Received());
  EXPECT_EQ(MMSYSERR_NOERROR, midiOutUnprepareHeader(m_out, &header, sizeof header));
  EXPECT_FALSE(FlagsOf(header) & MHDR_PREPARED);
  EXPECT_EQ(MMSYSERR_NOERROR, midiOutClose(m_out));
}

TEST_F(VirtualMidi, LongMessagesFillBuffersAndSplitOverThem) {
  struct Case {
    size_t message;
    std::vector<size_t> pieces;
  };
  const Case cases[] = {{300, {300}}, {8192, {8192}}, {10000, {8192, 1808}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    SetUp();  // each case on fresh devices
    InputRecorder recorder;
    recorder.requeue = true;  // as the product's port: one buffer, handed back at once
    InputBuffer buffer(8192);
    OpenInput(&recorder);
    StartInput(&buffer);
    OpenOutput();
    const Bytes message = SysEx(c.message);

    ASSERT_EQ(MMSYSERR_NOERROR, SendLong(message));

    std::vector<InputEvent> returned = recorder.WaitFor(MIM_LONGDATA, c.pieces.size());
    ASSERT_EQ(c.pieces.size(), returned.size());
    Bytes joined;
    for (size_t i = 0; i < returned.size(); ++i) {
      EXPECT_EQ(c.pieces[i], returned[i].bytes.size());
      joined.insert(joined.end(), returned[i].bytes.begin(), returned[i].bytes.end());
    }
    EXPECT_EQ(message, joined);
    EXPECT_TRUE(recorder.WaitFor(MIM_LONGERROR, 0).empty());
    TearDown();
  }
}

// The delivery modes that model the MIDI stacks: where each mode cuts a
// message, and what else it puts in the buffers. Whatever the cuts, the
// buffers joined (real-time bytes taken out) give the messages sent.
TEST_F(VirtualMidi, DeliveryModesCutAsTheStacksDo) {
  struct Case {
    const char* items;
    std::vector<size_t> pieces;  // lengths of the returned buffers, in order
  };
  // Two messages of 20 and 9 bytes, arriving together.
  const Case cases[] = {
      {"", {20, 9}},
      {"pieces=6", {6, 6, 6, 2, 6, 3}},
      {"pieces=3", {3, 3, 3, 3, 3, 3, 2, 3, 3, 3}},
      {"several", {29}},
      {"rt-in-sysex", {22, 11}},  // a real-time byte after F0 and before F7
      {"pieces=6;several", {6, 6, 6, 6, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    SetUp();
    ASSERT_TRUE(Driver().Configure(c.items));
    InputRecorder recorder;
    recorder.requeue = true;
    InputBuffer buffer(8192);
    OpenInput(&recorder);
    StartInput(&buffer);
    ScriptedEndpoint* device = WireScripted();
    Bytes both = SysEx(20);
    const Bytes second = SysEx(9);
    both.insert(both.end(), second.begin(), second.end());
    device->Emit(both);

    std::vector<InputEvent> returned = recorder.WaitFor(MIM_LONGDATA, c.pieces.size());
    std::vector<size_t> lengths;
    Bytes joined;
    for (const InputEvent& event : returned) {
      lengths.push_back(event.bytes.size());
      for (uint8_t byte : event.bytes) {
        if (byte < 0xF8) joined.push_back(byte);
      }
    }
    EXPECT_EQ(c.pieces, lengths);
    EXPECT_EQ(both, joined);
    TearDown();
  }
}

// While started, a clock stream comes as MIM_DATA: clock (F8) and active
// sensing (FE).
TEST_F(VirtualMidi, ClockStreamComesAsShortMessages) {
  ScopedClockFactor fast(20);
  ASSERT_TRUE(Driver().Configure("clock"));
  InputRecorder recorder;
  InputBuffer buffer(64);
  OpenInput(&recorder);
  StartInput(&buffer);
  std::vector<InputEvent> shorts;
  ASSERT_TRUE(Eventually([&] {
    shorts = recorder.WaitFor(MIM_DATA, 1);
    return std::any_of(shorts.begin(), shorts.end(), [](const InputEvent& e) { return e.word == 0xFE; });
  }));
  for (const InputEvent& event : shorts) EXPECT_TRUE(event.word == 0xF8 || event.word == 0xFE) << event.word;
  EXPECT_TRUE(std::any_of(shorts.begin(), shorts.end(), [](const InputEvent& e) { return e.word == 0xF8; }));
  // Closed here, while the recorder and the buffer still live.
  EXPECT_EQ(MMSYSERR_NOERROR, midiInReset(m_in));
  EXPECT_EQ(MMSYSERR_NOERROR, midiInClose(m_in));
}

// A stack that keeps nothing for a program without a buffer queued: after a
// short wait the message is dropped and counted in the driver's log; the next
// one, which finds a buffer, arrives whole.
TEST_F(VirtualMidi, MessageWithoutABufferIsDroppedAfterAWait) {
  ASSERT_TRUE(Driver().Configure("drop-wait=5"));
  InputRecorder recorder;
  OpenInput(&recorder);
  ASSERT_EQ(MMSYSERR_NOERROR, midiInStart(m_in));
  ScriptedEndpoint* device = WireScripted();
  device->Emit(SysEx(30));
  ASSERT_TRUE(Eventually([] { return Driver().Faults().DroppedSysEx() == 1; }));
  EXPECT_NE(std::string::npos, Driver().Faults().Log().find("sysex dropped: no input buffer queued"));

  InputBuffer buffer(8192);
  ASSERT_EQ(MMSYSERR_NOERROR, midiInPrepareHeader(m_in, &buffer.header, sizeof(MIDIHDR)));
  ASSERT_EQ(MMSYSERR_NOERROR, midiInAddBuffer(m_in, &buffer.header, sizeof(MIDIHDR)));
  device->Emit(SysEx(12));
  std::vector<InputEvent> returned = recorder.WaitFor(MIM_LONGDATA, 1);
  ASSERT_EQ(1u, returned.size());
  EXPECT_EQ(SysEx(12), returned[0].bytes);
  EXPECT_EQ(1u, Driver().Faults().DroppedSysEx());
  // Closed here, while the recorder and the buffer still live.
  EXPECT_EQ(MMSYSERR_NOERROR, midiInReset(m_in));
  EXPECT_EQ(MMSYSERR_NOERROR, midiInClose(m_in));
}

TEST_F(VirtualMidi, ResetReturnsEveryHeldBufferEmptyBeforeItReturns) {
  InputRecorder recorder;
  InputBuffer first(8192);
  InputBuffer second(256);
  OpenInput(&recorder);
  StartInput(&first);
  ASSERT_EQ(MMSYSERR_NOERROR, midiInPrepareHeader(m_in, &second.header, sizeof(MIDIHDR)));
  ASSERT_EQ(MMSYSERR_NOERROR, midiInAddBuffer(m_in, &second.header, sizeof(MIDIHDR)));
  EXPECT_EQ(MIDIERR_STILLPLAYING, midiInClose(m_in));
  EXPECT_EQ(MIDIERR_STILLPLAYING, midiInUnprepareHeader(m_in, &first.header, sizeof(MIDIHDR)));

  ASSERT_EQ(MMSYSERR_NOERROR, midiInReset(m_in));

  std::vector<InputEvent> returned = recorder.WaitFor(MIM_LONGDATA, 0);
  ASSERT_EQ(2u, returned.size());  // already there: midiInReset waited for them
  EXPECT_EQ(&first.header, returned[0].header);
  EXPECT_EQ(&second.header, returned[1].header);
  for (const InputEvent& event : returned) {
    EXPECT_TRUE(event.bytes.empty());
    EXPECT_TRUE(event.flags & MHDR_DONE);
    EXPECT_FALSE(event.onCallerThread);
  }
  EXPECT_EQ(MMSYSERR_NOERROR, midiInUnprepareHeader(m_in, &first.header, sizeof(MIDIHDR)));
  EXPECT_EQ(MMSYSERR_NOERROR, midiInUnprepareHeader(m_in, &second.header, sizeof(MIDIHDR)));
  EXPECT_EQ(MMSYSERR_NOERROR, midiInClose(m_in));
}

TEST_F(VirtualMidi, StopReturnsAPartlyFilledBufferWithWhatItHolds) {
  ScriptedEndpoint* device = WireScripted();
  InputRecorder recorder;
  InputBuffer buffer(8192);
  OpenInput(&recorder);
  StartInput(&buffer);

  device->Emit({0xF0, 0x01, 0x02});  // no F7 yet
  EXPECT_TRUE(recorder.WaitFor(MIM_LONGDATA, 0).empty());
  ASSERT_EQ(MMSYSERR_NOERROR, midiInStop(m_in));

  std::vector<InputEvent> returned = recorder.WaitFor(MIM_LONGDATA, 1);
  ASSERT_EQ(1u, returned.size());
  EXPECT_EQ((Bytes{0xF0, 0x01, 0x02}), returned[0].bytes);
  // Stopped: what comes now is dropped (midiInReset returns after every
  // callback already due).
  device->Emit({0xF7});
  device->Emit({0x90, 0x3C, 0x7F});
  ASSERT_EQ(MMSYSERR_NOERROR, midiInReset(m_in));
  EXPECT_TRUE(recorder.WaitFor(MIM_DATA, 0).empty());
  EXPECT_TRUE(recorder.WaitFor(MIM_ERROR, 0).empty());
  EXPECT_EQ(MMSYSERR_NOERROR, midiInClose(m_in));
}

TEST_F(VirtualMidi, BrokenOrCorruptSysExComesBackAsLongError) {
  ScriptedEndpoint* device = WireScripted();
  InputRecorder recorder;
  InputBuffer buffers[] = {InputBuffer(64), InputBuffer(64), InputBuffer(64), InputBuffer(64)};
  OpenInput(&recorder);
  for (InputBuffer& buffer : buffers) StartInput(&buffer);

  device->Emit({0xF0, 0x01, 0x02});
  device->Emit({0xF0, 0x03, 0xF7});  // a new F0 cuts the first message short
  Driver().Faults().Arm(sim::Effect::kCorruptInput);
  device->Emit({0xF0, 0x04, 0xF7});
  device->Emit({0xF0, 0x05, 0xF7});

  std::vector<InputEvent> errors = recorder.WaitFor(MIM_LONGERROR, 2);
  std::vector<InputEvent> good = recorder.WaitFor(MIM_LONGDATA, 2);
  ASSERT_EQ(2u, errors.size());
  EXPECT_EQ((Bytes{0xF0, 0x01, 0x02}), errors[0].bytes);
  EXPECT_EQ((Bytes{0xF0, 0x04, 0xF7}), errors[1].bytes);
  EXPECT_TRUE(errors[1].flags & MHDR_DONE);
  ASSERT_EQ(2u, good.size());
  EXPECT_EQ((Bytes{0xF0, 0x03, 0xF7}), good[0].bytes);
  EXPECT_EQ((Bytes{0xF0, 0x05, 0xF7}), good[1].bytes);
  EXPECT_EQ(MMSYSERR_NOERROR, midiInReset(m_in));
  EXPECT_EQ(MMSYSERR_NOERROR, midiInClose(m_in));
}

TEST_F(VirtualMidi, SysExWaitsForABufferWithinABoundThenIsDropped) {
  ScriptedEndpoint* device = WireScripted();
  InputRecorder recorder;
  InputBuffer buffer(8192);
  OpenInput(&recorder);
  ASSERT_EQ(MMSYSERR_NOERROR, midiInStart(m_in));

  const Bytes waits = SysEx(300);
  device->Emit(waits);
  device->Emit(SysEx(sim::MidiInDevice::kPendingLimit));  // does not fit beside it: dropped
  ASSERT_EQ(MMSYSERR_NOERROR, midiInPrepareHeader(m_in, &buffer.header, sizeof(MIDIHDR)));
  ASSERT_EQ(MMSYSERR_NOERROR, midiInAddBuffer(m_in, &buffer.header, sizeof(MIDIHDR)));

  std::vector<InputEvent> returned = recorder.WaitFor(MIM_LONGDATA, 1);
  ASSERT_EQ(1u, returned.size());
  EXPECT_EQ(waits, returned[0].bytes);
  ASSERT_EQ(MMSYSERR_NOERROR, midiInAddBuffer(m_in, &buffer.header, sizeof(MIDIHDR)));
  ASSERT_EQ(MMSYSERR_NOERROR, midiInReset(m_in));
  returned = recorder.WaitFor(MIM_LONGDATA, 2);
  ASSERT_EQ(2u, returned.size());
  EXPECT_TRUE(returned[1].bytes.empty());
  EXPECT_EQ(MMSYSERR_NOERROR, midiInClose(m_in));
}

TEST_F(VirtualMidi, ShortMessagesGoOutAsTheirBytesAndComeBackPacked) {
  struct Case {
    DWORD sent;
    Bytes wire;
    DWORD received;
  };
  const Case cases[] = {
      {0x007F3C90, {0x90, 0x3C, 0x7F}, 0x007F3C90},  // note on
      {0x00403E, {0x3E, 0x40}, 0x00403E90},          // running status of the note on
      {0x000010C5, {0xC5, 0x10}, 0x000010C5},        // program change: two bytes
      {0x123456F8, {0xF8}, 0x000000F8},              // clock: one byte, the rest ignored
      {0x00017BB3, {0xB3, 0x7B, 0x01}, 0x00017BB3},
  };
  InputRecorder recorder;
  OpenInput(&recorder);
  ASSERT_EQ(MMSYSERR_NOERROR, midiInStart(m_in));
  OpenOutput();
  for (const Case& c : cases) ASSERT_EQ(MMSYSERR_NOERROR, midiOutShortMsg(m_out, c.sent));

  std::vector<InputEvent> data = recorder.WaitFor(MIM_DATA, std::size(cases));
  ASSERT_EQ(std::size(cases), data.size());
  std::vector<Bytes> wire = m_loopback->Received();
  ASSERT_EQ(std::size(cases), wire.size());
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cases[i].wire, wire[i]);
    EXPECT_EQ(cases[i].received, data[i].word);
    EXPECT_FALSE(data[i].onCallerThread);
  }
  EXPECT_EQ(MMSYSERR_NOERROR, midiInClose(m_in));
  EXPECT_EQ(MMSYSERR_NOERROR, midiOutClose(m_out));
}

TEST_F(VirtualMidi, HeadersAndHandlesAreCheckedAsByARealDriver) {
  OpenOutput();
  Bytes message = SysEx(8);
  MIDIHDR header;
  std::memset(&header, 0, sizeof header);
  header.lpData = reinterpret_cast<LPSTR>(message.data());
  header.dwBufferLength = static_cast<DWORD>(message.size());
  EXPECT_EQ(MIDIERR_UNPREPARED, midiOutLongMsg(m_out, &header, sizeof header));
  EXPECT_EQ(MMSYSERR_INVALPARAM, midiOutPrepareHeader(m_out, &header, sizeof header - 1));

  HMIDIOUT second = nullptr;
  EXPECT_EQ(MMSYSERR_ALLOCATED, midiOutOpen(&second, kDeviceOut, 0, 0, CALLBACK_NULL));
  EXPECT_EQ(MMSYSERR_NOERROR, midiOutClose(m_out));
  EXPECT_EQ(MMSYSERR_INVALHANDLE, midiOutShortMsg(m_out, 0x90));
  EXPECT_EQ(MMSYSERR_INVALHANDLE, midiOutClose(m_out));
  EXPECT_EQ(MMSYSERR_NOERROR, midiOutOpen(&second, kDeviceOut, 0, 0, CALLBACK_NULL));
  EXPECT_EQ(MMSYSERR_NOERROR, midiOutClose(second));
}

// Each call fails once on demand with the code asked for, with no effect;
// the same call then works again.
TEST_F(VirtualMidi, EveryCallCanBeMadeToFailOnce) {
  struct Row {
    sim::Call call;
    std::function<MMRESULT(VirtualMidi*, InputBuffer*, InputRecorder*)> act;
  };
  const Row rows[] = {
      {sim::Call::kInOpen,
       [](VirtualMidi* t, InputBuffer*, InputRecorder* r) {
         HMIDIIN handle = nullptr;
         MMRESULT result = midiInOpen(&handle, kDeviceIn, reinterpret_cast<DWORD_PTR>(&InputRecorder::Proc),
                                      reinterpret_cast<DWORD_PTR>(r), CALLBACK_FUNCTION);
         if (result == MMSYSERR_NOERROR) t->m_in = handle;
         return result;
       }},
      {sim::Call::kInPrepare,
       [](VirtualMidi* t, InputBuffer* b, InputRecorder*) {
         return midiInPrepareHeader(t->m_in, &b->header, sizeof(MIDIHDR));
       }},
      {sim::Call::kInAddBuffer,
       [](VirtualMidi* t, InputBuffer* b, InputRecorder*) {
         return midiInAddBuffer(t->m_in, &b->header, sizeof(MIDIHDR));
       }},
      {sim::Call::kInStart, [](VirtualMidi* t, InputBuffer*, InputRecorder*) { return midiInStart(t->m_in); }},
      {sim::Call::kInStop, [](VirtualMidi* t, InputBuffer*, InputRecorder*) { return midiInStop(t->m_in); }},
      {sim::Call::kInReset, [](VirtualMidi* t, InputBuffer*, InputRecorder*) { return midiInReset(t->m_in); }},
      {sim::Call::kInUnprepare,
       [](VirtualMidi* t, InputBuffer* b, InputRecorder*) {
         return midiInUnprepareHeader(t->m_in, &b->header, sizeof(MIDIHDR));
       }},
      {sim::Call::kInClose, [](VirtualMidi* t, InputBuffer*, InputRecorder*) { return midiInClose(t->m_in); }},
      {sim::Call::kInGetDevCaps,
       [](VirtualMidi*, InputBuffer*, InputRecorder*) {
         MIDIINCAPSA caps;
         return midiInGetDevCapsA(kDeviceIn, &caps, sizeof caps);
       }},
      {sim::Call::kOutOpen,
       [](VirtualMidi* t, InputBuffer*, InputRecorder*) {
         HMIDIOUT handle = nullptr;
         MMRESULT result = midiOutOpen(&handle, kDeviceOut, 0, 0, CALLBACK_NULL);
         if (result == MMSYSERR_NOERROR) t->m_out = handle;
         return result;
       }},
      {sim::Call::kOutPrepare,
       [](VirtualMidi* t, InputBuffer*, InputRecorder*) {
         Bytes message = SysEx(4);
         MIDIHDR header;
         std::memset(&header, 0, sizeof header);
         header.lpData = reinterpret_cast<LPSTR>(message.data());
         header.dwBufferLength = 4;
         return midiOutPrepareHeader(t->m_out, &header, sizeof header);
       }},
      {sim::Call::kOutLongMsg, [](VirtualMidi* t, InputBuffer*, InputRecorder*) { return t->SendLong(SysEx(16)); }},
      {sim::Call::kOutShortMsg,
       [](VirtualMidi* t, InputBuffer*, InputRecorder*) { return midiOutShortMsg(t->m_out, 0x7F3C90); }},
      {sim::Call::kOutUnprepare, [](VirtualMidi* t, InputBuffer*, InputRecorder*) { return t->SendLong(SysEx(16)); }},
      {sim::Call::kOutReset, [](VirtualMidi* t, InputBuffer*, InputRecorder*) { return midiOutReset(t->m_out); }},
      {sim::Call::kOutClose, [](VirtualMidi* t, InputBuffer*, InputRecorder*) { return midiOutClose(t->m_out); }},
      {sim::Call::kOutGetDevCaps,
       [](VirtualMidi*, InputBuffer*, InputRecorder*) {
         MIDIOUTCAPSA caps;
         return midiOutGetDevCapsA(kDeviceOut, &caps, sizeof caps);
       }},
      {sim::Call::kTimeGetDevCaps,
       [](VirtualMidi*, InputBuffer*, InputRecorder*) {
         TIMECAPS caps;
         return timeGetDevCaps(&caps, sizeof caps);
       }},
      {sim::Call::kTimeBeginPeriod, [](VirtualMidi*, InputBuffer*, InputRecorder*) { return timeBeginPeriod(1); }},
  };
  const MMRESULT kInjected = MMSYSERR_NOMEM;
  InputRecorder recorder;
  InputBuffer buffer(64);
  // The rows run in order on one pair of devices, each call once failing
  // and once working, the way the product would retry it.
  for (const Row& row : rows) {
    SCOPED_TRACE(sim::CallName(row.call));
    uint64_t before = Driver().Faults().Count(row.call);
    Driver().Faults().FailCall(row.call, 1, false, kInjected);
    EXPECT_EQ(kInjected, row.act(this, &buffer, &recorder));
    EXPECT_EQ(MMSYSERR_NOERROR, row.act(this, &buffer, &recorder));
    EXPECT_GT(Driver().Faults().Count(row.call), before);
  }
  EXPECT_EQ(0u, Driver().OpenDevices());
  // The log tells what happened, in order.
  std::string log = Driver().Faults().Log();
  EXPECT_NE(std::string::npos, log.find("midiInOpen 1 -> 7\nmidiInOpen 1 -> 0\n")) << log;
  EXPECT_NE(std::string::npos, log.find("midiOutLongMsg 16 -> 7\n")) << log;
}

TEST_F(VirtualMidi, AFailureFromTheNthCallOnKeepsFailing) {
  OpenOutput();
  Driver().Faults().FailCall(sim::Call::kOutLongMsg, 2, true);
  EXPECT_EQ(MMSYSERR_NOERROR, SendLong(SysEx(10)));
  EXPECT_EQ(MMSYSERR_ERROR, SendLong(SysEx(10)));
  EXPECT_EQ(MMSYSERR_ERROR, SendLong(SysEx(10)));
  EXPECT_EQ(1u, m_loopback->Received().size());
}

TEST_F(VirtualMidi, UnpluggedDeviceFailsEverySend) {
  OpenOutput();
  Driver().Faults().SetUnplugged(true);
  EXPECT_NE(MMSYSERR_NOERROR, SendLong(SysEx(10)));
  EXPECT_NE(MMSYSERR_NOERROR, midiOutShortMsg(m_out, 0x7F3C90));
  EXPECT_TRUE(m_loopback->Received().empty());
  EXPECT_EQ(MMSYSERR_NOERROR, midiOutClose(m_out));
}

TEST_F(VirtualMidi, DoneThatNeverComesIsGivenBackByReset) {
  OpenOutput();
  Driver().Faults().Arm(sim::Effect::kDoneNeverComes);
  OutputBuffer sent(SysEx(20));
  StartSend(&sent);
  MIDIHDR& header = sent.header;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(FlagsOf(header) & MHDR_DONE);
  EXPECT_EQ(MIDIERR_STILLPLAYING, midiOutClose(m_out));
  EXPECT_EQ(MIDIERR_NOTREADY, midiOutShortMsg(m_out, 0x7F3C90));  // the link is stuck

  ASSERT_EQ(MMSYSERR_NOERROR, midiOutReset(m_out));

  EXPECT_TRUE(FlagsOf(header) & MHDR_DONE);
  EXPECT_FALSE(FlagsOf(header) & MHDR_INQUEUE);
  EXPECT_EQ(MMSYSERR_NOERROR, midiOutUnprepareHeader(m_out, &header, sizeof header));
  EXPECT_TRUE(m_loopback->Received().empty());
  // Once only: the next message goes through.
  EXPECT_EQ(MMSYSERR_NOERROR, SendLong(SysEx(20)));
  EXPECT_EQ(1u, m_loopback->Received().size());
  EXPECT_EQ(MMSYSERR_NOERROR, midiOutClose(m_out));
}

// A driver that keeps a header through every reset, so the device cannot be
// closed, until it recovers: then the header comes back done, unsent, and
// the device closes.
TEST_F(VirtualMidi, HeaderHeldUntilReleasedSurvivesResetsAndBlocksTheClose) {
  ASSERT_TRUE(Driver().Configure("fail=held-until-released"));
  OpenOutput();
  OutputBuffer sent(SysEx(20));
  StartSend(&sent);
  MIDIHDR& header = sent.header;
  for (int reset = 0; reset < 2; ++reset) {
    ASSERT_EQ(MMSYSERR_NOERROR, midiOutReset(m_out));
    EXPECT_FALSE(FlagsOf(header) & MHDR_DONE);
    EXPECT_EQ(MIDIERR_STILLPLAYING, midiOutUnprepareHeader(m_out, &header, sizeof header));
    EXPECT_EQ(MIDIERR_STILLPLAYING, midiOutClose(m_out));
  }

  Driver().ReleaseHeldHeaders();

  EXPECT_TRUE(FlagsOf(header) & MHDR_DONE);
  EXPECT_EQ(MMSYSERR_NOERROR, midiOutUnprepareHeader(m_out, &header, sizeof header));
  EXPECT_TRUE(m_loopback->Received().empty());
  EXPECT_EQ(MMSYSERR_NOERROR, midiOutClose(m_out));
  EXPECT_EQ(0u, Driver().OpenDevices());
}

TEST_F(VirtualMidi, FaultsCanBeGivenInTheConfigurationText) {
  ASSERT_TRUE(Driver().Configure("fail=midiOutOpen:2;fail=done-never-comes"));
  OpenOutput();
  HMIDIOUT other = nullptr;
  EXPECT_EQ(MMSYSERR_ERROR, midiOutOpen(&other, 0, 0, 0, CALLBACK_NULL));
  OutputBuffer sent(SysEx(20));
  StartSend(&sent);
  MIDIHDR& header = sent.header;
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(FlagsOf(header) & MHDR_DONE);
  EXPECT_EQ(MMSYSERR_NOERROR, midiOutReset(m_out));
  EXPECT_EQ(MMSYSERR_NOERROR, midiOutUnprepareHeader(m_out, &header, sizeof header));
  EXPECT_EQ(MMSYSERR_NOERROR, midiOutClose(m_out));
}

// ---- timers ----

struct TickRecord {
  std::atomic<int> ticks{0};
  std::atomic<bool> inside{false};
  std::atomic<bool> wrongArguments{false};
  std::atomic<UINT> id{0};
  int holdMilliseconds = 0;
};

void CALLBACK OnTick(UINT id, UINT message, DWORD_PTR user, DWORD_PTR reserved1, DWORD_PTR reserved2) {
  TickRecord* record = reinterpret_cast<TickRecord*>(user);
  if (message != 0 || reserved1 != 0 || reserved2 != 0 || (record->id != 0 && id != record->id)) {
    record->wrongArguments = true;
  }
  record->inside = true;
  if (record->holdMilliseconds) std::this_thread::sleep_for(std::chrono::milliseconds(record->holdMilliseconds));
  ++record->ticks;
  record->inside = false;
}

TEST_F(VirtualMidi, PeriodicTimerTicksAndKillWaitsForARunningTick) {
  ScopedClockFactor clock(10);
  TIMECAPS caps;
  ASSERT_EQ(TIMERR_NOERROR, timeGetDevCaps(&caps, sizeof caps));
  EXPECT_EQ(1u, caps.wPeriodMin);
  EXPECT_EQ(1000000u, caps.wPeriodMax);
  EXPECT_EQ(0u, timeSetEvent(0, 1, OnTick, 0, TIME_PERIODIC));

  TickRecord record;
  record.holdMilliseconds = 5;
  UINT id = timeSetEvent(20, caps.wPeriodMin, OnTick, reinterpret_cast<DWORD_PTR>(&record), TIME_PERIODIC);
  ASSERT_NE(0u, id);
  record.id = id;
  ASSERT_TRUE(Eventually([&] { return record.ticks >= 3 && record.inside; }));

  EXPECT_EQ(TIMERR_NOERROR, timeKillEvent(id));

  EXPECT_FALSE(record.inside);
  int ticks = record.ticks;
  std::this_thread::sleep_for(std::chrono::milliseconds(10));  // five periods at this clock
  EXPECT_EQ(ticks, record.ticks);
  EXPECT_FALSE(record.wrongArguments);
  EXPECT_NE(TIMERR_NOERROR, timeKillEvent(id));
}

TEST_F(VirtualMidi, TimerPeriodsAreCountedAndMustMatch) {
  sim::TimerService& timers = Driver().Timers();
  EXPECT_EQ(TIMERR_NOERROR, timeBeginPeriod(1));
  EXPECT_EQ(1, timers.OpenPeriods());
  EXPECT_EQ(TIMERR_NOERROR, timeEndPeriod(1));
  EXPECT_EQ(TIMERR_NOCANDO, timeEndPeriod(1));  // a second end matches no begin
  EXPECT_EQ(TIMERR_NOCANDO, timeBeginPeriod(0));
  EXPECT_EQ(0, timers.OpenPeriods());
  EXPECT_EQ(2u, Driver().Faults().Count(sim::Call::kTimeBeginPeriod));
  EXPECT_EQ(2u, Driver().Faults().Count(sim::Call::kTimeEndPeriod));
}

}  // namespace
