// CMidiInPort: receives from one MIDI input device. SysEx buffers are copied
// into a queue on the driver's callback thread and handed to the receive pump
// oldest first; short messages go into a 32-entry ring that nothing reads.
#pragma once

#include "framework/framework.h"
#include "platform/platform.h"

#include <atomic>
#include <mutex>

// One queued SysEx buffer: a copy on the process heap of exactly the bytes the
// driver recorded; the node owns it.
struct MessageNode {
  MessageNode(BYTE* bytes, DWORD count) : data(bytes), size(count) {}
  ~MessageNode() {
    if (data != nullptr) HeapFree(GetProcessHeap(), 0, data);
  }
  MessageNode(const MessageNode&) = delete;
  MessageNode& operator=(const MessageNode&) = delete;

  BYTE* data;
  DWORD size;  // kept so that readers never read past a message
  MessageNode* next = nullptr;
};

class CMidiInPort {
 public:
  static constexpr DWORD kBufferSize = 8192;
  static constexpr int kRingSize = 32;

  CMidiInPort();
  ~CMidiInPort();
  CMidiInPort(const CMidiInPort&) = delete;
  CMidiInPort& operator=(const CMidiInPort&) = delete;

  int Start();
  int Stop();
  int Close();

  // The oldest queued message, or null after 100 ms without one. It stays
  // queued until PopMessage. The second form also gives its byte count.
  BYTE* WaitForMessage();
  BYTE* WaitForMessage(DWORD* byteCount);
  int PopMessage();

  int ReadShortMessage(BYTE* destination, int maximum);
  int GetDeviceName(UINT device, char* destination);
  UINT GetDeviceCount();

  static void CALLBACK MidiInProc(HMIDIIN handle, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                                  DWORD_PTR param2) noexcept;
  void OnMidiInput(HMIDIIN handle, UINT message, DWORD_PTR param1, DWORD_PTR param2);

  // Written by the owner (UI thread) before Start.
  UINT m_device = 0;

 private:
  // Takes the buffer back from the driver (reset, unprepare) and closes the
  // device; frees the buffer only once the device is closed. False when the
  // driver refused: then the buffer stays allocated and in m_header.
  bool CloseDevice();
  void ReleaseBuffer();
  void HandBack(MIDIHDR* header);

  // UI thread; read by the callback once started. Keeps the closed device's
  // handle after Stop, so Close on a stopped port still answers 1.
  HMIDIIN m_handle = nullptr;
  // UI thread (Start/Stop). Non-null while not started only when the driver
  // would not give the buffer back: the device is then still open.
  MIDIHDR* m_header = nullptr;
  CEvent* m_arrivalEvent;          // set by the callback, waited on by the pump
  int m_started = 0;               // UI thread
  // Set by Stop (UI thread) before it resets the device, read by the callback:
  // no buffer goes back to a driver that is being stopped.
  std::atomic<bool> m_stopping{false};

  // The ring and the queue: written by the callback thread, read by the pump
  // (and ReadShortMessage) under m_queueLock.
  std::mutex m_queueLock;
  BYTE m_ring[kRingSize][4] = {};
  int m_ringRead = 0;
  int m_ringWrite = 0;
  MessageNode* m_queueHead = nullptr;
};
