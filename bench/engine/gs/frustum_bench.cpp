// Frustum box tests: 10,000 boxes against one view volume, the column form
// (four planes a step, the farthest and nearest corners picked by the sign
// masks) against the plain loop over six planes and eight corners.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/gs/gs_frustum.h"

namespace {

using namespace vmk;

constexpr u32 k_boxes = 10000;

struct scene {
    gs_frustum frustum;
    std::vector<gs_box> boxes;
    scene() {
        const float y = 1.0f / std::tan(0.6f), n = 1.0f, f = 500.0f;
        const mat4 p{{{y / 1.6f, 0, 0, 0},
                      {0, y, 0, 0},
                      {0, 0, f / (n - f), -1},
                      {0, 0, n * f / (n - f), 0}}};
        gs_frustum_build(&frustum, p);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> pos(-400.0f, 400.0f), size(0.5f, 20.0f);
        boxes.resize(k_boxes);
        for (gs_box& b : boxes) {
            b = {{pos(rng), pos(rng), pos(rng) - 200.0f, 0}, {size(rng), size(rng), size(rng), 0}};
        }
    }
};

const scene& the_scene() {
    static const scene s;
    return s;
}

u32 reference_test(const gs_frustum& f, const gs_box& b) {
    bool all_in = true;
    for (const vec4& p : f.planes) {
        u32 behind = 0;
        for (u32 k = 0; k < 8; ++k) {
            const float x = b.centre.x + ((k & 1) != 0 ? b.half.x : -b.half.x);
            const float y = b.centre.y + ((k & 2) != 0 ? b.half.y : -b.half.y);
            const float z = b.centre.z + ((k & 4) != 0 ? b.half.z : -b.half.z);
            behind += p.x * x + p.y * y + p.z * z + p.w < 0.0f ? 1 : 0;
        }
        if (behind == 8) {
            return 0;
        }
        all_in = all_in && behind == 0;
    }
    return all_in ? 1 : 2;
}

void BM_FrustumTestBox(benchmark::State& state) {
    const scene& s = the_scene();
    for (auto _ : state) {
        u32 sum = 0;
        for (const gs_box& b : s.boxes) {
            sum += gs_frustum_test_box(s.frustum, b);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * k_boxes);
}
BENCHMARK(BM_FrustumTestBox);

void BM_FrustumTestBox_Baseline(benchmark::State& state) {
    const scene& s = the_scene();
    for (auto _ : state) {
        u32 sum = 0;
        for (const gs_box& b : s.boxes) {
            sum += reference_test(s.frustum, b);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * k_boxes);
}
BENCHMARK(BM_FrustumTestBox_Baseline);

}  // namespace
