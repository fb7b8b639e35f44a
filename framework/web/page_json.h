// The few JSON texts the web back end posts to the page: objects of named
// numbers, flags, texts and nested values, written in one pass. Texts are the
// program's bytes; quotes, backslashes and control characters are escaped,
// everything else passes as it is (the page reads it as UTF-8).
#pragma once

#include <string>
#include <vector>

namespace web {

// A JSON string literal of `text`.
std::string JsonText(const std::string& text);
// A JSON array of values already written.
std::string JsonArray(const std::vector<std::string>& values);

class JsonObject {
 public:
  JsonObject& Number(const char* name, long long value);
  JsonObject& Flag(const char* name, bool value);
  JsonObject& Text(const char* name, const std::string& value);
  JsonObject& Value(const char* name, const std::string& json);  // written as it is
  std::string Close() const { return m_text + "}"; }

 private:
  JsonObject& Name(const char* name);
  std::string m_text = "{";
};

}  // namespace web
