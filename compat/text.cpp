// Bounded text functions: strcpy_s and wsprintfA.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "compat/kernel.h"

namespace {

// wsprintfA never writes more than this many bytes, terminator included.
constexpr size_t kWsprintfBuffer = 1024;

// Windows' long is 32 bits: "%ld" and its kin take a LONG or DWORD there,
// which must be read as an int here, where long is 64 bits.
std::string WithWindowsLongs(const char* format) {
  std::string result;
  for (const char* p = format; *p != '\0'; ++p) {
    result.push_back(*p);
    if (*p != '%') continue;
    ++p;
    while (*p != '\0' && std::strchr("-+ #0123456789.*", *p) != nullptr) result.push_back(*p++);
    if (*p == '\0') break;
    if (p[0] == 'l' && p[1] != '\0' && std::strchr("diouxX", p[1]) != nullptr) ++p;
    result.push_back(*p);
  }
  return result;
}

}  // namespace

errno_t strcpy_s(char* destination, size_t size, const char* source) {
  if (destination == nullptr || size == 0) return EINVAL;
  if (source == nullptr) {
    destination[0] = '\0';
    return EINVAL;
  }
  size_t length = ::strnlen(source, size);
  if (length == size) {
    destination[0] = '\0';
    return ERANGE;
  }
  std::memcpy(destination, source, length + 1);
  return 0;
}

int wsprintfA(LPSTR destination, LPCSTR format, ...) {
  if (destination == nullptr) return 0;
  if (format == nullptr) {
    destination[0] = '\0';
    return 0;
  }
  std::string windowsFormat = WithWindowsLongs(format);
  va_list arguments;
  va_start(arguments, format);
  int wanted = std::vsnprintf(destination, kWsprintfBuffer, windowsFormat.c_str(), arguments);
  va_end(arguments);
  if (wanted < 0) {
    destination[0] = '\0';
    return 0;
  }
  return wanted < static_cast<int>(kWsprintfBuffer) ? wanted : static_cast<int>(kWsprintfBuffer) - 1;
}
