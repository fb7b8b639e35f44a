// Telling the device's update pair from its other pair by what it answers: a
// short Read Memory, which the pair that carries the update protocol answers
// in that protocol (a read reply, or a status that refuses the read), while
// the other pair need not answer it at all. Device bytes are untrusted:
// nothing is read past the message's F7 or its size.
#pragma once

#include "protocol/read_lengths.h"

#include <cstddef>
#include <cstdint>

// One byte at the start of the flash: shorter than any read a procedure asks
// for, so a late answer can never be taken for one of theirs.
constexpr uint32_t kPairCheckAddress = 0;
constexpr uint32_t kPairCheckLength = 1;
static_assert(kPairCheckLength < ReadLengths::kShortest, "a procedure's read could believe the check's answer");

// True when `b` answers the check's read in the update protocol for `model`:
// a read reply carrying kPairCheckLength bytes whose checksum holds, or a
// status reply that refuses the read.
bool AnswersPairCheck(const uint8_t* b, size_t size, uint8_t model);
