// RunFloorLoop (see floor_loop.h).
#include "bench/floor_loop.h"

#include "bench/port_lookup.h"

#include "platform/header_flags.h"
#include "platform/platform.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kInputBuffers = 4;
constexpr int kInputBufferSize = 1024;
constexpr auto kReplyLimit = std::chrono::seconds(30);

double Milliseconds(Clock::duration span) { return std::chrono::duration<double, std::milli>(span).count(); }

// Replies counted by the input driver thread; the loop waits on `arrived`.
struct ReplyCounter {
  std::mutex lock;
  std::condition_variable arrived;
  long long count = 0;
  HMIDIIN input = nullptr;
  bool stopping = false;
};

void CALLBACK OnInput(HMIDIIN, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
  auto* counter = reinterpret_cast<ReplyCounter*>(instance);
  if (message != MIM_LONGDATA) return;
  auto* header = reinterpret_cast<MIDIHDR*>(param1);
  if (header->dwBytesRecorded == 0) return;  // handed back by a reset
  bool whole = static_cast<uint8_t>(header->lpData[header->dwBytesRecorded - 1]) == 0xF7;
  {
    std::lock_guard<std::mutex> hold(counter->lock);
    if (counter->stopping) return;
    if (whole) ++counter->count;
  }
  midiInAddBuffer(counter->input, header, sizeof(MIDIHDR));
  if (whole) counter->arrived.notify_one();
}

FloorResult Failed(const char* why) {
  FloorResult result;
  result.failure = why;
  return result;
}

}  // namespace

FloorResult RunFloorLoop(const std::vector<UpdateMessage>& messages) {
  int outIndex = FindMidiPort(true, "MIDIOUT2");
  int inIndex = FindMidiPort(false, "MIDIIN2");
  if (outIndex < 0 || inIndex < 0) return Failed("no device ports");

  ReplyCounter counter;
  HMIDIOUT output = nullptr;
  if (midiOutOpen(&output, static_cast<UINT>(outIndex), 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR)
    return Failed("midiOutOpen");
  HMIDIIN input = nullptr;
  if (midiInOpen(&input, static_cast<UINT>(inIndex), reinterpret_cast<DWORD_PTR>(&OnInput),
                 reinterpret_cast<DWORD_PTR>(&counter), CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
    midiOutClose(output);
    return Failed("midiInOpen");
  }
  counter.input = input;
  MIDIHDR inHeaders[kInputBuffers];
  std::vector<char> inData(kInputBuffers * kInputBufferSize);
  for (int i = 0; i < kInputBuffers; ++i) {
    std::memset(&inHeaders[i], 0, sizeof(MIDIHDR));
    inHeaders[i].lpData = &inData[static_cast<size_t>(i) * kInputBufferSize];
    inHeaders[i].dwBufferLength = kInputBufferSize;
    midiInPrepareHeader(input, &inHeaders[i], sizeof(MIDIHDR));
    midiInAddBuffer(input, &inHeaders[i], sizeof(MIDIHDR));
  }
  midiInStart(input);

  FloorResult result;
  result.ok = true;
  Clock::time_point eraseStart{};
  Clock::time_point writeStart{};
  const Clock::time_point start = Clock::now();
  long long expected = 0;
  for (const UpdateMessage& message : messages) {
    if (eraseStart == Clock::time_point{} && message.phase == UpdatePhase::kErase) eraseStart = Clock::now();
    if (writeStart == Clock::time_point{} && message.phase == UpdatePhase::kWrite) writeStart = Clock::now();
    MIDIHDR header;
    std::memset(&header, 0, sizeof header);
    header.lpData = reinterpret_cast<LPSTR>(const_cast<uint8_t*>(message.bytes.data()));
    header.dwBufferLength = static_cast<DWORD>(message.bytes.size());
    if (midiOutPrepareHeader(output, &header, sizeof header) != MMSYSERR_NOERROR ||
        midiOutLongMsg(output, &header, sizeof header) != MMSYSERR_NOERROR) {
      result = Failed("midiOutLongMsg");
      break;
    }
    ++expected;
    {
      std::unique_lock<std::mutex> hold(counter.lock);
      if (!counter.arrived.wait_for(hold, kReplyLimit, [&] { return counter.count >= expected; })) {
        result = Failed("a reply did not come");
        break;
      }
    }
    // The driver marks the header done just after it handed the bytes over,
    // before the device could answer: this spin is over at once.
    while (!(LoadHeaderFlags(&header) & MHDR_DONE)) std::this_thread::yield();
    midiOutUnprepareHeader(output, &header, sizeof header);
  }
  const Clock::time_point end = Clock::now();
  if (result.ok) {
    result.totalMs = Milliseconds(end - start);
    result.beginMs = Milliseconds(eraseStart - start);
    result.eraseMs = Milliseconds(writeStart - eraseStart);
    result.writeMs = Milliseconds(end - writeStart);
  }

  {
    std::lock_guard<std::mutex> hold(counter.lock);
    counter.stopping = true;
  }
  midiOutReset(output);
  midiOutClose(output);
  midiInReset(input);
  for (int i = 0; i < kInputBuffers; ++i) midiInUnprepareHeader(input, &inHeaders[i], sizeof(MIDIHDR));
  midiInClose(input);
  return result;
}
