// One frame of the scene player: 40 layers of 64 casts, each cast with a
// linear x track and a cubic y track, evaluated into draw records; against
// the same segments evaluated from a flat array into the same records.
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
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
    sb_init();
    auto b = std::make_unique<bound>(bench_scene());
    std::vector<std::unique_ptr<CSbCastNode>> nodes;
    for (u32 i = 0; i < k_layers; ++i) {
        nodes.push_back(b->node(0, 0));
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
    nodes.clear();
    b.reset();
    sb_shutdown();
}
BENCHMARK(BM_SbFrame);

// The same segments in a flat array, and the same output: per cast the time
// wrapped, the x and y segments found and evaluated, the other thirteen
// values read, the position placed relative to the parent, the colours
// multiplied and one draw record written with its four corners.
struct flat_seg {
    float t0, v0, a, b, c, d;
};
struct flat_cast {
    flat_seg x[4];
    flat_seg y[4];
    float values[5];  // rotation, scale x and y, width, height
    u32 colours[7];   // four corners, colour, second colour, flags
};
void BM_SbFrame_Baseline(benchmark::State& state) {
    std::vector<flat_cast> casts(k_casts);
    for (u32 i = 0; i < k_casts; ++i) {
        for (u32 k = 0; k < 4; ++k) {
            casts[i].x[k] = {float(k * 30), float(i + k), 0.5f, 0, 0, 0};
            casts[i].y[k] = {float(k * 30), float(k), 1 / 30.0f, 1, -2, 3};
        }
        casts[i].values[0] = 0;
        casts[i].values[1] = casts[i].values[2] = 1;
        casts[i].values[3] = casts[i].values[4] = 16;
        for (u32& c : casts[i].colours) {
            c = 0xFFFFFFFFu;
        }
    }
    std::vector<SbDrawRecord> out(k_layers * k_casts);
    float time = 0;
    for (auto _ : state) {
        time += 1;
        for (u32 l = 0; l < k_layers; ++l) {
            float px = 0, py = 0;  // the root's position
            for (u32 i = 0; i < k_casts; ++i) {
                const flat_cast& c = casts[i];
                const float t = time - std::floor(time / k_length) * k_length;
                u32 k = 0;
                while (k + 1 < 4 && t >= c.x[k + 1].t0) {
                    ++k;
                }
                const flat_seg& x = c.x[k];
                const flat_seg& y = c.y[k];
                float cx = x.v0 + (t - x.t0) * x.a;
                const float u = (t - y.t0) * y.a;
                float cy = y.v0 + y.d * u + y.c * u * u + y.b * u * u * u;
                if (i != 0) {
                    cx += px, cy += py;
                } else {
                    px = cx, py = cy;
                }
                const float w = c.values[3] * c.values[1];
                const float h = c.values[4] * c.values[2];
                SbDrawRecord& r = out[l * k_casts + i];
                r.kind = 1;
                r.corner[0][0] = cx, r.corner[0][1] = cy;
                r.corner[1][0] = cx, r.corner[1][1] = cy + h;
                r.corner[2][0] = cx + w, r.corner[2][1] = cy + h;
                r.corner[3][0] = cx + w, r.corner[3][1] = cy;
                for (u32 j = 0; j < 4; ++j) {
                    r.corner[j][2] = 0, r.corner[j][3] = 1;
                    r.colour[j] = sb::colour_mul(c.colours[j], c.colours[4]);
                }
                r.colour2 = c.colours[5];
                r.priority = static_cast<u16>(0xC000 - l * k_casts - i);
                r.cast_flags = static_cast<u16>(c.colours[6]);
                r.texture = 7;
                r.rect[0] = r.rect[1] = 0, r.rect[2] = r.rect[3] = 1;
                r.counter = i;
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * k_layers * k_casts);
}
BENCHMARK(BM_SbFrame_Baseline);

}  // namespace
