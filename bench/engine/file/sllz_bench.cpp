// SLLZ decoding of 16 MiB of compressible data against raw zlib inflate of the
// same data (version 2) and a plain memcpy (version 1).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/file/sllz.h"

namespace {

constexpr std::size_t k_size = 16u << 20;

// Word-like text with a skewed vocabulary: compresses about 3:1 with zlib.
std::vector<std::uint8_t> make_data() {
    static const char* const words[] = {
        "the ",    "engine ",  "loads ", "stage ",  "model ",   "texture ", "chunk ",
        "of ",     "archive ", "and ",   "member ", "stream ",  "a ",       "to ",
        "motion ", "camera ",  "light ", "shadow ", "fighter ", "street ",  "shop ",
        "mail ",   "item ",    "table ", "scene ",  "effect ",  "sound ",   "menu ",
        "player ", "enemy ",   "data, ", "block. ", "frame ",   "queue ",   "path ",
        "width ",  "height ",  "index ", "offset ", "size ",    "count ",   "flags "};
    constexpr std::size_t n_words = sizeof words / sizeof words[0];
    std::vector<std::uint8_t> out;
    out.reserve(k_size + 16);
    std::uint32_t x = 0x12345678u;
    while (out.size() < k_size) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Skewed choice: the low words come up more often.
        const std::size_t i = ((x & 0xFFFF) * ((x >> 16) & 0xFFFF) >> 16) % n_words;
        const char* w = words[i];
        out.insert(out.end(), w, w + std::strlen(w));
        if ((x >> 27) == 0) {
            // Now and then a number, to keep the data from being too regular.
            char digits[16];
            const int n = std::snprintf(digits, sizeof digits, "%u ", x % 100000);
            out.insert(out.end(), digits, digits + n);
        }
    }
    out.resize(k_size);
    return out;
}

struct fixture {
    std::vector<std::uint8_t> data = make_data();
    std::vector<std::uint8_t> v1;
    std::vector<std::uint8_t> v2;
    std::vector<std::uint8_t> zlib_whole;  // one zlib stream, same parameters as the chunks

    fixture() {
        v1.resize(data.size());
        const vmk::result n1 = vmk::sllz_lz_encode(v1.data(), v1.size(), data.data(), data.size());
        v2.resize(data.size());
        const vmk::result n2 = vmk::sllz_compress(v2.data(), v2.size(), data.data(), data.size());
        if (n1 < 0 || n2 < 0) {
            std::fprintf(stderr, "sllz_bench: encoding failed\n");
            std::abort();
        }
        v1.resize(static_cast<std::size_t>(n1));
        v2.resize(static_cast<std::size_t>(n2));

        z_stream s{};
        deflateInit2(&s, 9, Z_DEFLATED, 12, 5, Z_DEFAULT_STRATEGY);
        zlib_whole.resize(deflateBound(&s, static_cast<uLong>(data.size())));
        s.next_in = data.data();
        s.avail_in = static_cast<uInt>(data.size());
        s.next_out = zlib_whole.data();
        s.avail_out = static_cast<uInt>(zlib_whole.size());
        deflate(&s, Z_FINISH);
        zlib_whole.resize(s.total_out);
        deflateEnd(&s);
    }
};

const fixture& get() {
    static const fixture f;
    return f;
}

void finish(benchmark::State& state, const std::vector<std::uint8_t>& out) {
    if (std::memcmp(out.data(), get().data.data(), k_size) != 0) {
        state.SkipWithError("decoded data differs");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_size));
}

void BM_SllzV1Decode(benchmark::State& state) {
    const fixture& f = get();
    std::vector<std::uint8_t> out(k_size);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            vmk::sllz_decompress(out.data(), out.size(), f.v1.data(), f.v1.size()));
        benchmark::ClobberMemory();
    }
    state.counters["ratio"] = static_cast<double>(f.v1.size()) / k_size;
    finish(state, out);
}

// Baseline: copying the bytes, the least any decoder must do.
void BM_SllzV1Decode_Baseline(benchmark::State& state) {
    const fixture& f = get();
    std::vector<std::uint8_t> out(k_size);
    for (auto _ : state) {
        std::memcpy(out.data(), f.data.data(), k_size);
        benchmark::ClobberMemory();
    }
    finish(state, out);
}

void BM_SllzV2Decode(benchmark::State& state) {
    const fixture& f = get();
    std::vector<std::uint8_t> out(k_size);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            vmk::sllz_decompress(out.data(), out.size(), f.v2.data(), f.v2.size()));
        benchmark::ClobberMemory();
    }
    state.counters["ratio"] = static_cast<double>(f.v2.size()) / k_size;
    finish(state, out);
}

// Baseline: zlib's own uncompress of the same data as one stream.
void BM_SllzV2Decode_Baseline(benchmark::State& state) {
    const fixture& f = get();
    std::vector<std::uint8_t> out(k_size);
    for (auto _ : state) {
        uLongf n = static_cast<uLongf>(out.size());
        benchmark::DoNotOptimize(uncompress(out.data(), &n, f.zlib_whole.data(),
                                            static_cast<uLong>(f.zlib_whole.size())));
        benchmark::ClobberMemory();
    }
    state.counters["ratio"] = static_cast<double>(f.zlib_whole.size()) / k_size;
    finish(state, out);
}

// The incremental decoder fed in 64 KiB pieces, as archive member reads do.
void BM_SllzV2StreamDecode(benchmark::State& state) {
    const fixture& f = get();
    std::vector<std::uint8_t> out(k_size);
    std::vector<std::uint8_t> staging(vmk::k_sllz_staging_size);
    for (auto _ : state) {
        vmk::SllzStream s;
        s.Open(nullptr, staging.data());
        std::size_t at = std::min<std::size_t>(65536, f.v2.size());
        vmk::result r = s.Begin(out.data(), out.size(), f.v2.data(), at);
        while (r == vmk::k_sllz_more && at < f.v2.size()) {
            const std::size_t n = std::min<std::size_t>(65536, f.v2.size() - at);
            r = s.Feed(f.v2.data() + at, n);
            at += n;
        }
        s.Close();
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    finish(state, out);
}

void BM_SllzV2StreamDecode_Baseline(benchmark::State& state) { BM_SllzV2Decode_Baseline(state); }

BENCHMARK(BM_SllzV1Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SllzV1Decode_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SllzV2Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SllzV2Decode_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SllzV2StreamDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SllzV2StreamDecode_Baseline)->Unit(benchmark::kMillisecond);

}  // namespace
