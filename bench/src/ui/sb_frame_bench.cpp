// One frame of the scene player: 40 layers of 64 casts, each cast with a
// linear x track and a cubic y track, evaluated into draw records; against
// the same segments evaluated from a flat array into the same records.
#include <benchmark/benchmark.h>

#include <bit>
#include <memory>
#include <vector>

#include "tests/src/ui/sb/sb_test_scene.h"

namespace {

using namespace sb_test;

constexpr u32 k_layers = 40;
constexpr u32 k_casts = 64;
constexpr u16 k_length = 120;

// Four keys per track: linear segments for x, cubic ones for y.
tracks bench_tracks(u32 i) {
    tracks t = sprite_tracks(0, 0, 16, 16);
    std::vector<seg> xs;
    std::vector<seg> ys;
    for (u16 k = 0; k < 4; ++k) {
        const u16 t0 = static_cast<u16>(k * 30);
        xs.push_back({t0, k_sbb_seg_linear, {fw(float(i + k)), fw(0.5f)}});
        ys.push_back({t0, k_sbb_seg_cubic, {fw(float(k)), fw(1 / 30.0f), fw(1), fw(-2), fw(3)}});
    }
    t[k_sbb_track_x] = keyed(k_length, xs);
    t[k_sbb_track_y] = keyed(k_length, ys);
    return t;
}

scene bench_scene() {
    cast root;
    root.id = 0;
    root.anims = {bench_tracks(0)};
    for (u32 i = 1; i < k_casts; ++i) {
        cast c;
        c.id = i;
        c.flags = k_sbb_cast_relative;
        c.anims = {bench_tracks(i)};
        root.children.push_back(c);
    }
    klass k;
    k.lengths = {k_length};
    k.capacity = k_casts;
    k.roots = {root};
    scene s;
    s.groups = {{k}};
    return s;
}

void BM_SbFrame(benchmark::State& state) {
    bound b(bench_scene(), k_layers * k_casts);
    std::vector<std::unique_ptr<CSbCastNode>> nodes;
    for (u32 i = 0; i < k_layers; ++i) {
        nodes.push_back(b.node(0, 0));
        nodes.back()->Play(0, k_sb_req_index | k_sb_req_wrap);
        nodes.back()->SetLayerFlags(2);  // evaluate and queue; the batch is not measured
    }
    u32 records = 0;
    for (auto _ : state) {
        u32 counter = 0;
        for (auto& n : nodes) {
            counter = n->Layer()->Update(counter);
            records += n->Layer()->record_count;
        }
        benchmark::DoNotOptimize(records);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * k_layers * k_casts);
}
BENCHMARK(BM_SbFrame);

// The same segments in a flat array: per cast the x and y segments, the
// time wrapped, the segment found, evaluated and four corners written.
struct flat_seg {
    float t0, v0, a, b, c, d;
};
void BM_SbFrame_Baseline(benchmark::State& state) {
    std::vector<flat_seg> xs(k_casts * 4);
    std::vector<flat_seg> ys(k_casts * 4);
    for (u32 i = 0; i < k_casts; ++i) {
        for (u32 k = 0; k < 4; ++k) {
            xs[i * 4 + k] = {float(k * 30), float(i + k), 0.5f, 0, 0, 0};
            ys[i * 4 + k] = {float(k * 30), float(k), 1 / 30.0f, 1, -2, 3};
        }
    }
    std::vector<SbDrawRecord> out(k_layers * k_casts);
    float time = 0;
    for (auto _ : state) {
        time = time + 1 >= k_length ? 0 : time + 1;
        for (u32 l = 0; l < k_layers; ++l) {
            for (u32 i = 0; i < k_casts; ++i) {
                const u32 k = static_cast<u32>(time) / 30;
                const flat_seg& x = xs[i * 4 + k];
                const flat_seg& y = ys[i * 4 + k];
                const float px = x.v0 + (time - x.t0) * x.a;
                const float u = (time - y.t0) * y.a;
                const float py = y.v0 + y.d * u + y.c * u * u + y.b * u * u * u;
                SbDrawRecord& r = out[l * k_casts + i];
                r.corner[0][0] = px, r.corner[0][1] = py;
                r.corner[1][0] = px, r.corner[1][1] = py + 16;
                r.corner[2][0] = px + 16, r.corner[2][1] = py + 16;
                r.corner[3][0] = px + 16, r.corner[3][1] = py;
                r.colour[0] = r.colour[1] = r.colour[2] = r.colour[3] = 0xFFFFFFFFu;
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * k_layers * k_casts);
}
BENCHMARK(BM_SbFrame_Baseline);

}  // namespace
