// Node matrices of a 200-node model (a skeleton of push/pop runs, as a
// character's limbs give) through the node walk, against a plain 4x4
// product of a ready local matrix with the stack top per node.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/gs/gs_model_matrices.h"

namespace {

using namespace vmk;

constexpr u32 k_nodes = 200;

struct node_record {
    vec4 t;
    vec4 q;
};

struct bench_model {
    bench_model() : nodes(k_nodes), flags(k_nodes), locals(k_nodes), out(k_nodes) {
        for (u32 i = 0; i < k_nodes; ++i) {
            const float a = 0.01f * static_cast<float>(i);
            const float s = std::sin(a);
            nodes[i] = {{0.1f * s, 0.2f, -0.05f * a, 1.0f},
                        {s * 0.6f, s * 0.8f, 0.0f, std::cos(a)}};
            // Runs of four: push at the run's start, pop at its end.
            flags[i] = (i % 4 == 0 ? 1u : 0u) | (i % 4 == 3 ? 2u : 0u);
            const float x = nodes[i].q.x, y = nodes[i].q.y, z = nodes[i].q.z, w = nodes[i].q.w;
            locals[i].row[0] = {1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y),
                                0};
            locals[i].row[1] = {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x),
                                0};
            locals[i].row[2] = {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y),
                                0};
            locals[i].row[3] = nodes[i].t;
        }
        skeleton.transforms = reinterpret_cast<const u8*>(nodes.data());
        skeleton.stride = sizeof(node_record);
        skeleton.node_count = k_nodes;
        skeleton.stack_flags = flags.data();
        skeleton.bone_count = k_nodes;
    }
    std::vector<node_record> nodes;
    std::vector<u8> flags;
    std::vector<mat4> locals;
    std::vector<mat4> out;
    gs_model_skeleton skeleton;
};

void BM_ModelNodeMatrices(benchmark::State& state) {
    bench_model m;
    std::vector<mat4> storage(16);
    cmm_matrix_stack stack(storage.data(), 16);
    for (auto _ : state) {
        gs_model_node_matrices(m.skeleton, stack, m.out.data());
        benchmark::DoNotOptimize(m.out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * k_nodes);
}
BENCHMARK(BM_ModelNodeMatrices);

void BM_ModelNodeMatrices_Baseline(benchmark::State& state) {
    bench_model m;
    std::vector<mat4> storage(16);
    cmm_matrix_stack stack(storage.data(), 16);
    for (auto _ : state) {
        for (u32 i = 0; i < k_nodes; ++i) {
            stack.multiply_full(m.locals[i]);
            m.out[i] = stack.top();
        }
        stack.reset();
        benchmark::DoNotOptimize(m.out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * k_nodes);
}
BENCHMARK(BM_ModelNodeMatrices_Baseline);

}  // namespace
