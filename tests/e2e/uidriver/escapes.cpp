// Backslash escapes of uidriver (see escapes.h).
#include "tests/e2e/uidriver/escapes.h"

#include <cstdio>

namespace uidriver {

std::string Unescape(const std::string& text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      char next = text[i + 1];
      const char* kNamed = "rnt\\\"";
      const char* kMeant = "\r\n\t\\\"";
      bool known = false;
      for (int k = 0; kNamed[k] != '\0'; ++k) {
        if (next == kNamed[k]) {
          plain += kMeant[k];
          known = true;
        }
      }
      if (known) {
        ++i;
        continue;
      }
    }
    plain += c;
  }
  return plain;
}

std::string Quote(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\r': quoted += "\\r"; break;
      case '\n': quoted += "\\n"; break;
      case '\t': quoted += "\\t"; break;
      case '\\': quoted += "\\\\"; break;
      case '"': quoted += "\\\""; break;
      default:
        if (byte < 0x20 || byte >= 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", byte);
          quoted += hex;
        } else {
          quoted += c;
        }
    }
  }
  return quoted + "\"";
}

}  // namespace uidriver
