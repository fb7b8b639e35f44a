// Texts on uidriver's command line and in what it prints: control texts
// carry \r\n, so both sides write them with backslash escapes.
#pragma once

#include <string>

namespace uidriver {

// "\r", "\n", "\t", "\\" and "\"" in `text` become the characters they name;
// any other backslash stays as it is.
std::string Unescape(const std::string& text);

// `text` in double quotes, with the escapes above and \xHH for any other
// control or non-ASCII byte.
std::string Quote(const std::string& text);

}  // namespace uidriver
