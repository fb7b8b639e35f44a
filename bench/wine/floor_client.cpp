// floor_client.exe: the measured floor of the real program under Wine. A
// bare Win32 client (test only, never shipped) that sends the update's 825
// messages, assembled by the updater's own senders, through the same WinMM
// functions, test winmm.dll and device model as the program, and does nothing
// else: after each send it polls the header's done flag every millisecond as
// the program's SendLong does, then waits for the reply on an event that the
// input callback sets, and it keeps the program's 500 ms pause after Begin
// Update. No window, no pump thread, no dispatcher.
//
// Output: ok=1, start_qpc= (the counter just before the first send),
// end_qpc= (when the last reply woke it), qpc_frequency=; or ok=0 with
// failure=. The test winmm.dll's times= file adds the device's moments.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <mmsystem.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/port_lookup.h"
#include "bench/update_messages.h"
#include "platform/header_flags.h"
#include "sim/virtual_tlb7.h"

namespace {

constexpr int kInputBuffers = 4;
constexpr int kInputBufferSize = 1024;
constexpr DWORD kReplyLimitMs = 30000;
constexpr DWORD kSendLimitMs = 10000;
constexpr DWORD kAfterBeginPauseMs = 500;
constexpr uint8_t kModel = sim::VirtualTlb7::kDefaultModel;
constexpr size_t kBeginUpdate = 1;  // after the Identity Request

struct Input {
  HMIDIIN handle = nullptr;
  HANDLE replied = nullptr;  // auto-reset: one whole reply arrived
  volatile LONG stopping = 0;
};

// The driver's thread: hand the buffer back and wake the sender.
void CALLBACK OnInput(HMIDIIN, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
  auto* input = reinterpret_cast<Input*>(instance);
  if (message != MIM_LONGDATA || InterlockedCompareExchange(&input->stopping, 0, 0) != 0) return;
  auto* header = reinterpret_cast<MIDIHDR*>(param1);
  if (header->dwBytesRecorded == 0) return;
  const bool whole = static_cast<uint8_t>(header->lpData[header->dwBytesRecorded - 1]) == 0xF7;
  midiInAddBuffer(input->handle, header, sizeof(MIDIHDR));
  if (whole) SetEvent(input->replied);
}

int Fail(const char* why) {
  std::printf("ok=0\nfailure=%s\n", why);
  return 1;
}

// Sends one message as SendLong does: the done flag is read before each 1 ms sleep.
bool Send(HMIDIOUT output, const std::vector<uint8_t>& bytes) {
  MIDIHDR header{};
  header.lpData = reinterpret_cast<LPSTR>(const_cast<uint8_t*>(bytes.data()));
  header.dwBufferLength = static_cast<DWORD>(bytes.size());
  if (midiOutPrepareHeader(output, &header, sizeof header) != MMSYSERR_NOERROR) return false;
  if (midiOutLongMsg(output, &header, sizeof header) != MMSYSERR_NOERROR) {
    midiOutUnprepareHeader(output, &header, sizeof header);
    return false;
  }
  const DWORD started = GetTickCount();
  while (!(LoadHeaderFlags(&header) & MHDR_DONE)) {
    if (GetTickCount() - started >= kSendLimitMs) {
      midiOutReset(output);
      midiOutUnprepareHeader(output, &header, sizeof header);
      return false;
    }
    Sleep(1);
  }
  midiOutUnprepareHeader(output, &header, sizeof header);
  return true;
}

}  // namespace

int main() {
  _setmode(_fileno(stdout), _O_BINARY);  // plain "\n": the output is read by a script
  const std::vector<UpdateMessage> messages = BuildUpdateMessages(kModel);
  if (messages.size() < 3) return Fail("image 143 is not in the build");
  const int outIndex = FindMidiPort(true, "MIDIOUT2");
  const int inIndex = FindMidiPort(false, "MIDIIN2");
  if (outIndex < 0 || inIndex < 0) return Fail("no device ports");

  Input input;
  input.replied = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HMIDIOUT output = nullptr;
  if (midiOutOpen(&output, static_cast<UINT>(outIndex), 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR)
    return Fail("midiOutOpen");
  if (midiInOpen(&input.handle, static_cast<UINT>(inIndex), reinterpret_cast<DWORD_PTR>(&OnInput),
                 reinterpret_cast<DWORD_PTR>(&input), CALLBACK_FUNCTION) != MMSYSERR_NOERROR)
    return Fail("midiInOpen");
  MIDIHDR inHeaders[kInputBuffers];
  std::vector<char> inData(kInputBuffers * kInputBufferSize);
  for (int i = 0; i < kInputBuffers; ++i) {
    std::memset(&inHeaders[i], 0, sizeof(MIDIHDR));
    inHeaders[i].lpData = &inData[static_cast<size_t>(i) * kInputBufferSize];
    inHeaders[i].dwBufferLength = kInputBufferSize;
    midiInPrepareHeader(input.handle, &inHeaders[i], sizeof(MIDIHDR));
    midiInAddBuffer(input.handle, &inHeaders[i], sizeof(MIDIHDR));
  }
  midiInStart(input.handle);

  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  const char* failure = nullptr;
  for (size_t i = 0; i < messages.size() && failure == nullptr; ++i) {
    if (!Send(output, messages[i].bytes)) {
      failure = "a send did not complete";
    } else if (WaitForSingleObject(input.replied, kReplyLimitMs) != WAIT_OBJECT_0) {
      failure = "a reply did not come";
    } else if (i == kBeginUpdate) {
      Sleep(kAfterBeginPauseMs);
    }
  }
  QueryPerformanceCounter(&end);

  InterlockedExchange(&input.stopping, 1);
  midiOutReset(output);
  midiOutClose(output);
  midiInReset(input.handle);
  for (int i = 0; i < kInputBuffers; ++i) midiInUnprepareHeader(input.handle, &inHeaders[i], sizeof(MIDIHDR));
  midiInClose(input.handle);
  CloseHandle(input.replied);
  if (failure != nullptr) return Fail(failure);
  std::printf("ok=1\nmessages=%u\nstart_qpc=%lld\nend_qpc=%lld\nqpc_frequency=%lld\n",
              static_cast<unsigned>(messages.size()), static_cast<long long>(start.QuadPart),
              static_cast<long long>(end.QuadPart), static_cast<long long>(frequency.QuadPart));
  return 0;
}
