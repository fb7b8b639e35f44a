// Log of the virtual TLB-7 (see device_log.h).
#include "sim/device_log.h"

#include <cstdio>

namespace sim {

void DeviceLog::Append(const DeviceLogEntry& entry) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_entries.push_back(entry);
}

std::vector<DeviceLogEntry> DeviceLog::Entries() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_entries;
}

size_t DeviceLog::Count(LogDirection direction, MessageKind kind) const {
  std::lock_guard<std::mutex> lock(m_lock);
  size_t count = 0;
  for (const DeviceLogEntry& entry : m_entries) {
    if (entry.direction == direction && entry.kind == kind) ++count;
  }
  return count;
}

void DeviceLog::Clear() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_entries.clear();
}

std::string DeviceLog::Text() const {
  std::string text;
  for (const DeviceLogEntry& entry : Entries()) {
    text += FormatLogEntry(entry);
    text += '\n';
  }
  return text;
}

std::string FormatLogEntry(const DeviceLogEntry& entry) {
  static const char* const kDirections[] = {"rx", "tx", "dropped"};
  char line[160];
  int used = std::snprintf(line, sizeof line, "%s %s", kDirections[static_cast<int>(entry.direction)],
                           MessageKindName(entry.kind));
  std::string text(line, used > 0 ? static_cast<size_t>(used) : 0);
  switch (entry.kind) {
    case MessageKind::kWriteBlock:
      std::snprintf(line, sizeof line, " addr=%06X len=%u crc=%s", static_cast<unsigned>(entry.address),
                    static_cast<unsigned>(entry.length), entry.checksumOk ? "ok" : "bad");
      text += line;
      break;
    case MessageKind::kEraseRange:
    case MessageKind::kReadMemory:
      std::snprintf(line, sizeof line, " addr=%06X len=%u", static_cast<unsigned>(entry.address),
                    static_cast<unsigned>(entry.length));
      text += line;
      break;
    case MessageKind::kReadReply:
      std::snprintf(line, sizeof line, " len=%u", static_cast<unsigned>(entry.length));
      text += line;
      break;
    default:
      break;
  }
  if (entry.status >= 0) {
    std::snprintf(line, sizeof line, " status=%02X", static_cast<unsigned>(entry.status));
    text += line;
  }
  text += " bytes=" + std::to_string(entry.byteCount);
  return text;
}

}  // namespace sim
