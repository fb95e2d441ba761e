// NaN input finds nothing in any kernel: every kernel first runs on a scene
// where it meets its shape, then with a NaN in each x lane of either record.
// Run under the asan preset this also shows that no kernel reads or writes
// past its records on such input.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/engine/ct/ct_test_util.h"

namespace {

using namespace ct_test;
using vmk::u32;
using vmk::vec4;

template <typename R>
std::vector<R> poisoned(const R& rec) {
    static_assert(sizeof(R) % sizeof(vec4) == 0);
    std::vector<R> out;
    for (std::size_t row = 0; row < sizeof(R) / sizeof(vec4); ++row) {
        float f[sizeof(R) / sizeof(float)];
        std::memcpy(f, &rec, sizeof(R));
        f[row * 4] = k_nan;
        R r;
        std::memcpy(&r, f, sizeof(R));
        out.push_back(r);
    }
    return out;
}

struct entry {
    const char* name;
    std::function<u32(bool, bool, int)> call;  // (poison first, poison second, row)
};

template <typename A, typename B, typename K>
entry make(const char* name, const A& a, const B& b, K kernel) {
    return {name, [=](bool pa, bool pb, int row) -> u32 {
                const std::vector<A> bad_a = poisoned(a);
                const std::vector<B> bad_b = poisoned(b);
                const A& x = pa ? bad_a[std::size_t(row) % bad_a.size()] : a;
                const B& y = pb ? bad_b[std::size_t(row) % bad_b.size()] : b;
                return u32(kernel(x, y));
            }};
}

TEST(CtDegenerate, NanFindsNothingInAnyKernel) {
    const vmk::ct_aabox box = aabox(v(0, 0, 0), v(1, 1, 1));
    const vmk::ct_orbox obox = orbox(v(0, 0, 0), v(1, 1, 1), 0, 0, 1, 0.5f);
    const vmk::ct_sphere ball = sphere(v(0, 0, 0), 1);
    const vmk::ct_capsule cap = capsule(v(0, 0, -1), v(0, 0, 1), 0.5f);
    const vmk::ct_quadrangle quad = quadrangle(v(-1, -1, 0), v(1, -1, 0), v(1, 1, 0), v(-1, 1, 0));
    const vmk::ct_triangle tri = triangle(v(-1, -1, 0), v(1, -1, 0), v(-1, 1, 0));
    const vmk::ct_triangle wall = triangle(v(-0.5f, 0, -1), v(0.5f, 0, -1), v(0, 0, 1));
    const vmk::ct_quadrangle wall_q =
        quadrangle(v(-0.5f, 0, -1), v(0.5f, 0, -1), v(0.5f, 0, 1), v(-0.5f, 0, 1));
    const vmk::ct_plane plane = {v(0, 0, 1), v(0, 0, 0, 0)};
    const vmk::ct_capsule seg = capsule(v(-0.3f, -0.2f, 3), v(-0.3f, -0.2f, -3), 0.2f);
    const vmk::ct_sweep sw = sweep(v(-0.3f, -0.2f, 3), v(-0.3f, -0.2f, -3), 0.2f);
    const vmk::ct_sweep sw2 = sweep(v(-0.3f, -0.2f, -3), v(-0.3f, -0.2f, 3), 0.2f);
    const vmk::ct_moving_aabox mbox =
        moving_box(v(-0.3f, -0.2f, 3), v(0.2f, 0.2f, 0.2f), v(0, 0, -6));
    const vmk::ct_moving_aabox still = moving_box(v(0, 0, 0), v(1, 1, 1), v(0, 0, 0));
    vec4 o1, o2, o3;
    const std::vector<entry> kernels = {
        make("ray_aabox", box, seg, [&](auto& a, auto& b) { return vmk::ct_ray_aabox(&o1, a, b); }),
        make("ray_orbox", obox, seg,
             [&](auto& a, auto& b) { return vmk::ct_ray_orbox(&o1, a, b); }),
        make("test_ray_orbox", obox, seg,
             [&](auto& a, auto& b) { return vmk::ct_test_ray_orbox(a, b); }),
        make("segment_sphere", ball, seg,
             [&](auto& a, auto& b) { return vmk::ct_intersect_segment_sphere(&o1, a, b); }),
        make("segment_capsule", seg, cap,
             [&](auto& a, auto& b) { return vmk::ct_intersect_segment_capsule(&o1, a, b); }),
        make("segment_quadrangle", seg, quad,
             [&](auto& a, auto& b) { return vmk::ct_intersect_segment_quadrangle(&o1, a, b); }),
        make("segment_triangle", seg, tri,
             [&](auto& a, auto& b) { return vmk::ct_intersect_segment_triangle(&o1, a, b); }),
        make("overlap_segment_quadrangle", seg, quad,
             [&](auto& a, auto& b) { return vmk::ct_overlap_segment_quadrangle(a, b); }),
        make("overlap_aabox_segment", seg, box,
             [&](auto& a, auto& b) { return vmk::ct_overlap_aabox_segment(a, b); }),
        make("overlap_orbox_segment", obox, seg,
             [&](auto& a, auto& b) { return vmk::ct_overlap_orbox_segment(a, b); }),
        make("plane_quadrangle", vmk::ct_plane{v(1, 0, 0), v(0, 0, 0, 0)}, quad,
             [&](auto& a, auto& b) { return vmk::ct_overlap_plane_quadrangle(a, b); }),
        make("plane_triangle", vmk::ct_plane{v(1, 0, 0), v(0, 0, 0, 0)}, tri,
             [&](auto& a, auto& b) { return vmk::ct_overlap_plane_triangle(a, b); }),
        make("hit_aabox", seg, box,
             [&](auto& a, auto& b) { return vmk::ct_hit_segment_aabox(&o1, a, b); }),
        make("hit_orbox", seg, obox,
             [&](auto& a, auto& b) { return vmk::ct_hit_segment_orbox(&o1, a, b); }),
        make("hit_sphere", seg, ball,
             [&](auto& a, auto& b) { return vmk::ct_hit_segment_sphere(&o1, a, b); }),
        make("hit_capsule", seg, cap,
             [&](auto& a, auto& b) { return vmk::ct_hit_segment_capsule(&o1, a, b); }),
        make("hit_plane_front", seg, plane,
             [&](auto& a, auto& b) { return vmk::ct_hit_segment_plane_front(&o1, a, b); }),
        make("hit_quadrangle_front", seg, quad,
             [&](auto& a, auto& b) { return vmk::ct_hit_segment_quadrangle_front(&o1, a, b); }),
        make("hit_triangle_front", seg, tri,
             [&](auto& a, auto& b) { return vmk::ct_hit_segment_triangle_front(&o1, a, b); }),
        make("clip_segment_quadrangle", capsule(v(-3, 0, 0), v(3, 0, 0)), quad,
             [&](auto& a, auto& b) { return vmk::ct_clip_segment_quadrangle(&o1, a, b); }),
        make("clip_face_quadrangle", quad, quad,
             [&](auto& a, auto& b) { return vmk::ct_clip_face_quadrangle(&o1, a, b); }),
        make("overlap_coplanar_triangles", tri, tri,
             [&](auto& a, auto& b) { return vmk::ct_overlap_coplanar_triangles(a, b); }),
        make("aabox_capsule", box, cap,
             [&](auto& a, auto& b) { return vmk::ct_overlap_aabox_capsule(a, b); }),
        make("orbox_capsule", obox, cap,
             [&](auto& a, auto& b) { return vmk::ct_overlap_orbox_capsule(a, b); }),
        make("aabox_orbox", box, obox,
             [&](auto& a, auto& b) { return vmk::ct_overlap_aabox_orbox(a, b); }),
        make("orbox_orbox", obox, obox,
             [&](auto& a, auto& b) { return vmk::ct_overlap_orbox_orbox(a, b); }),
        make("aabox_quadrangle", box, quad,
             [&](auto& a, auto& b) { return vmk::ct_overlap_aabox_quadrangle(a, b); }),
        make("aabox_triangle", box, tri,
             [&](auto& a, auto& b) { return vmk::ct_overlap_aabox_triangle(a, b); }),
        make("orbox_quadrangle", obox, quad,
             [&](auto& a, auto& b) { return vmk::ct_overlap_orbox_quadrangle(a, b); }),
        make("orbox_triangle", obox, tri,
             [&](auto& a, auto& b) { return vmk::ct_overlap_orbox_triangle(a, b); }),
        make("sphere_quadrangle", ball, quad,
             [&](auto& a, auto& b) { return vmk::ct_overlap_sphere_quadrangle(a, b); }),
        make("sphere_triangle", ball, tri,
             [&](auto& a, auto& b) { return vmk::ct_overlap_sphere_triangle(a, b); }),
        make("capsule_quadrangle", cap, quad,
             [&](auto& a, auto& b) { return vmk::ct_overlap_capsule_quadrangle(a, b); }),
        make("capsule_triangle", cap, tri,
             [&](auto& a, auto& b) { return vmk::ct_overlap_capsule_triangle(a, b); }),
        make("quadrangle_quadrangle", wall_q, quad,
             [&](auto& a, auto& b) { return vmk::ct_overlap_quadrangle_quadrangle(a, b); }),
        make("triangle_triangle", wall, tri,
             [&](auto& a, auto& b) { return vmk::ct_overlap_triangle_triangle(a, b); }),
        make("triangle_quadrangle", wall, quad,
             [&](auto& a, auto& b) { return vmk::ct_overlap_triangle_quadrangle(a, b); }),
        make("sweep_sphere_aabox", sw, box,
             [&](auto& a, auto& b) { return vmk::ct_sweep_sphere_aabox(&o1, &o2, a, b); }),
        make("sweep_sphere_orbox", sw, obox,
             [&](auto& a, auto& b) { return vmk::ct_sweep_sphere_orbox(&o1, &o2, a, b); }),
        make("sweep_sphere_capsule", sw, cap,
             [&](auto& a, auto& b) { return vmk::ct_sweep_sphere_capsule(&o1, &o2, a, b); }),
        make("sweep_sphere_segment", sw, capsule(v(-3, -0.2f, 0), v(3, -0.2f, 0)),
             [&](auto& a, auto& b) { return vmk::ct_sweep_sphere_segment(&o1, &o2, a, b); }),
        make("sweep_sphere_plane", sw, plane,
             [&](auto& a, auto& b) { return vmk::ct_sweep_sphere_plane(&o1, &o2, a, b); }),
        make("sweep_sphere_quadrangle", sw, quad,
             [&](auto& a, auto& b) { return vmk::ct_sweep_sphere_quadrangle(&o1, &o2, a, b); }),
        make("sweep_sphere_triangle", sw, tri,
             [&](auto& a, auto& b) { return vmk::ct_sweep_sphere_triangle(&o1, &o2, a, b); }),
        make("sweep_sphere_quadrangle_edges", sweep(v(1.1f, 0, 3), v(1.1f, 0, -3), 0.2f), quad,
             [&](auto& a, auto& b) {
                 return vmk::ct_sweep_sphere_quadrangle_edges(&o1, &o2, a, b);
             }),
        make("sweep_sphere_triangle_face", sw, tri,
             [&](auto& a, auto& b) { return vmk::ct_sweep_sphere_triangle_face(&o1, &o2, a, b); }),
        make("sweep_sphere_sphere", sw, ball,
             [&](auto& a, auto& b) { return vmk::ct_sweep_sphere_sphere(&o1, &o2, a, b); }),
        make("sweep_moving_spheres", sw, sw2,
             [&](auto& a, auto& b) { return vmk::ct_sweep_moving_spheres(&o1, &o2, &o3, a, b); }),
        make("sweep_sphere_moving_aabox", sw, still,
             [&](auto& a, auto& b) {
                 return vmk::ct_sweep_sphere_moving_aabox(&o1, &o2, &o3, a, b);
             }),
        make("sweep_aabox_aabox", mbox, still,
             [&](auto& a, auto& b) { return vmk::ct_sweep_aabox_aabox(&o1, &o2, &o3, a, b); }),
        make("sweep_aabox_plane", mbox, plane,
             [&](auto& a, auto& b) { return vmk::ct_sweep_aabox_plane(&o1, &o2, &o3, a, b); }),
        make("sweep_aabox_orbox", mbox, obox,
             [&](auto& a, auto& b) { return vmk::ct_sweep_aabox_orbox(&o1, &o2, &o3, a, b); }),
        make("sweep_aabox_quadrangle", mbox, quad,
             [&](auto& a, auto& b) { return vmk::ct_sweep_aabox_quadrangle(&o1, &o2, &o3, a, b); }),
        make("sweep_aabox_triangle", mbox, tri,
             [&](auto& a, auto& b) { return vmk::ct_sweep_aabox_triangle(&o1, &o2, &o3, a, b); }),
        make("sweep_aabox_triangle_features", moving_box(v(0, 0, 0), v(1, 1, 1), v(4, 0, 0)),
             triangle(v(3, 0.2f, 0.1f), v(6, -2, 0), v(6, 2, 0)),
             [&](auto& a,
                 auto& b) { return vmk::ct_sweep_aabox_triangle_features(&o1, &o2, &o3, a, b); }),
    };
    for (const entry& k : kernels) {
        EXPECT_NE(k.call(false, false, 0), 0u) << k.name << ": the scene should meet";
        // A ray is the first two rows of its record; the third is not read.
        const bool ray = std::string(k.name).find("ray_") != std::string::npos;
        for (int row = 0; row < 5; ++row) {
            EXPECT_EQ(k.call(true, false, row), 0u)
                << k.name << " NaN in the first record, row " << row;
            if (ray && row % 3 == 2) continue;
            EXPECT_EQ(k.call(false, true, row), 0u)
                << k.name << " NaN in the second record, row " << row;
        }
    }
}

}  // namespace
