// The byte-level codec of the device protocol: the JAMCRC checksum, 7-in-8
// packing of 8-bit data, and the five-septet number form. Plain functions,
// each a single pass, no state.
#pragma once

#include <cstdint>

uint32_t Crc32Jam(const uint8_t* data, uint32_t count);

// Packed length of n data bytes: one header byte per group of up to seven.
int32_t PackedLength(int32_t n);

// Writes PackedLength(n) bytes to `destination`; returns that count (0 for n <= 0).
int32_t PackSeptets(uint8_t* destination, const uint8_t* source, int32_t n);

// Reads `packedLength` bytes; returns the number of data bytes written.
int32_t UnpackSeptets(uint8_t* destination, const uint8_t* source, int32_t packedLength);

// Data bytes that `packedLength` packed bytes yield (the inverse of PackedLength).
int32_t UnpackedLength(int32_t packedLength);

void EncodeSeptets32(uint32_t value, uint8_t* destination);
uint32_t DecodeSeptets32(const uint8_t* source);
