// One open MIDI input of the web build's WinMM: the bytes that the browser
// delivers for its port go into the caller's queued buffers as a driver
// would. A SysEx fills buffers from F0 to F7 (one that is longer than a
// buffer goes on in the next; one that finds no buffer queued is dropped);
// each filled buffer comes back as MIM_LONGDATA, a SysEx broken by another
// status byte as MIM_LONGERROR; other messages, and real-time bytes from
// inside a SysEx, come as MIM_DATA. Bytes may come whole or in pieces.
// Portable C++: the browser's side is web_midi.cpp.
#pragma once

#include "compat/winmm.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <mutex>
#include <vector>

namespace compat {
namespace web {

// Bytes of a MIDI message that starts with `status`, 1 to 3; 0 for a byte
// that starts no message of its own (a data byte, F0, F4, F5, F7).
int MidiMessageLength(uint8_t status);

class WebMidiInput {
 public:
  // (message, parameter 1, parameter 2) as a WinMM input callback gets them.
  using Callback = std::function<void(UINT, DWORD_PTR, DWORD_PTR)>;

  explicit WebMidiInput(Callback callback);
  WebMidiInput(const WebMidiInput&) = delete;
  WebMidiInput& operator=(const WebMidiInput&) = delete;

  MMRESULT Prepare(MIDIHDR* header);
  MMRESULT Unprepare(MIDIHDR* header);
  MMRESULT AddBuffer(MIDIHDR* header);
  MMRESULT Start(DWORD now);
  // Stop hands back the buffer being filled with what it holds; Reset also
  // every queued one, empty. Both call back on the calling thread and return
  // once no delivery is under way (at once when called from a callback).
  MMRESULT Stop();
  MMRESULT Reset();
  // Refuses (MIDIERR_STILLPLAYING) while buffers are queued; afterwards
  // nothing is called back any more.
  MMRESULT Close();

  // Bytes from the port at product time `now`, on the thread that carries
  // the browser's input. Dropped unless started.
  void Receive(const uint8_t* bytes, size_t size, DWORD now);

 private:
  struct Notice {
    UINT message;
    DWORD_PTR first;
    DWORD_PTR second;
  };
  MMRESULT Halt(bool returnQueued);
  // The members below run under m_lock and add what to call back to `out`.
  void Take(uint8_t byte, DWORD time, std::vector<Notice>* out);
  void TakeShort(uint8_t byte, DWORD time, std::vector<Notice>* out);
  void Place(uint8_t byte, std::vector<Notice>* out);
  void ReturnCurrent(UINT message, std::vector<Notice>* out);
  void StopLocked(bool returnQueued, std::vector<Notice>* out);
  // Calls back outside the lock, counted as a delivery under way.
  void CallBack(std::unique_lock<std::mutex>& hold, const std::vector<Notice>& notices);
  void WaitForDeliveries(std::unique_lock<std::mutex>& hold);

  const Callback m_callback;

  // Touched by the caller's threads and the thread that carries input, under m_lock.
  std::mutex m_lock;
  std::condition_variable m_delivered;
  std::deque<MIDIHDR*> m_queued;  // oldest first
  MIDIHDR* m_current = nullptr;   // being filled
  bool m_started = false;
  bool m_closed = false;
  DWORD m_startTime = 0;
  bool m_inSysEx = false;
  bool m_dropping = false;  // the rest of a SysEx that found no buffer
  uint8_t m_running = 0;    // running status of channel messages
  uint8_t m_short[3] = {0, 0, 0};
  int m_shortCount = 0;
  int m_shortNeeded = 0;
  int m_deliveries = 0;  // callbacks under way, on any thread
};

}  // namespace web
}  // namespace compat
