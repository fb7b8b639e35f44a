// One open MIDI input of the web build's WinMM (see web_midi_input.h).
#include "compat/web/web_midi_input.h"

#include "platform/header_flags.h"

namespace compat {
namespace web {
namespace {

constexpr uint8_t kSysExStart = 0xF0;
constexpr uint8_t kSysExEnd = 0xF7;
constexpr uint8_t kFirstRealTime = 0xF8;

// The input whose callback this thread is running, if any: a call from inside
// a callback must not wait for the deliveries it is part of.
thread_local const WebMidiInput* t_callingBack = nullptr;

}  // namespace

int MidiMessageLength(uint8_t status) {
  if (!(status & 0x80)) return 0;
  switch (status & 0xF0) {
    case 0xC0:
    case 0xD0:
      return 2;
    case 0x80:
    case 0x90:
    case 0xA0:
    case 0xB0:
    case 0xE0:
      return 3;
    default:
      break;
  }
  switch (status) {
    case 0xF1:
    case 0xF3:
      return 2;
    case 0xF2:
      return 3;
    case 0xF6:
      return 1;
    case 0xF8:
    case 0xF9:
    case 0xFA:
    case 0xFB:
    case 0xFC:
    case 0xFD:
    case 0xFE:
    case 0xFF:
      return 1;  // real-time
    default:
      return 0;  // F4, F5 are undefined; F7 ends nothing outside a SysEx
  }
}

WebMidiInput::WebMidiInput(Callback callback) : m_callback(std::move(callback)) {}

MMRESULT WebMidiInput::Prepare(MIDIHDR* header) {
  if (header == nullptr || header->lpData == nullptr || header->dwBufferLength == 0) return MMSYSERR_INVALPARAM;
  OrHeaderFlags(header, MHDR_PREPARED);
  return MMSYSERR_NOERROR;
}

MMRESULT WebMidiInput::Unprepare(MIDIHDR* header) {
  if (header == nullptr) return MMSYSERR_INVALPARAM;
  if (LoadHeaderFlags(header) & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
  AndHeaderFlags(header, ~MHDR_PREPARED);
  return MMSYSERR_NOERROR;
}

MMRESULT WebMidiInput::AddBuffer(MIDIHDR* header) {
  if (header == nullptr || header->lpData == nullptr || header->dwBufferLength == 0) return MMSYSERR_INVALPARAM;
  const DWORD flags = LoadHeaderFlags(header);
  if (!(flags & MHDR_PREPARED)) return MIDIERR_UNPREPARED;
  if (flags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_closed) return MMSYSERR_INVALHANDLE;
  header->dwBytesRecorded = 0;
  AndHeaderFlags(header, ~MHDR_DONE);
  OrHeaderFlags(header, MHDR_INQUEUE);
  m_queued.push_back(header);
  return MMSYSERR_NOERROR;
}

MMRESULT WebMidiInput::Start(DWORD now) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_closed) return MMSYSERR_INVALHANDLE;
  if (!m_started) m_startTime = now;
  m_started = true;
  return MMSYSERR_NOERROR;
}

MMRESULT WebMidiInput::Stop() { return Halt(false); }

MMRESULT WebMidiInput::Reset() { return Halt(true); }

MMRESULT WebMidiInput::Halt(bool returnQueued) {
  std::unique_lock<std::mutex> hold(m_lock);
  std::vector<Notice> notices;
  StopLocked(returnQueued, &notices);
  CallBack(hold, notices);
  WaitForDeliveries(hold);
  return MMSYSERR_NOERROR;
}

MMRESULT WebMidiInput::Close() {
  std::unique_lock<std::mutex> hold(m_lock);
  if (!m_queued.empty() || m_current != nullptr) return MIDIERR_STILLPLAYING;
  m_closed = true;
  m_started = false;
  WaitForDeliveries(hold);
  return MMSYSERR_NOERROR;
}

void WebMidiInput::Receive(const uint8_t* bytes, size_t size, DWORD now) {
  std::unique_lock<std::mutex> hold(m_lock);
  if (!m_started || m_closed) return;
  const DWORD time = now - m_startTime;
  std::vector<Notice> notices;
  for (size_t i = 0; i < size; ++i) Take(bytes[i], time, &notices);
  CallBack(hold, notices);
}

void WebMidiInput::Take(uint8_t byte, DWORD time, std::vector<Notice>* out) {
  if (byte >= kFirstRealTime) {
    out->push_back({MIM_DATA, byte, time});  // taken out of a SysEx, as drivers do
    return;
  }
  if (m_inSysEx) {
    if (byte < 0x80 || byte == kSysExEnd) {
      Place(byte, out);
      if (byte == kSysExEnd) {
        m_inSysEx = false;
        m_dropping = false;
      }
      return;
    }
    // Another status byte breaks the SysEx in progress.
    if (m_current != nullptr) ReturnCurrent(MIM_LONGERROR, out);
    m_inSysEx = false;
    m_dropping = false;
  }
  if (byte == kSysExStart) {
    m_inSysEx = true;
    m_shortCount = 0;
    m_running = 0;
    Place(byte, out);
    return;
  }
  TakeShort(byte, time, out);
}

void WebMidiInput::TakeShort(uint8_t byte, DWORD time, std::vector<Notice>* out) {
  if (byte & 0x80) {
    m_shortNeeded = MidiMessageLength(byte);
    m_running = byte < 0xF0 ? byte : 0;
    m_shortCount = 0;
    if (m_shortNeeded == 0) return;
    m_short[m_shortCount++] = byte;
  } else if (m_shortCount > 0) {
    m_short[m_shortCount++] = byte;
  } else if (m_running != 0) {
    m_shortNeeded = MidiMessageLength(m_running);
    m_short[0] = m_running;
    m_short[1] = byte;
    m_shortCount = 2;
  } else {
    return;  // a data byte that belongs to no message
  }
  if (m_shortCount < m_shortNeeded) return;
  DWORD word = 0;
  for (int i = 0; i < m_shortCount; ++i) word |= static_cast<DWORD>(m_short[i]) << (8 * i);
  out->push_back({MIM_DATA, word, time});
  m_shortCount = 0;
}

void WebMidiInput::Place(uint8_t byte, std::vector<Notice>* out) {
  if (m_dropping) return;
  if (m_current == nullptr) {
    if (m_queued.empty()) {
      m_dropping = true;  // no buffer: this SysEx is lost
      return;
    }
    m_current = m_queued.front();
    m_queued.pop_front();
    m_current->dwBytesRecorded = 0;
  }
  m_current->lpData[m_current->dwBytesRecorded++] = static_cast<char>(byte);
  if (byte == kSysExEnd || m_current->dwBytesRecorded == m_current->dwBufferLength) ReturnCurrent(MIM_LONGDATA, out);
}

void WebMidiInput::ReturnCurrent(UINT message, std::vector<Notice>* out) {
  MIDIHDR* header = m_current;
  m_current = nullptr;
  AndHeaderFlags(header, ~MHDR_INQUEUE);
  OrHeaderFlags(header, MHDR_DONE);
  out->push_back({message, reinterpret_cast<DWORD_PTR>(header), 0});
}

void WebMidiInput::StopLocked(bool returnQueued, std::vector<Notice>* out) {
  m_started = false;
  m_inSysEx = false;
  m_dropping = false;
  m_shortCount = 0;
  m_running = 0;
  if (m_current != nullptr) ReturnCurrent(MIM_LONGDATA, out);
  if (!returnQueued) return;
  while (!m_queued.empty()) {
    m_current = m_queued.front();
    m_queued.pop_front();
    m_current->dwBytesRecorded = 0;
    ReturnCurrent(MIM_LONGDATA, out);
  }
}

void WebMidiInput::CallBack(std::unique_lock<std::mutex>& hold, const std::vector<Notice>& notices) {
  if (notices.empty() || !m_callback) return;
  ++m_deliveries;
  hold.unlock();
  const WebMidiInput* outer = t_callingBack;
  t_callingBack = this;
  for (const Notice& notice : notices) m_callback(notice.message, notice.first, notice.second);
  t_callingBack = outer;
  hold.lock();
  --m_deliveries;
  m_delivered.notify_all();
}

void WebMidiInput::WaitForDeliveries(std::unique_lock<std::mutex>& hold) {
  if (t_callingBack == this) return;
  m_delivered.wait(hold, [this] { return m_deliveries == 0; });
}

}  // namespace web
}  // namespace compat
