// Shift-JIS <-> UTF-8 conversion against glibc's iconv doing the same work.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "engine/core/text_convert.h"

namespace {

// Mixed Japanese text: double-byte kana and kanji, half-width katakana, ASCII.
std::string sjis_text(std::size_t bytes) {
    static const unsigned char sample[] = {0x82, 0xA0, 0x8A, 0xBF, 0x8E, 0x9A, 'a',  'b', 0xB1,
                                           0xB2, 0x83, 0x41, ' ',  0x93, 0xFA, 0x96, 0x7B};
    std::string out;
    while (out.size() + sizeof sample <= bytes) {
        out.append(reinterpret_cast<const char*>(sample), sizeof sample);
    }
    return out;
}

std::string utf8_text(std::size_t bytes) {
    const std::string sjis = sjis_text(bytes);
    std::string out(sjis.size() * 3 + 1, '\0');
    out.resize(vmk::sjis_to_utf8(out.data(), out.size(), sjis.c_str()));
    return out;
}

void iconv_run(benchmark::State& state, const char* to, const char* from, const std::string& text) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("iconv_open failed");
        return;
    }
    std::vector<char> out(text.size() * 3 + 1);
    for (auto _ : state) {
        char* in = const_cast<char*>(text.data());
        std::size_t in_left = text.size();
        char* dst = out.data();
        std::size_t out_left = out.size();
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        iconv(cd, &in, &in_left, &dst, &out_left);
        benchmark::DoNotOptimize(dst);
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_SjisToUtf8(benchmark::State& state) {
    const std::string text = sjis_text(static_cast<std::size_t>(state.range(0)));
    std::vector<char> out(text.size() * 3 + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(vmk::sjis_to_utf8(out.data(), out.size(), text.c_str()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_SjisToUtf8_Baseline(benchmark::State& state) {
    iconv_run(state, "UTF-8", "CP932", sjis_text(static_cast<std::size_t>(state.range(0))));
}

void BM_Utf8ToSjis(benchmark::State& state) {
    const std::string text = utf8_text(static_cast<std::size_t>(state.range(0)));
    std::vector<char> out(text.size() + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(vmk::utf8_to_sjis(out.data(), out.size(), text.c_str()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Utf8ToSjis_Baseline(benchmark::State& state) {
    iconv_run(state, "CP932", "UTF-8", utf8_text(static_cast<std::size_t>(state.range(0))));
}

BENCHMARK(BM_SjisToUtf8)->Arg(256)->Arg(64 << 10);
BENCHMARK(BM_SjisToUtf8_Baseline)->Arg(256)->Arg(64 << 10);
BENCHMARK(BM_Utf8ToSjis)->Arg(256)->Arg(64 << 10);
BENCHMARK(BM_Utf8ToSjis_Baseline)->Arg(256)->Arg(64 << 10);

}  // namespace
