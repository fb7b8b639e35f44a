// Several MIDI inputs heard at once by one thread: a CMidiInPort started on
// each device, and the next whole SysEx message that any of them brings,
// with the input it came on. Everything runs on the thread that made it.
#pragma once

#include "midi/midi_in_port.h"

#include <cstdint>
#include <memory>
#include <vector>

class InputListeners {
 public:
  // One port per device, started now; a device that does not open is not
  // heard (Hears(i) false) and the others still are.
  explicit InputListeners(const std::vector<UINT>& devices);
  ~InputListeners();  // every port closed
  InputListeners(const InputListeners&) = delete;
  InputListeners& operator=(const InputListeners&) = delete;

  bool Hears(size_t input) const { return m_ports[input] != nullptr; }
  bool HearsAny() const;
  // Drops every message received so far.
  void Drain();

  struct Message {
    size_t input = 0;  // index into the devices given
    std::vector<uint8_t> bytes;
  };
  // The next message of any input, waiting until the tick count reaches
  // `deadline` at most; false when none came.
  bool Next(DWORD deadline, Message* message);

 private:
  // Each input in turn waits this long at most while the others wait their
  // turn, so an answer is seen within about one round.
  static constexpr DWORD kTurnMs = 5;
  std::vector<std::unique_ptr<CMidiInPort>> m_ports;  // null: not heard
  size_t m_nextTurn = 0;
};
