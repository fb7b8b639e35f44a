// What the virtual TLB-7 received and what it answered, in order, for tests
// and for the log file of the test driver. Thread-safe: the device's worker
// appends, any thread reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/device_messages.h"

namespace sim {

enum class LogDirection : uint8_t { kReceived, kSent, kDropped };

struct DeviceLogEntry {
  LogDirection direction = LogDirection::kReceived;
  MessageKind kind = MessageKind::kMalformed;
  uint32_t address = 0;  // Write Block, Erase Range, Read Memory
  uint32_t length = 0;   // their data length or size; a read reply's count
  bool checksumOk = false;  // Write Block
  int status = -1;          // a status reply's or the host's status byte; -1 for none
  size_t byteCount = 0;     // bytes of the whole message
};

class DeviceLog {
 public:
  void Append(const DeviceLogEntry& entry);
  std::vector<DeviceLogEntry> Entries() const;
  size_t Count(LogDirection direction, MessageKind kind) const;
  void Clear();
  // One line per entry, e.g. "rx write addr=25A000 len=2048 crc=ok bytes=2359".
  std::string Text() const;

 private:
  mutable std::mutex m_lock;
  std::vector<DeviceLogEntry> m_entries;  // under m_lock: the worker and readers
};

std::string FormatLogEntry(const DeviceLogEntry& entry);

}  // namespace sim
