// CString: text-table loading and printf-style formatting.
#include "framework/framework.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

BOOL CString::LoadString(UINT id) {
  char buffer[1024];
  int length = ::LoadStringA(AfxGetInstanceHandle(), id, buffer, static_cast<int>(sizeof buffer));
  if (length <= 0) {
    m_text.clear();
    return FALSE;
  }
  m_text.assign(buffer, static_cast<size_t>(length));
  return TRUE;
}

void CString::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (needed < 0) {
    m_text.clear();
  } else {
    std::vector<char> buffer(static_cast<size_t>(needed) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    m_text.assign(buffer.data(), static_cast<size_t>(needed));
  }
  va_end(args);
}
