// util::ray_cast (the ray built from two points, the world found through the
// collision service) against the world's own query with a ready-built ray,
// over 4,096 random boxes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/core/handle.h"
#include "engine/ct/ct.h"
#include "engine/ct/ct_node.h"
#include "engine/ct/ct_world.h"
#include "src/phys_app/physics_service.h"
#include "src/util/ray_cast.h"

namespace {

using vmk::vec4;

constexpr int k_leaves = 4096;
constexpr int k_queries = 256;

struct scene final : physics::service {
    vmk::ct_world* world = nullptr;
    std::vector<vec4> starts;
    std::vector<vec4> ends;
    std::vector<vmk::ct_ray> rays;

    scene() {
        vmk::handle_table_init(2 * k_leaves);
        vmk::ct_initialize(nullptr);
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> u(-100, 100), size(0.5f, 2.0f), step(-20, 20);
        world = vmk::ct_world::create(k_leaves);
        world->begin_update();
        for (int i = 0; i < k_leaves; ++i) {
            const vec4 h = {size(rng), size(rng), size(rng), 0};
            const float radius = std::sqrt(h.x * h.x + h.y * h.y + h.z * h.z);
            vmk::u32 id = 0;
            vmk::ct_create_primitive_aabox(&id, {{u(rng), u(rng), u(rng), radius}, h}, i, 1);
            world->add_node(id);
            vmk::ct_release_node_id(id);
        }
        world->end_update();
        for (int i = 0; i < k_queries; ++i) {
            const vec4 a = {u(rng), u(rng), u(rng), 1};
            const vec4 b = {a.x + 5 * step(rng), a.y + 5 * step(rng), a.z + 5 * step(rng), 1};
            starts.push_back(a);
            ends.push_back(b);
            rays.push_back(util::segment_ray(a, b));
        }
        physics::install_seam(this);
    }
    vmk::ct_world* collision_world(vmk::u32 index) override { return index == 0 ? world : nullptr; }
};

scene& the_scene() {
    static scene s;
    return s;
}

void BM_RayCast(benchmark::State& state) {
    scene& s = the_scene();
    std::size_t i = 0;
    for (auto _ : state) {
        const std::size_t q = i++ % k_queries;
        vmk::s32 flag;
        benchmark::DoNotOptimize(util::ray_cast(&flag, s.starts[q], s.ends[q], 0xFFFF, nullptr, 0));
        benchmark::DoNotOptimize(flag);
    }
}

void BM_RayCast_Baseline(benchmark::State& state) {
    scene& s = the_scene();
    std::size_t i = 0;
    for (auto _ : state) {
        vmk::ct_hit hit;
        benchmark::DoNotOptimize(s.world->raycast(hit, s.rays[i++ % k_queries], 0xFFFF));
        benchmark::DoNotOptimize(hit);
    }
}

BENCHMARK(BM_RayCast);
BENCHMARK(BM_RayCast_Baseline);

}  // namespace
