// The numbers the virtual driver speaks: result codes, callback messages and
// header flag bits, with the values WinMM documents, so that sim/ needs no
// platform header and the WinMM face can pass them through unchanged.
#pragma once

#include <cstdint>

namespace sim {

namespace result {
constexpr uint32_t kNoError = 0;
constexpr uint32_t kError = 1;
constexpr uint32_t kBadDeviceId = 2;
constexpr uint32_t kAllocated = 4;
constexpr uint32_t kInvalidHandle = 5;
constexpr uint32_t kNoDriver = 6;
constexpr uint32_t kInvalidFlag = 10;
constexpr uint32_t kInvalidParam = 11;
constexpr uint32_t kUnprepared = 64;
constexpr uint32_t kStillPlaying = 65;
constexpr uint32_t kNotReady = 67;
constexpr uint32_t kTimerCannotDo = 97;
}  // namespace result

namespace message {
constexpr uint32_t kInOpen = 0x3C1;
constexpr uint32_t kInClose = 0x3C2;
constexpr uint32_t kInData = 0x3C3;
constexpr uint32_t kInLongData = 0x3C4;
constexpr uint32_t kInError = 0x3C5;
constexpr uint32_t kInLongError = 0x3C6;
constexpr uint32_t kOutOpen = 0x3C7;
constexpr uint32_t kOutClose = 0x3C8;
constexpr uint32_t kOutDone = 0x3C9;
}  // namespace message

namespace header_flag {
constexpr uint32_t kDone = 0x1;
constexpr uint32_t kPrepared = 0x2;
constexpr uint32_t kInQueue = 0x4;
}  // namespace header_flag

// Largest long message an output device accepts, as real drivers cap it.
constexpr uint32_t kMaxLongMessage = 65536;

}  // namespace sim
