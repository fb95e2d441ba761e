// Frame hand-over of a 1920×1080 movie: the row-by-row copy of a 4:2:0
// frame into texture staging planes against one memcpy of the same bytes,
// and the 4:2:2 conversion against that copy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/movie/movie.h"

namespace {

namespace mv = platform::movie;

constexpr int k_w = 1920;
constexpr int k_h = 1080;

struct frame {
    std::vector<mv::u8> planes[3];
    mv::src_plane src[3];
    frame(int chroma_h) {
        const int ws[3] = {k_w, k_w / 2, k_w / 2};
        const int hs[3] = {k_h, chroma_h, chroma_h};
        for (int i = 0; i < 3; ++i) {
            planes[i].assign(std::size_t(ws[i]) * hs[i], mv::u8(40 + i));
            src[i] = {planes[i].data(), ws[i], ws[i], hs[i]};
        }
    }
};

struct staging {
    std::vector<mv::u8> bytes[3];
    mv::dest_plane dst[3];
    staging() {
        const mv::u32 ws[3] = {k_w, k_w / 2, k_w / 2};
        const mv::u32 hs[3] = {k_h, k_h / 2, k_h / 2};
        for (int i = 0; i < 3; ++i) {
            bytes[i].assign(std::size_t(ws[i]) * hs[i], 0);
            dst[i] = {bytes[i].data(), ws[i], ws[i], hs[i], bytes[i].size()};
        }
    }
};

// The engine's frame copy of one 4:2:0 frame, once per iteration.
void copy_frames(benchmark::State& state) {
    const frame f(k_h / 2);
    staging s;
    for (auto _ : state) {
        mv::copy_planes(f.src, s.dst);
        benchmark::DoNotOptimize(s.bytes[2].data());
        benchmark::ClobberMemory();
    }
}

void BM_MovieCopyFrame(benchmark::State& state) {
    copy_frames(state);
    state.SetBytesProcessed(state.iterations() * std::int64_t(k_w) * k_h * 3 / 2);
}
BENCHMARK(BM_MovieCopyFrame);

void BM_MovieCopyFrame_Baseline(benchmark::State& state) {
    const std::vector<mv::u8> from(std::size_t(k_w) * k_h * 3 / 2, 40);
    std::vector<mv::u8> to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(from.size()));
}
BENCHMARK(BM_MovieCopyFrame_Baseline);

void BM_MovieConvertFrame(benchmark::State& state) {
    const frame f(k_h);  // 4:2:2: full-height chroma
    staging s;
    mv::converter c;
    for (auto _ : state) {
        if (!c.convert(mv::layout::yuv422p, k_w, k_h, f.src, s.dst)) {
            state.SkipWithError("conversion refused");
            break;
        }
        benchmark::DoNotOptimize(s.bytes[2].data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MovieConvertFrame);

void BM_MovieConvertFrame_Baseline(benchmark::State& state) { copy_frames(state); }
BENCHMARK(BM_MovieConvertFrame_Baseline);

}  // namespace
