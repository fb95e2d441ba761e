// Rays through instance nodes over a GCT model against the same work done by
// hand: the ray moved into the child's space and the child asked directly.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/core/handle.h"
#include "engine/ct/ct.h"
#include "engine/ct/ct_bone_instance.h"
#include "engine/ct/ct_gct_node.h"
#include "engine/ct/ct_instance.h"
#include "tools/fixtures/gctd_writer.h"

namespace {

using vmk::vec4;

constexpr int k_groups = 16;
constexpr int k_per_group = 500;
constexpr int k_rays = 256;

struct instance_scene {
    std::vector<std::uint8_t> image;
    vmk::ct_node* model = nullptr;
    vmk::ct_node* instance = nullptr;
    vmk::ct_node* bones = nullptr;
    vmk::mat4 matrix;
    vmk::mat4 inverse;
    std::vector<vmk::ct_ray> rays;

    instance_scene() {
        vmk::handle_table_init(1024);
        vmk::ct_initialize(nullptr);
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> u(-40, 40), size(0.5f, 2.0f);
        fixtures::gctd_plan plan;
        plan.name = "instanced";
        plan.groups.clear();
        for (int g = 0; g < k_groups; ++g) plan.groups.push_back("g" + std::to_string(g));
        for (int i = 0; i < k_groups * k_per_group; ++i) {
            fixtures::gctd_primitive p;
            p.kind = 1;
            p.group = static_cast<std::uint32_t>(i / k_per_group);
            // Each group a slab of its own along x.
            const float x = -40 + 5 * static_cast<float>(p.group) + u(rng) / 16 + 2.5f;
            const float y = u(rng) / 10, z = u(rng), s = size(rng);
            p.points = {{{x, y, z}, {x + s, y, z}, {x, y + s / 2, z + s}}};
            plan.primitives.push_back(p);
        }
        image = fixtures::gctd_file(plan);
        vmk::u32 id = 0;
        vmk::ct_register_gct(&id, image.data(), static_cast<vmk::u32>(image.size()));
        model = vmk::ct_node_from_id(id);
        // A turn of 0.6 about y and a move.
        const float c = std::cos(0.6f), s = std::sin(0.6f);
        matrix = {{{c, 0, -s, 0}, {0, 1, 0, 0}, {s, 0, c, 0}, {100, 5, -20, 1}}};
        inverse = {{{c, 0, s, 0},
                    {0, 1, 0, 0},
                    {-s, 0, c, 0},
                    {-(100 * c + -20 * -s), -5, -(100 * s + -20 * c), 1}}};
        vmk::u32 inst = 0;
        vmk::ct_create_instance(&inst, id, matrix);
        instance = vmk::ct_node_from_id(inst);
        const std::vector<vmk::mat4> identity(k_groups, vmk::mat4::identity());
        vmk::u32 bone = 0;
        vmk::ct_create_bone_instance(&bone, id, identity.data(), k_groups, nullptr);
        bones = vmk::ct_node_from_id(bone);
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

    // The world ray for the rigid instance: the model's rays placed by the matrix.
    vmk::ct_ray world_ray(int i) const {
        const vmk::ct_ray& r = rays[i];
        vmk::ct_ray w;
        w.p0 = matrix.row[0] * r.p0.x + matrix.row[1] * r.p0.y + matrix.row[2] * r.p0.z +
               matrix.row[3];
        w.p0.w = 0;
        w.axis = matrix.row[0] * r.axis.x + matrix.row[1] * r.axis.y + matrix.row[2] * r.axis.z;
        w.p1 = w.p0 + w.axis * r.p1.w;
        w.p1.w = r.p1.w;
        return w;
    }
};

instance_scene& the_scene() {
    static instance_scene s;
    return s;
}

void BM_InstanceNearestRay(benchmark::State& state) {
    instance_scene& s = the_scene();
    std::vector<vmk::ct_ray> world;
    for (int i = 0; i < k_rays; ++i) world.push_back(s.world_ray(i));
    std::size_t i = 0;
    for (auto _ : state) {
        vmk::ct_hit hit;
        benchmark::DoNotOptimize(s.instance->nearest_ray(hit, world[i++ % k_rays], ~0u));
        benchmark::DoNotOptimize(hit);
    }
}

void BM_InstanceNearestRay_Baseline(benchmark::State& state) {
    instance_scene& s = the_scene();
    std::vector<vmk::ct_ray> world;
    for (int i = 0; i < k_rays; ++i) world.push_back(s.world_ray(i));
    const vmk::mat4& m = s.inverse;
    std::size_t i = 0;
    for (auto _ : state) {
        const vmk::ct_ray& r = world[i++ % k_rays];
        vmk::ct_ray local;
        local.p0 = m.row[0] * r.p0.x + m.row[1] * r.p0.y + m.row[2] * r.p0.z + m.row[3];
        local.axis = m.row[0] * r.axis.x + m.row[1] * r.axis.y + m.row[2] * r.axis.z;
        local.p1 = local.p0 + local.axis * r.p1.w;
        local.p1.w = r.p1.w;
        vmk::ct_hit hit;
        benchmark::DoNotOptimize(s.model->nearest_ray_excl(hit, local, 0, ~0u));
        benchmark::DoNotOptimize(hit);
    }
}

void BM_BoneInstanceNearestRay(benchmark::State& state) {
    instance_scene& s = the_scene();
    std::size_t i = 0;
    for (auto _ : state) {
        vmk::ct_hit hit;
        benchmark::DoNotOptimize(s.bones->nearest_ray(hit, s.rays[i++ % k_rays], ~0u));
        benchmark::DoNotOptimize(hit);
    }
}

// The sixteen group-restricted walks of the child, the ray shortened to each
// contact, as the bone instance makes them under identity bones.
void BM_BoneInstanceNearestRay_Baseline(benchmark::State& state) {
    instance_scene& s = the_scene();
    std::size_t i = 0;
    for (auto _ : state) {
        vmk::ct_ray work = s.rays[i++ % k_rays];
        vmk::ct_hit best, hit;
        best.clear();
        for (int g = 0; g < k_groups; ++g) {
            if (s.model->nearest_ray_excl(hit, work, ~(std::uint64_t{1} << g), ~0u)) {
                best = hit;
                work.p1 = hit.result;
            }
        }
        benchmark::DoNotOptimize(best);
    }
}

BENCHMARK(BM_InstanceNearestRay);
BENCHMARK(BM_InstanceNearestRay_Baseline);
BENCHMARK(BM_BoneInstanceNearestRay);
BENCHMARK(BM_BoneInstanceNearestRay_Baseline);

}  // namespace
