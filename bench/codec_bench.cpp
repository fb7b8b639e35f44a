// Throughput of the codec's bulk paths beside memcpy of the same bytes: one
// Write Block's 2048 data bytes and the whole 1,679,360-byte MAIN image.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "protocol/codec.h"

namespace {

std::vector<uint8_t> SampleBytes(size_t count) {
  std::vector<uint8_t> bytes(count);
  uint32_t state = 0x12345678u;
  for (uint8_t& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(state >> 24);
  }
  return bytes;
}

void Memcpy(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  std::vector<uint8_t> source = SampleBytes(n);
  std::vector<uint8_t> destination(n);
  for (auto _ : state) {
    std::memcpy(destination.data(), source.data(), static_cast<size_t>(n));
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * n);
}

void Pack(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  std::vector<uint8_t> source = SampleBytes(n);
  std::vector<uint8_t> destination(PackedLength(n));
  for (auto _ : state) {
    benchmark::DoNotOptimize(PackSeptets(destination.data(), source.data(), n));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * n);  // data bytes, as memcpy counts them
}

void Unpack(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  std::vector<uint8_t> data = SampleBytes(n);
  std::vector<uint8_t> packed(PackedLength(n));
  const int32_t packedLength = PackSeptets(packed.data(), data.data(), n);
  std::vector<uint8_t> destination(n);
  for (auto _ : state) {
    benchmark::DoNotOptimize(UnpackSeptets(destination.data(), packed.data(), packedLength));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * n);  // data bytes out
}

void Crc(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  std::vector<uint8_t> data = SampleBytes(n);
  for (auto _ : state) benchmark::DoNotOptimize(Crc32Jam(data.data(), static_cast<uint32_t>(n)));
  state.SetBytesProcessed(state.iterations() * n);
}

constexpr int64_t kBlock = 2048;
constexpr int64_t kImage = 1679360;

}  // namespace

BENCHMARK(Memcpy)->Arg(kBlock)->Arg(kImage);
BENCHMARK(Pack)->Arg(kBlock)->Arg(kImage);
BENCHMARK(Unpack)->Arg(kBlock)->Arg(kImage);
BENCHMARK(Crc)->Arg(kBlock)->Arg(kImage);

BENCHMARK_MAIN();
