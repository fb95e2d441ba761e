// The culling paths of a frame against plain scalar code doing the same work:
// - BM_ViewVolume: 1,024 model-space boxes, each placed by its own matrix,
//   tested against the view volume by the batch test (four boxes a step, one
//   a lane); the baseline transforms and tests each box plane by plane in
//   scalar code.
// - BM_SoftRaster: 1,024 occluder quads submitted and rasterized into the
//   256 x 112 depth buffer by 4 threads of the engine's parallel-for pool,
//   then merged; the counter phase5_us is the rasterize and merge part. The
//   baseline rasterizes the same quads on one thread, pixel by pixel, with
//   the edge functions and the depth computed at every pixel.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "engine/core/parallel_for.h"
#include "engine/core/system.h"
#include "src/render/occluder_table.h"
#include "src/render/soft_raster.h"
#include "src/render/view_volume.h"

namespace {

using vmk::mat4;
using vmk::s32;
using vmk::u32;
using vmk::vec4;

constexpr s32 k_fov = 0x2000;
constexpr float k_aspect = 16.0f / 9.0f;
constexpr float k_near = 0.5f;
constexpr float k_far = 500.0f;

mat4 projection() {
    const float t = std::tan(static_cast<float>(k_fov) * 3.14159265f / 65536.0f);
    const float sy = 1.0f / t;
    const float a = k_far / (k_near - k_far);
    return {{{sy / k_aspect, 0, 0, 0}, {0, sy, 0, 0}, {0, 0, a, -1}, {0, 0, a * k_near, 0}}};
}

// ---- view volume ----

struct box_set {
    std::vector<cull_box_record> boxes;
    std::vector<mat4> matrices;
};

box_set boxes() {
    std::mt19937 g(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    box_set s;
    for (int i = 0; i < 1024; ++i) {
        s.boxes.push_back({{u(g), u(g), u(g), 1}, {1 + u(g) * 0.5f, 1 + u(g) * 0.5f, 2, 0}});
        const float c = std::cos(u(g) * 3.0f), sn = std::sin(u(g) * 3.0f);
        s.matrices.push_back({{{c, 0, -sn, 0},
                               {0, 1, 0, 0},
                               {sn, 0, c, 0},
                               {u(g) * 150, u(g) * 20, u(g) * 250 - 200, 1}}});
    }
    return s;
}

void BM_ViewVolume(benchmark::State& state) {
    cview_volume v;
    v.setup(k_fov, k_near, k_far, k_aspect);
    const box_set s = boxes();
    std::vector<s32> results(s.boxes.size());
    for (auto _ : state) {
        culling::frustum_test_box_records(v, s.boxes.data(), s.matrices.data(),
                                          static_cast<u32>(s.boxes.size()), results.data(),
                                          nullptr);
        s32 visible = 0;
        for (const s32 r : results) {
            visible += r;
        }
        benchmark::DoNotOptimize(visible);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.boxes.size()));
}
BENCHMARK(BM_ViewVolume);

// The same test written plainly: a plane array and a loop per plane.
struct scalar_volume {
    float n[4][3];
    float near_bound;
    float far_bound;
};

s32 scalar_box_record(const scalar_volume& v, const cull_box_record& b, const mat4& m) {
    float c[3], a[3][3];
    for (int k = 0; k < 3; ++k) {
        c[k] = b.centre.x * m.row[0][k] + b.centre.y * m.row[1][k] + b.centre.z * m.row[2][k] +
               m.row[3][k];
        a[0][k] = b.extents.x * m.row[0][k];
        a[1][k] = b.extents.y * m.row[1][k];
        a[2][k] = b.extents.z * m.row[2][k];
    }
    const float rz = std::fabs(a[0][2]) + std::fabs(a[1][2]) + std::fabs(a[2][2]);
    if (c[2] - rz > v.near_bound || c[2] + rz < v.far_bound) {
        return 0;
    }
    for (int p = 0; p < 4; ++p) {
        float d = 0, r = 0;
        for (int k = 0; k < 3; ++k) {
            d += v.n[p][k] * c[k];
        }
        for (int j = 0; j < 3; ++j) {
            float t = 0;
            for (int k = 0; k < 3; ++k) {
                t += v.n[p][k] * a[j][k];
            }
            r += std::fabs(t);
        }
        if (d > r) {
            return 0;
        }
    }
    return 1;
}

void BM_ViewVolume_Baseline(benchmark::State& state) {
    cview_volume v;
    v.setup(k_fov, k_near, k_far, k_aspect);
    scalar_volume sv{};
    const vec4* planes[4] = {&v.right, &v.left, &v.bottom, &v.top};
    for (int p = 0; p < 4; ++p) {
        sv.n[p][0] = planes[p]->x;
        sv.n[p][1] = planes[p]->y;
        sv.n[p][2] = planes[p]->z;
    }
    sv.near_bound = -k_near;
    sv.far_bound = -k_far;
    const box_set s = boxes();
    for (auto _ : state) {
        s32 visible = 0;
        for (size_t i = 0; i < s.boxes.size(); ++i) {
            visible += scalar_box_record(sv, s.boxes[i], s.matrices[i]);
        }
        benchmark::DoNotOptimize(visible);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.boxes.size()));
}
BENCHMARK(BM_ViewVolume_Baseline);

// ---- software raster ----

// Walls of 1 to 8 units at 5 to 100 units from the eye, spread over the view
// and slightly tilted.
std::vector<occluder_quad> scene() {
    std::mt19937 g(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<occluder_quad> quads(1024);
    for (occluder_quad& q : quads) {
        const float z = -5.0f - 95.0f * std::fabs(u(g));
        const float x = u(g) * -z * 0.7f;
        const float y = u(g) * -z * 0.4f;
        const float s = 1.0f + 7.0f * std::fabs(u(g));
        q.world0 = {x, y, z, 1};
        q.world1 = {x + s, y, z + u(g), 1};
        q.world2 = {x + s, y + s * 0.8f, z + u(g), 1};
        q.world3 = {x, y + s * 0.8f, z, 1};
        q.mask = 0xF;
    }
    return quads;
}

struct raster_scene {
    raster_scene() : quads(scene()), selected(quads.size()) {
        for (u32 i = 0; i < selected.size(); ++i) {
            selected[i] = static_cast<s32>(i);
        }
    }
    std::vector<occluder_quad> quads;
    std::vector<s32> selected;
};

void BM_SoftRaster(benchmark::State& state) {
    vmk::system_init(nullptr);
    vmk::mt_task_start(4);
    const raster_scene sc;
    const size_t bytes = 4 * csoftware_occlusion::k_buffer_bytes;
    void* work = ::operator new (bytes, std::align_val_t{64});
    {
        csoftware_occlusion s;
        s.initialize(4, work, bytes);
        const mat4 view = mat4::identity();
        const mat4 proj = projection();
        double phase5 = 0;
        for (auto _ : state) {
            s.submit_occluders(sc.quads.data(), sc.selected.data(), 1024, 0.1f, view, proj);
            const auto t0 = std::chrono::steady_clock::now();
            s.run_jobs();
            phase5 +=
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                    .count();
            benchmark::DoNotOptimize(s.depths()[1000]);
        }
        state.counters["phase5_us"] = phase5 / static_cast<double>(state.iterations());
    }
    ::operator delete (work, std::align_val_t{64});
    vmk::mt_task_stop();
    vmk::system_shutdown();
}
BENCHMARK(BM_SoftRaster)->UseRealTime();

// One triangle, pixel by pixel, every value computed afresh.
void scalar_triangle(float* buffer, const vec4& p0, const vec4& p1, const vec4& p2) {
    const float area = (p1.x - p0.x) * (p2.y - p1.y) - (p2.x - p1.x) * (p1.y - p0.y);
    if (!(area < 0.0f)) {
        return;
    }
    const float nx = (p1.y - p0.y) * (p2.z - p1.z) - (p1.z - p0.z) * (p2.y - p1.y);
    const float ny = (p1.z - p0.z) * (p2.x - p1.x) - (p1.x - p0.x) * (p2.z - p1.z);
    const float gx = nx / area, gy = ny / area;
    const int x0 = std::max(0, static_cast<int>(std::floor(std::min({p0.x, p1.x, p2.x}))));
    const int x1 = std::min(256, static_cast<int>(std::ceil(std::max({p0.x, p1.x, p2.x}))));
    const int y0 = std::max(0, static_cast<int>(std::floor(std::min({p0.y, p1.y, p2.y}))));
    const int y1 = std::min(112, static_cast<int>(std::ceil(std::max({p0.y, p1.y, p2.y}))));
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            const float e0 = (p0.y - p1.y) * (p0.x - fx) + (p0.x - p1.x) * (fy - p0.y);
            const float e1 = (p1.y - p2.y) * (p1.x - fx) + (p1.x - p2.x) * (fy - p1.y);
            const float e2 = (p2.y - p0.y) * (p2.x - fx) + (p2.x - p0.x) * (fy - p2.y);
            if (e0 >= 0 && e1 >= 0 && e2 >= 0) {
                const float depth = p0.z - (fx - p0.x) * gx - (fy - p0.y) * gy;
                float& at = buffer[y * 256 + x];
                at = depth > at ? depth : at;
            }
        }
    }
}

void BM_SoftRaster_Baseline(benchmark::State& state) {
    const raster_scene sc;
    std::vector<float> buffer(256 * 112);
    const mat4 p = projection();
    auto project = [&](const vec4& v) {
        const float w = -v.z;
        return vec4{128.0f + 128.0f * v.x * p.row[0].x / w, 56.0f - 56.0f * v.y * p.row[1].y / w,
                    1.0f / w, 1.0f};
    };
    for (auto _ : state) {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        for (const occluder_quad& q : sc.quads) {
            const vec4 c[4] = {project(q.world0), project(q.world1), project(q.world2),
                               project(q.world3)};
            scalar_triangle(buffer.data(), c[0], c[1], c[2]);
            scalar_triangle(buffer.data(), c[2], c[3], c[0]);
        }
        benchmark::DoNotOptimize(buffer[1000]);
    }
}
BENCHMARK(BM_SoftRaster_Baseline)->UseRealTime();

}  // namespace
