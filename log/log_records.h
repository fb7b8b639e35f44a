// What the program records in its update log, from any folder and thread:
// procedures and their stages, every request and reply with the milliseconds
// since its procedure started, retries and time-outs with their counts, the
// texts shown, and failing WinMM calls in words. Each call formats one line
// into memory (see update_log.h) and returns; with no log installed it does
// nothing.
//
// Threads: the procedure calls come from the window's thread and the worker,
// replies from the receive pump; the counts live under one lock.
#pragma once

#include <cstdint>

class UpdateLog;

// The log records go to; null: none. Once null is installed, no record
// reaches the log any more, so its owner may then destroy it.
void InstallUpdateLog(UpdateLog* log);
UpdateLog* InstalledUpdateLog();

// A free line, printf-style; texts are made valid UTF-8 on one line.
void LogLine(const char* format, ...);

// A procedure ("Execute", "Version Check") from its start: times count from here.
void LogProcedureStarted(const char* name);
// A new stage of the running procedure; the previous one's counts are written
// and the file is written soon.
void LogStage(const char* stage);
// A text the user was shown: what ("error box", "status line") and the text.
void LogShown(const char* what, const char* text);
// The procedure's end: its counts and the outcome; the file is written soon.
void LogProcedureEnded(const char* outcome);

// One request: its kind ("Write Block") and, where it has them, address and
// length. The same kind at the same address again is counted as a retry.
void LogRequest(const char* kind, uint32_t address, uint32_t length);
void LogRequest(const char* kind);
// One reply: its kind, the status it left, the count a read reply carries (-1: none).
void LogReply(const char* kind, int32_t status, int32_t readCount);
// A wait for a reply that ended without one.
void LogWaitTimedOut(uint32_t waitedMs);
// The last request could not be sent.
void LogSendFailed();

// A WinMM call that failed: its name, the port's index and the result code,
// written with what the code means.
void LogWinmmFailure(const char* call, unsigned port, unsigned result);
// The meaning of a WinMM result code in words ("the port is in use by another program").
const char* WinmmResultWords(unsigned result);

// `result` unchanged, recorded with LogWinmmFailure when it is an error: a
// WinMM call can be wrapped where it stands.
inline unsigned LogIfFailed(const char* call, unsigned port, unsigned result) {
  if (result != 0) LogWinmmFailure(call, port, result);
  return result;
}
