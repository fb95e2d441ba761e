// The relocation pass of a relocatable table file: an 8 MiB big-endian
// motion-property table (sets with motion blocks, events and names) checked,
// swapped and made self-relative in place, against a plain copy of the same
// bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "src/file/file_motion_property.h"
#include "tools/fixtures/reloc_table_writer.h"

namespace {

constexpr std::size_t k_target_bytes = 8u << 20;

fixtures::bytes big_endian_table() {
    fixtures::property_desc d;
    std::size_t estimate = 0;
    for (vmk::u32 i = 0; estimate < k_target_bytes; ++i) {
        fixtures::property_set s;
        s.name = "motion_set_" + std::to_string(i);
        for (vmk::u32 m = 0; m < 12; ++m) {
            s.motions.push_back(i * 12 + m);
        }
        s.bank = i % 4;
        s.events = {{1, 1, i, {1, 2, 3, 4, 5}}, {2, 5, i, {6, 7}, 9, 0xFF}, {0xFFFF, 0, 0, {}}};
        d.sets.push_back(s);
        d.motions.push_back("motion_" + std::to_string(i));
        // Record, block, items, second block, event slots and payloads,
        // list entries and names.
        estimate += 16 + 16 + 12 * 16 + 12 + 4 + 3 * 16 + 4 + 20 + 16 + 8 + 2 * 20;
    }
    d.banks = {"Default", "Combat", "Talk", "Walk"};
    return fixtures::motion_property_write(d, fixtures::byte_order::big);
}

const fixtures::bytes& image() {
    static const fixtures::bytes table = big_endian_table();
    return table;
}

void BM_RelocatableFixup(benchmark::State& state) {
    const fixtures::bytes& source = image();
    const auto size = static_cast<vmk::u32>(source.size());
    std::unique_ptr<vmk::u8[]> block(new vmk::u8[size]);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(block.get(), source.data(), size);  // a fresh big-endian load
        state.ResumeTiming();
        vmk::table_reloc reloc(block.get(), size, true);
        const bool ok = motion_property_relocate(reloc);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
        if (!ok) {
            state.SkipWithError("the table was refused");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_RelocatableFixup);

void BM_RelocatableFixup_Baseline(benchmark::State& state) {
    const fixtures::bytes& source = image();
    const auto size = static_cast<vmk::u32>(source.size());
    std::unique_ptr<vmk::u8[]> block(new vmk::u8[size]);
    for (auto _ : state) {
        std::memcpy(block.get(), source.data(), size);
        benchmark::DoNotOptimize(block.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_RelocatableFixup_Baseline);

}  // namespace
