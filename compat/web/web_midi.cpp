// The midi* and time* functions of compat/winmm.h in the web build (see
// web_midi.h). Ports are the browser's connected ones, in its order, from the
// page's latest list. A long message goes out through the page's send(),
// which this call waits for (the browser's main thread never waits for the
// program), so its header is done when the call returns; a port that has gone
// fails the send as a vanished driver does. An open waits, a few seconds at
// most, for the browser's answer to the port's open(): a refusal fails it as
// a port held by another program does. Input reaches an open port's
// WebMidiInput on the inbox's thread. Timers are the timer service's.
#include "compat/web/web_midi.h"

#include "compat/held_timer_period.h"
#include "compat/kernel.h"
#include "compat/web/browser_ports.h"
#include "compat/web/page_inbox.h"
#include "compat/web/web_midi_input.h"
#include "compat/web/web_port_ids.h"
#include "compat/winmm.h"
#include "platform/header_flags.h"
#include "sim/timer_service.h"

#include <emscripten/em_asm.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace {

using compat::web::BrowserPort;
using compat::web::BrowserPorts;
using compat::web::WebMidiInput;

typedef void(CALLBACK* MidiInProcedure)(HMIDIIN, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);

// Touched by the product's threads and the inbox's thread, under `lock`.
struct Driver {
  std::mutex lock;
  std::condition_variable portsChanged;
  BrowserPorts ports;
  bool portsKnown = false;
  std::map<uintptr_t, std::shared_ptr<WebMidiInput>> inputs;  // by handle
  std::map<uintptr_t, std::string> inputIds;                  // handle -> port id
  std::map<uintptr_t, std::string> outputs;                   // handle -> port id
  uintptr_t nextHandle = 0x100;
  // Opens waiting for the browser's answer: handle -> kNoAnswer, kOpened or kRefused.
  std::condition_variable answered;
  std::map<uintptr_t, int> openAnswers;
};

constexpr int kNoAnswer = -1;
constexpr int kOpened = 0;
constexpr int kRefused = 1;
// How long an open waits for the browser's answer to the port's open()
// (real milliseconds): the browser answers at once unless the system's
// driver is slow to give the port; no answer counts as a port not ready.
constexpr int kOpenAnswerMs = 5000;

// Made at the first call, which static initialisation makes (the program's
// output port bank counts the ports), before any other thread runs; never
// destroyed: the page's threads may still call while the program ends.
Driver& TheDriver() {
  static Driver* driver = new Driver;
  return *driver;
}

sim::TimerService& Timers() {
  static sim::TimerService* timers = new sim::TimerService;
  return *timers;
}

// The port of `index` in one direction; false when there is none.
bool PortAt(bool output, UINT_PTR index, BrowserPort* port) {
  Driver& driver = TheDriver();
  std::lock_guard<std::mutex> hold(driver.lock);
  const auto& list = output ? driver.ports.outputs : driver.ports.inputs;
  if (index >= list.size()) return false;
  *port = list[index];
  return true;
}

// The port of a device index or, as WinMM takes one in its place, of an
// open handle (handles lie above every index); false when there is none.
bool PortOf(bool output, UINT_PTR device, BrowserPort* port) {
  Driver& driver = TheDriver();
  std::lock_guard<std::mutex> hold(driver.lock);
  const auto& list = output ? driver.ports.outputs : driver.ports.inputs;
  if (device < list.size()) {
    *port = list[device];
    return true;
  }
  const auto& opened = output ? driver.outputs : driver.inputIds;
  auto found = opened.find(device);
  if (found == opened.end()) return false;
  for (const BrowserPort& listed : list) {
    if (listed.id != found->second) continue;
    *port = listed;
    return true;
  }
  // Open on a port the latest list no longer shows: its id is still known.
  port->id = found->second;
  port->name.clear();
  return true;
}

// Waits for the browser's answer to the open of `handle`, which the caller
// entered as kNoAnswer before asking the page.
int WaitForOpenAnswer(uintptr_t handle) {
  Driver& driver = TheDriver();
  std::unique_lock<std::mutex> hold(driver.lock);
  driver.answered.wait_for(hold, std::chrono::milliseconds(kOpenAnswerMs),
                           [&driver, handle] { return driver.openAnswers[handle] != kNoAnswer; });
  const int answer = driver.openAnswers[handle];
  driver.openAnswers.erase(handle);
  return answer;
}

void ExpectOpenAnswer(uintptr_t handle) {
  Driver& driver = TheDriver();
  std::lock_guard<std::mutex> hold(driver.lock);
  driver.openAnswers[handle] = kNoAnswer;
}

// What an open reports for the browser's answer.
MMRESULT OpenResult(int answer) {
  if (answer == kOpened) return MMSYSERR_NOERROR;
  return answer == kRefused ? MMSYSERR_ALLOCATED : MIDIERR_NOTREADY;
}

UINT PortCount(bool output) {
  Driver& driver = TheDriver();
  std::lock_guard<std::mutex> hold(driver.lock);
  return static_cast<UINT>(output ? driver.ports.outputs.size() : driver.ports.inputs.size());
}

// A port's capabilities: its name (WinMM keeps 31 bytes of it), no maker,
// and what `more` adds for its direction; as much as the caller's `size` takes.
template <typename Caps, typename More>
MMRESULT FillCaps(bool output, UINT_PTR device, Caps* caps, UINT size, More more) {
  if (caps == nullptr) return MMSYSERR_INVALPARAM;
  BrowserPort port;
  if (!PortOf(output, device, &port)) return MMSYSERR_BADDEVICEID;
  Caps filled;
  std::memset(&filled, 0, sizeof filled);
  filled.wMid = 0xFFFF;
  filled.wPid = 0xFFFF;
  const size_t length = port.name.size() < MAXPNAMELEN - 1 ? port.name.size() : MAXPNAMELEN - 1;
  std::memcpy(filled.szPname, port.name.data(), length);
  more(filled);
  std::memcpy(caps, &filled, size < sizeof filled ? size : sizeof filled);
  return MMSYSERR_NOERROR;
}

std::shared_ptr<WebMidiInput> FindInput(HMIDIIN handle) {
  Driver& driver = TheDriver();
  std::lock_guard<std::mutex> hold(driver.lock);
  auto found = driver.inputs.find(reinterpret_cast<uintptr_t>(handle));
  return found == driver.inputs.end() ? nullptr : found->second;
}

// The calls that only pass through to the open input.
template <typename Call>
MMRESULT OnInput(HMIDIIN handle, Call call) {
  std::shared_ptr<WebMidiInput> input = FindInput(handle);
  return input ? call(*input) : MMSYSERR_INVALHANDLE;
}

bool FindOutput(HMIDIOUT handle, std::string* portId) {
  Driver& driver = TheDriver();
  std::lock_guard<std::mutex> hold(driver.lock);
  auto found = driver.outputs.find(reinterpret_cast<uintptr_t>(handle));
  if (found == driver.outputs.end()) return false;
  *portId = found->second;
  return true;
}

// Sends through the page and waits until it has: false when the port is gone.
bool SendThroughPage(const std::string& portId, const void* bytes, size_t length) {
  return MAIN_THREAD_EM_ASM_INT(
             { return tlb7Midi.send(UTF8ToString($0), HEAPU8.slice($1, $1 + $2)); }, portId.c_str(), bytes,
             length) == 0;
}

void TakePortList(const uint8_t* data, uint32_t size) {
  Driver& driver = TheDriver();
  BrowserPorts ports;
  if (!compat::web::ParseBrowserPorts(data, size, &ports)) return;
  std::lock_guard<std::mutex> hold(driver.lock);
  driver.ports = std::move(ports);
  driver.portsKnown = true;
  driver.portsChanged.notify_all();
}

void TakePortOpened(const uint8_t* data, uint32_t size) {
  if (size != 8) return;
  uint32_t handle;
  uint32_t outcome;
  std::memcpy(&handle, data, sizeof handle);
  std::memcpy(&outcome, data + 4, sizeof outcome);
  Driver& driver = TheDriver();
  std::lock_guard<std::mutex> hold(driver.lock);
  // Only an open that still waits takes an answer (a late one finds none).
  auto waiting = driver.openAnswers.find(handle);
  if (waiting == driver.openAnswers.end()) return;
  waiting->second = outcome == 0 ? kOpened : kRefused;
  driver.answered.notify_all();
}

void TakeMidiInput(const uint8_t* data, uint32_t size) {
  if (size < 4) return;
  uint32_t handle;
  std::memcpy(&handle, data, sizeof handle);
  std::shared_ptr<WebMidiInput> device = FindInput(reinterpret_cast<HMIDIIN>(static_cast<uintptr_t>(handle)));
  if (device) device->Receive(data + 4, size - 4, ::GetTickCount());
}

}  // namespace

namespace compat {

uint32_t FinestHeldTimerPeriod() { return Timers().FinestOpenPeriod(); }

namespace web {

void InstallWebMidi() {
  SetPageRecordHandler(kRecordPortList, TakePortList);
  SetPageRecordHandler(kRecordMidiInput, TakeMidiInput);
  SetPageRecordHandler(kRecordPortOpened, TakePortOpened);
}

std::string OutputPortId(UINT_PTR deviceOrHandle) {
  BrowserPort port;
  return PortOf(true, deviceOrHandle, &port) ? port.id : std::string();
}

std::string InputPortId(UINT_PTR deviceOrHandle) {
  BrowserPort port;
  return PortOf(false, deviceOrHandle, &port) ? port.id : std::string();
}

bool WaitForFirstPortList(DWORD milliseconds) {
  Driver& driver = TheDriver();
  std::unique_lock<std::mutex> hold(driver.lock);
  return driver.portsChanged.wait_for(hold, std::chrono::milliseconds(milliseconds),
                                 [&driver] { return driver.portsKnown; });
}

}  // namespace web
}  // namespace compat

// ---- MIDI input ----

UINT midiInGetNumDevs() { return PortCount(false); }

MMRESULT midiInGetDevCapsA(UINT_PTR device, LPMIDIINCAPSA caps, UINT size) {
  return FillCaps(false, device, caps, size, [](MIDIINCAPSA&) {});
}

MMRESULT midiInOpen(HMIDIIN* handle, UINT device, DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
  Driver& driver = TheDriver();
  const DWORD kind = flags & CALLBACK_TYPEMASK;
  if (handle == nullptr) return MMSYSERR_INVALPARAM;
  if (kind != CALLBACK_NULL && !(kind == CALLBACK_FUNCTION && callback != 0)) return MMSYSERR_INVALFLAG;
  BrowserPort port;
  if (!PortAt(false, device, &port)) return MMSYSERR_BADDEVICEID;
  uintptr_t opened = 0;
  {
    std::lock_guard<std::mutex> hold(driver.lock);
    opened = driver.nextHandle++;
  }
  WebMidiInput::Callback notify;
  if (kind == CALLBACK_FUNCTION) {
    auto procedure = reinterpret_cast<MidiInProcedure>(callback);
    notify = [procedure, instance, opened](UINT message, DWORD_PTR first, DWORD_PTR second) {
      procedure(reinterpret_cast<HMIDIIN>(opened), message, instance, first, second);
    };
  }
  auto input = std::make_shared<WebMidiInput>(notify);
  {
    std::lock_guard<std::mutex> hold(driver.lock);
    driver.inputs[opened] = input;
    driver.inputIds[opened] = port.id;
  }
  ExpectOpenAnswer(opened);
  const int listening = MAIN_THREAD_EM_ASM_INT({ return tlb7Midi.openInput(UTF8ToString($0), $1); },
                                               port.id.c_str(), static_cast<unsigned>(opened));
  // The port went while it was being opened, or the browser would not open
  // it (another program or tab holds it): nothing stays behind.
  const MMRESULT result = listening != 0 ? MMSYSERR_NODRIVER : OpenResult(WaitForOpenAnswer(opened));
  if (result != MMSYSERR_NOERROR) {
    {
      std::lock_guard<std::mutex> hold(driver.lock);
      driver.inputs.erase(opened);
      driver.inputIds.erase(opened);
      driver.openAnswers.erase(opened);
    }
    MAIN_THREAD_EM_ASM({ tlb7Midi.closeInput($0); }, static_cast<unsigned>(opened));
    return result;
  }
  *handle = reinterpret_cast<HMIDIIN>(opened);
  return MMSYSERR_NOERROR;
}

MMRESULT midiInClose(HMIDIIN handle) {
  Driver& driver = TheDriver();
  std::shared_ptr<WebMidiInput> input = FindInput(handle);
  if (!input) return MMSYSERR_INVALHANDLE;
  MMRESULT result = input->Close();
  if (result != MMSYSERR_NOERROR) return result;
  {
    std::lock_guard<std::mutex> hold(driver.lock);
    driver.inputs.erase(reinterpret_cast<uintptr_t>(handle));
    driver.inputIds.erase(reinterpret_cast<uintptr_t>(handle));
  }
  MAIN_THREAD_EM_ASM({ tlb7Midi.closeInput($0); }, static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)));
  return MMSYSERR_NOERROR;
}

MMRESULT midiInPrepareHeader(HMIDIIN handle, LPMIDIHDR header, UINT size) {
  if (size < sizeof(MIDIHDR)) return MMSYSERR_INVALPARAM;
  return OnInput(handle, [header](WebMidiInput& input) { return input.Prepare(header); });
}

MMRESULT midiInUnprepareHeader(HMIDIIN handle, LPMIDIHDR header, UINT size) {
  if (size < sizeof(MIDIHDR)) return MMSYSERR_INVALPARAM;
  return OnInput(handle, [header](WebMidiInput& input) { return input.Unprepare(header); });
}

MMRESULT midiInAddBuffer(HMIDIIN handle, LPMIDIHDR header, UINT size) {
  if (size < sizeof(MIDIHDR)) return MMSYSERR_INVALPARAM;
  return OnInput(handle, [header](WebMidiInput& input) { return input.AddBuffer(header); });
}

MMRESULT midiInStart(HMIDIIN handle) {
  return OnInput(handle, [](WebMidiInput& input) { return input.Start(::GetTickCount()); });
}

MMRESULT midiInStop(HMIDIIN handle) {
  return OnInput(handle, [](WebMidiInput& input) { return input.Stop(); });
}

MMRESULT midiInReset(HMIDIIN handle) {
  return OnInput(handle, [](WebMidiInput& input) { return input.Reset(); });
}

// ---- MIDI output ----

UINT midiOutGetNumDevs() { return PortCount(true); }

MMRESULT midiOutGetDevCapsA(UINT_PTR device, LPMIDIOUTCAPSA caps, UINT size) {
  return FillCaps(true, device, caps, size, [](MIDIOUTCAPSA& filled) {
    filled.wTechnology = 1;  // a hardware port
    filled.wChannelMask = 0xFFFF;
  });
}

MMRESULT midiOutOpen(HMIDIOUT* handle, UINT device, DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
  Driver& driver = TheDriver();
  // Sends are done when their call returns: no callback has anything to say.
  if (handle == nullptr) return MMSYSERR_INVALPARAM;
  if ((flags & CALLBACK_TYPEMASK) != CALLBACK_NULL) return MMSYSERR_INVALFLAG;
  BrowserPort port;
  if (!PortAt(true, device, &port)) return MMSYSERR_BADDEVICEID;
  uintptr_t opened = 0;
  {
    std::lock_guard<std::mutex> hold(driver.lock);
    opened = driver.nextHandle++;
  }
  ExpectOpenAnswer(opened);
  const int there = MAIN_THREAD_EM_ASM_INT({ return tlb7Midi.openOutput(UTF8ToString($0), $1); },
                                           port.id.c_str(), static_cast<unsigned>(opened));
  const MMRESULT result = there != 0 ? MMSYSERR_NODRIVER : OpenResult(WaitForOpenAnswer(opened));
  std::lock_guard<std::mutex> hold(driver.lock);
  driver.openAnswers.erase(opened);
  if (result != MMSYSERR_NOERROR) return result;
  driver.outputs[opened] = port.id;
  *handle = reinterpret_cast<HMIDIOUT>(opened);
  return MMSYSERR_NOERROR;
}

MMRESULT midiOutClose(HMIDIOUT handle) {
  Driver& driver = TheDriver();
  std::lock_guard<std::mutex> hold(driver.lock);
  return driver.outputs.erase(reinterpret_cast<uintptr_t>(handle)) != 0 ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

MMRESULT midiOutPrepareHeader(HMIDIOUT handle, LPMIDIHDR header, UINT size) {
  std::string portId;
  if (!FindOutput(handle, &portId)) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || size < sizeof(MIDIHDR)) return MMSYSERR_INVALPARAM;
  OrHeaderFlags(header, MHDR_PREPARED);
  return MMSYSERR_NOERROR;
}

MMRESULT midiOutUnprepareHeader(HMIDIOUT handle, LPMIDIHDR header, UINT size) {
  std::string portId;
  if (!FindOutput(handle, &portId)) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || size < sizeof(MIDIHDR)) return MMSYSERR_INVALPARAM;
  AndHeaderFlags(header, ~MHDR_PREPARED);
  return MMSYSERR_NOERROR;
}

MMRESULT midiOutShortMsg(HMIDIOUT handle, DWORD message) {
  std::string portId;
  if (!FindOutput(handle, &portId)) return MMSYSERR_INVALHANDLE;
  const uint8_t bytes[3] = {static_cast<uint8_t>(message), static_cast<uint8_t>(message >> 8),
                            static_cast<uint8_t>(message >> 16)};
  const int length = compat::web::MidiMessageLength(bytes[0]);
  if (length == 0) return MMSYSERR_INVALPARAM;
  return SendThroughPage(portId, bytes, static_cast<size_t>(length)) ? MMSYSERR_NOERROR : MMSYSERR_NODRIVER;
}

MMRESULT midiOutLongMsg(HMIDIOUT handle, LPMIDIHDR header, UINT size) {
  std::string portId;
  if (!FindOutput(handle, &portId)) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || size < sizeof(MIDIHDR) || header->lpData == nullptr) return MMSYSERR_INVALPARAM;
  if (!(LoadHeaderFlags(header) & MHDR_PREPARED)) return MIDIERR_UNPREPARED;
  AndHeaderFlags(header, ~MHDR_DONE);
  if (!SendThroughPage(portId, header->lpData, header->dwBufferLength)) return MMSYSERR_NODRIVER;
  OrHeaderFlags(header, MHDR_DONE);
  return MMSYSERR_NOERROR;
}

MMRESULT midiOutReset(HMIDIOUT handle) {
  // Nothing is ever held: every send was done when its call returned.
  std::string portId;
  return FindOutput(handle, &portId) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

// ---- timers ----

MMRESULT timeGetDevCaps(LPTIMECAPS caps, UINT size) {
  if (caps == nullptr || size < sizeof(TIMECAPS)) return TIMERR_NOCANDO;
  caps->wPeriodMin = sim::TimerService::kPeriodMin;
  caps->wPeriodMax = sim::TimerService::kPeriodMax;
  return TIMERR_NOERROR;
}

MMRESULT timeBeginPeriod(UINT period) { return Timers().BeginPeriod(period) ? TIMERR_NOERROR : TIMERR_NOCANDO; }
MMRESULT timeEndPeriod(UINT period) { return Timers().EndPeriod(period) ? TIMERR_NOERROR : TIMERR_NOCANDO; }

MMRESULT timeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK callback, DWORD_PTR user, UINT event) {
  // Function callbacks only; the event-object forms (0x10, 0x20) are not provided.
  if (callback == nullptr || (event & 0x30u) != 0) return 0;
  return Timers().SetEvent(delay, (event & TIME_PERIODIC) != 0,
                           [callback, user](uint32_t id) { callback(id, 0, user, 0, 0); });
}

MMRESULT timeKillEvent(UINT timerId) { return Timers().KillEvent(timerId) ? TIMERR_NOERROR : MMSYSERR_INVALPARAM; }

DWORD timeGetTime() { return Timers().Now(); }
