// CMidiOutPort: sends to one MIDI output device. A long message is handed to
// the driver and the call returns when the driver marks the header done. The
// header and the bytes the driver reads are the port's own: a driver that
// finishes late writes into memory that still lives.
#pragma once

#include "platform/platform.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CMidiOutPort {
 public:
  // A send that the driver has not finished after this long (product time) is
  // taken back with a reset and reported as failed.
  static constexpr DWORD kSendLimitMs = 10000;

  CMidiOutPort() = default;
  ~CMidiOutPort();
  CMidiOutPort(const CMidiOutPort&) = delete;
  CMidiOutPort& operator=(const CMidiOutPort&) = delete;

  int Open(UINT device);
  // Opens `device` only if it is the port `identity` names
  // (platform/midi_port_identity.h), checked on the open handle before
  // anything can be sent on it. Another port there is closed again: 0, and
  // FoundOtherPort() says so.
  int Open(UINT device, const std::string& identity);
  bool FoundOtherPort() const { return m_foundOtherPort; }
  int Close();
  // Sends the bytes that `header` describes from the port's own header and
  // copy of them; the caller's header is left untouched.
  int SendLong(MIDIHDR* header);
  int SendShort(DWORD message);
  int SendShort(BYTE status, BYTE data1, BYTE data2);
  int GetDeviceName(UINT device, char* destination);
  UINT GetDeviceCount();

  UINT Device() const { return m_device; }
  bool IsOpen() const { return m_handle.load() != nullptr; }

 private:
  // One message's header and bytes, handed to the driver by SendLong.
  struct SendBuffer {
    MIDIHDR header{};
    std::vector<BYTE> bytes;
  };
  // A send buffer that a driver kept through the reset and the close, with
  // the handle it was sent on (0 once closed): it stays the driver's until it
  // comes back done, and is never reused.
  struct KeptByDriver {
    HMIDIOUT handle = nullptr;
    std::unique_ptr<SendBuffer> buffer;
  };

  // Gets the header back from a driver that kept it past a send; false while
  // it still holds it. m_sendLock held.
  bool ReclaimHeader(HMIDIOUT handle);
  // Frees what drivers have given back since and closes their handles.
  // m_sendLock held.
  void RetireKeptBuffers();

  // Set by Open (UI thread) under m_sendLock; taken by Close (UI thread)
  // before it waits for m_sendLock, so a sending thread (worker, receive pump)
  // that polls it sees the close while its send is in flight.
  std::atomic<HMIDIOUT> m_handle{nullptr};
  UINT m_device = 0;  // written by Open (UI thread) under m_sendLock; read by senders under it
  bool m_foundOtherPort = false;  // UI thread: the last Open found another port than it was told

  // One message at a time on the port: the worker and the receive pump both
  // send. Everything below is under it.
  std::mutex m_sendLock;
  // While m_headerHeld, the driver of the open handle may still write into
  // m_send's header and read its bytes: neither is reused until it gives the
  // header back. Close hands a buffer still held to m_kept and starts a new one.
  std::unique_ptr<SendBuffer> m_send = std::make_unique<SendBuffer>();
  bool m_headerHeld = false;
  std::vector<KeptByDriver> m_kept;
};

// One whole SysEx message through `port`: 0 when sent and completed, -1 on
// any failure.
int SendSysExOn(CMidiOutPort& port, const BYTE* message, int length);
