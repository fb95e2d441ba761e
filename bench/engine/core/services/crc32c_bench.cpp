#include <benchmark/benchmark.h>

#include <vector>

#include "engine/core/services/crc32c.h"

namespace {

std::vector<vmk::u8> bench_bytes(std::size_t size) {
    std::vector<vmk::u8> bytes(size);
    vmk::u32 x = 0x12345678u;
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<vmk::u8>(x >> 24);
    }
    return bytes;
}

// The engine's sum: the processor's CRC-32C instruction where it has one.
void BM_Crc32c(benchmark::State& state) {
    const auto bytes = bench_bytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(vmk::crc32c(bytes.data(), bytes.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The table path (eight tables, eight bytes a step).
void BM_Crc32c_Baseline(benchmark::State& state) {
    const auto bytes = bench_bytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(vmk::crc32c_update_table(0, bytes.data(), bytes.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_Crc32c)->Arg(64)->Arg(4096)->Arg(65536)->Arg(1 << 20);
BENCHMARK(BM_Crc32c_Baseline)->Arg(64)->Arg(4096)->Arg(65536)->Arg(1 << 20);

}  // namespace
