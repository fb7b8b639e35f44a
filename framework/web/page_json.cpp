// The JSON writer of the web back end (see page_json.h).
#include "framework/web/page_json.h"

#include <cstdio>

namespace web {

std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string JsonArray(const std::vector<std::string>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out += ',';
    out += values[i];
  }
  return out + "]";
}

JsonObject& JsonObject::Name(const char* name) {
  if (m_text.size() > 1) m_text += ',';
  m_text += JsonText(name);
  m_text += ':';
  return *this;
}

JsonObject& JsonObject::Number(const char* name, long long value) {
  Name(name).m_text += std::to_string(value);
  return *this;
}

JsonObject& JsonObject::Flag(const char* name, bool value) {
  Name(name).m_text += value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::Text(const char* name, const std::string& value) {
  Name(name).m_text += JsonText(value);
  return *this;
}

JsonObject& JsonObject::Value(const char* name, const std::string& json) {
  Name(name).m_text += json;
  return *this;
}

}  // namespace web
