// Prepared cases for the collision kernel benchmarks: 4,096 of each kind,
// the same for a kernel and its scalar twin.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/ct/ct_kernels.h"

namespace ct_bench {

using vmk::vec4;

inline constexpr int k_cases = 4096;

struct scene {
    std::vector<vmk::ct_capsule> segments;
    std::vector<vmk::ct_triangle> triangles;
    std::vector<vmk::ct_quadrangle> quadrangles;
    std::vector<vmk::ct_aabox> boxes;
    std::vector<vmk::ct_sweep> sweeps;
    std::vector<vmk::ct_moving_aabox> moving;
};

inline vec4 cross(vec4 a, vec4 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0};
}
inline float dot(vec4 a, vec4 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline vec4 unit(vec4 a) {
    const float l = std::sqrt(dot(a, a));
    return l > 0 ? vec4{a.x / l, a.y / l, a.z / l, 0} : vec4{};
}

// Cases around the origin: roughly half of them meet.
inline const scene& cases() {
    static const scene s = [] {
        scene out;
        std::mt19937 gen(4096);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        auto point = [&](float r) { return vec4{u(gen) * r, u(gen) * r, u(gen) * r, 0}; };
        for (int i = 0; i < k_cases; ++i) {
            // A square of side about 2 in a random plane, and its first three corners.
            const vec4 n = unit(point(1)), t = unit(cross(n, point(1))), w = cross(n, t);
            const vec4 c = point(0.5f);
            vec4 v[4];
            for (int k = 0; k < 4; ++k) {
                const float a = float(k) * 1.5707963f;
                const float x = std::cos(a), y = std::sin(a);
                v[k] = {c.x + t.x * x + w.x * y, c.y + t.y * x + w.y * y, c.z + t.z * x + w.z * y,
                        0};
            }
            const vec4 nn = unit(cross(v[1] - v[0], v[2] - v[0]));
            v[0].w = dot(nn, v[0]);
            out.quadrangles.push_back({nn, {v[0], v[1], v[2], v[3]}});
            out.triangles.push_back({nn, {v[0], v[1], v[2]}});
            const vec4 a = point(2), b = point(2);
            const vec4 d = b - a;
            const float len = std::sqrt(dot(d, d));
            const vec4 axis = unit(d);
            out.segments.push_back({a, axis, {b.x, b.y, b.z, len}});
            const vec4 h = {0.2f + 0.3f * std::fabs(u(gen)), 0.2f + 0.3f * std::fabs(u(gen)),
                            0.2f + 0.3f * std::fabs(u(gen)), 0};
            const vec4 bc = point(1.5f);
            out.boxes.push_back({{bc.x, bc.y, bc.z, std::sqrt(dot(h, h))}, h});
            out.sweeps.push_back({{{a.x, a.y, a.z, 0.3f}, axis, {b.x, b.y, b.z, len}}, d});
            out.moving.push_back({a, h, d});
        }
        return out;
    }();
    return s;
}

// Runs `kernel(i)` over every case per iteration; the sum keeps the results.
template <typename Kernel>
void run(benchmark::State& state, Kernel kernel) {
    cases();
    for (auto _ : state) {
        unsigned sum = 0;
        for (int i = 0; i < k_cases; ++i) sum += kernel(i);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * k_cases);
}

}  // namespace ct_bench
