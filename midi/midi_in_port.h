// CMidiInPort: receives from one MIDI input device. Several buffers stay
// queued with the driver; the callback copies what each returned buffer holds,
// hands it straight back and signals. The receive pump's thread joins those
// pieces into whole SysEx messages (a message may span buffers, a buffer may
// hold several) and takes them oldest first; short messages go into a
// 32-entry ring that nothing reads.
#pragma once

#include "framework/framework.h"
#include "midi/sysex_assembler.h"
#include "platform/platform.h"

#include <atomic>
#include <mutex>
#include <string>

// A copy on the process heap, owned by the node: either the bytes of one
// returned buffer (the arrivals) or one whole message (the queue).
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
  // Arrivals only: the driver reported the message in assembly broken (or the
  // port stopped) after these bytes.
  bool abandonAfter = false;
};

class CMidiInPort {
 public:
  static constexpr DWORD kBufferSize = 8192;
  // Buffers queued with the driver: a burst of replies never finds none.
  static constexpr int kBufferCount = 8;
  static constexpr int kRingSize = 32;
  static constexpr size_t kLongestMessage = SysExAssembler::kLongestMessage;

  CMidiInPort();
  ~CMidiInPort();
  CMidiInPort(const CMidiInPort&) = delete;
  CMidiInPort& operator=(const CMidiInPort&) = delete;

  int Start();
  int Stop();
  int Close();

  // The oldest queued message, or null after 100 ms without one. It stays
  // queued until PopMessage. The second form also gives its byte count, the
  // third waits `waitMs` instead (0: only a look).
  BYTE* WaitForMessage();
  BYTE* WaitForMessage(DWORD* byteCount);
  BYTE* WaitForMessage(DWORD* byteCount, DWORD waitMs);
  int PopMessage();

  int ReadShortMessage(BYTE* destination, int maximum);
  // What assembly has made of the received bytes (receive pump's thread).
  SysExAssembler::Counts AssemblyCounts() const { return m_assembler.Tally(); }
  int GetDeviceName(UINT device, char* destination);
  UINT GetDeviceCount();

  static void CALLBACK MidiInProc(HMIDIIN handle, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                                  DWORD_PTR param2) noexcept;
  void OnMidiInput(HMIDIIN handle, UINT message, DWORD_PTR param1, DWORD_PTR param2) noexcept;

  // Written by the owner (UI thread) before Start: the device index and,
  // when not empty, the port it must be (platform/midi_port_identity.h),
  // checked on the open handle before any buffer is queued.
  UINT m_device = 0;
  std::string m_identity;
  // The last Start found another port at m_device and closed it again.
  bool FoundOtherPort() const { return m_foundOtherPort; }

 private:
  // Takes the buffers back from the driver (reset, unprepare) and closes the
  // device; frees them only once the device is closed. False when the driver
  // refused: then the buffers stay allocated and in m_headers.
  bool CloseDevice();
  bool AllocateBuffers();
  void ReleaseBuffers();
  bool HoldsBuffers() const { return m_headers[0] != nullptr; }
  // The buffer back to the device that returned it (the callback's own
  // handle, which its route has checked), unless the port is stopping.
  void HandBack(HMIDIIN handle, MIDIHDR* header) noexcept;
  // Callback thread and Stop: the message in assembly ends broken after what
  // has arrived so far. Under m_queueLock.
  void MarkAbandonedLocked();
  // Receive pump's thread: joins what has arrived into whole messages.
  void AssembleArrivals();
  void QueueMessage(const uint8_t* data, size_t size);

  // UI thread. Keeps the closed device's handle after Stop, so Close on a
  // stopped port still answers 1.
  HMIDIIN m_handle = nullptr;
  // UI thread: the route (see input_routes.h) of the device opened last; it
  // is closed with that device, before its buffers are freed.
  DWORD_PTR m_route = 0;
  // UI thread (Start/Stop). Non-null while not started only when the driver
  // would not give the buffers back: the device is then still open.
  MIDIHDR* m_headers[kBufferCount] = {};
  CEvent* m_arrivalEvent;          // set by the callback, waited on by the pump
  int m_started = 0;               // UI thread
  bool m_foundOtherPort = false;   // UI thread
  // Set by Stop (UI thread) before it resets the device, read by the callback:
  // no buffer goes back to a driver that is being stopped.
  std::atomic<bool> m_stopping{false};

  // The ring and the arrivals: written by the callback thread, read by the
  // pump (and ReadShortMessage) under m_queueLock. The queue of whole
  // messages: written and read by the pump, under the same lock.
  std::mutex m_queueLock;
  BYTE m_ring[kRingSize][4] = {};
  int m_ringRead = 0;
  int m_ringWrite = 0;
  MessageNode* m_arrivalsHead = nullptr;
  MessageNode* m_arrivalsTail = nullptr;
  bool m_abandonFirst = false;  // abandoned before the first of the arrivals
  MessageNode* m_queueHead = nullptr;
  MessageNode* m_queueTail = nullptr;

  // The receive pump's thread only (WaitForMessage), and the destructor.
  SysExAssembler m_assembler;
};
