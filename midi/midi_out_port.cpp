// CMidiOutPort (see midi_out_port.h).
#include "midi/midi_out_port.h"

#include "log/log_records.h"
#include "platform/header_flags.h"
#include "platform/midi_port_identity.h"

#include <algorithm>
#include <cstring>

CMidiOutPort::~CMidiOutPort() {
  Close();
  std::lock_guard<std::mutex> lock(m_sendLock);
  RetireKeptBuffers();
  // Buffers a driver still holds are left to the process rather than freed
  // under a driver that may still write them.
  for (KeptByDriver& kept : m_kept) static_cast<void>(kept.buffer.release());  // deliberately never freed
}

int CMidiOutPort::Open(UINT device) { return Open(device, std::string()); }

int CMidiOutPort::Open(UINT device, const std::string& identity) {
  m_foundOtherPort = false;
  if (m_handle.load() != nullptr) {
    if (device == m_device && identity.empty()) return 1;
    Close();
  }
  std::lock_guard<std::mutex> lock(m_sendLock);
  // A handle that a driver kept open over a held header still claims its
  // device: closed first once the header is back.
  RetireKeptBuffers();
  m_device = device;
  HMIDIOUT handle = nullptr;
  if (LogIfFailed("midiOutOpen", device, midiOutOpen(&handle, device, 0, 0, CALLBACK_NULL)) != MMSYSERR_NOERROR) return 0;
  // The list may have shifted since `device` was looked up: the handle says
  // which port it is before it is published to the senders.
  if (!identity.empty() && MidiOutIdentity(reinterpret_cast<UINT_PTR>(handle)) != identity) {
    LogLine("! MIDI output %u is no longer the port that was chosen; closed again", device);
    midiOutClose(handle);
    m_foundOtherPort = true;
    return 0;
  }
  m_handle = handle;
  return 1;
}

int CMidiOutPort::Close() {
  // Taking the handle first makes a send in flight give up at its next poll
  // (it resets the device itself to get its header back); the lock then waits
  // for it to finish with the handle.
  HMIDIOUT handle = m_handle.exchange(nullptr);
  if (handle == nullptr) return 0;
  std::lock_guard<std::mutex> lock(m_sendLock);
  if (m_headerHeld) {
    midiOutReset(handle);
    ReclaimHeader(handle);
  }
  if (m_headerHeld) {
    // The driver keeps the header through the reset, and so the device open:
    // both stay its own, and the next send starts from a new buffer.
    LogLine("! the MIDI output driver (port %u) kept a send's buffer through a reset; it is left to the driver, "
            "later sends use a new one",
            m_device);
    KeptByDriver kept{handle, std::move(m_send)};
    m_send = std::make_unique<SendBuffer>();
    m_headerHeld = false;
    if (LogIfFailed("midiOutClose", m_device, midiOutClose(handle)) == MMSYSERR_NOERROR) kept.handle = nullptr;
    m_kept.push_back(std::move(kept));
    return 1;
  }
  midiOutClose(handle);
  return 1;
}

bool CMidiOutPort::ReclaimHeader(HMIDIOUT handle) {
  if (!m_headerHeld) return true;
  if (!(LoadHeaderFlags(&m_send->header) & MHDR_DONE)) return false;
  midiOutUnprepareHeader(handle, &m_send->header, sizeof(MIDIHDR));
  m_headerHeld = false;
  return true;
}

void CMidiOutPort::RetireKeptBuffers() {
  for (KeptByDriver& kept : m_kept) {
    if (kept.buffer != nullptr && (LoadHeaderFlags(&kept.buffer->header) & MHDR_DONE)) {
      if (kept.handle != nullptr) midiOutUnprepareHeader(kept.handle, &kept.buffer->header, sizeof(MIDIHDR));
      kept.buffer.reset();
      LogLine("the MIDI output driver (port %u) gave back a send's buffer it had kept", m_device);
    }
    if (kept.buffer == nullptr && kept.handle != nullptr &&
        LogIfFailed("midiOutClose", m_device, midiOutClose(kept.handle)) == MMSYSERR_NOERROR)
      kept.handle = nullptr;
  }
  m_kept.erase(std::remove_if(m_kept.begin(), m_kept.end(),
                              [](const KeptByDriver& kept) { return kept.buffer == nullptr && kept.handle == nullptr; }),
               m_kept.end());
}

int CMidiOutPort::SendLong(MIDIHDR* header) {
  std::lock_guard<std::mutex> lock(m_sendLock);
  HMIDIOUT handle = m_handle.load();
  if (handle == nullptr || header == nullptr) return 0;
  // A header the driver still holds is never handed out again.
  if (!ReclaimHeader(handle)) return 0;
  const BYTE* data = reinterpret_cast<const BYTE*>(header->lpData);
  if (data == nullptr && header->dwBufferLength != 0) return 0;
  m_send->bytes.assign(data, data + header->dwBufferLength);
  std::memset(&m_send->header, 0, sizeof m_send->header);
  m_send->header.lpData = reinterpret_cast<LPSTR>(m_send->bytes.data());
  m_send->header.dwBufferLength = header->dwBufferLength;
  if (LogIfFailed("midiOutPrepareHeader", m_device, midiOutPrepareHeader(handle, &m_send->header, sizeof(MIDIHDR))) !=
      MMSYSERR_NOERROR)
    return 0;
  if (LogIfFailed("midiOutLongMsg", m_device, midiOutLongMsg(handle, &m_send->header, sizeof(MIDIHDR))) !=
      MMSYSERR_NOERROR) {
    midiOutUnprepareHeader(handle, &m_send->header, sizeof(MIDIHDR));
    return 0;
  }
  m_headerHeld = true;
  DWORD started = GetTickCount();
  while (!(LoadHeaderFlags(&m_send->header) & MHDR_DONE)) {
    if (m_handle.load() != handle || GetTickCount() - started >= kSendLimitMs) {
      // The port is closing, or the driver never finishes: ask for the
      // header back and report failure. A driver that keeps it still writes
      // into the port's own header, which the next send reclaims first.
      if (m_handle.load() == handle) LogLine("! the MIDI output driver did not finish a send within %u ms", kSendLimitMs);
      midiOutReset(handle);
      for (int waited = 0; waited < 1000 && !(LoadHeaderFlags(&m_send->header) & MHDR_DONE); ++waited) Sleep(1);
      if (!ReclaimHeader(handle))
        LogLine("! the MIDI output driver (port %u) did not give a send's buffer back after a reset", m_device);
      header->dwFlags = LoadHeaderFlags(&m_send->header);
      return 0;
    }
    Sleep(1);
  }
  ReclaimHeader(handle);
  header->dwFlags = LoadHeaderFlags(&m_send->header);  // the caller sees how its message ended
  return 1;
}

int CMidiOutPort::SendShort(DWORD message) {
  std::lock_guard<std::mutex> lock(m_sendLock);
  HMIDIOUT handle = m_handle.load();
  if (handle == nullptr) return 0;
  return midiOutShortMsg(handle, message) == MMSYSERR_NOERROR ? 1 : 0;
}

int CMidiOutPort::SendShort(BYTE status, BYTE data1, BYTE data2) {
  return SendShort(static_cast<DWORD>(status) | (static_cast<DWORD>(data1) << 8) | (static_cast<DWORD>(data2) << 16));
}

int CMidiOutPort::GetDeviceName(UINT device, char* destination) {
  MIDIOUTCAPSA caps;
  std::memset(&caps, 0, sizeof caps);  // an unanswered query names nothing
  midiOutGetDevCapsA(device, &caps, sizeof caps);
  caps.szPname[MAXPNAMELEN - 1] = '\0';
  return strcpy_s(destination, 40, caps.szPname);
}

UINT CMidiOutPort::GetDeviceCount() { return midiOutGetNumDevs(); }

int SendSysExOn(CMidiOutPort& port, const BYTE* message, int length) {
  MIDIHDR header;
  std::memset(&header, 0, sizeof header);
  header.lpData = reinterpret_cast<LPSTR>(const_cast<BYTE*>(message));
  header.dwBufferLength = static_cast<DWORD>(length);
  header.dwFlags = 0;
  return port.SendLong(&header) == 1 ? 0 : -1;
}
