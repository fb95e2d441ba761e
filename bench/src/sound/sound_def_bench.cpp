// The sound definition table: finding a sheet in the sheet index against
// std::lower_bound over the same entries, and loading a 300 KB table (copy,
// swap when big-endian, relocation, checks and the run-time companions)
// against a plain copy of the same bytes. Argument 0 = little-endian, 1 =
// big-endian (the load only).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "src/sound/sound_def.h"
#include "tools/fixtures/sound_def_writer.h"

namespace {

namespace sd = fixtures::sound_def;
using vmk::u32;

constexpr u32 k_sheets = 1500;
constexpr u32 k_queries = 4096;

// A table of about 300 KB: 150 rows, 1,500 sheets, 64 cue tables of 40 cues
// with maps for three of ten voice kinds, 300 streams, 40 random lists and
// 80 scenes over 17 + 150 columns.
sd::content big_table() {
    sd::content c;
    for (u32 r = 0; r < 150; ++r) {
        c.rows.push_back({"row_name_" + std::to_string(r), 0x1000, 8, 2, 2, -1});
    }
    for (u32 s = 0; s < k_sheets; ++s) {
        c.sheets.push_back(
            {static_cast<std::uint16_t>(s * 7 + 1), static_cast<std::uint16_t>(s % 150), s % 3});
    }
    for (u32 k = 0; k < 10; ++k) {
        c.voice_kinds.push_back({static_cast<std::int32_t>(k), 1});
    }
    for (u32 t = 0; t < 64; ++t) {
        sd::cue_table table;
        std::vector<std::uint32_t> map;
        for (u32 q = 0; q < 40; ++q) {
            table.cues.push_back({0, static_cast<std::int32_t>(q)});
            map.push_back(t << 16 | q);
        }
        table.maps = {map, std::nullopt, map, std::nullopt, map};
        c.cue_tables.push_back(table);
    }
    for (u32 i = 0; i < 40; ++i) {
        c.random_lists.push_back(std::vector<std::uint32_t>(2 + i % 9, i));
    }
    for (u32 i = 0; i < 300; ++i) {
        c.streams.push_back(
            {"stream_file_" + std::to_string(i) + ".hca", static_cast<std::int32_t>(i % 150), 1});
    }
    for (u32 s = 0; s < 80; ++s) {
        sd::scene x;
        x.name = "scene_" + std::to_string(s);
        x.cells.assign(17 + 150, {0.5f, 10, 20});
        c.scenes.push_back(x);
    }
    c.flag_count = 512;
    return c;
}

const fixtures::bytes& image(bool big) {
    static const fixtures::bytes le = sd::build(big_table(), fixtures::byte_order::little);
    static const fixtures::bytes be = sd::build(big_table(), fixtures::byte_order::big);
    return big ? be : le;
}

std::vector<u32> queries() {
    std::vector<u32> q(k_queries);
    u32 x = 12345;
    for (u32& v : q) {
        x = x * 1103515245u + 12345u;
        v = (x >> 8) % (k_sheets * 7 + 8);
    }
    return q;
}

void BM_SheetIndexFind(benchmark::State& state) {
    const fixtures::bytes& src = image(false);
    std::unique_ptr<u32[]> block(new u32[src.size() / 4 + 1]);
    std::memcpy(block.get(), src.data(), src.size());
    const u32 size = static_cast<u32>(src.size());
    if (snd::sound_def_prepare(block.get(), size) != vmk::k_ok) {
        state.SkipWithError("table refused");
        return;
    }
    const snd::sound_def_view view(block.get(), size);
    const std::vector<u32> q = queries();
    u32 i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(view.find_sheet(q[i++ % k_queries]));
    }
}
BENCHMARK(BM_SheetIndexFind);

void BM_SheetIndexFind_Baseline(benchmark::State& state) {
    const fixtures::bytes& src = image(false);
    std::unique_ptr<u32[]> block(new u32[src.size() / 4 + 1]);
    std::memcpy(block.get(), src.data(), src.size());
    const auto* first = reinterpret_cast<const snd::def_sheet_entry*>(
        reinterpret_cast<const vmk::u8*>(block.get()) + snd::k_def_header_bytes);
    const auto* last = first + k_sheets;
    const std::vector<u32> q = queries();
    u32 i = 0;
    for (auto _ : state) {
        const u32 key = q[i++ % k_queries];
        const auto* it = std::lower_bound(
            first, last, key, [](const snd::def_sheet_entry& e, u32 k) { return e.sheet < k; });
        benchmark::DoNotOptimize(it != last && it->sheet == key ? it : nullptr);
    }
}
BENCHMARK(BM_SheetIndexFind_Baseline);

void BM_SoundDefLoad(benchmark::State& state) {
    const fixtures::bytes& src = image(state.range(0) != 0);
    const u32 size = static_cast<u32>(src.size());
    std::unique_ptr<u32[]> block(new u32[size / 4 + 1]);
    for (auto _ : state) {
        std::memcpy(block.get(), src.data(), size);
        snd::CFileSoundDef file("");
        if (!file.Parse(block.get(), size)) {
            state.SkipWithError("table refused");
            return;
        }
        benchmark::DoNotOptimize(file.view().row_count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_SoundDefLoad)->Arg(0)->Arg(1);

void BM_SoundDefLoad_Baseline(benchmark::State& state) {
    const fixtures::bytes& src = image(state.range(0) != 0);
    const u32 size = static_cast<u32>(src.size());
    std::unique_ptr<u32[]> block(new u32[size / 4 + 1]);
    for (auto _ : state) {
        std::memcpy(block.get(), src.data(), size);
        benchmark::DoNotOptimize(block.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_SoundDefLoad_Baseline)->Arg(0)->Arg(1);

}  // namespace
