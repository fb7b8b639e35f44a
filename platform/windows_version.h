// The running system's version and build as one line of text, for the update
// log: the real version from the kernel (not the compatibility answer that
// GetVersionEx gives a program without a manifest entry for it), and Wine's
// version when the program runs under Wine; in a web page, the browser's.
#pragma once

#include <string>

#ifdef _WIN32
#  include <windows.h>
#  include <cstdio>
#  include <cstring>

inline std::string WindowsVersionText() {
  struct KernelVersion {  // the kernel's OSVERSIONINFOW, declared here as the headers lack the call
    ULONG size;
    ULONG major;
    ULONG minor;
    ULONG build;
    ULONG platform;
    WCHAR servicePack[128];
  };
  typedef LONG(WINAPI * GetVersionCall)(KernelVersion*);
  typedef const char*(CDECL * WineVersionCall)();
  char text[160] = "unknown";
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return text;
  auto getVersion = reinterpret_cast<GetVersionCall>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
  KernelVersion version = {};
  version.size = sizeof version;
  if (getVersion != nullptr && getVersion(&version) == 0)
    std::snprintf(text, sizeof text, "Windows %lu.%lu build %lu", static_cast<unsigned long>(version.major),
                  static_cast<unsigned long>(version.minor), static_cast<unsigned long>(version.build));
  auto wineVersion =
      reinterpret_cast<WineVersionCall>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "wine_get_version")));
  if (wineVersion != nullptr) {
    const size_t used = std::strlen(text);
    std::snprintf(text + used, sizeof text - used, " (Wine %s)", wineVersion());
  }
  return text;
}

#elif defined(__EMSCRIPTEN__)
#  include <emscripten/em_asm.h>

// In a web page: the browser's own description of itself and its system
// (the page's threads have it as well as its main thread).
inline std::string WindowsVersionText() {
  char agent[256] = "";
  EM_ASM({ stringToUTF8(String(navigator.userAgent || ""), $0, $1); }, agent, sizeof agent);
  return std::string("web page, ") + (agent[0] != '\0' ? agent : "an unknown browser");
}

#else

inline std::string WindowsVersionText() { return "none (native test build)"; }

#endif
