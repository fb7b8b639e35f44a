// The numbers of the update and the version check in one place: block size,
// waits, pauses and how many failures each exchange tolerates. The block loop,
// the erase, the read-back and its repairs all take them from here, so a limit
// cannot differ between two of them.
#pragma once

#include "platform/platform.h"

#include <cstdint>

// Waits for one answer, in milliseconds.
constexpr DWORD kIdentityWaitMs = 10000;
constexpr DWORD kLongWaitMs = 30000;  // Begin Update, each erase status, Finish Update
constexpr DWORD kEraseWaitMs = kLongWaitMs;
constexpr DWORD kReadWaitMs = kLongWaitMs;
constexpr DWORD kBlockWaitMs = 1000;

// Pauses, in milliseconds.
constexpr DWORD kIdentityPauseMs = 500;    // after an unanswered Identity Request
constexpr DWORD kAfterBeginPauseMs = 500;  // after Begin Update, before the plan
constexpr DWORD kRetryPauseMs = 100;       // after a failed try of an erase, block or read

// Limits.
constexpr int kIdentityTries = 3;
// A pass of an erase takes six non-zero statuses; the seventh ends the
// update. An erase that is not proven is sent again, up to the same number.
constexpr int kTolerableEraseFailures = 6;
// A block (or a chunk of the read-back) may fail 31 times in a row; the 32nd
// failure ends the update.
constexpr int kTolerableBlockFailures = 31;

// Flash layout as the procedure uses it.
constexpr int32_t kBlockSize = 2048;
constexpr uint32_t kSectorSize = 4096;
constexpr int32_t kEraseTagSector = 4096;  // a region's last sector holds its version tag

// The read-back's chunk (blocks per Read Memory) and the longest read follow
// from the longest SysEx the platform carries: update/carried_sizes.h.

constexpr int kPlanSteps = 2;
constexpr int32_t kNotInUpdateMode = 11;  // Begin Update's status when the device is not in update mode
