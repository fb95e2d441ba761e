// Case mapping and separator replacement against a plain byte loop.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/core/str.h"

namespace {

std::string sample(size_t length) {
    const char pattern[] = "Data/Stage_01\\Map.PAR/";
    std::string s;
    while (s.size() < length) {
        s += pattern[s.size() % (sizeof pattern - 1)];
    }
    return s;
}

void BM_StrUpper(benchmark::State& state) {
    std::string s = sample(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(vmk::str_upper(s.data()));
        benchmark::DoNotOptimize(vmk::str_lower(s.data()));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
}

void BM_StrUpper_Baseline(benchmark::State& state) {
    std::string s = sample(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        for (char* p = s.data(); *p != 0; ++p) {
            if (*p >= 'a' && *p <= 'z') {
                *p = static_cast<char>(*p - 0x20);
            }
        }
        benchmark::DoNotOptimize(s.data());
        for (char* p = s.data(); *p != 0; ++p) {
            if (*p >= 'A' && *p <= 'Z') {
                *p = static_cast<char>(*p + 0x20);
            }
        }
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
}

void BM_StrReplaceChar(benchmark::State& state) {
    std::string s = sample(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(vmk::str_replace_char(s.data(), '\\', '/'));
        benchmark::DoNotOptimize(vmk::str_replace_char(s.data(), '/', '\\'));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
}

void BM_StrReplaceChar_Baseline(benchmark::State& state) {
    std::string s = sample(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        for (char* p = s.data(); *p != 0; ++p) {
            if (*p == '\\') {
                *p = '/';
            }
        }
        benchmark::DoNotOptimize(s.data());
        for (char* p = s.data(); *p != 0; ++p) {
            if (*p == '/') {
                *p = '\\';
            }
        }
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
}

BENCHMARK(BM_StrUpper)->Arg(16)->Arg(64)->Arg(259);
BENCHMARK(BM_StrUpper_Baseline)->Arg(16)->Arg(64)->Arg(259);
BENCHMARK(BM_StrReplaceChar)->Arg(16)->Arg(64)->Arg(259);
BENCHMARK(BM_StrReplaceChar_Baseline)->Arg(16)->Arg(64)->Arg(259);

}  // namespace
