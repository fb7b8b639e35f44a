// The input port's callback path with whatever the driver might hand it:
// short messages, long-message headers whose flags, recorded count and bytes
// come from the input, error returns, codes the port does not handle, drains
// and ring reads in between, and a failed copy. The queue must hand out, in
// order, exactly the whole messages that a model assembler makes of the
// recorded bytes (never more than each buffer holds; an error return or a
// lost copy drops the message in assembly); the ring must read back what the
// reference ring holds; nothing may leak.
//
// The port is never started, so the buffers it hands back go to the virtual
// driver with a null handle and are refused there, which is all the port
// asks of that call.
//
// Input (FuzzedDataProvider): one flag (leave the queue to the destructor),
// then up to 64 steps; each step takes its kind and its numbers from the end
// of the input and its buffer bytes from the front.
#include "compat/kernel.h"
#include "compat/winmm_hooks.h"
#include "midi/midi_in_port.h"
#include "oracle.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace {

constexpr size_t kMostSteps = 64;
constexpr DWORD kLongestBuffer = CMidiInPort::kBufferSize;
constexpr UINT kMoreData = 0x3CC;  // MIM_MOREDATA: not one the port handles

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "input port check failed: %s\n", what);
  std::abort();
}

// A header as the driver returns it, over a data block of exactly
// dwBufferLength bytes.
struct ReturnedHeader {
  std::unique_ptr<char[]> data;
  std::unique_ptr<MIDIHDR> header;
};

ReturnedHeader Returned(const uint8_t* bytes, DWORD length, DWORD recorded, DWORD flags) {
  ReturnedHeader returned;
  returned.data.reset(new char[length]);
  if (length > 0) std::memcpy(returned.data.get(), bytes, length);
  returned.header.reset(new MIDIHDR());
  returned.header->lpData = returned.data.get();
  returned.header->dwBufferLength = length;
  returned.header->dwBytesRecorded = recorded;
  returned.header->dwFlags = flags;
  return returned;
}

// Flags, the kind of recorded count (the whole buffer, part of it, or any
// value at all, even past the buffer), the buffer's bytes, then the count.
ReturnedHeader ReturnedFrom(FuzzedDataProvider& input) {
  const DWORD flags = input.ConsumeIntegral<uint32_t>();
  const int recordedKind = input.ConsumeIntegralInRange<int>(0, 2);
  const std::vector<uint8_t> bytes =
      input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<uint32_t>(0, kLongestBuffer));
  const DWORD length = static_cast<DWORD>(bytes.size());
  DWORD recorded = length;
  if (recordedKind == 1) recorded = input.ConsumeIntegralInRange<uint32_t>(0, length);
  if (recordedKind == 2) recorded = input.ConsumeIntegral<uint32_t>();
  return Returned(bytes.data(), length, recorded, flags);
}

struct ReferenceRing {
  uint8_t entries[CMidiInPort::kRingSize][3] = {};
  int read = 0;
  int write = 0;
};

class Run {
 public:
  explicit Run(FuzzedDataProvider& input) : m_input(input) {}

  void Step() {
    switch (m_input.ConsumeIntegralInRange<int>(0, 8)) {
      case 0: ShortMessage(); break;
      case 1: LongData(); break;
      case 2: LongError(); break;
      case 3: OtherCode(); break;
      case 4: m_port.OnMidiInput(nullptr, MIM_LONGDATA, 0, 0); break;  // no header at all
      case 5:
        if (!m_expected.empty()) Drain(1);  // an empty wait is what the final drain checks
        break;
      case 6: ReadShort(); break;
      case 7: LongData(true); break;
      default: LongData(); break;  // the step that matters most, twice as likely
    }
  }

  FUZZ_ORACLE void Drain(size_t most) {
    for (size_t i = 0; i < most; ++i) {
      DWORD count = 0xDEADBEEF;
      BYTE* shown = m_port.WaitForMessage(&count);
      if (m_expected.empty()) {
        if (shown != nullptr || count != 0) Fail("a message that was never recorded");
        return;
      }
      const std::vector<uint8_t>& expected = m_expected.front();
      if (shown == nullptr) Fail("a recorded message is missing");
      if (count != expected.size()) {
        std::fprintf(stderr, "node holds %u bytes, %zu recorded\n", static_cast<unsigned>(count), expected.size());
        Fail("byte count");
      }
      if (count > 0 && std::memcmp(shown, expected.data(), count) != 0) Fail("message bytes");
      if (m_port.WaitForMessage() != shown) Fail("the oldest message changed without a pop");
      m_port.PopMessage();
      m_expected.pop_front();
    }
  }

  // Takes every message out and checks that no more came than were recorded.
  // A last known message goes in first: its arrival leaves the port's event
  // set, so the final look at the empty queue returns at once instead of
  // waiting out the port's time-out.
  void DrainAll() {
    static const uint8_t kLast[] = {0xF0, 0x7D, 0x6C, 0x61, 0x73, 0x74, 0xF7};
    ReturnedHeader last = Returned(kLast, sizeof kLast, sizeof kLast, MHDR_DONE);
    m_port.OnMidiInput(nullptr, MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(last.header.get()), 0);
    m_model.Feed(kLast, sizeof kLast,
                 [this](const uint8_t* data, size_t size) { m_expected.emplace_back(data, data + size); });
    Drain(m_expected.size() + 1);
  }

 private:
  void ShortMessage() {
    const uint64_t packed = m_input.ConsumeIntegral<uint64_t>();
    m_port.OnMidiInput(nullptr, MIM_DATA, static_cast<DWORD_PTR>(packed), 0);
    for (int i = 0; i < 3; ++i) m_ring.entries[m_ring.write][i] = static_cast<uint8_t>(packed >> (8 * i));
    m_ring.write = (m_ring.write + 1) % CMidiInPort::kRingSize;
  }

  // With `copyFails`, the port's copy of this buffer cannot be allocated.
  void LongData(bool copyFails = false) {
    ReturnedHeader returned = ReturnedFrom(m_input);
    const MIDIHDR& header = *returned.header;
    if (copyFails) compat::FailNthHeapAlloc(1);
    m_port.OnMidiInput(nullptr, MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(returned.header.get()), 0);
    compat::FailNthHeapAlloc(0);  // unused when the port copied nothing
    // A count past the buffer is cut to the buffer: a buffer of no bytes
    // holds nothing to copy, so nothing is lost even when a copy would fail.
    const DWORD count = header.dwBytesRecorded < header.dwBufferLength ? header.dwBytesRecorded : header.dwBufferLength;
    if (!(header.dwFlags & MHDR_DONE) || count == 0) return;
    if (copyFails) {  // the message these bytes belong to is lost; the port goes on
      m_model.Abandon();
      return;
    }
    m_model.Feed(reinterpret_cast<const uint8_t*>(header.lpData), count,
                 [this](const uint8_t* data, size_t size) { m_expected.emplace_back(data, data + size); });
  }

  void LongError() {
    ReturnedHeader returned = ReturnedFrom(m_input);
    m_port.OnMidiInput(nullptr, MIM_LONGERROR, reinterpret_cast<DWORD_PTR>(returned.header.get()), 0);
    if (returned.header->dwFlags & MHDR_DONE) m_model.Abandon();
  }

  void OtherCode() {
    static const UINT kCodes[] = {MIM_OPEN, MIM_CLOSE, MIM_ERROR, kMoreData, 0, 0xFFFFFFFFu};
    const UINT code = kCodes[m_input.ConsumeIntegralInRange<size_t>(0, sizeof kCodes / sizeof kCodes[0] - 1)];
    ReturnedHeader returned = ReturnedFrom(m_input);
    m_port.OnMidiInput(nullptr, code, reinterpret_cast<DWORD_PTR>(returned.header.get()), 0);
  }

  FUZZ_ORACLE void ReadShort() {
    const int maximum = m_input.ConsumeIntegralInRange<int>(-3, 6);
    const int room = maximum < 0 ? 0 : (maximum > 3 ? 3 : maximum);
    std::unique_ptr<BYTE[]> destination(new BYTE[room]);
    const int got = m_port.ReadShortMessage(destination.get(), maximum);
    if (m_ring.read == m_ring.write) {
      if (got != 0) Fail("short message from an empty ring");
      return;
    }
    const int expected = maximum < 3 ? maximum : 3;
    if (got != expected) Fail("short message count");
    if (got > 0 && std::memcmp(destination.get(), m_ring.entries[m_ring.read], static_cast<size_t>(got)) != 0) {
      Fail("short message bytes");
    }
    m_ring.read = (m_ring.read + 1) % CMidiInPort::kRingSize;
  }

  FuzzedDataProvider& m_input;
  CMidiInPort m_port;
  std::deque<std::vector<uint8_t>> m_expected;
  ReferenceRing m_ring;
  SysExAssembler m_model;  // what the port must make of the same bytes
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Should the port ever wait for an arrival (its 100 ms time-out), as it
  // would if a recorded message went missing, the wait takes next to nothing.
  compat::SetClockFactor(1e6);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const bool leaveToDestructor = input.ConsumeBool();
  const long long blocksBefore = compat::LiveHeapBlocks();
  {
    Run run(input);
    for (size_t step = 0; step < kMostSteps && input.remaining_bytes() > 0; ++step) run.Step();
    if (!leaveToDestructor) run.DrainAll();
  }
  // The driver logs every refused hand-back; emptied here so the log never
  // grows across inputs, which libFuzzer would take for a leak to look into.
  compat::VirtualMidi().Faults().ClearRecord();
  if (compat::LiveHeapBlocks() != blocksBefore) Fail("heap blocks left behind");
  return 0;
}
