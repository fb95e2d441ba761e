// Preparing a 4 MiB big-endian model in place (checks, swaps, relocation,
// the vertex swap and the index check) against the least any preparation of
// that block does: swapping every 32-bit word of it once. Each iteration
// starts from a fresh copy of the stored file, in both benchmarks.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "engine/core/bytes.h"
#include "engine/gs/gs_gmd.h"
#include "tools/fixtures/gsgm_writer.h"

namespace {

using namespace vmk;

const std::vector<u8>& stored_model() {
    static const std::vector<u8> file = fixtures::gsgm_file(fixtures::gsgm_large(4u << 20, true));
    return file;
}

void BM_GsgmPrepare(benchmark::State& state) {
    const std::vector<u8>& file = stored_model();
    std::vector<u8> block(file.size());
    for (auto _ : state) {
        std::memcpy(block.data(), file.data(), file.size());
        const result r = gs_gmd_relocate(block.data(), static_cast<u32>(block.size()));
        if (r != k_ok) {
            state.SkipWithError("the model was refused");
            break;
        }
        benchmark::DoNotOptimize(block.data());
    }
    state.SetBytesProcessed(static_cast<s64>(state.iterations()) * static_cast<s64>(file.size()));
}
BENCHMARK(BM_GsgmPrepare)->Unit(benchmark::kMicrosecond);

void BM_GsgmPrepare_Baseline(benchmark::State& state) {
    const std::vector<u8>& file = stored_model();
    std::vector<u8> block(file.size());
    for (auto _ : state) {
        std::memcpy(block.data(), file.data(), file.size());
        u8* p = block.data();
        for (std::size_t at = 0; at + 4 <= block.size(); at += 4) {
            store_u32(p + at, byte_swap(load_u32(p + at)));
        }
        benchmark::DoNotOptimize(block.data());
    }
    state.SetBytesProcessed(static_cast<s64>(state.iterations()) * static_cast<s64>(file.size()));
}
BENCHMARK(BM_GsgmPrepare_Baseline)->Unit(benchmark::kMicrosecond);

}  // namespace
