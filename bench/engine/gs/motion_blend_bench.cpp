// Blending two slots of a 64-bone motion (a rotation and a translation
// channel per bone, 31 keys each) into bone matrices through the controller,
// against the straightforward path over the same motion: a full row
// evaluation per bone and slot (each searching its own keys), the weighted
// sum normalised, then the node walk over the poses.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/gs/gs_gmt.h"
#include "engine/gs/gs_model.h"
#include "engine/gs/gs_model_matrices.h"
#include "engine/gs/gs_motion.h"
#include "engine/gs/gs_motion_ctrl.h"
#include "engine/gs/gs_name_table.h"
#include "engine/gs/gs_system.h"
#include "tools/fixtures/gsgt_writer.h"

namespace {

using namespace vmk;

constexpr u32 k_bones = 64;
constexpr u32 k_keys = 31;

struct scene {
    scene() {
        system = std::make_unique<cgs_system>();
        previous = g_cgs_system.exchange(system.get());

        fixtures::gsgt_motion motion{0, 300, 0, "run", {}};
        std::vector<HashedName> names(k_bones);
        for (u32 b = 0; b < k_bones; ++b) {
            const std::string name = "bone" + std::to_string(b);
            names[b] = HashedName(name.c_str());
            std::vector<u16> frames;
            std::vector<std::array<float, 4>> quats;
            std::vector<float> moves;
            for (u32 k = 0; k < k_keys; ++k) {
                frames.push_back(static_cast<u16>(10 * k));
                const float a = 0.05f * static_cast<float>(b + k);
                quats.push_back({std::sin(a) * 0.6f, std::sin(a) * 0.8f, 0.0f, std::cos(a)});
                moves.insert(moves.end(), {0.1f * a, 0.2f, -0.05f * a});
            }
            motion.rows.push_back({name,
                                   {fixtures::gsgt_quat_float(1, frames, quats),
                                    fixtures::gsgt_floats(gmt_type(1, 0), 6, frames, moves)}});
        }
        fixtures::gsgt_file file;
        file.motions.push_back(std::move(motion));
        std::vector<u8> block = fixtures::write_gsgt(file);
        gs_gmt_relocate(block.data(), static_cast<u32>(block.size()), "bench");
        clip = gs_motion_create(block.data(), block.size(), 0);

        nodes.resize(k_bones);
        flags.resize(k_bones);
        for (u32 b = 0; b < k_bones; ++b) {
            nodes[b].translation = {0, 1, 0, 1};
            nodes[b].rotation = {0, 0, 0, 1};
            flags[b] = (b % 4 == 0 ? 1u : 0u) | (b % 4 == 3 ? 2u : 0u);
            rows.push_back(gs_motion_find_row(clip, names[b]));
        }
        instance.nodes = nodes.data();
        instance.node_count = instance.bone_count = k_bones;
        instance.bone_stack_flags = flags.data();
        instance.bone_names = gs_name_table_acquire(names.data(), k_bones);

        binding = cgs_motion_binding::create(&instance, 1);
        binding->set_motion(0, clip);
        ctrl = cgs_motion_ctrl::create(binding, 2);
        ctrl->set_slot(0, 1, 0);
        ctrl->set_slot(0, 1, 1);
        ctrl->slot(0)->time = 73.5f;
        ctrl->slot(0)->weight = 0.7f;
        ctrl->slot(1)->time = 151.25f;
        ctrl->slot(1)->weight = 0.3f;
    }
    ~scene() {
        gs_delete_object(ctrl);
        binding->release();
        gs_resource_release(clip);
        gs_name_table_release(instance.bone_names);
        g_cgs_system.store(previous);
    }

    std::unique_ptr<cgs_system> system;
    cgs_system* previous = nullptr;
    gs_motion* clip = nullptr;
    std::vector<cgs_model_node> nodes;
    std::vector<u8> flags;
    std::vector<s32> rows;
    cgs_model_instance instance;
    cgs_motion_binding* binding = nullptr;
    cgs_motion_ctrl* ctrl = nullptr;
};

void BM_MotionBlend(benchmark::State& state) {
    scene s;
    std::vector<mat4> out(k_bones);
    t_matrix_stack<16> stack;
    for (auto _ : state) {
        s.ctrl->blend_matrices_all(stack, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * k_bones);
}
BENCHMARK(BM_MotionBlend);

void BM_MotionBlend_Baseline(benchmark::State& state) {
    scene s;
    std::vector<mat4> out(k_bones);
    std::vector<gs_pose> poses(k_bones);
    t_matrix_stack<16> stack;
    gs_model_skeleton skeleton = gs_model_skeleton_of(s.instance);
    skeleton.transforms = reinterpret_cast<const u8*>(poses.data());
    skeleton.stride = sizeof(gs_pose);
    gs_anim_values v;
    for (auto _ : state) {
        for (gs_pose& p : poses) {
            p = {};
        }
        for (u32 k = 0; k < 2; ++k) {
            const gs_motion_slot& slot = *s.ctrl->slot(k);
            for (u32 b = 0; b < k_bones; ++b) {
                gs_anim_evaluate(s.clip, &v, static_cast<u32>(s.rows[b]), slot.time, 3);
                poses[b].translation += v.translation * slot.weight;
                poses[b].rotation += v.rotation * slot.weight;
            }
        }
        for (gs_pose& p : poses) {
            const vec4& q = p.rotation;
            p.rotation *= 1.0f / std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        }
        gs_model_node_matrices(skeleton, stack, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * k_bones);
}
BENCHMARK(BM_MotionBlend_Baseline);

}  // namespace
