// Nearest-ray queries through the node interface against the kernels the
// shapes use, called directly by kind.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/core/handle.h"
#include "engine/ct/ct.h"
#include "engine/ct/ct_kernels.h"
#include "engine/ct/ct_node.h"

namespace {

using vmk::vec4;

constexpr int k_nodes = 4096;

vmk::ct_capsule segment(vec4 a, vec4 b) {
    const vec4 d = b - a;
    const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    return {{a.x, a.y, a.z, 0}, {d.x / len, d.y / len, d.z / len, 0}, {b.x, b.y, b.z, len}};
}

struct scene {
    std::vector<vmk::u32> ids;
    std::vector<vmk::ct_node*> nodes;
    std::vector<const vmk::ct_shape*> shapes;  // the nodes' own shapes, for the baseline
    std::vector<vmk::ct_ray> rays;

    scene() {
        vmk::handle_table_init(2 * k_nodes);
        vmk::ct_initialize(nullptr);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> u(-20, 20), size(0.5f, 3);
        for (int i = 0; i < k_nodes; ++i) {
            const vec4 c = {u(rng), u(rng), u(rng), 0};
            vmk::u32 id = 0;
            if (i % 2 == 0) {
                const float r = size(rng);
                vmk::ct_create_primitive_sphere(&id, {{c.x, c.y, c.z, r}}, i, 1);
            } else {
                const vec4 h = {size(rng), size(rng), size(rng), 0};
                const float radius = std::sqrt(h.x * h.x + h.y * h.y + h.z * h.z);
                vmk::ct_create_primitive_aabox(&id, {{c.x, c.y, c.z, radius}, h}, i, 1);
            }
            ids.push_back(id);
            nodes.push_back(vmk::ct_node_from_id(id));
            shapes.push_back(&static_cast<vmk::ct_node_primitive*>(nodes.back())->shape());
        }
        for (int i = 0; i < 64; ++i) {
            rays.push_back({segment({u(rng), u(rng), -40, 0}, {u(rng), u(rng), 40, 0})});
        }
    }
};

scene& the_scene() {
    static scene s;
    return s;
}

void BM_PrimitiveNodeNearestRay(benchmark::State& state) {
    scene& s = the_scene();
    vmk::ct_hit hit;
    for (auto _ : state) {
        for (const vmk::ct_ray& ray : s.rays) {
            int found = 0;
            for (vmk::ct_node* node : s.nodes) found += node->nearest_ray(hit, ray, 1);
            benchmark::DoNotOptimize(found);
        }
    }
    state.SetItemsProcessed(state.iterations() * s.rays.size() * s.nodes.size());
}

// The box link and the kernel of each kind on the same shapes in the same
// memory, without the node and shape dispatch or the hit record.
void BM_PrimitiveNodeNearestRay_Baseline(benchmark::State& state) {
    scene& s = the_scene();
    for (auto _ : state) {
        for (const vmk::ct_ray& ray : s.rays) {
            int found = 0;
            for (const vmk::ct_shape* each : s.shapes) {
                const vmk::ct_shape& shape = *each;
                const vmk::ct_aabox bounds{shape.centre, shape.half};
                if (!vmk::ct_overlap_aabox_segment(ray, bounds)) continue;
                vec4 at;
                if (shape.kind() == vmk::k_ct_kind_sphere) {
                    found += vmk::ct_hit_segment_sphere(&at, ray, {shape.data[0]}) == 1;
                } else {
                    found += vmk::ct_ray_aabox(&at, {shape.data[0], shape.data[1]}, ray);
                }
            }
            benchmark::DoNotOptimize(found);
        }
    }
    state.SetItemsProcessed(state.iterations() * s.rays.size() * s.shapes.size());
}

}  // namespace

BENCHMARK(BM_PrimitiveNodeNearestRay);
BENCHMARK(BM_PrimitiveNodeNearestRay_Baseline);
