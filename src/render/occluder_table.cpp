#include "src/render/occluder_table.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/core/mtx.h"
#include "engine/file/refusal.h"
#include "src/render/cull_math.h"

using vmk::mat4;
using vmk::s32;
using vmk::u32;
using vmk::vec4;
namespace simd = culling::simd;

namespace {

constexpr const char* k_what = "occluders";
// The scenario position whose events keep occluders nearer than 23 units out.
constexpr s32 k_far_event_position = 0x10D0014;
constexpr float k_event_near = 10.0f;
constexpr float k_far_event_near = 23.0f;
constexpr s32 k_keep_near_mode = 14;
// A squared length below this gives no direction (a zero-area quad, an edge
// through the eye).
constexpr float k_min_length2 = 1e-30f;

inline vec4 vmin(const vec4& a, const vec4& b) {
    return vmk::from_m128(_mm_min_ps(vmk::to_m128(a), vmk::to_m128(b)));
}
inline vec4 vmax(const vec4& a, const vec4& b) {
    return vmk::from_m128(_mm_max_ps(vmk::to_m128(a), vmk::to_m128(b)));
}
inline vec4 vabs(const vec4& a) { return vmk::from_m128(simd::abs(vmk::to_m128(a))); }

inline bool finite3(const vec4& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The four edge values of transposed edge planes at point p (lane k = edge k).
inline __m128 edge_values(const vec4* e, const vec4& p) {
    return _mm_add_ps(
        _mm_add_ps(_mm_mul_ps(vmk::to_m128(e[0]), _mm_set1_ps(p.x)),
                   _mm_mul_ps(vmk::to_m128(e[1]), _mm_set1_ps(p.y))),
        _mm_add_ps(_mm_mul_ps(vmk::to_m128(e[2]), _mm_set1_ps(p.z)), vmk::to_m128(e[3])));
}
// |dot| of the edge planes (without distance terms) with direction a.
inline __m128 edge_spans(const vec4* e, const vec4& a) {
    return simd::abs(_mm_add_ps(_mm_add_ps(_mm_mul_ps(vmk::to_m128(e[0]), _mm_set1_ps(a.x)),
                                           _mm_mul_ps(vmk::to_m128(e[1]), _mm_set1_ps(a.y))),
                                _mm_mul_ps(vmk::to_m128(e[2]), _mm_set1_ps(a.z))));
}

inline s32 saturated_add(s32 a, s32 b) {
    const std::int64_t r = static_cast<std::int64_t>(a) + b;
    return r > INT32_MAX ? INT32_MAX : (r < INT32_MIN ? INT32_MIN : static_cast<s32>(r));
}

}  // namespace

namespace culling {

s32 depth_key(float z) {
    const float v = 1024.0f * z;
    if (!(v > -2147483648.0f)) {
        return INT32_MIN;  // far beyond (or NaN)
    }
    if (v >= 2147483520.0f) {
        return INT32_MAX - 127;
    }
    return static_cast<s32>(v);
}

u32 quadrant_mask(const vec4& lo, const vec4& hi) {
    u32 m = 0;
    m |= (lo.x < 0.0f && lo.y < 0.0f) ? 1u : 0u;
    m |= (lo.y < 0.0f && hi.x > 0.0f) ? 2u : 0u;
    m |= (lo.x < 0.0f && hi.y > 0.0f) ? 4u : 0u;
    m |= (hi.x > 0.0f && hi.y > 0.0f) ? 8u : 0u;
    return m;
}

}  // namespace culling

void occluder_quad::compute_bounds() {
    centre = (world0 + world1 + world2 + world3) * 0.25f;
    extents = vmax(vmax(vabs(centre - world0), vabs(centre - world1)),
                   vmax(vabs(centre - world2), vabs(centre - world3)));
}

void occluder_quad::prepare(const mat4& view) {
    // Every occluder is pushed 0.02 units away from the eye.
    static const __m128 bias = _mm_setr_ps(0.0f, 0.0f, -0.02f, 0.0f);
    auto place = [&](const vec4& p) {
        return vmk::from_m128(_mm_add_ps(simd::point(view, vmk::to_m128(p)), bias));
    };
    view0 = place(world0);
    view1 = place(world1);
    view2 = place(world2);
    view3 = place(world3);
    auto refuse = [&]() {
        key = culling::k_key_facing_away;
        usable = 0;
        mask = 0;
    };
    const vec4 p[4] = {view0, view1, view2, view3};
    if (!finite3(p[0]) || !finite3(p[1]) || !finite3(p[2]) || !finite3(p[3])) {
        plane = vec4{};
        refuse();
        return;
    }
    const vec4 n = simd::cross3(p[1] - p[0], p[2] - p[0]);
    const float n2 = simd::dot3(n, n);
    if (!(n2 >= k_min_length2) || !std::isfinite(n2)) {
        plane = vec4{};
        refuse();
        return;
    }
    const vec4 u = n * simd::rsqrt_refined(n2);
    plane = {u.x, u.y, u.z, -simd::dot3(u, p[0])};
    if (!(plane.w >= 0.0f)) {
        plane = vec4{};
        refuse();  // the eye is behind the quad
        return;
    }
    vec4 e[4];
    for (u32 k = 0; k < 4; ++k) {
        const vec4 c = simd::cross3(p[k == 3 ? 0 : k + 1], p[k]);
        const float c2 = simd::dot3(c, c);
        if (!(c2 >= k_min_length2) || !std::isfinite(c2)) {
            plane = vec4{};
            refuse();  // an edge through the eye gives no edge plane
            return;
        }
        e[k] = c * simd::rsqrt_refined(c2);
    }
    usable = 1;
    edge_x = {e[0].x, e[1].x, e[2].x, e[3].x};
    edge_y = {e[0].y, e[1].y, e[2].y, e[3].y};
    edge_z = {e[0].z, e[1].z, e[2].z, e[3].z};
    edge_w = vec4{};
    const vec4 lo = vmin(vmin(p[0], p[1]), vmin(p[2], p[3]));
    const vec4 hi = vmax(vmax(p[0], p[1]), vmax(p[2], p[3]));
    mask = culling::quadrant_mask(lo, hi);
    key = culling::depth_key(hi.z);
}

// ---- the occluder table ----

void coccluder_table::begin_frame(const cview_volume& volume, const mat4& view_matrix, s32 fov) {
    far_bound = volume.far_bound;
    near_bound = volume.near_bound;
    plane_x = volume.plane_x;
    plane_y = volume.plane_y;
    plane_z = volume.plane_z;
    view = view_matrix;
    count = 0;
    focal = vec4::splat(-(1.0f / culling::half_fov_tangent(fov)));
    min_screen_size = vec4::splat(0.012f);
    plane_threshold = vec4{};
}

void coccluder_table::load(const cocclusion_manager& manager) {
    const u32 n = manager.selected_count < culling::k_table_capacity ? manager.selected_count
                                                                     : culling::k_table_capacity;
    for (u32 i = 0; i < n; ++i) {
        const occluder_quad& q = manager.occluders[manager.selected_list[i]];
        entries[i] = {saturated_add(q.key, 10), q.mask};
        planes[i] = q.plane;
        edges[i][0] = q.edge_x;
        edges[i][1] = q.edge_y;
        edges[i][2] = q.edge_z;
        edges[i][3] = q.edge_w;
    }
    count = n;
}

s32 coccluder_table::test_box(const vec4& c, const vec4& a0, const vec4& a1, const vec4& a2) const {
    const vec4 e = vmax(vmax(vabs(a0), vabs(a1)), vabs(a2));
    const vec4 lo = c - e;
    const vec4 hi = c + e;
    const u32 box_mask = culling::quadrant_mask(lo, hi);
    const s32 box_key = culling::depth_key(lo.z);
    for (u32 i = 0; i < count; ++i) {
        if (entries[i].key < box_key) {
            break;  // this and every later entry lie behind the box
        }
        if ((entries[i].mask & box_mask) != box_mask) {
            continue;
        }
        const vec4& n = planes[i];
        const float dp = simd::dot3(n, c) + n.w;
        if (!(dp < 0.0f)) {
            continue;
        }
        const __m128 ev = edge_values(edges[i], c);
        if (_mm_movemask_ps(_mm_cmpgt_ps(ev, _mm_setzero_ps())) != 0xF) {
            continue;
        }
        const float r = std::fabs(simd::dot3(n, a0)) + std::fabs(simd::dot3(n, a1)) +
                        std::fabs(simd::dot3(n, a2));
        if (!(dp < -r)) {
            continue;
        }
        const __m128 spans =
            _mm_add_ps(_mm_add_ps(edge_spans(edges[i], a0), edge_spans(edges[i], a1)),
                       edge_spans(edges[i], a2));
        if (_mm_movemask_ps(_mm_cmplt_ps(spans, ev)) == 0xF) {
            return 0;
        }
    }
    return 1;
}

namespace {

// 1 unless an entry hides the sphere (a point when the radius is 0): wholly
// behind its plane and inside its four edges by more than the radius.
s32 sphere_visible(const coccluder_table& t, const vec4& c, float radius, u32 mask, s32 key) {
    const __m128 rr = _mm_set1_ps(radius);
    for (u32 i = 0; i < t.count; ++i) {
        if (t.entries[i].key < key) {
            break;
        }
        if ((t.entries[i].mask & mask) != mask) {
            continue;
        }
        const vec4& n = t.planes[i];
        if (!(simd::dot3(n, c) + n.w < -radius)) {
            continue;
        }
        if (_mm_movemask_ps(_mm_cmplt_ps(rr, edge_values(t.edges[i], c))) == 0xF) {
            return 0;
        }
    }
    return 1;
}

}  // namespace

s32 coccluder_table::test_sphere(const vec4& c, float radius) const {
    const vec4 r = vec4::splat(radius);
    return sphere_visible(*this, c, radius, culling::quadrant_mask(c - r, c + r),
                          culling::depth_key(c.z - radius));
}

s32 coccluder_table::test_point(const vec4& p) const {
    // The single quarter holding the point; a coordinate that is not
    // positive counts as negative.
    const u32 mask = 1u << ((p.x > 0.0f ? 1u : 0u) + (p.y > 0.0f ? 2u : 0u));
    return sphere_visible(*this, p, 0.0f, mask, culling::depth_key(p.z));
}

namespace {
inline __m128 side_dots(const coccluder_table& t, const vec4& p) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(vmk::to_m128(t.plane_x), _mm_set1_ps(p.x)),
                                 _mm_mul_ps(vmk::to_m128(t.plane_y), _mm_set1_ps(p.y))),
                      _mm_mul_ps(vmk::to_m128(t.plane_z), _mm_set1_ps(p.z)));
}
}  // namespace

s32 coccluder_table::test_view_box(const vec4& c, const vec4& a0, const vec4& a1, const vec4& a2,
                                   float far_value) const {
    const float rz = std::fabs(a0.z) + std::fabs(a1.z) + std::fabs(a2.z);
    if (!(far_value < c.z + rz) || !(c.z - rz < near_bound.x)) {
        return 0;
    }
    const __m128 r =
        _mm_add_ps(_mm_add_ps(simd::abs(side_dots(*this, a0)), simd::abs(side_dots(*this, a1))),
                   simd::abs(side_dots(*this, a2)));
    return _mm_movemask_ps(_mm_cmplt_ps(side_dots(*this, c), r)) == 0xF ? 1 : 0;
}

s32 coccluder_table::test_view_sphere(const vec4& c, float radius, float far_value) const {
    if (!(far_value < c.z + radius) || !(c.z - radius < near_bound.x)) {
        return 0;
    }
    return _mm_movemask_ps(_mm_cmplt_ps(side_dots(*this, c), _mm_set1_ps(radius))) == 0xF ? 1 : 0;
}

// ---- the manager ----

struct cocclusion_manager::candidate {
    occluder_quad* quad;
    s32 index;
    s32 key;
};
static_assert(sizeof(cocclusion_manager::candidate) == 16);

cocclusion_manager::cocclusion_manager(void* work, std::size_t work_size, u32 raster_threads) {
    if (work != nullptr && (reinterpret_cast<std::uintptr_t>(work) & 15u) == 0) {
        candidates_ = static_cast<candidate*>(work);
        work_size_ = work_size;
    }
    software_.initialize(raster_threads, work, work_size);
}

cocclusion_manager::~cocclusion_manager() { software_.shutdown(); }

bool cocclusion_manager::set_occluders(occluder_quad* quads, u32 count, const char* source) {
    const char* why = nullptr;
    if (quads == nullptr && count != 0) {
        why = "records are missing";
    } else if (count > capacity) {
        why = "more than 1,024 occluders";
    } else if (count * culling::k_work_bytes_per_occluder > work_size_) {
        why = "the occluders do not fit the work buffer";
    }
    if (why != nullptr) {
        vmk::report_refusal(k_what, {why, 0}, static_cast<vmk::u64>(count) * sizeof(occluder_quad),
                            source, quads);
        return false;
    }
    occluders = quads;
    occluder_count = count;
    active = 1;
    return true;
}

void cocclusion_manager::forget_occluders(const occluder_quad* quads) {
    if (quads == occluders) {
        active = 0;
    }
}

void cocclusion_manager::clear_occluders() {
    occluders = nullptr;
    occluder_count = 0;
    active = 0;
}

void cocclusion_manager::update(cview_volume& volume, const occlusion_frame& frame) {
    float d = near_distance;
    if (frame.story_event || frame.finishing_move_mode != 0) {
        d = frame.scenario_position == k_far_event_position ? k_far_event_near : k_event_near;
        if (frame.phase == static_cast<s32>(core::k_phase_after_camera_normal)) {
            skip = 1;
        }
    }
    const s32 s = skip;
    table_.begin_frame(volume, frame.view, frame.fov);
    if (s != 0) {
        skip = 0;
        return;
    }
    software_.invalidate();
    if (active == 0) {
        return;
    }

    const mat4& m = frame.view;
    volume.override_near(d);
    u32 n = 0;
    for (u32 j = 0; j < occluder_count; ++j) {
        occluder_quad& q = occluders[j];
        const __m128 e = vmk::to_m128(q.extents);
        const vec4 c = vmk::from_m128(simd::point(m, vmk::to_m128(q.centre)));
        const vec4 a0 = vmk::from_m128(_mm_mul_ps(simd::splat_x(e), vmk::to_m128(m.row[0])));
        const vec4 a1 = vmk::from_m128(_mm_mul_ps(simd::splat_y(e), vmk::to_m128(m.row[1])));
        const vec4 a2 = vmk::from_m128(_mm_mul_ps(simd::splat_z(e), vmk::to_m128(m.row[2])));
        if (culling::frustum_test_box(volume, nullptr, c, a0, a1, a2) == 0) {
            q.usable = 0;
            continue;
        }
        q.prepare(m);
        if (q.usable != 0) {
            candidates_[n++] = {&q, static_cast<s32>(j), q.key};
        }
    }
    volume.restore_near();
    if (frame.game_mode != k_keep_near_mode) {
        near_distance = culling::k_default_near_distance;
    }

    candidate* list = candidates_;
    if (n >= 2) {
        // Stable bottom-up merge sort, nearest (largest key) first; the
        // scratch follows the candidate list in the work buffer.
        candidate* from = candidates_;
        candidate* to = candidates_ + n;
        for (u32 width = 1; width < n; width *= 2) {
            for (u32 lo = 0; lo < n; lo += 2 * width) {
                const u32 mid = lo + width < n ? lo + width : n;
                const u32 hi = lo + 2 * width < n ? lo + 2 * width : n;
                u32 a = lo, b = mid, o = lo;
                while (a < mid && b < hi) {
                    to[o++] = from[b].key > from[a].key ? from[b++] : from[a++];
                }
                while (a < mid) {
                    to[o++] = from[a++];
                }
                while (b < hi) {
                    to[o++] = from[b++];
                }
            }
            candidate* t = from;
            from = to;
            to = t;
        }
        list = from;

        // Drop candidates inside a nearer one's occlusion volume.
        u32 kept = 1;
        for (u32 b = 1; b < n; ++b) {
            occluder_quad& qb = *list[b].quad;
            const vec4 corners[4] = {qb.view3, qb.view2, qb.view1, qb.view0};
            bool hidden = false;
            for (u32 a = 0; a < kept && !hidden; ++a) {
                const occluder_quad& qa = *list[a].quad;
                if ((qa.mask & qb.mask) != qb.mask) {
                    continue;
                }
                const vec4 edges[4] = {qa.edge_x, qa.edge_y, qa.edge_z, qa.edge_w};
                hidden = true;
                for (const vec4& c : corners) {
                    if (!(simd::dot3(qa.plane, c) + qa.plane.w <= 0.0f) ||
                        _mm_movemask_ps(_mm_cmpge_ps(edge_values(edges, c), _mm_setzero_ps())) !=
                            0xF) {
                        hidden = false;
                        break;
                    }
                }
            }
            if (hidden) {
                qb.usable = 0;
            } else {
                list[kept++] = list[b];
            }
        }
        n = kept;
    }

    selected_count = 0;
    std::memset(selected_flags, 0, sizeof(s32) * occluder_count);
    if (occluders == nullptr) {
        return;
    }
    for (u32 i = 0; i < n; ++i) {
        const occluder_quad& q = *list[i].quad;
        const s32 j = list[i].index;
        selected_flags[j] = 1;
        selected_depth[j] =
            std::fmax(std::fmax(q.view0.z, q.view1.z), std::fmax(q.view2.z, q.view3.z));
        selected_list[i] = j;
    }
    selected_count = n;
    table_.load(*this);
    software_.submit_occluders(occluders, selected_list, selected_count, d, frame.view,
                               frame.projection);
}

s32 cocclusion_manager::test_box_visible(const vec4& c, const vec4& a0, const vec4& a1,
                                         const vec4& a2) const {
    if (active == 0) {
        return 1;
    }
    if (software_.test_box(c, a0, a1, a2) == 0) {
        return 0;
    }
    return table_.test_box(c, a0, a1, a2);
}

s32 cocclusion_manager::test_sphere_visible(const vec4& c, float radius) const {
    if (active == 0) {
        return 1;
    }
    if (software_.test_sphere(c, radius) == 0) {
        return 0;
    }
    return table_.test_sphere(c, radius);
}

s32 cocclusion_manager::test_point_visible(const vec4& p) const {
    return active == 0 ? 1 : table_.test_point(p);
}

s32 cocclusion_manager::test_box_record_visible(const cull_box_record& box, const mat4& m) const {
    const __m128 e = vmk::to_m128(box.extents);
    return test_box_visible(vmk::from_m128(simd::point(m, vmk::to_m128(box.centre))),
                            vmk::from_m128(_mm_mul_ps(simd::splat_x(e), vmk::to_m128(m.row[0]))),
                            vmk::from_m128(_mm_mul_ps(simd::splat_y(e), vmk::to_m128(m.row[1]))),
                            vmk::from_m128(_mm_mul_ps(simd::splat_z(e), vmk::to_m128(m.row[2]))));
}

s32 cocclusion_manager::test_box_axes2_visible(const vec4& c, const vec4& a0, const vec4& a1,
                                               const vec4& a2, const mat4& a, const mat4& b) const {
    mat4 m;
    vmk::mtx_mul_affine(&m, a, b);
    return test_box_visible(vmk::from_m128(simd::point(m, vmk::to_m128(c))),
                            vmk::from_m128(simd::direction(m, vmk::to_m128(a0))),
                            vmk::from_m128(simd::direction(m, vmk::to_m128(a1))),
                            vmk::from_m128(simd::direction(m, vmk::to_m128(a2))));
}

s32 cocclusion_manager::test_box_record2_visible(const cull_box_record& box, const mat4& a,
                                                 const mat4& b) const {
    const vec4& e = box.extents;
    return test_box_axes2_visible(box.centre, {e.x, 0.0f, 0.0f, 0.0f}, {0.0f, e.y, 0.0f, 0.0f},
                                  {0.0f, 0.0f, e.z, 0.0f}, a, b);
}

s32 cocclusion_manager::test_sphere_record2_visible(const vec4& sphere, const mat4& a,
                                                    const mat4& b) const {
    return test_sphere2_visible(sphere, sphere.w, a, b);
}

s32 cocclusion_manager::test_sphere2_visible(const vec4& c, float radius, const mat4& a,
                                             const mat4& b) const {
    mat4 m;
    vmk::mtx_mul_affine(&m, a, b);
    return test_sphere_visible(vmk::from_m128(simd::point(m, vmk::to_m128(c))), radius);
}

namespace culling {

bool register_occluder_file(cocclusion_manager& manager, void* data, std::size_t size,
                            const char* source) {
    const char* why = nullptr;
    if (data == nullptr && size != 0) {
        why = "the block is missing";
    } else if ((reinterpret_cast<std::uintptr_t>(data) & 15u) != 0) {
        why = "the block is not 16-byte aligned";
    } else if (size % sizeof(occluder_quad) != 0) {
        why = "the size is not a whole number of 256-byte records";
    } else if (size / sizeof(occluder_quad) > k_max_occluders) {
        why = "more than 1,024 occluders";
    }
    if (why != nullptr) {
        vmk::report_refusal("occluders: data file", {why, 0}, size, source, data);
        return false;
    }
    auto* quads = static_cast<occluder_quad*>(data);
    const u32 count = static_cast<u32>(size / sizeof(occluder_quad));
    for (u32 i = 0; i < count; ++i) {
        quads[i].compute_bounds();
    }
    return manager.set_occluders(count != 0 ? quads : nullptr, count, source);
}

s32 test_box_visible(const vec4& c, const vec4& a0, const vec4& a1, const vec4& a2) {
    return g_occlusion_manager ? g_occlusion_manager->test_box_visible(c, a0, a1, a2) : 1;
}
s32 test_sphere_visible(const vec4& c, float radius) {
    return g_occlusion_manager ? g_occlusion_manager->test_sphere_visible(c, radius) : 1;
}
s32 test_point_visible(const vec4& p) {
    return g_occlusion_manager ? g_occlusion_manager->test_point_visible(p) : 1;
}
s32 test_box_record_visible(const cull_box_record& box, const mat4& m) {
    return g_occlusion_manager ? g_occlusion_manager->test_box_record_visible(box, m) : 1;
}
s32 test_box_axes2_visible(const vec4& c, const vec4& a0, const vec4& a1, const vec4& a2,
                           const mat4& a, const mat4& b) {
    return g_occlusion_manager ? g_occlusion_manager->test_box_axes2_visible(c, a0, a1, a2, a, b)
                               : 1;
}
s32 test_box_record2_visible(const cull_box_record& box, const mat4& a, const mat4& b) {
    return g_occlusion_manager ? g_occlusion_manager->test_box_record2_visible(box, a, b) : 1;
}
s32 test_sphere_record2_visible(const vec4& sphere, const mat4& a, const mat4& b) {
    return g_occlusion_manager ? g_occlusion_manager->test_sphere_record2_visible(sphere, a, b) : 1;
}
s32 test_sphere2_visible(const vec4& c, float radius, const mat4& a, const mat4& b) {
    return g_occlusion_manager ? g_occlusion_manager->test_sphere2_visible(c, radius, a, b) : 1;
}

}  // namespace culling
