// The collision world's queries over 4,096 random boxes against asking every
// leaf in turn, and its tree build against sorting the leaves' centres.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "engine/core/handle.h"
#include "engine/ct/ct.h"
#include "engine/ct/ct_world.h"

namespace {

using vmk::vec4;

constexpr int k_leaves = 4096;
constexpr int k_queries = 256;

vmk::ct_capsule segment(vec4 a, vec4 b, float radius) {
    const vec4 d = b - a;
    const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    return {{a.x, a.y, a.z, radius}, {d.x / len, d.y / len, d.z / len, 0}, {b.x, b.y, b.z, len}};
}

struct world_scene {
    vmk::ct_world* world = nullptr;
    std::vector<vmk::ct_node*> leaves;
    std::vector<vmk::ct_ray> rays;
    std::vector<vmk::ct_sphere> spheres;
    std::vector<vmk::ct_capsule> capsules;

    world_scene() {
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
        for (vmk::u32 i = 0; i < world->leaf_count; ++i) leaves.push_back(world->leaves[i]);
        for (int i = 0; i < k_queries; ++i) {
            const vec4 a = {u(rng), u(rng), u(rng), 0};
            const vec4 b = {a.x + 5 * step(rng), a.y + 5 * step(rng), a.z + 5 * step(rng), 0};
            rays.push_back({segment(a, b, 0)});
            spheres.push_back({{a.x, a.y, a.z, 6}});
            const vec4 c = {a.x + step(rng) / 2, a.y + step(rng) / 2, a.z + step(rng) / 2, 0};
            capsules.push_back(segment(a, c, 0.5f));
        }
    }
};

world_scene& the_world_scene() {
    static world_scene s;
    return s;
}

void BM_WorldRaycast(benchmark::State& state) {
    world_scene& s = the_world_scene();
    std::size_t i = 0;
    for (auto _ : state) {
        vmk::ct_hit hit;
        benchmark::DoNotOptimize(s.world->raycast(hit, s.rays[i++ % k_queries], ~0u));
        benchmark::DoNotOptimize(hit);
    }
}

void BM_WorldRaycast_Baseline(benchmark::State& state) {
    world_scene& s = the_world_scene();
    std::size_t i = 0;
    for (auto _ : state) {
        vmk::ct_ray work = s.rays[i++ % k_queries];
        vmk::ct_hit hit, scratch;
        hit.clear();
        for (vmk::ct_node* leaf : s.leaves) {
            if (leaf->nearest_ray(scratch, work, ~0u) && scratch.result.w < hit.result.w) {
                work.p1 = scratch.result;
                hit = scratch;
            }
        }
        benchmark::DoNotOptimize(hit);
    }
}

void BM_WorldSphereCollect(benchmark::State& state) {
    world_scene& s = the_world_scene();
    vmk::ct_shape storage[64];
    vmk::ct_contact_list list(storage, 64);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.world->collect(list, s.spheres[i++ % k_queries], ~0u));
    }
}

void BM_WorldSphereCollect_Baseline(benchmark::State& state) {
    world_scene& s = the_world_scene();
    vmk::ct_shape storage[64];
    vmk::ct_contact_list list(storage, 64);
    std::size_t i = 0;
    for (auto _ : state) {
        const vmk::ct_sphere& q = s.spheres[i++ % k_queries];
        list.reset();
        for (vmk::ct_node* leaf : s.leaves) {
            if (leaf->collect_sphere(list, q, ~0u) < 0) break;
        }
        list.finish();
        benchmark::DoNotOptimize(list.count);
    }
}

void BM_WorldCapsuleAny(benchmark::State& state) {
    world_scene& s = the_world_scene();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.world->capsule_any(s.capsules[i++ % k_queries], ~0u));
    }
}

void BM_WorldCapsuleAny_Baseline(benchmark::State& state) {
    world_scene& s = the_world_scene();
    std::size_t i = 0;
    for (auto _ : state) {
        const vmk::ct_sweep q = vmk::ct_sweep_of(s.capsules[i++ % k_queries]);
        bool any = false;
        for (vmk::ct_node* leaf : s.leaves) {
            if (leaf->test_sweep(q, ~0u)) {
                any = true;
                break;
            }
        }
        benchmark::DoNotOptimize(any);
    }
}

void BM_WorldRebuild(benchmark::State& state) {
    world_scene& s = the_world_scene();
    for (auto _ : state) {
        s.world->update_tree();
        benchmark::DoNotOptimize(s.world->node_count);
    }
    state.counters["nodes"] = s.world->node_count;
    state.counters["stack"] = s.world->stack_depth;
}

void BM_WorldRebuild_Baseline(benchmark::State& state) {
    world_scene& s = the_world_scene();
    std::vector<vec4> centres(s.leaves.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < s.leaves.size(); ++i) centres[i] = s.leaves[i]->bounds_centre();
        std::sort(centres.begin(), centres.end(),
                  [](const vec4& a, const vec4& b) { return a.x < b.x; });
        benchmark::DoNotOptimize(centres.data());
    }
}

}  // namespace

BENCHMARK(BM_WorldRaycast);
BENCHMARK(BM_WorldRaycast_Baseline);
BENCHMARK(BM_WorldSphereCollect);
BENCHMARK(BM_WorldSphereCollect_Baseline);
BENCHMARK(BM_WorldCapsuleAny);
BENCHMARK(BM_WorldCapsuleAny_Baseline);
BENCHMARK(BM_WorldRebuild);
BENCHMARK(BM_WorldRebuild_Baseline);
