// Loading a big-endian 2D scene file of about 200 KB: the check and the
// in-place conversion, against one byte-swapping pass over the same words.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "src/ui/sb_format.h"
#include "tools/fixtures/sbb_writer.h"

namespace {

// Fourteen classes of a menu screen: trees of 18 casts over two animations,
// half of them moving on keyed position, colour and pattern tracks.
fixtures::bytes big_endian_scene() {
    using fixtures::sbb_float_bits;
    fixtures::sbb_scene scene = fixtures::sbb_sample_scene();
    auto tracks = fixtures::sbb_constant_tracks();
    tracks[0].flags = 0;
    tracks[0].keys = {{0, 12, {sbb_float_bits(0.0f), sbb_float_bits(2.0f)}},
                      {30, 24, {sbb_float_bits(60.0f), 0, 0, 0, 0}},
                      {50, 8, {sbb_float_bits(80.0f)}}};
    tracks[1].flags = 0;
    tracks[1].keys = {{0, 24, {0, 0, 0, 0, 0}}, {40, 12, {0, 0}}};
    tracks[11].flags = 0;
    tracks[11].keys = {{0, 16, {0xFFFFFFFFu, 0, 0x00FFFFFFu}}, {20, 8, {0x00FFFFFFu}}};
    tracks[13].flags = 0;
    tracks[13].keys = {{0, 8, {0}}, {10, 8, {1}}, {20, 8, {2}}};
    fixtures::sbb_class klass;
    klass.anim_count = 2;
    klass.anim_lengths[0] = 60;
    klass.anim_lengths[1] = 60;
    for (int i = 0; i < 18; ++i) {
        fixtures::sbb_cast c;
        c.id = static_cast<vmk::u32>(i);
        c.child = i == 0 ? 1 : -1;
        c.sibling = i > 0 && i < 17 ? i + 1 : -1;
        c.anims = {i % 2 == 0 ? tracks : fixtures::sbb_constant_tracks(), tracks};
        klass.casts.push_back(c);
    }
    scene.groups[0].classes = std::vector<fixtures::sbb_class>(14, klass);
    return fixtures::sbb_write(scene, fixtures::byte_order::big);
}

void BM_SbbConvert(benchmark::State& state) {
    const fixtures::bytes file = big_endian_scene();
    const auto size = static_cast<vmk::u32>(file.size());
    std::vector<vmk::u32> image((file.size() + 3) / 4);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(image.data(), file.data(), file.size());
        state.ResumeTiming();
        const bool ok = sbb_validate(image.data(), size);
        sbb_convert(image.data(), size);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
    state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_SbbConvert);

void BM_SbbConvert_Baseline(benchmark::State& state) {
    const fixtures::bytes file = big_endian_scene();
    std::vector<vmk::u32> image((file.size() + 3) / 4);
    std::memcpy(image.data(), file.data(), file.size());
    for (auto _ : state) {
        for (vmk::u32& w : image) {
            w = __builtin_bswap32(w);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * file.size());
    state.counters["bytes"] = static_cast<double>(file.size());
}
BENCHMARK(BM_SbbConvert_Baseline);

}  // namespace
