// Loading a big-endian column table: the in-place swap, checks and layout of
// a 10,000-row, 20-column table, against a plain copy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "src/file/file_csv.h"
#include "tools/fixtures/column_table_writer.h"

namespace {

namespace ct = fixtures::column_table;

constexpr vmk::u32 k_rows = 10000;

// Twenty columns of a typical content table: names and descriptions, pooled
// keywords, sparse notes, stage names, values, pairs and condition lists.
fixtures::bytes big_endian_table() {
    std::vector<ct::column> columns;
    std::vector<std::string> names;
    std::vector<std::string> notes;
    std::vector<std::string> stages;
    std::vector<std::uint8_t> indexes;
    std::vector<std::pair<std::uint16_t, std::string>> sparse;
    std::vector<std::vector<std::uint32_t>> lists;
    for (vmk::u32 r = 0; r < k_rows; ++r) {
        names.push_back("item_name_" + std::to_string(r));
        notes.push_back(r % 4 == 0 ? "" : "a longer description of row " + std::to_string(r));
        stages.push_back("STID_STAGE_" + std::to_string(r % 262));
        indexes.push_back(static_cast<std::uint8_t>(r % 16));
        if (r % 8 == 0) {
            sparse.push_back({static_cast<std::uint16_t>(r), "note " + std::to_string(r)});
        }
        std::vector<std::uint32_t> list = {ct::condition(r % 300, r % 256, true)};
        for (vmk::u32 k = 0; k < r % 3; ++k) {
            list.push_back(k % 2 == 0 ? ct::k_and : ct::k_or);
            list.push_back(ct::condition(k, r % 256, false));
        }
        lists.push_back(list);
    }
    std::vector<std::string> pool;
    for (int i = 0; i < 16; ++i) {
        pool.push_back("keyword" + std::to_string(i));
    }
    auto values = [](vmk::u32 type, vmk::u32 seed) {
        std::vector<std::uint32_t> v(k_rows);
        for (vmk::u32 r = 0; r < k_rows; ++r) {
            v[r] = r * 2654435761u + seed;
        }
        return ct::values(type, v);
    };
    columns.push_back(ct::dense(names));
    columns.push_back(ct::dense(notes, ct::dense_text_b));
    columns.push_back(ct::pooled(pool, indexes));
    columns.push_back(ct::pooled(pool, indexes, ct::pooled_text_b));
    columns.push_back(ct::sparse(sparse));
    columns.push_back(ct::sparse(sparse, ct::sparse_text_b));
    columns.push_back(ct::dense(stages, ct::stage));
    columns.push_back(ct::condition_lists(lists));
    columns.push_back(ct::condition_lists(lists));
    for (vmk::u32 i = 0; i < 11; ++i) {
        static const vmk::u32 types[] = {ct::int6, ct::int10, ct::int11, ct::pair};
        columns.push_back(values(types[i % 4], i));
    }
    ct::options opts;
    opts.order = fixtures::byte_order::big;
    return ct::build(columns, k_rows, opts);
}

const fixtures::bytes& image() {
    static const fixtures::bytes table = big_endian_table();
    return table;
}

void BM_ColumnTableLoad(benchmark::State& state) {
    const fixtures::bytes& source = image();
    const auto size = static_cast<vmk::u32>(source.size());
    std::unique_ptr<vmk::u8[]> block(new vmk::u8[size]);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(block.get(), source.data(), size);  // a fresh big-endian load
        state.ResumeTiming();
        const vmk::result r = csv_prepare(block.get(), size);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_ColumnTableLoad);

void BM_ColumnTableLoad_Baseline(benchmark::State& state) {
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
BENCHMARK(BM_ColumnTableLoad_Baseline);

}  // namespace
