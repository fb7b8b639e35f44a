// Reading the page's port list (see browser_ports.h).
#include "compat/web/browser_ports.h"

#include <utility>

namespace compat {
namespace web {
namespace {

// Reads from a byte string that may end anywhere.
class Reader {
 public:
  Reader(const uint8_t* data, uint32_t size) : m_data(data), m_left(size) {}
  bool Word(uint32_t* value) {
    if (m_left < 4) return false;
    *value = static_cast<uint32_t>(m_data[0]) | static_cast<uint32_t>(m_data[1]) << 8 |
             static_cast<uint32_t>(m_data[2]) << 16 | static_cast<uint32_t>(m_data[3]) << 24;
    Skip(4);
    return true;
  }
  bool Text(std::string* text) {
    uint32_t length = 0;
    if (!Word(&length) || length > kLongestPortText || length > m_left) return false;
    text->assign(reinterpret_cast<const char*>(m_data), length);
    Skip(length);
    return true;
  }
  bool AtEnd() const { return m_left == 0; }

 private:
  void Skip(uint32_t count) {
    m_data += count;
    m_left -= count;
  }
  const uint8_t* m_data;
  uint32_t m_left;
};

}  // namespace

bool ParseBrowserPorts(const uint8_t* data, uint32_t size, BrowserPorts* ports) {
  if (data == nullptr && size != 0) return false;
  Reader reader(data, size);
  uint32_t outputs = 0;
  uint32_t inputs = 0;
  if (!reader.Word(&outputs) || !reader.Word(&inputs) || outputs > kMostPorts || inputs > kMostPorts) return false;
  BrowserPorts read;
  for (uint32_t i = 0; i < outputs + inputs; ++i) {
    BrowserPort port;
    if (!reader.Text(&port.id) || !reader.Text(&port.name)) return false;
    (i < outputs ? read.outputs : read.inputs).push_back(std::move(port));
  }
  if (!reader.AtEnd()) return false;
  *ports = std::move(read);
  return true;
}

}  // namespace web
}  // namespace compat
