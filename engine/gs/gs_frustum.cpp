#include "engine/gs/gs_frustum.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "engine/gs/gs_system.h"

namespace vmk {
namespace {

constexpr float k_degenerate = 0x1p-16f;

inline vec4 cross3(const vec4& a, const vec4& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}
inline float dot3(const vec4& a, const vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

vec4 column(const mat4& m, u32 k) { return {m.row[0][k], m.row[1][k], m.row[2][k], m.row[3][k]}; }

vec4 sign_mask(const vec4& v) {
    vec4 s;
    for (u32 k = 0; k < 4; ++k) {
        s[k] = std::bit_cast<float>(v[k] < 0.0f ? 0xFFFFFFFFu : 0u);
    }
    return s;
}

// The point on planes a, b and c (n . p + d = 0), or zero with `degenerate`.
vec4 meet(const vec4& a, const vec4& b, const vec4& c, bool* degenerate) {
    const vec4 bc = cross3(b, c);
    const float det = dot3(a, bc);
    if (std::fabs(det) <= k_degenerate) {
        *degenerate = true;
        return {};
    }
    *degenerate = false;
    vec4 p = (bc * a.w + cross3(c, a) * b.w + cross3(a, b) * c.w) * (-1.0f / det);
    p.w = 0.0f;
    return p;
}

// Four planes in columns (x, y, z, d) with their sign masks: bit 0 of the
// answer is set when the box is outside one of them, bit 1 when it crosses.
inline u32 test_four(const __m128* col, const __m128* sgn, __m128 cx, __m128 cy, __m128 cz,
                     __m128 hx, __m128 hy, __m128 hz) {
    // The masks' sign bits flip the half extents towards the farthest corner.
    const __m128 sign_bit = _mm_set1_ps(-0.0f);
    const __m128 ox = _mm_xor_ps(hx, _mm_and_ps(sgn[0], sign_bit));
    const __m128 oy = _mm_xor_ps(hy, _mm_and_ps(sgn[1], sign_bit));
    const __m128 oz = _mm_xor_ps(hz, _mm_and_ps(sgn[2], sign_bit));
    const __m128 centre = _mm_add_ps(_mm_add_ps(_mm_mul_ps(col[0], cx), _mm_mul_ps(col[1], cy)),
                                     _mm_add_ps(_mm_mul_ps(col[2], cz), col[3]));
    const __m128 reach = _mm_add_ps(_mm_add_ps(_mm_mul_ps(col[0], ox), _mm_mul_ps(col[1], oy)),
                                    _mm_mul_ps(col[2], oz));
    const __m128 zero = _mm_setzero_ps();
    const int out = _mm_movemask_ps(_mm_cmplt_ps(_mm_add_ps(centre, reach), zero));
    const int cross = _mm_movemask_ps(_mm_cmplt_ps(_mm_sub_ps(centre, reach), zero));
    return (out != 0 ? 1u : 0u) | (cross != 0 ? 2u : 0u);
}

}  // namespace

u32 gs_frustum_build(gs_frustum* f, const mat4& m) {
    const vec4 c0 = column(m, 0), c1 = column(m, 1), c2 = column(m, 2), c3 = column(m, 3);
    const vec4 raw[6] = {c3 - c0, c3 + c0, c3 - c1, c3 + c1, c3 - c2, c3 + c2};
    for (u32 i = 0; i < 6; ++i) {
        const float len = std::sqrt(dot3(raw[i], raw[i]));
        f->planes[i] = len > 0.0f ? raw[i] * (1.0f / len) : raw[i];
        f->signs[i] = sign_mask(f->planes[i]);
    }
    bool last_degenerate = false;
    for (u32 k = 0; k < 8; ++k) {
        const vec4& a = f->planes[(k & 1) != 0 ? 4 : 5];
        const vec4& b = f->planes[(k & 2) != 0 ? 3 : 2];
        const vec4& c = f->planes[(k & 4) != 0 ? 0 : 1];
        bool degenerate = false;
        f->corners[k] = meet(a, b, c, &degenerate);
        if (k >= 6) {
            last_degenerate = last_degenerate || degenerate;
        }
    }
    const u32 order[8] = {0, 1, 2, 3, 4, 5, 4, 5};
    for (u32 g = 0; g < 2; ++g) {
        for (u32 lane = 0; lane < 4; ++lane) {
            const u32 p = order[g * 4 + lane];
            for (u32 k = 0; k < 4; ++k) {
                f->columns[g * 4 + k][lane] = f->planes[p][k];
                f->column_signs[g * 4 + k][lane] = f->signs[p][k];
            }
        }
    }
    return last_degenerate ? 1u : 0u;
}

u32 gs_frustum_test_box(const gs_frustum& f, const gs_box& box) {
    const __m128 c = to_m128(box.centre);
    const __m128 h = to_m128(box.half);
    const __m128 cx = _mm_shuffle_ps(c, c, 0x00), cy = _mm_shuffle_ps(c, c, 0x55);
    const __m128 cz = _mm_shuffle_ps(c, c, 0xAA);
    const __m128 hx = _mm_shuffle_ps(h, h, 0x00), hy = _mm_shuffle_ps(h, h, 0x55);
    const __m128 hz = _mm_shuffle_ps(h, h, 0xAA);
    const auto* col = reinterpret_cast<const __m128*>(f.columns);
    const auto* sgn = reinterpret_cast<const __m128*>(f.column_signs);
    const u32 a = test_four(col, sgn, cx, cy, cz, hx, hy, hz);
    if ((a & 1) != 0) {
        return 0;
    }
    const u32 b = test_four(col + 4, sgn + 4, cx, cy, cz, hx, hy, hz);
    if ((b & 1) != 0) {
        return 0;
    }
    return ((a | b) & 2) != 0 ? 2 : 1;
}

u32 gs_frustum_test_sphere(const gs_frustum& f, const vec4& s) {
    for (const vec4& p : f.planes) {
        if (dot3(p, s) + p.w < -s.w) {
            return 0;
        }
    }
    return 1;
}

u32 gs_frustum_test_sweep(const gs_frustum& f, const vec4& sphere, const vec4& v) {
    const float r = sphere.w;
    // The start of the path is part of it: a sphere that starts in the
    // volume touches it whatever the planes' times say (a still sphere has
    // none at all).
    float times[13];
    times[0] = 0.0f;
    u32 n = 1;
    for (const vec4& p : f.planes) {
        const float s = dot3(p, sphere) + p.w;
        const float vn = dot3(p, v);
        float t[2];
        u32 k = 0;
        if (vn == 0.0f) {
            if (s <= r) {
                t[k++] = 0.0f;
                t[k++] = FLT_MAX;
            }
        } else {
            t[k++] = (r - s) / vn;
            t[k++] = (-r - s) / vn;
        }
        for (u32 i = 0; i < k; ++i) {
            if (t[i] >= 0.0f) {
                times[n++] = t[i];
            }
        }
    }
    for (u32 i = 0; i < n; ++i) {
        vec4 at = sphere + v * times[i];
        at.w = 1.1f * r;
        if (gs_frustum_test_sphere(f, at) != 0) {
            return 1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------- bound records

namespace {
gs_bound_array g_bounds;
}

gs_bound_array& gs_bounds() { return g_bounds; }

bool gs_bounds_create(u32 n) {
    gs_bounds_destroy();
    cgs_system* s = gs_context();
    if (s == nullptr || s->gs_allocator == nullptr || n == 0) {
        return false;
    }
    void* block = s->gs_allocator->allocate(std::size_t{n} * sizeof(gs_bound_record), 128);
    if (block == nullptr) {
        return false;
    }
    g_bounds.records = static_cast<gs_bound_record*>(block);
    g_bounds.capacity = n;
    g_bounds.front = g_bounds.back = 0;
    return true;
}

void gs_bounds_destroy() {
    cgs_system* s = gs_context();
    if (g_bounds.records != nullptr && s != nullptr && s->gs_allocator != nullptr) {
        s->gs_allocator->free(g_bounds.records);
    }
    g_bounds.records = nullptr;
    g_bounds.capacity = g_bounds.front = g_bounds.back = 0;
}

void gs_bounds_reset() { g_bounds.front = g_bounds.back = 0; }

gs_bound_record* gs_bounds_add_box(const gs_bound_record& record, u32 mask) {
    gs_bound_array& a = g_bounds;
    if (a.front + a.back + 1 > a.capacity) {
        ++a.dropped;
        return nullptr;
    }
    gs_bound_record* r = &a.records[a.front++];
    r->centre = record.centre;
    r->half = record.half;
    r->half.w = std::bit_cast<float>(mask & ~k_bound_oriented);
    return r;
}

gs_bound_record* gs_bounds_add_orbox(const gs_bound_record* record, u32 mask) {
    gs_bound_array& a = g_bounds;
    if (a.front + a.back + 2 > a.capacity) {
        ++a.dropped;
        return nullptr;
    }
    gs_bound_record* r = &a.records[a.front];
    a.front += 2;
    r[0].centre = record[0].centre;
    r[0].half = record[0].half;
    r[0].half.w = std::bit_cast<float>(mask | k_bound_oriented);
    r[1] = gs_bound_record{record[1].centre, {}};
    return r;
}

vec4 gs_ray_box_point(const gs_box& box, const gs_box& ray) {
    const vec4& o = ray.centre;
    const vec4& d = ray.half;
    float t_near = -FLT_MAX;
    float t_far = FLT_MAX;
    for (u32 k = 0; k < 3; ++k) {
        float lo, hi;
        if (std::fabs(d[k]) <= k_degenerate) {
            lo = -FLT_MAX;
            hi = FLT_MAX;
        } else {
            const float a = (box.centre[k] - o[k] - box.half[k]) / d[k];
            const float b = (box.centre[k] - o[k] + box.half[k]) / d[k];
            lo = a < b ? a : b;
            hi = a < b ? b : a;
        }
        t_near = lo > t_near ? lo : t_near;
        t_far = hi < t_far ? hi : t_far;
    }
    const float t = t_near >= 0.0f ? t_near : t_far;
    vec4 p = o + d * t;
    p.w = 0.0f;
    return p;
}

void gs_transform_box(gs_box* out, const gs_box& box, const mat4& m) {
    const vec4& c = box.centre;
    const vec4& h = box.half;
    vec4 centre = m.row[0] * c.x + m.row[1] * c.y + m.row[2] * c.z + m.row[3];
    vec4 half{};
    for (u32 k = 0; k < 3; ++k) {
        half[k] = std::fabs(m.row[0][k]) * h.x + std::fabs(m.row[1][k]) * h.y +
                  std::fabs(m.row[2][k]) * h.z;
    }
    centre.w = std::sqrt(dot3(half, half));
    out->centre = centre;
    out->half = half;
}

}  // namespace vmk
