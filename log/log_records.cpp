// The update log's records (see log_records.h).
#include "log/log_records.h"

#include "log/log_folder.h"
#include "log/update_log.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace {

std::atomic<UpdateLog*> g_log{nullptr};

// Requests of one stage or procedure, by kind.
struct Counts {
  static constexpr int kKinds = 8;
  const char* kinds[kKinds] = {};
  uint32_t requests[kKinds] = {};
  uint32_t otherRequests = 0;
  uint32_t replies = 0;
  uint32_t retries = 0;
  uint32_t timeOuts = 0;
  uint32_t failedSends = 0;

  void Request(const char* kind) {
    for (int i = 0; i < kKinds; ++i) {
      if (kinds[i] == nullptr) kinds[i] = kind;
      if (std::strcmp(kinds[i], kind) == 0) {
        ++requests[i];
        return;
      }
    }
    ++otherRequests;
  }
};

// Under g_stateLock.
struct ProcedureState {
  bool running = false;
  std::chrono::steady_clock::time_point start;
  const char* procedure = "";
  std::string stage;
  Counts stageCounts;
  Counts procedureCounts;
  const char* lastKind = nullptr;
  uint32_t lastAddress = 0;
  bool lastHasAddress = false;
  uint32_t sameRequestRun = 0;  // retries of the last request so far
  std::string lastShown;        // the last box or text shown, for the outcome
};

std::mutex g_stateLock;
ProcedureState g_state;

constexpr size_t kLineBytes = 1024;

// Copies `text` as valid UTF-8 on one line: line ends become " | ", tabs
// stay, other control bytes and bytes that are not UTF-8 (a port name in the system's
// code page) are written as \xNN.
void AppendClean(std::string& line, const char* text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  const size_t length = std::strlen(text);
  for (size_t i = 0; i < length;) {
    const unsigned char c = bytes[i];
    if (c == '\r' || c == '\n') {
      const size_t end = (c == '\r' && i + 1 < length && bytes[i + 1] == '\n') ? i + 2 : i + 1;
      if (end < length) line += " | ";
      i = end;
      continue;
    }
    size_t sequence = 0;
    if ((c >= 0x20 && c < 0x7F) || c == '\t') sequence = 1;
    else if (c >= 0xC2 && c <= 0xDF) sequence = 2;
    else if (c >= 0xE0 && c <= 0xEF) sequence = 3;
    else if (c >= 0xF0 && c <= 0xF4) sequence = 4;
    bool whole = sequence != 0 && i + sequence <= length;
    for (size_t k = 1; whole && k < sequence; ++k) whole = (bytes[i + k] & 0xC0) == 0x80;
    if (whole && sequence == 3) {
      const unsigned char next = bytes[i + 1];
      whole = !(c == 0xE0 && next < 0xA0) && !(c == 0xED && next >= 0xA0);  // overlong or surrogate
    }
    if (whole && sequence == 4) {
      const unsigned char next = bytes[i + 1];
      whole = !(c == 0xF0 && next < 0x90) && !(c == 0xF4 && next >= 0x90);
    }
    if (whole) {
      line.append(text + i, sequence);
      i += sequence;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      line += escaped;
      ++i;
    }
  }
}

// The line's stamp: milliseconds since the procedure started, or the local
// time outside a procedure. Caller holds g_stateLock.
int Stamp(char* out, size_t size) {
  if (g_state.running) {
    // The steady clock: precise on Windows (GetTickCount moves in 15.6 ms
    // steps), and the same for every thread that records.
    const auto elapsed = std::chrono::steady_clock::now() - g_state.start;
    return std::snprintf(out, size, "+%7lld ms  ",
                         static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
  }
  const std::string now = LocalTimeText(std::time(nullptr));
  return std::snprintf(out, size, "%s  ", now.c_str() + 11);  // the time of day
}

// Caller holds g_stateLock (see WriteSoon).
void Emit(const char* line, int length) {
  UpdateLog* log = g_log.load(std::memory_order_acquire);
  if (log == nullptr || length <= 0) return;
  log->Append(line, static_cast<size_t>(length) < kLineBytes ? static_cast<size_t>(length) : kLineBytes - 1);
}

// A stamped line; caller holds g_stateLock.
void EmitStamped(const char* format, ...) {
  char line[kLineBytes];
  const int stamp = Stamp(line, sizeof line);
  va_list args;
  va_start(args, format);
  const int body = std::vsnprintf(line + stamp, sizeof line - static_cast<size_t>(stamp), format, args);
  va_end(args);
  if (body < 0) return;
  Emit(line, stamp + body);
}

std::string CountsText(const Counts& counts) {
  std::string text;
  char part[96];
  for (int i = 0; i < Counts::kKinds && counts.kinds[i] != nullptr; ++i) {
    std::snprintf(part, sizeof part, "%s%s x%u", text.empty() ? "" : ", ", counts.kinds[i], counts.requests[i]);
    text += part;
  }
  if (counts.otherRequests != 0) {
    std::snprintf(part, sizeof part, "%sother x%u", text.empty() ? "" : ", ", counts.otherRequests);
    text += part;
  }
  if (text.empty()) text = "none";
  std::snprintf(part, sizeof part, "; replies %u, retries %u, time-outs %u, failed sends %u", counts.replies,
                counts.retries, counts.timeOuts, counts.failedSends);
  return "requests " + text + part;
}

// Caller holds g_stateLock.
void EndStage() {
  if (g_state.stage.empty()) return;
  EmitStamped("stage %s ended: %s", g_state.stage.c_str(), CountsText(g_state.stageCounts).c_str());
  g_state.stage.clear();
  g_state.stageCounts = Counts();
}

// Caller holds g_stateLock (as for Emit): InstallUpdateLog takes it too, so
// a log being uninstalled is never used after.
void WriteSoon() {
  if (UpdateLog* log = g_log.load(std::memory_order_acquire)) log->WriteSoon();
}

bool Installed() { return g_log.load(std::memory_order_acquire) != nullptr; }

}  // namespace

void InstallUpdateLog(UpdateLog* log) {
  std::lock_guard<std::mutex> hold(g_stateLock);
  g_state = ProcedureState();
  g_log.store(log, std::memory_order_release);
}

UpdateLog* InstalledUpdateLog() { return g_log.load(std::memory_order_acquire); }

void LogLine(const char* format, ...) {
  if (!Installed()) return;
  char body[kLineBytes];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(body, sizeof body, format, args);
  va_end(args);
  if (length < 0) return;
  std::string clean;
  clean.reserve(static_cast<size_t>(length) + 16);
  AppendClean(clean, body);
  std::lock_guard<std::mutex> hold(g_stateLock);
  EmitStamped("%s", clean.c_str());
}

void LogProcedureStarted(const char* name) {
  if (!Installed()) return;
  std::lock_guard<std::mutex> hold(g_stateLock);
  g_state = ProcedureState();
  const std::string now = LocalTimeText(std::time(nullptr));
  char line[160];
  Emit(line, std::snprintf(line, sizeof line, "=== %s started at %s", name, now.c_str()));
  g_state.running = true;
  g_state.start = std::chrono::steady_clock::now();
  g_state.procedure = name;
}

void LogStage(const char* stage) {
  if (!Installed()) return;
  std::lock_guard<std::mutex> hold(g_stateLock);
  EndStage();
  g_state.stage = stage;
  EmitStamped("stage %s", stage);
  WriteSoon();
}

void LogShown(const char* what, const char* text) {
  if (!Installed()) return;
  std::string clean;
  AppendClean(clean, text != nullptr ? text : "");
  std::lock_guard<std::mutex> hold(g_stateLock);
  EmitStamped("%s: \"%s\"", what, clean.c_str());
  if (g_state.running) g_state.lastShown = std::string(what) + " \"" + clean + "\"";
}

void LogProcedureEnded(const char* outcome) {
  if (!Installed()) return;
  std::string clean;
  AppendClean(clean, outcome);
  std::lock_guard<std::mutex> hold(g_stateLock);
  if (!g_state.running) return;
  EndStage();
  EmitStamped("%s totals: %s", g_state.procedure, CountsText(g_state.procedureCounts).c_str());
  if (!g_state.lastShown.empty()) clean += "; shown before: " + g_state.lastShown;
  EmitStamped("=== %s ended: %s", g_state.procedure, clean.c_str());
  g_state.running = false;
  WriteSoon();
}

namespace {

void Request(const char* kind, bool hasAddress, uint32_t address, uint32_t length) {
  std::lock_guard<std::mutex> hold(g_stateLock);
  const bool again = g_state.lastKind != nullptr && std::strcmp(g_state.lastKind, kind) == 0 &&
                     g_state.lastHasAddress == hasAddress && (!hasAddress || g_state.lastAddress == address);
  g_state.sameRequestRun = again ? g_state.sameRequestRun + 1 : 0;
  g_state.lastKind = kind;
  g_state.lastAddress = address;
  g_state.lastHasAddress = hasAddress;
  for (Counts* counts : {&g_state.stageCounts, &g_state.procedureCounts}) {
    counts->Request(kind);
    if (again) ++counts->retries;
  }
  char retry[32] = "";
  if (again) std::snprintf(retry, sizeof retry, "  (retry %u)", g_state.sameRequestRun);
  if (hasAddress)
    EmitStamped("> %s  address 0x%08X  length %u%s", kind, address, length, retry);
  else
    EmitStamped("> %s%s", kind, retry);
}

}  // namespace

void LogRequest(const char* kind, uint32_t address, uint32_t length) {
  if (Installed()) Request(kind, true, address, length);
}

void LogRequest(const char* kind) {
  if (Installed()) Request(kind, false, 0, 0);
}

void LogReply(const char* kind, int32_t status, int32_t readCount) {
  if (!Installed()) return;
  std::lock_guard<std::mutex> hold(g_stateLock);
  ++g_state.stageCounts.replies;
  ++g_state.procedureCounts.replies;
  if (readCount >= 0)
    EmitStamped("< %s  status %d  count %d", kind, static_cast<int>(status), static_cast<int>(readCount));
  else
    EmitStamped("< %s  status %d", kind, static_cast<int>(status));
}

void LogWaitTimedOut(uint32_t waitedMs) {
  if (!Installed()) return;
  std::lock_guard<std::mutex> hold(g_stateLock);
  ++g_state.stageCounts.timeOuts;
  ++g_state.procedureCounts.timeOuts;
  EmitStamped("! no reply within %u ms (time-out %u of this procedure)", waitedMs, g_state.procedureCounts.timeOuts);
}

void LogSendFailed() {
  if (!Installed()) return;
  std::lock_guard<std::mutex> hold(g_stateLock);
  ++g_state.stageCounts.failedSends;
  ++g_state.procedureCounts.failedSends;
  EmitStamped("! %s could not be sent (failed send %u of this procedure)",
              g_state.lastKind != nullptr ? g_state.lastKind : "the request", g_state.procedureCounts.failedSends);
}

void LogWinmmFailure(const char* call, unsigned port, unsigned result) {
  if (!Installed()) return;
  std::lock_guard<std::mutex> hold(g_stateLock);
  EmitStamped("! %s (port %u) failed: result %u, %s", call, port, result, WinmmResultWords(result));
}

const char* WinmmResultWords(unsigned result) {
  switch (result) {
    case 0: return "no error";
    case 1: return "unspecified error in the driver";
    case 2: return "no such port (the device is gone or the port list changed)";
    case 3: return "the driver is not enabled";
    case 4: return "the port is in use by another program";
    case 5: return "the port's handle is no longer valid (closed, or the device is gone)";
    case 6: return "no driver is installed for the port";
    case 7: return "the driver is out of memory";
    case 8: return "the driver does not support this";
    case 9: return "unknown error number";
    case 10: return "invalid flag";
    case 11: return "invalid parameter";
    case 12: return "the port is busy with another call";
    case 64: return "the buffer was not prepared";
    case 65: return "buffers are still queued on the port";
    case 66: return "no MIDI mapper";
    case 67: return "the port is busy (not ready)";
    case 68: return "the device is gone (no port behind this number)";
    case 69: return "the driver's setup is invalid";
    default: return "unknown result";
  }
}
