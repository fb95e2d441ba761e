// The engine's formatter against the C library's snprintf, same formats and
// arguments. Case 0: a data path of strings; 1: integers with flags and
// widths; 2: floating point; 3: a long literal run with one conversion.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "engine/core/format.h"

namespace {

constexpr const char* k_path = "data/db.%s/%s/%s.bin";
constexpr const char* k_ints = "id=%d count=%5u mask=%08x flags=%#x [%-6d]";
constexpr const char* k_floats = "x=%f y=%.2f z=%+08.3f";
constexpr const char* k_long =
    "vmk::job_func worker thread started with a rather long descriptive text (%d)";

template <class F>
void run_case(benchmark::State& state, F format) {
    char buf[256];
    const int which = static_cast<int>(state.range(0));
    const char* lang = "en";
    const char* folder = "battle";
    const char* name = "enemy_table";
    int i = 0;
    for (auto _ : state) {
        int n = 0;
        switch (which) {
            case 0:
                n = format(buf, sizeof buf, k_path, lang, folder, name);
                break;
            case 1:
                n = format(buf, sizeof buf, k_ints, i, 42u + static_cast<unsigned>(i), 0xBEEF ^ i,
                           255, -i);
                break;
            case 2:
                n = format(buf, sizeof buf, k_floats, 3.14159 + i, -0.5 * i, 2.71828);
                break;
            default:
                n = format(buf, sizeof buf, k_long, i);
                break;
        }
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buf);
        ++i;
    }
}

void BM_Format(benchmark::State& state) {
    run_case(state, [](char* out, std::size_t size, const char* f, auto... args) {
        return vmk::str_nprintf(out, size, f, args...);
    });
}

void BM_Format_Baseline(benchmark::State& state) {
    run_case(state, [](char* out, std::size_t size, const char* f, auto... args) {
        return std::snprintf(out, size, f, args...);
    });
}

}  // namespace

BENCHMARK(BM_Format)->DenseRange(0, 3);
BENCHMARK(BM_Format_Baseline)->DenseRange(0, 3);
