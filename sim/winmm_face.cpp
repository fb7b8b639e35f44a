// The WinMM MIDI and timer functions, implemented over the virtual driver.
// One source for both builds: natively it provides compat/winmm.h; in the win
// build it is compiled into the test winmm.dll, whose .def file exports these
// functions under their own names.
#ifdef _WIN32
// These definitions are the exports themselves: no import declarations.
#  ifndef _WINMM_
#    define _WINMM_
#  endif
#endif
#include "platform/platform.h"

#include <cstring>
#include <string>

#include "sim/midi_codes.h"
#include "sim/winmm_face.h"

#ifndef _WIN32
#  include "compat/winmm_hooks.h"
#endif

static_assert(MMSYSERR_NOERROR == sim::result::kNoError && MMSYSERR_BADDEVICEID == sim::result::kBadDeviceId &&
                  MMSYSERR_INVALHANDLE == sim::result::kInvalidHandle &&
                  MMSYSERR_INVALPARAM == sim::result::kInvalidParam && MIDIERR_UNPREPARED == sim::result::kUnprepared &&
                  MIDIERR_STILLPLAYING == sim::result::kStillPlaying && MIDIERR_NOTREADY == sim::result::kNotReady &&
                  TIMERR_NOCANDO == sim::result::kTimerCannotDo,
              "the driver's codes are WinMM's");
static_assert(MIM_LONGDATA == sim::message::kInLongData && MIM_LONGERROR == sim::message::kInLongError &&
                  MIM_DATA == sim::message::kInData && MOM_DONE == sim::message::kOutDone,
              "the driver's messages are WinMM's");
static_assert(MHDR_DONE == sim::header_flag::kDone && MHDR_PREPARED == sim::header_flag::kPrepared &&
                  MHDR_INQUEUE == sim::header_flag::kInQueue,
              "the driver's header flags are WinMM's");

namespace {

typedef void(CALLBACK* MidiInProcedure)(HMIDIIN, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);
typedef void(CALLBACK* MidiOutProcedure)(HMIDIOUT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);

MIDIHDR* AsHeader(void* header) { return static_cast<MIDIHDR*>(header); }

uint8_t* HeaderData(void* header) { return reinterpret_cast<uint8_t*>(AsHeader(header)->lpData); }
uint32_t HeaderLength(void* header) { return static_cast<uint32_t>(AsHeader(header)->dwBufferLength); }
void SetRecorded(void* header, uint32_t bytes) { AsHeader(header)->dwBytesRecorded = bytes; }

// The caller polls dwFlags from its own thread while a driver thread writes it.
uint32_t HeaderFlags(void* header) {
#if defined(__GNUC__) || defined(__clang__)
  return static_cast<uint32_t>(__atomic_load_n(&AsHeader(header)->dwFlags, __ATOMIC_ACQUIRE));
#else
  return static_cast<uint32_t>(InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(&AsHeader(header)->dwFlags), 0, 0));
#endif
}

void ChangeHeaderFlags(void* header, uint32_t set, uint32_t clear) {
  DWORD* flags = &AsHeader(header)->dwFlags;
#if defined(__GNUC__) || defined(__clang__)
  DWORD seen = __atomic_load_n(flags, __ATOMIC_RELAXED);
  while (!__atomic_compare_exchange_n(flags, &seen, static_cast<DWORD>((seen | set) & ~clear), false, __ATOMIC_ACQ_REL,
                                      __ATOMIC_RELAXED)) {
  }
#else
  volatile LONG* target = reinterpret_cast<volatile LONG*>(flags);
  LONG seen = *target;
  while (true) {
    LONG wanted = static_cast<LONG>((static_cast<DWORD>(seen) | set) & ~clear);
    LONG before = InterlockedCompareExchange(target, wanted, seen);
    if (before == seen) break;
    seen = before;
  }
#endif
}

const sim::HeaderAccess kHeaderAccess = {HeaderData, HeaderLength, SetRecorded, HeaderFlags, ChangeHeaderFlags};

uintptr_t InHandle(HMIDIIN handle) { return reinterpret_cast<uintptr_t>(handle); }
uintptr_t OutHandle(HMIDIOUT handle) { return reinterpret_cast<uintptr_t>(handle); }

// A header argument the driver may use: present and with the caller's size of MIDIHDR.
void* HeaderArgument(LPMIDIHDR header, UINT size) {
  return header && size >= sizeof(MIDIHDR) ? header : nullptr;
}

bool SupportedCallback(DWORD flags, DWORD_PTR callback) {
  DWORD kind = flags & CALLBACK_TYPEMASK;
  return kind == CALLBACK_NULL || (kind == CALLBACK_FUNCTION && callback != 0);
}

void CopyName(const std::string& name, CHAR* destination) {
  size_t length = name.size() < MAXPNAMELEN - 1 ? name.size() : MAXPNAMELEN - 1;
  std::memcpy(destination, name.data(), length);
  destination[length] = '\0';
}

}  // namespace

namespace sim {

VirtualDriver& ProcessDriver() {
  static VirtualDriver* driver = new VirtualDriver(kHeaderAccess);
  return *driver;
}

}  // namespace sim

#ifndef _WIN32
namespace compat {
sim::VirtualDriver& VirtualMidi() { return sim::ProcessDriver(); }
}  // namespace compat
#endif

// ---- MIDI input ----

UINT WINAPI midiInGetNumDevs() { return sim::ProcessDriver().InputCount(); }

MMRESULT WINAPI midiInGetDevCapsA(UINT_PTR device, LPMIDIINCAPSA caps, UINT size) {
  if (!caps) return MMSYSERR_INVALPARAM;
  std::string name;
  MMRESULT result = sim::ProcessDriver().InputCaps(device, &name);
  if (result != MMSYSERR_NOERROR) return result;
  MIDIINCAPSA filled;
  std::memset(&filled, 0, sizeof filled);
  filled.wMid = 0xFFFF;  // no registered maker
  filled.wPid = 0xFFFF;
  filled.vDriverVersion = 0x0100;
  CopyName(name, filled.szPname);
  std::memcpy(caps, &filled, size < sizeof filled ? size : sizeof filled);
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiInOpen(HMIDIIN* handle, UINT device, DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
  if (!SupportedCallback(flags, callback)) return MMSYSERR_INVALFLAG;
  sim::InputCallback notify;
  if ((flags & CALLBACK_TYPEMASK) == CALLBACK_FUNCTION) {
    MidiInProcedure procedure = reinterpret_cast<MidiInProcedure>(callback);
    notify = [procedure, instance](uintptr_t opened, uint32_t message, uintptr_t first, uintptr_t second) {
      procedure(reinterpret_cast<HMIDIIN>(opened), message, instance, first, second);
    };
  }
  uintptr_t opened = 0;
  MMRESULT result = sim::ProcessDriver().OpenInput(device, notify, handle ? &opened : nullptr);
  if (result == MMSYSERR_NOERROR) *handle = reinterpret_cast<HMIDIIN>(opened);
  return result;
}

MMRESULT WINAPI midiInClose(HMIDIIN handle) { return sim::ProcessDriver().CloseInput(InHandle(handle)); }

MMRESULT WINAPI midiInPrepareHeader(HMIDIIN handle, LPMIDIHDR header, UINT size) {
  return sim::ProcessDriver().PrepareInput(InHandle(handle), HeaderArgument(header, size));
}

MMRESULT WINAPI midiInUnprepareHeader(HMIDIIN handle, LPMIDIHDR header, UINT size) {
  return sim::ProcessDriver().UnprepareInput(InHandle(handle), HeaderArgument(header, size));
}

MMRESULT WINAPI midiInAddBuffer(HMIDIIN handle, LPMIDIHDR header, UINT size) {
  return sim::ProcessDriver().AddBuffer(InHandle(handle), HeaderArgument(header, size));
}

MMRESULT WINAPI midiInStart(HMIDIIN handle) { return sim::ProcessDriver().StartInput(InHandle(handle)); }
MMRESULT WINAPI midiInStop(HMIDIIN handle) { return sim::ProcessDriver().StopInput(InHandle(handle)); }
MMRESULT WINAPI midiInReset(HMIDIIN handle) { return sim::ProcessDriver().ResetInput(InHandle(handle)); }

// ---- MIDI output ----

UINT WINAPI midiOutGetNumDevs() { return sim::ProcessDriver().OutputCount(); }

MMRESULT WINAPI midiOutGetDevCapsA(UINT_PTR device, LPMIDIOUTCAPSA caps, UINT size) {
  if (!caps) return MMSYSERR_INVALPARAM;
  std::string name;
  MMRESULT result = sim::ProcessDriver().OutputCaps(device, &name);
  if (result != MMSYSERR_NOERROR) return result;
  MIDIOUTCAPSA filled;
  std::memset(&filled, 0, sizeof filled);
  filled.wMid = 0xFFFF;
  filled.wPid = 0xFFFF;
  filled.vDriverVersion = 0x0100;
  CopyName(name, filled.szPname);
  filled.wTechnology = 1;  // a hardware port
  filled.wChannelMask = 0xFFFF;
  std::memcpy(caps, &filled, size < sizeof filled ? size : sizeof filled);
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiOutOpen(HMIDIOUT* handle, UINT device, DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
  if (!SupportedCallback(flags, callback)) return MMSYSERR_INVALFLAG;
  sim::OutputCallback notify;
  if ((flags & CALLBACK_TYPEMASK) == CALLBACK_FUNCTION) {
    MidiOutProcedure procedure = reinterpret_cast<MidiOutProcedure>(callback);
    notify = [procedure, instance](uintptr_t opened, uint32_t message, uintptr_t first) {
      procedure(reinterpret_cast<HMIDIOUT>(opened), message, instance, first, 0);
    };
  }
  uintptr_t opened = 0;
  MMRESULT result = sim::ProcessDriver().OpenOutput(device, notify, handle ? &opened : nullptr);
  if (result == MMSYSERR_NOERROR) *handle = reinterpret_cast<HMIDIOUT>(opened);
  return result;
}

MMRESULT WINAPI midiOutClose(HMIDIOUT handle) { return sim::ProcessDriver().CloseOutput(OutHandle(handle)); }

MMRESULT WINAPI midiOutPrepareHeader(HMIDIOUT handle, LPMIDIHDR header, UINT size) {
  return sim::ProcessDriver().PrepareOutput(OutHandle(handle), HeaderArgument(header, size));
}

MMRESULT WINAPI midiOutUnprepareHeader(HMIDIOUT handle, LPMIDIHDR header, UINT size) {
  return sim::ProcessDriver().UnprepareOutput(OutHandle(handle), HeaderArgument(header, size));
}

MMRESULT WINAPI midiOutShortMsg(HMIDIOUT handle, DWORD message) {
  return sim::ProcessDriver().ShortMessage(OutHandle(handle), static_cast<uint32_t>(message));
}

MMRESULT WINAPI midiOutLongMsg(HMIDIOUT handle, LPMIDIHDR header, UINT size) {
  return sim::ProcessDriver().LongMessage(OutHandle(handle), HeaderArgument(header, size));
}

MMRESULT WINAPI midiOutReset(HMIDIOUT handle) { return sim::ProcessDriver().ResetOutput(OutHandle(handle)); }

// ---- timers ----

MMRESULT WINAPI timeGetDevCaps(LPTIMECAPS caps, UINT size) {
  if (!caps || size < sizeof(TIMECAPS)) return TIMERR_NOCANDO;
  uint32_t periodMin = 0;
  uint32_t periodMax = 0;
  MMRESULT result = sim::ProcessDriver().TimerCaps(&periodMin, &periodMax);
  if (result != MMSYSERR_NOERROR) return result;
  caps->wPeriodMin = periodMin;
  caps->wPeriodMax = periodMax;
  return TIMERR_NOERROR;
}

MMRESULT WINAPI timeBeginPeriod(UINT period) { return sim::ProcessDriver().BeginPeriod(period); }
MMRESULT WINAPI timeEndPeriod(UINT period) { return sim::ProcessDriver().EndPeriod(period); }

MMRESULT WINAPI timeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK callback, DWORD_PTR user, UINT event) {
  // Only function callbacks (kills are always synchronous here); the
  // event-object forms (0x10, 0x20) are not provided.
  if (!callback || (event & 0x30u) != 0) return 0;
  return sim::ProcessDriver().SetTimerEvent(delay, (event & TIME_PERIODIC) != 0,
                                            [callback, user](uint32_t id) { callback(id, 0, user, 0, 0); });
}

MMRESULT WINAPI timeKillEvent(UINT timerId) { return sim::ProcessDriver().KillTimerEvent(timerId); }

DWORD WINAPI timeGetTime() { return sim::ProcessDriver().Now(); }
