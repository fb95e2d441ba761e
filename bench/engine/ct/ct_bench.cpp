// Collision kernels in four-lane registers against their scalar twins.
#include "bench/engine/ct/ct_baseline.h"
#include "bench/engine/ct/ct_cases.h"

namespace {

using namespace ct_bench;
namespace base = ct_baseline;

void BM_SegmentTriangle(benchmark::State& state) {
    const scene& s = cases();
    run(state, [&](int i) {
        vmk::vec4 at;
        return unsigned(vmk::ct_intersect_segment_triangle(&at, s.segments[i], s.triangles[i]));
    });
}

void BM_SegmentTriangle_Baseline(benchmark::State& state) {
    const scene& s = cases();
    run(state, [&](int i) {
        base::f3 at;
        return unsigned(
            base::segment_polygon(&at, base::S(s.segments[i]), base::P(s.triangles[i])));
    });
}

void BM_AaboxTriangle(benchmark::State& state) {
    const scene& s = cases();
    run(state, [&](int i) {
        return unsigned(vmk::ct_overlap_aabox_triangle(s.boxes[i], s.triangles[i]));
    });
}

void BM_AaboxTriangle_Baseline(benchmark::State& state) {
    const scene& s = cases();
    run(state, [&](int i) {
        return unsigned(base::aabox_polygon(base::F(s.boxes[i].centre), base::F(s.boxes[i].half),
                                            base::P(s.triangles[i])));
    });
}

void BM_SweepSphereQuadrangle(benchmark::State& state) {
    const scene& s = cases();
    run(state, [&](int i) {
        vmk::vec4 c, p;
        return vmk::ct_sweep_sphere_quadrangle(&c, &p, s.sweeps[i], s.quadrangles[i]);
    });
}

void BM_SweepSphereQuadrangle_Baseline(benchmark::State& state) {
    const scene& s = cases();
    run(state, [&](int i) {
        base::f3 c, p;
        return base::sweep_sphere_polygon(&c, &p, base::S(s.sweeps[i]), base::P(s.quadrangles[i]));
    });
}

void BM_SweepAaboxQuadrangle(benchmark::State& state) {
    const scene& s = cases();
    run(state, [&](int i) {
        vmk::vec4 c, p, t;
        return vmk::ct_sweep_aabox_quadrangle(&c, &p, &t, s.moving[i], s.quadrangles[i]);
    });
}

void BM_SweepAaboxQuadrangle_Baseline(benchmark::State& state) {
    const scene& s = cases();
    run(state, [&](int i) {
        base::f3 c, p;
        float t;
        const vmk::ct_moving_aabox& b = s.moving[i];
        return base::sweep_aabox_polygon(&c, &p, &t, base::F(b.centre), base::F(b.half),
                                         base::F(b.motion), base::P(s.quadrangles[i]));
    });
}

// The twins answer as the kernels do: a benchmark of a wrong twin means nothing.
void check_twins() {
    const scene& s = cases();
    int differ = 0;
    for (int i = 0; i < k_cases; ++i) {
        vmk::vec4 v, w, t;
        base::f3 a, b;
        float tt;
        differ += bool(vmk::ct_intersect_segment_triangle(&v, s.segments[i], s.triangles[i])) !=
                  base::segment_polygon(&a, base::S(s.segments[i]), base::P(s.triangles[i]));
        differ += bool(vmk::ct_overlap_aabox_triangle(s.boxes[i], s.triangles[i])) !=
                  base::aabox_polygon(base::F(s.boxes[i].centre), base::F(s.boxes[i].half),
                                      base::P(s.triangles[i]));
        differ +=
            vmk::ct_sweep_sphere_quadrangle(&v, &w, s.sweeps[i], s.quadrangles[i]) !=
            base::sweep_sphere_polygon(&a, &b, base::S(s.sweeps[i]), base::P(s.quadrangles[i]));
        const vmk::ct_moving_aabox& m = s.moving[i];
        differ += vmk::ct_sweep_aabox_quadrangle(&v, &w, &t, m, s.quadrangles[i]) !=
                  base::sweep_aabox_polygon(&a, &b, &tt, base::F(m.centre), base::F(m.half),
                                            base::F(m.motion), base::P(s.quadrangles[i]));
    }
    // The reciprocal square root estimate may tip a case that sits on a boundary.
    if (differ > k_cases / 100) {
        std::fprintf(stderr, "bench_engine_ct: the scalar twins disagree on %d cases\n", differ);
        std::abort();
    }
}

const int g_checked = (check_twins(), 0);

}  // namespace

BENCHMARK(BM_SegmentTriangle);
BENCHMARK(BM_SegmentTriangle_Baseline);
BENCHMARK(BM_AaboxTriangle);
BENCHMARK(BM_AaboxTriangle_Baseline);
BENCHMARK(BM_SweepSphereQuadrangle);
BENCHMARK(BM_SweepSphereQuadrangle_Baseline);
BENCHMARK(BM_SweepAaboxQuadrangle);
BENCHMARK(BM_SweepAaboxQuadrangle_Baseline);
