// Text-table parsing: a tab-separated Shift-JIS table of N cells (10 columns:
// numbers, words and a quoted field) parsed into a new table and released,
// against a plain split of the same text into lines.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "bench/engine/core/services/line_split_baseline.h"
#include "engine/core/services/text_table.h"

namespace {

constexpr int k_columns = 10;

std::string table_text(int cells) {
    std::string text;
    const int rows = cells / k_columns;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < k_columns; ++c) {
            if (c != 0) {
                text += '\t';
            }
            if (c == 1) {
                text += "word" + std::to_string(r);
            } else if (c == 2) {
                text += "\"quoted, " + std::to_string(r) + "\"";
            } else if (c == 3) {
                text += "\x93\xFA\x96\x7B";  // two Shift-JIS characters
            } else {
                text += std::to_string(r * k_columns + c);
            }
        }
        text += "\r\n";
    }
    return text;
}

void BM_TextTableParse(benchmark::State& state) {
    const std::string text = table_text(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        vmk::text_table* table = vmk::text_table::create(nullptr);
        table->parse(text.data(), text.size(), 0);
        benchmark::DoNotOptimize(table->cell_count());
        table->release();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TextTableParse)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_TextTableParse_Baseline(benchmark::State& state) {
    const std::string text = table_text(static_cast<int>(state.range(0)));
    std::vector<std::string_view> lines;
    for (auto _ : state) {
        vmk::bench::split_lines(text, lines);
        benchmark::DoNotOptimize(lines.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TextTableParse_Baseline)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
