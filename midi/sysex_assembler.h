// SysExAssembler: joins System Exclusive messages out of a MIDI byte stream
// that a driver hands back in pieces of any size. One piece may end anywhere
// inside a message and may hold several messages; what comes out is the same
// whatever the cuts. Plain C++, no platform: the input port feeds it on the
// receive pump's thread, the tests and the fuzz target feed it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class SysExAssembler {
 public:
  // The longest message kept, F0 and F7 included. A longer one is dropped and
  // assembly starts again at the next F0.
  static constexpr size_t kLongestMessage = 65536;

  // What happened to the bytes fed so far, for tests and the log.
  struct Counts {
    uint64_t messages = 0;   // whole messages handed out
    uint64_t broken = 0;     // cut short by a status byte (a new F0 too) or abandoned
    uint64_t oversized = 0;  // longer than kLongestMessage
  };

  SysExAssembler() { m_message.reserve(kLongestMessage); }

  // Feeds `count` bytes and calls complete(const uint8_t* data, size_t size)
  // for each whole message F0 ... F7, in stream order. Real-time bytes (F8 to
  // FF) are taken out wherever they stand; bytes outside a message are
  // dropped; a status byte other than F7 inside a message breaks it (an F0
  // also starts the next one). Never allocates: the message buffer is
  // reserved once.
  template <class Complete>
  void Feed(const uint8_t* bytes, size_t count, Complete&& complete) {
    size_t i = 0;
    while (i < count) {
      const uint8_t byte = bytes[i];
      if (m_state == State::kInside && byte < 0x80) {
        // The common case: a run of data bytes, appended in one go.
        size_t end = i + 1;
        while (end < count && bytes[end] < 0x80) ++end;
        AppendData(bytes + i, end - i);
        i = end;
        continue;
      }
      ++i;
      if (byte >= 0xF8) continue;  // real time: not part of any message
      if (byte == 0xF0) {
        if (m_state == State::kInside) ++m_counts.broken;
        m_message.clear();
        m_message.push_back(byte);
        m_state = State::kInside;
        continue;
      }
      if (m_state != State::kInside) continue;  // outside a message, or skipping an oversized one
      if (byte == 0xF7) {
        m_message.push_back(byte);  // room is kept for it (AppendData)
        m_state = State::kOutside;
        ++m_counts.messages;
        complete(static_cast<const uint8_t*>(m_message.data()), m_message.size());
        m_message.clear();
        continue;
      }
      ++m_counts.broken;  // any other status byte ends the message unfinished
      m_message.clear();
      m_state = State::kOutside;
    }
  }

  // Drops the message being assembled (the driver reported it broken, or the
  // port stopped in the middle of it).
  void Abandon() {
    if (m_state == State::kInside) ++m_counts.broken;
    m_message.clear();
    m_state = State::kOutside;
  }

  bool Assembling() const { return m_state == State::kInside; }
  const Counts& Tally() const { return m_counts; }

 private:
  enum class State { kOutside, kInside, kOversized };

  void AppendData(const uint8_t* data, size_t size) {
    // One byte of the bound stays free for the closing F7.
    if (m_message.size() + size > kLongestMessage - 1) {
      ++m_counts.oversized;
      m_message.clear();
      m_state = State::kOversized;
      return;
    }
    m_message.insert(m_message.end(), data, data + size);
  }

  std::vector<uint8_t> m_message;  // the message in assembly, from its F0
  State m_state = State::kOutside;
  Counts m_counts;
};
