// The browser's MIDI ports as the page reports them: for each direction, in
// the browser's order, the connected ports with their id and name. The page
// sends the whole list again whenever a port comes or goes. Portable C++.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace compat {
namespace web {

struct BrowserPort {
  std::string id;    // the browser's, stable while the port exists
  std::string name;  // as the browser names it (UTF-8)
};

struct BrowserPorts {
  std::vector<BrowserPort> outputs;
  std::vector<BrowserPort> inputs;
};

// The bounds a list must keep; a list that breaks one is refused whole.
constexpr uint32_t kMostPorts = 256;      // per direction
constexpr uint32_t kLongestPortText = 1024;  // bytes of an id or a name

// Reads the page's encoding: u32 output count, u32 input count, then for
// every output and then every input u32 id length, id, u32 name length,
// name (numbers little-endian). False, leaving `ports` alone, for anything
// that is not exactly one such list within the bounds.
bool ParseBrowserPorts(const uint8_t* data, uint32_t size, BrowserPorts* ports);

}  // namespace web
}  // namespace compat
