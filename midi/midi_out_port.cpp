// CMidiOutPort (see midi_out_port.h).
#include "midi/midi_out_port.h"

#include "log/log_records.h"
#include "platform/header_flags.h"

#include <cstring>

CMidiOutPort::~CMidiOutPort() { Close(); }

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
  midiOutClose(handle);
  return 1;
}

int CMidiOutPort::SendLong(MIDIHDR* header) {
  std::lock_guard<std::mutex> lock(m_sendLock);
  HMIDIOUT handle = m_handle.load();
  if (handle == nullptr) return 0;
  if (LogIfFailed("midiOutPrepareHeader", m_device, midiOutPrepareHeader(handle, header, sizeof(MIDIHDR))) != MMSYSERR_NOERROR) return 0;
  if (LogIfFailed("midiOutLongMsg", m_device, midiOutLongMsg(handle, header, sizeof(MIDIHDR))) != MMSYSERR_NOERROR) {
    midiOutUnprepareHeader(handle, header, sizeof(MIDIHDR));
    return 0;
  }
  DWORD started = GetTickCount();
  while (!(LoadHeaderFlags(header) & MHDR_DONE)) {
    if (m_handle.load() != handle || GetTickCount() - started >= kSendLimitMs) {
      // The port is closing, or the driver never finishes: take the header
      // back before the caller's buffer goes out of scope, and report failure.
      if (m_handle.load() == handle) LogLine("! the MIDI output driver did not finish a send within %u ms", kSendLimitMs);
      midiOutReset(handle);
      for (int waited = 0; waited < 1000 && !(LoadHeaderFlags(header) & MHDR_DONE); ++waited) Sleep(1);
      midiOutUnprepareHeader(handle, header, sizeof(MIDIHDR));
      return 0;
    }
    Sleep(1);
  }
  midiOutUnprepareHeader(handle, header, sizeof(MIDIHDR));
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
