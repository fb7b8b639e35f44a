// CMidiOutPort (see midi_out_port.h).
#include "midi/midi_out_port.h"

#include "log/log_records.h"
#include "platform/header_flags.h"

#include <cstring>

CMidiOutPort::~CMidiOutPort() {
  Close();
  if (m_headerHeld) {
    // The driver never gave the header back: leave it and its bytes to the
    // process rather than free memory a driver may still write.
    static_cast<void>(m_send.release());  // deliberately never freed
  }
}

int CMidiOutPort::Open(UINT device) {
  if (m_handle.load() != nullptr) {
    if (device == m_device) return 1;
    Close();
  }
  std::lock_guard<std::mutex> lock(m_sendLock);
  m_device = device;
  HMIDIOUT handle = nullptr;
  if (LogIfFailed("midiOutOpen", device, midiOutOpen(&handle, device, 0, 0, CALLBACK_NULL)) != MMSYSERR_NOERROR) return 0;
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
  if (m_headerHeld && m_heldBy == handle) {
    midiOutReset(handle);
    ReclaimHeader(handle);
  }
  midiOutClose(handle);
  return 1;
}

bool CMidiOutPort::ReclaimHeader(HMIDIOUT handle) {
  if (!m_headerHeld) return true;
  if (!(LoadHeaderFlags(&m_send->header) & MHDR_DONE)) return false;
  midiOutUnprepareHeader(handle, &m_send->header, sizeof(MIDIHDR));
  m_headerHeld = false;
  m_heldBy = nullptr;
  return true;
}

int CMidiOutPort::SendLong(MIDIHDR* header) {
  std::lock_guard<std::mutex> lock(m_sendLock);
  HMIDIOUT handle = m_handle.load();
  if (handle == nullptr || header == nullptr) return 0;
  // A header that an earlier driver still holds is never handed out again.
  if (m_headerHeld && (m_heldBy != handle || !ReclaimHeader(handle))) return 0;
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
  m_heldBy = handle;
  DWORD started = GetTickCount();
  while (!(LoadHeaderFlags(&m_send->header) & MHDR_DONE)) {
    if (m_handle.load() != handle || GetTickCount() - started >= kSendLimitMs) {
      // The port is closing, or the driver never finishes: ask for the
      // header back and report failure. A driver that keeps it still writes
      // into the port's own header, which the next send reclaims first.
      if (m_handle.load() == handle) LogLine("! the MIDI output driver did not finish a send within %u ms", kSendLimitMs);
      midiOutReset(handle);
      for (int waited = 0; waited < 1000 && !(LoadHeaderFlags(&m_send->header) & MHDR_DONE); ++waited) Sleep(1);
      ReclaimHeader(handle);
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
