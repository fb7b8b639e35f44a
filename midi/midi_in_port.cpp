// CMidiInPort (see midi_in_port.h).
#include "midi/midi_in_port.h"

#include "log/log_records.h"
#include "platform/header_flags.h"

#include <cstring>
#include <new>

namespace {
constexpr DWORD kWaitMs = 100;
}

CMidiInPort::CMidiInPort() : m_arrivalEvent(new CEvent(FALSE, FALSE)) {}

CMidiInPort::~CMidiInPort() {
  Stop();
  // A device that an earlier stop could not close must not call back into a
  // destroyed port; if it still refuses, its buffer is left to it.
  if (m_header != nullptr && !CloseDevice()) m_header = nullptr;
  while (true) {
    {
      std::lock_guard<std::mutex> lock(m_queueLock);
      if (m_queueHead == nullptr) break;
    }
    PopMessage();
  }
  delete m_arrivalEvent;
}

int CMidiInPort::Start() {
  if (m_started == 1) return 1;
  // A buffer kept while not started belongs to a device that an earlier stop
  // could not close: close that one before opening again.
  if (m_header != nullptr && !CloseDevice()) return 0;
  HANDLE heap = GetProcessHeap();
  m_header = static_cast<MIDIHDR*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(MIDIHDR)));
  if (m_header != nullptr) {
    m_header->lpData = static_cast<LPSTR>(HeapAlloc(heap, HEAP_ZERO_MEMORY, kBufferSize));
    m_header->dwBufferLength = m_header->lpData != nullptr ? kBufferSize : 0;
  }
  m_stopping = false;
  HMIDIIN handle = nullptr;
  MMRESULT result = midiInOpen(&handle, m_device, reinterpret_cast<DWORD_PTR>(&CMidiInPort::MidiInProc),
                               reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION);
  if (result != MMSYSERR_NOERROR) {
    LogWinmmFailure("midiInOpen", m_device, result);
    ReleaseBuffer();
    return 0;
  }
  m_handle = handle;
  result = midiInReset(m_handle);
  if (result == MMSYSERR_NOERROR) {
    result = (m_header != nullptr && m_header->lpData != nullptr)
                 ? midiInPrepareHeader(m_handle, m_header, sizeof(MIDIHDR))
                 : MMSYSERR_NOMEM;
  }
  if (result == MMSYSERR_NOERROR) result = midiInAddBuffer(m_handle, m_header, sizeof(MIDIHDR));
  if (result == MMSYSERR_NOERROR) result = midiInStart(m_handle);
  if (result == MMSYSERR_NOERROR) {
    m_started = 1;
    return 1;
  }
  LogWinmmFailure("midiInStart (reset, prepare, add buffer or start)", m_device, result);
  // Undo what this start acquired, so that a failed start leaves nothing open
  // (or, if the driver refuses, keeps the buffer for the next Start to retry).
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
  // first reset ran. If the driver still holds the buffer after that, it is
  // kept, not freed under the driver, and the next Start closes the device.
  if (!CloseDevice()) CloseDevice();
  return 0;
}

int CMidiInPort::Close() {
  if (m_handle == nullptr) return 0;
  Stop();
  return 1;
}

bool CMidiInPort::CloseDevice() {
  m_stopping = true;  // the buffer that the reset returns must stay returned
  MMRESULT result = midiInReset(m_handle);
  if (result == MMSYSERR_NOERROR && m_header != nullptr) {
    result = midiInUnprepareHeader(m_handle, m_header, sizeof(MIDIHDR));
  }
  if (result == MMSYSERR_NOERROR) result = midiInClose(m_handle);
  if (result != MMSYSERR_NOERROR) return false;
  ReleaseBuffer();
  return true;
}

void CMidiInPort::ReleaseBuffer() {
  if (m_header == nullptr) return;
  HANDLE heap = GetProcessHeap();
  if (m_header->lpData != nullptr) HeapFree(heap, 0, m_header->lpData);
  HeapFree(heap, 0, m_header);
  m_header = nullptr;
}

BYTE* CMidiInPort::WaitForMessage() { return WaitForMessage(nullptr); }

BYTE* CMidiInPort::WaitForMessage(DWORD* byteCount) {
  // A queued message is handed out at once: merged arrival signals must never
  // leave one waiting for the next arrival.
  for (int pass = 0; pass < 2; ++pass) {
    {
      std::lock_guard<std::mutex> lock(m_queueLock);
      if (m_queueHead != nullptr) {
        if (byteCount) *byteCount = m_queueHead->size;
        return m_queueHead->data;
      }
    }
    if (pass == 0 && ::WaitForSingleObject(m_arrivalEvent->m_hObject, kWaitMs) != WAIT_OBJECT_0) break;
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
                                      DWORD_PTR param2) {
  reinterpret_cast<CMidiInPort*>(instance)->OnMidiInput(handle, message, param1, param2);
}

void CMidiInPort::HandBack(MIDIHDR* header) {
  if (m_stopping) return;
  midiInPrepareHeader(m_handle, header, sizeof(MIDIHDR));
  midiInAddBuffer(m_handle, header, sizeof(MIDIHDR));
}

void CMidiInPort::OnMidiInput(HMIDIIN handle, UINT message, DWORD_PTR param1, DWORD_PTR param2) {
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
  if (message == MIM_LONGERROR) {
    // A corrupt message is dropped, but its buffer goes back: with a single
    // buffer the port would otherwise be deaf for the rest of the run.
    MIDIHDR* header = reinterpret_cast<MIDIHDR*>(param1);
    if (header != nullptr && (LoadHeaderFlags(header) & MHDR_DONE)) HandBack(header);
    return;
  }
  if (message != MIM_LONGDATA) return;
  MIDIHDR* header = reinterpret_cast<MIDIHDR*>(param1);
  if (header == nullptr || !(LoadHeaderFlags(header) & MHDR_DONE) || header->dwBytesRecorded == 0) return;
  DWORD count = header->dwBytesRecorded;
  if (count > header->dwBufferLength) count = header->dwBufferLength;
  BYTE* copy = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, count));
  MessageNode* node = copy != nullptr ? new (std::nothrow) MessageNode(copy, count) : nullptr;
  if (node != nullptr) {
    std::memcpy(copy, header->lpData, count);
    {
      std::lock_guard<std::mutex> lock(m_queueLock);
      MessageNode** tail = &m_queueHead;
      while (*tail != nullptr) tail = &(*tail)->next;
      *tail = node;
    }
    m_arrivalEvent->SetEvent();
  } else if (copy != nullptr) {
    // Out of memory: this one message is lost, the port keeps listening.
    HeapFree(GetProcessHeap(), 0, copy);
  }
  HandBack(header);
}
