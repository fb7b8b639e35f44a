// CMidiInPort (see midi_in_port.h).
#include "midi/midi_in_port.h"

#include "log/log_records.h"
#include "midi/input_routes.h"
#include "platform/header_flags.h"
#include "platform/midi_port_identity.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {
constexpr DWORD kWaitMs = 100;

// Buffers of devices that never gave them back, kept for the process's life
// (a driver may still write them). Any thread that destroys a port.
void LeaveToDriverForGood(MIDIHDR* header) {
  static std::mutex* lock = new std::mutex;            // deliberately never destroyed
  static std::vector<MIDIHDR*>* left = new std::vector<MIDIHDR*>;
  std::lock_guard<std::mutex> hold(*lock);
  left->push_back(header);
}

void FreeNodes(MessageNode* head) {
  while (head != nullptr) {
    MessageNode* next = head->next;
    delete head;
    head = next;
  }
}
}  // namespace

CMidiInPort::CMidiInPort() : m_arrivalEvent(new CEvent(FALSE, FALSE)) {}

CMidiInPort::~CMidiInPort() {
  Stop();
  // A device that an earlier stop could not close must not call back into a
  // destroyed port; if it still refuses, its buffers are left to it and its
  // callbacks reach nothing.
  if (HoldsBuffers() && !CloseDevice()) {
    InputRoutes::Process().Close(m_route);
    for (MIDIHDR*& header : m_headers) {
      LeaveToDriverForGood(header);
      header = nullptr;
    }
  }
  std::lock_guard<std::mutex> lock(m_queueLock);
  FreeNodes(m_arrivalsHead);
  FreeNodes(m_queueHead);
  m_arrivalsHead = m_arrivalsTail = m_queueHead = m_queueTail = nullptr;
  delete m_arrivalEvent;
}

bool CMidiInPort::AllocateBuffers() {
  HANDLE heap = GetProcessHeap();
  for (MIDIHDR*& header : m_headers) {
    header = static_cast<MIDIHDR*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(MIDIHDR)));
    if (header == nullptr) return false;
    header->lpData = static_cast<LPSTR>(HeapAlloc(heap, HEAP_ZERO_MEMORY, kBufferSize));
    if (header->lpData == nullptr) return false;
    header->dwBufferLength = kBufferSize;
  }
  return true;
}

void CMidiInPort::ReleaseBuffers() {
  HANDLE heap = GetProcessHeap();
  for (MIDIHDR*& header : m_headers) {
    if (header == nullptr) continue;
    if (header->lpData != nullptr) HeapFree(heap, 0, header->lpData);
    HeapFree(heap, 0, header);
    header = nullptr;
  }
}

int CMidiInPort::Start() {
  if (m_started == 1) return 1;
  m_foundOtherPort = false;
  // Buffers kept while not started belong to a device that an earlier stop
  // could not close: close that one before opening again.
  if (HoldsBuffers() && !CloseDevice()) return 0;
  const bool allocated = AllocateBuffers();
  m_stopping = false;
  HMIDIIN handle = nullptr;
  m_route = InputRoutes::Process().Open(this);
  MMRESULT result = midiInOpen(&handle, m_device, reinterpret_cast<DWORD_PTR>(&CMidiInPort::MidiInProc), m_route,
                               CALLBACK_FUNCTION);
  if (result != MMSYSERR_NOERROR) {
    LogWinmmFailure("midiInOpen", m_device, result);
    InputRoutes::Process().Close(m_route);
    ReleaseBuffers();
    return 0;
  }
  // The list may have shifted since m_device was looked up: the handle says
  // which port it is before anything is queued or started on it.
  if (!m_identity.empty() && MidiInIdentity(reinterpret_cast<UINT_PTR>(handle)) != m_identity) {
    LogLine("! MIDI input %u is no longer the port that was chosen; closed again", m_device);
    midiInClose(handle);
    InputRoutes::Process().Close(m_route);
    ReleaseBuffers();
    m_foundOtherPort = true;
    return 0;
  }
  m_handle = handle;
  InputRoutes::Process().Bind(m_route, handle);
  result = midiInReset(m_handle);
  if (result == MMSYSERR_NOERROR && !allocated) result = MMSYSERR_NOMEM;
  for (MIDIHDR* header : m_headers) {
    if (result != MMSYSERR_NOERROR) break;
    result = midiInPrepareHeader(m_handle, header, sizeof(MIDIHDR));
    if (result == MMSYSERR_NOERROR) result = midiInAddBuffer(m_handle, header, sizeof(MIDIHDR));
  }
  if (result == MMSYSERR_NOERROR) result = midiInStart(m_handle);
  if (result == MMSYSERR_NOERROR) {
    m_started = 1;
    return 1;
  }
  LogWinmmFailure("midiInStart (reset, prepare, add buffer or start)", m_device, result);
  // Undo what this start acquired, so that a failed start leaves nothing open
  // (or, if the driver refuses, keeps the buffers for the next Start to retry).
  CloseDevice();
  return 0;
}

int CMidiInPort::Stop() {
  if (m_started == 0) return 0;
  m_started = 0;
  if (m_handle == nullptr) return 0;
  m_stopping = true;
  midiInStop(m_handle);
  // A second try catches a buffer that the callback handed back while the
  // first reset ran. If the driver still holds a buffer after that, they are
  // kept, not freed under the driver, and the next Start closes the device.
  if (!CloseDevice()) CloseDevice();
  // Part of a message may have come before the stop: it never completes.
  std::lock_guard<std::mutex> lock(m_queueLock);
  MarkAbandonedLocked();
  return 0;
}

int CMidiInPort::Close() {
  if (m_handle == nullptr) return 0;
  Stop();
  return 1;
}

bool CMidiInPort::CloseDevice() {
  m_stopping = true;  // the buffers that the reset returns must stay returned
  MMRESULT result = midiInReset(m_handle);
  for (MIDIHDR* header : m_headers) {
    if (result != MMSYSERR_NOERROR || header == nullptr) break;
    result = midiInUnprepareHeader(m_handle, header, sizeof(MIDIHDR));
  }
  if (result == MMSYSERR_NOERROR) result = midiInClose(m_handle);
  if (result != MMSYSERR_NOERROR) return false;
  // A callback that came before the close may still be inside the port:
  // the buffers are freed only once it has left.
  InputRoutes::Process().Close(m_route);
  ReleaseBuffers();
  return true;
}

void CMidiInPort::MarkAbandonedLocked() {
  if (m_arrivalsTail != nullptr) {
    m_arrivalsTail->abandonAfter = true;
  } else {
    m_abandonFirst = true;
  }
}

void CMidiInPort::QueueMessage(const uint8_t* data, size_t size) {
  BYTE* copy = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, size));
  MessageNode* node = copy != nullptr ? new (std::nothrow) MessageNode(copy, static_cast<DWORD>(size)) : nullptr;
  if (node == nullptr) {
    // Out of memory: this one message is lost, the port keeps listening.
    if (copy != nullptr) HeapFree(GetProcessHeap(), 0, copy);
    return;
  }
  std::memcpy(copy, data, size);
  std::lock_guard<std::mutex> lock(m_queueLock);
  if (m_queueTail != nullptr) {
    m_queueTail->next = node;
  } else {
    m_queueHead = node;
  }
  m_queueTail = node;
}

void CMidiInPort::AssembleArrivals() {
  MessageNode* arrivals = nullptr;
  bool abandonFirst = false;
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    arrivals = m_arrivalsHead;
    abandonFirst = m_abandonFirst;
    m_arrivalsHead = m_arrivalsTail = nullptr;
    m_abandonFirst = false;
  }
  if (abandonFirst) m_assembler.Abandon();
  auto queue = [this](const uint8_t* data, size_t size) { QueueMessage(data, size); };
  for (MessageNode* piece = arrivals; piece != nullptr; piece = piece->next) {
    m_assembler.Feed(piece->data, piece->size, queue);
    if (piece->abandonAfter) m_assembler.Abandon();
  }
  FreeNodes(arrivals);
}

BYTE* CMidiInPort::WaitForMessage() { return WaitForMessage(nullptr); }

BYTE* CMidiInPort::WaitForMessage(DWORD* byteCount) { return WaitForMessage(byteCount, kWaitMs); }

BYTE* CMidiInPort::WaitForMessage(DWORD* byteCount, DWORD waitMs) {
  // A queued message is handed out at once: merged arrival signals must never
  // leave one waiting for the next arrival. Pieces that do not yet make a
  // whole message keep the wait going, up to its end.
  const DWORD start = ::GetTickCount();
  for (;;) {
    AssembleArrivals();
    {
      std::lock_guard<std::mutex> lock(m_queueLock);
      if (m_queueHead != nullptr) {
        if (byteCount) *byteCount = m_queueHead->size;
        return m_queueHead->data;
      }
    }
    const DWORD spent = ::GetTickCount() - start;
    if (spent >= waitMs) break;
    if (::WaitForSingleObject(m_arrivalEvent->m_hObject, waitMs - spent) != WAIT_OBJECT_0) {
      // A last look: pieces that came just as the wait ran out.
      AssembleArrivals();
      std::lock_guard<std::mutex> lock(m_queueLock);
      if (m_queueHead != nullptr) {
        if (byteCount) *byteCount = m_queueHead->size;
        return m_queueHead->data;
      }
      break;
    }
  }
  if (byteCount) *byteCount = 0;
  return nullptr;
}

int CMidiInPort::PopMessage() {
  MessageNode* head = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    head = m_queueHead;
    if (head == nullptr) return 0;
    m_queueHead = head->next;
    if (m_queueHead == nullptr) m_queueTail = nullptr;
  }
  delete head;
  return 0;
}

int CMidiInPort::ReadShortMessage(BYTE* destination, int maximum) {
  std::lock_guard<std::mutex> lock(m_queueLock);
  if (m_ringRead == m_ringWrite) return 0;
  int count = m_ring[m_ringRead][0];
  if (count > maximum) count = maximum;
  if (count > 0) std::memcpy(destination, &m_ring[m_ringRead][1], static_cast<size_t>(count));
  m_ringRead = (m_ringRead + 1) % kRingSize;
  return count;
}

int CMidiInPort::GetDeviceName(UINT device, char* destination) {
  MIDIINCAPSA caps;
  std::memset(&caps, 0, sizeof caps);  // an unanswered query names nothing
  midiInGetDevCapsA(device, &caps, sizeof caps);
  caps.szPname[MAXPNAMELEN - 1] = '\0';
  return strcpy_s(destination, 40, caps.szPname);
}

UINT CMidiInPort::GetDeviceCount() { return midiInGetNumDevs(); }

void CALLBACK CMidiInPort::MidiInProc(HMIDIIN handle, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                                      DWORD_PTR param2) noexcept {
  // Nothing unwinds into the driver: what could not be taken is dropped.
  try {
    InputRoutes::Process().Deliver(instance, handle, message, param1, param2);
  } catch (...) {
  }
}

void CMidiInPort::HandBack(HMIDIIN handle, MIDIHDR* header) noexcept {
  if (m_stopping) return;
  midiInPrepareHeader(handle, header, sizeof(MIDIHDR));
  midiInAddBuffer(handle, header, sizeof(MIDIHDR));
}

// Copies, hands the buffer back, signals: all interpretation is the pump's.
void CMidiInPort::OnMidiInput(HMIDIIN handle, UINT message, DWORD_PTR param1, DWORD_PTR param2) noexcept {
  if (message == MIM_DATA) {
    std::lock_guard<std::mutex> lock(m_queueLock);
    BYTE* entry = m_ring[m_ringWrite];
    entry[0] = 3;
    entry[1] = static_cast<BYTE>(param1 & 0xFF);
    entry[2] = static_cast<BYTE>((param1 >> 8) & 0xFF);
    entry[3] = static_cast<BYTE>((param1 >> 16) & 0xFF);
    m_ringWrite = (m_ringWrite + 1) % kRingSize;
    return;
  }
  if (message != MIM_LONGDATA && message != MIM_LONGERROR) return;
  MIDIHDR* header = reinterpret_cast<MIDIHDR*>(param1);
  if (header == nullptr || !(LoadHeaderFlags(header) & MHDR_DONE)) return;
  if (message == MIM_LONGERROR) {
    // The message in assembly is broken: it is dropped, and the buffer goes
    // back so that one corrupt message never makes the port deaf.
    {
      std::lock_guard<std::mutex> lock(m_queueLock);
      MarkAbandonedLocked();
    }
    m_arrivalEvent->SetEvent();
    HandBack(handle, header);
    return;
  }
  DWORD count = header->dwBytesRecorded;
  if (count > header->dwBufferLength) count = header->dwBufferLength;
  if (count > 0) {
    BYTE* copy = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, count));
    MessageNode* piece = copy != nullptr ? new (std::nothrow) MessageNode(copy, count) : nullptr;
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (piece != nullptr) {
      std::memcpy(copy, header->lpData, count);
      if (m_arrivalsTail != nullptr) {
        m_arrivalsTail->next = piece;
      } else {
        m_arrivalsHead = piece;
      }
      m_arrivalsTail = piece;
    } else {
      // Out of memory: the message these bytes belong to is lost, the port
      // keeps listening.
      if (copy != nullptr) HeapFree(GetProcessHeap(), 0, copy);
      MarkAbandonedLocked();
    }
  }
  // An empty buffer is what a reset returns: nothing to signal, and it stays
  // with the port.
  if (count == 0) return;
  m_arrivalEvent->SetEvent();
  HandBack(handle, header);
}
