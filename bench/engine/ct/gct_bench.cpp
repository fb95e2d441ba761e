// Nearest-hit rays through a GCT node of 50,000 triangles against testing
// every triangle's shape in turn.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/core/handle.h"
#include "engine/ct/ct.h"
#include "engine/ct/ct_gct_node.h"
#include "tools/fixtures/gctd_writer.h"

namespace {

using vmk::vec4;

constexpr int k_triangles = 50000;
constexpr int k_rays = 256;

struct gct_scene {
    std::vector<std::uint8_t> image;
    vmk::ct_node* node = nullptr;
    std::vector<vmk::ct_shape> shapes;
    std::vector<vmk::ct_ray> rays;

    gct_scene() {
        vmk::handle_table_init(1024);
        vmk::ct_initialize(nullptr);
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> u(-100, 100), size(0.5f, 2.0f);
        fixtures::gctd_plan plan;
        plan.name = "bench";
        for (int i = 0; i < k_triangles; ++i) {
            fixtures::gctd_primitive p;
            p.kind = 1;
            p.attribute = static_cast<std::uint32_t>(i);
            const float x = u(rng), y = u(rng) / 10, z = u(rng), s = size(rng);
            p.points = {{{x, y, z}, {x + s, y, z}, {x, y + s / 2, z + s}}};
            plan.primitives.push_back(p);
        }
        image = fixtures::gctd_file(plan);
        vmk::u32 id = 0;
        vmk::ct_register_gct(&id, image.data(), static_cast<vmk::u32>(image.size()));
        node = vmk::ct_node_from_id(id);
        shapes.resize(k_triangles);
        for (int i = 0; i < k_triangles; ++i) node->get_shape(&shapes[i], i);
        for (int i = 0; i < k_rays; ++i) {
            const vec4 a{u(rng), 30, u(rng), 0};
            const vec4 b{a.x + u(rng) / 10, -30, a.z + u(rng) / 10, 0};
            const vec4 d = b - a;
            const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            vmk::ct_ray r;
            r.p0 = {a.x, a.y, a.z, 0};
            r.axis = {d.x / len, d.y / len, d.z / len, 0};
            r.p1 = {b.x, b.y, b.z, len};
            rays.push_back(r);
        }
    }
};

gct_scene& the_gct_scene() {
    static gct_scene s;
    return s;
}

void BM_GctRaycast(benchmark::State& state) {
    gct_scene& s = the_gct_scene();
    std::size_t i = 0;
    for (auto _ : state) {
        vmk::ct_hit hit;
        benchmark::DoNotOptimize(s.node->nearest_ray(hit, s.rays[i++ % k_rays], ~0u));
        benchmark::DoNotOptimize(hit);
    }
}

void BM_GctRaycast_Baseline(benchmark::State& state) {
    gct_scene& s = the_gct_scene();
    std::size_t i = 0;
    for (auto _ : state) {
        const vmk::ct_ray& r = s.rays[i++ % k_rays];
        vmk::ct_hit best, scratch;
        best.clear();
        for (const vmk::ct_shape& shape : s.shapes) {
            scratch.clear();
            if (shape.nearest(scratch, r) && scratch.result.w < best.result.w) best = scratch;
        }
        benchmark::DoNotOptimize(best);
    }
}

}  // namespace

BENCHMARK(BM_GctRaycast);
BENCHMARK(BM_GctRaycast_Baseline);
