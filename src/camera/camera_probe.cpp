#include "src/camera/camera_probe.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/ct/ct_kernels.h"
#include "engine/ct/ct_shape.h"
#include "engine/ct/ct_world.h"
#include "src/math/camera_math.h"
#include "src/phys_app/physics_service.h"
#include "src/util/ray_cast.h"

namespace camera {
namespace {

using vmk::ct_quadrangle;
using vmk::ct_shape;
using vmk::ct_triangle;

inline float dot3(const vec4& a, const vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline vec4 xyz(const vec4& v) { return {v.x, v.y, v.z, 0.0f}; }
inline vec4 cross3(const vec4& a, const vec4& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}
inline float length3(const vec4& v) { return std::sqrt(dot3(v, v)); }
inline bool is_zero3(const vec4& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

vmk::ct_world* static_world() { return physics::seam().collision_world(0); }

// A triangle or quad of a contact list, with its plane and a reference point
// of its own (the mean of its vertices, which lies in its plane).
struct primitive {
    u32 count;  // 3 or 4 vertices
    ct_quadrangle poly;
    vec4 normal;
    float offset;
    vec4 reference;
};

bool read_primitive(const ct_shape& shape, primitive* p) {
    const u32 kind = shape.kind();
    if (kind != vmk::k_ct_kind_triangle && kind != vmk::k_ct_kind_quadrangle) {
        return false;
    }
    p->count = kind == vmk::k_ct_kind_triangle ? 3 : 4;
    p->poly = {};
    std::memcpy(static_cast<void*>(&p->poly), shape.data,
                p->count == 3 ? sizeof(ct_triangle) : sizeof(ct_quadrangle));
    p->normal = xyz(p->poly.normal);
    p->offset = p->poly.v[0].w;
    vec4 sum{};
    for (u32 i = 0; i < p->count; ++i) {
        sum += xyz(p->poly.v[i]);
    }
    p->reference = sum * (1.0f / static_cast<float>(p->count));
    return true;
}

vec4 closest_on(const primitive& p, const vec4& point) {
    vec4 k;
    if (p.count == 3) {
        ct_triangle t;
        std::memcpy(static_cast<void*>(&t), &p.poly, sizeof t);
        vmk::ct_closest_point_triangle(&k, point, t);
    } else {
        vmk::ct_closest_point_quadrangle(&k, point, p.poly);
    }
    return xyz(k);
}

// (c - k) normalised, or the face normal when that has no finite result.
vec4 away_from(const vec4& c, const vec4& k, const vec4& normal) {
    const vec4 n = normalize3(c - k);
    return is_zero3(n) ? normal : n;
}

struct contact {
    float distance;
    vec4 push_dir;  // n
    vec4 closest;   // k
    bool edge;
    u32 prim;
};

// The calling thread's lists (a phase worker's are its own).
struct push_out_scratch {
    ct_shape shapes[k_push_out_contacts];
    primitive prims[k_push_out_contacts];
    contact contacts[k_push_out_contacts];
};
thread_local push_out_scratch t_push_out;
thread_local ct_shape t_sweep_shapes[k_sweep_contacts];

// Resolves the contacts of a sphere of radius r at c0 (sorted nearest first).
// Returns false when the sphere is wedged and may still shrink.
bool resolve(const contact* contacts, u32 count, const primitive* prims, const vec4& c0, float r,
             vec4* out) {
    const contact& first = contacts[0];
    const primitive& first_prim = prims[first.prim];
    vec4 c = c0 + first.push_dir * (r - first.distance);
    vec4 w = first.push_dir * (r - first.distance);
    bool pushed = false;  // a contact after the first has moved the sphere
    for (u32 j = 1; j < count; ++j) {
        const contact& cj = contacts[j];
        const primitive& pj = prims[cj.prim];
        const vec4 m = cj.push_dir * (r - cj.distance);
        const float mw = dot3(m, w);
        if (mw < -1.1920929e-7f && mw / (length3(m) * length3(w)) < -0.707f &&
            r - k_wedge_shrink > k_wedge_floor) {
            return false;
        }
        const vec4 k_now = closest_on(pj, c);
        const float u = r - length3(c - k_now);
        if (!(u > 0.0f)) {
            continue;
        }
        if (!pushed && !first.edge) {
            // Slides: (a) no push yet, (b) a face contact, (c) an edge contact
            // whose face does not turn away behind the first one.
            const bool case_a = is_zero3(w);
            const bool case_b = !case_a && !cj.edge;
            const bool case_c = !case_a && !case_b &&
                                dot3(first_prim.reference - pj.reference, pj.normal) >= 0.0f &&
                                dot3(cj.closest, first_prim.normal) - first_prim.offset <= 0.001f;
            if (case_a || case_b || case_c) {
                vec4 s = m;
                vec4 q = cj.closest;
                if (case_c) {
                    const float p = dot3(c0, pj.normal) - pj.offset;
                    s = pj.normal * (r - p);
                    q = c0 - pj.normal * p;
                }
                if (!case_a) {
                    const vec4 wn = normalize3(w);
                    s = s - wn * dot3(s, wn);
                }
                if (is_zero3(s)) {
                    continue;
                }
                c += s;
                w += s;
                pushed = true;
                const float e = dot3(c - q, pj.normal);
                const vec4 sn = normalize3(s);
                const float sd = dot3(sn, pj.normal);
                if (e > r && sd > 0.0f) {
                    const float t = (e - r) / sd;
                    if (t * t < dot3(s, s)) {
                        c -= sn * t;
                        w -= sn * t;
                    } else {
                        c -= s;
                        w -= s;
                    }
                }
                continue;
            }
        }
        const vec4 dir = away_from(c, k_now, pj.normal);
        c += dir * u;
        w += dir * u;
        pushed = true;
    }
    *out = c;
    return true;
}

// ---- the sweep's plane geometry ----

struct point2 {
    float a;
    float b;
};

// Coordinates of points in the plane of the parallelogram p0 + a u + b e.
struct plane_frame {
    vec4 p0, u, e;
    float uu, ue, ee, det;

    point2 to_ab(const vec4& x) const {
        const vec4 d = x - p0;
        const float ru = dot3(u, d);
        const float re = dot3(e, d);
        return {(ee * ru - ue * re) / det, (uu * re - ue * ru) / det};
    }
    vec4 at(point2 p) const { return xyz(p0 + u * p.a + e * p.b); }
};

constexpr float k_square_slack = 1e-5f;

// The smallest b of the part of segment p-q inside the unit square; false
// when no part is inside. Liang-Barsky.
bool clip_segment_min_b(point2 p, point2 q, point2* best) {
    float t0 = 0.0f;
    float t1 = 1.0f;
    const float da = q.a - p.a;
    const float db = q.b - p.b;
    const float lo = -k_square_slack;
    const float hi = 1.0f + k_square_slack;
    const float num[4] = {p.a - lo, hi - p.a, p.b - lo, hi - p.b};
    const float den[4] = {-da, da, -db, db};
    for (int i = 0; i < 4; ++i) {
        if (den[i] == 0.0f) {
            if (num[i] < 0.0f) {
                return false;
            }
            continue;
        }
        const float t = num[i] / den[i];
        if (den[i] < 0.0f) {
            t0 = std::max(t0, t);
        } else {
            t1 = std::min(t1, t);
        }
    }
    if (!(t0 <= t1)) {
        return false;
    }
    const point2 a{p.a + da * t0, p.b + db * t0};
    const point2 b{p.a + da * t1, p.b + db * t1};
    *best = a.b <= b.b ? a : b;
    return true;
}

// The smallest b of a convex polygon (coordinates in the frame) clipped to
// the unit square. Sutherland-Hodgman against the four sides.
bool clip_polygon_min_b(const point2* in, u32 count, point2* best) {
    point2 buf[2][12];
    u32 n = count;
    std::copy(in, in + count, buf[0]);
    int cur = 0;
    for (int side = 0; side < 4 && n > 0; ++side) {
        auto inside = [side](point2 p) {
            switch (side) {
                case 0:
                    return p.a >= -k_square_slack;
                case 1:
                    return p.a <= 1.0f + k_square_slack;
                case 2:
                    return p.b >= -k_square_slack;
                default:
                    return p.b <= 1.0f + k_square_slack;
            }
        };
        auto cut = [side](point2 p, point2 q) {
            const float edge = side == 0   ? -k_square_slack
                               : side == 1 ? 1.0f + k_square_slack
                               : side == 2 ? -k_square_slack
                                           : 1.0f + k_square_slack;
            const float pv = side < 2 ? p.a : p.b;
            const float qv = side < 2 ? q.a : q.b;
            const float t = (edge - pv) / (qv - pv);
            return point2{p.a + (q.a - p.a) * t, p.b + (q.b - p.b) * t};
        };
        const point2* src = buf[cur];
        point2* dst = buf[1 - cur];
        u32 m = 0;
        for (u32 i = 0; i < n && m + 2 <= 12; ++i) {
            const point2 p = src[i];
            const point2 q = src[(i + 1) % n];
            const bool pin = inside(p);
            const bool qin = inside(q);
            if (pin) {
                dst[m++] = p;
            }
            if (pin != qin) {
                dst[m++] = cut(p, q);
            }
        }
        n = m;
        cur = 1 - cur;
    }
    if (n == 0) {
        return false;
    }
    *best = buf[cur][0];
    for (u32 i = 1; i < n; ++i) {
        if (buf[cur][i].b < best->b) {
            *best = buf[cur][i];
        }
    }
    return true;
}

// Where the primitive meets the parallelogram first along e (smallest b).
bool first_contact(const primitive& prim, const plane_frame& f, const vec4& normal, float offset,
                   const vec4 corners[4], point2* best) {
    constexpr float k_on_plane = 1e-4f;
    float sd[4];
    bool above = true, below = true, flat = true;
    for (u32 i = 0; i < prim.count; ++i) {
        sd[i] = dot3(xyz(prim.poly.v[i]), normal) - offset;
        above = above && sd[i] > 0.0f;
        below = below && sd[i] < 0.0f;
        flat = flat && std::fabs(sd[i]) <= k_on_plane;
    }
    if ((above || below) && !flat) {
        return false;
    }
    bool c_above = true, c_below = true;
    for (int i = 0; i < 4; ++i) {
        const float s = dot3(corners[i], prim.normal) - prim.offset;
        c_above = c_above && s > 0.0f;
        c_below = c_below && s < 0.0f;
    }
    if ((c_above || c_below) && !flat) {
        return false;
    }
    if (flat) {
        point2 poly[4];
        for (u32 i = 0; i < prim.count; ++i) {
            poly[i] = f.to_ab(xyz(prim.poly.v[i]));
        }
        return clip_polygon_min_b(poly, prim.count, best);
    }
    // The primitive meets the plane in a segment: its points on the plane
    // are vertices on it and edges crossing it.
    point2 on[8];
    u32 n = 0;
    for (u32 i = 0; i < prim.count; ++i) {
        const u32 j = (i + 1) % prim.count;
        if (std::fabs(sd[i]) <= k_on_plane) {
            on[n++] = f.to_ab(xyz(prim.poly.v[i]));
        }
        if ((sd[i] > k_on_plane && sd[j] < -k_on_plane) ||
            (sd[i] < -k_on_plane && sd[j] > k_on_plane)) {
            const float t = sd[i] / (sd[i] - sd[j]);
            const vec4 x = xyz(prim.poly.v[i]) + (xyz(prim.poly.v[j]) - xyz(prim.poly.v[i])) * t;
            on[n++] = f.to_ab(x);
        }
    }
    bool found = false;
    for (u32 i = 0; i < n; ++i) {
        for (u32 j = i; j < n; ++j) {
            point2 p;
            if (clip_segment_min_b(on[i], on[j], &p) && (!found || p.b < best->b)) {
                *best = p;
                found = true;
            }
        }
    }
    return found;
}

}  // namespace

vec4 push_out_sphere(const vec4& sphere, u32 mask) {
    const vec4 c0 = xyz(sphere);
    float r = sphere.w;
    vmk::ct_world* world = static_world();
    if (world == nullptr || !(r > 0.0f) || !std::isfinite(r)) {
        return c0;
    }
    push_out_scratch& s = t_push_out;
    // A wedged sphere shrinks and starts again: at most (r - 0.45) / 0.01 rounds.
    for (;;) {
        vmk::ct_contact_list list(s.shapes, k_push_out_contacts);
        const u32 gathered = world->collect(list, vmk::ct_sphere{{c0.x, c0.y, c0.z, r}}, mask);
        u32 count = 0;
        for (u32 i = 0; i < gathered && i < k_push_out_contacts; ++i) {
            primitive& p = s.prims[i];
            if (!read_primitive(s.shapes[i], &p)) {
                continue;
            }
            const vec4 k = closest_on(p, c0);
            const float d = length3(c0 - k);
            const vec4 n = away_from(c0, k, p.normal);
            const float facing = dot3(n, p.normal);
            if (facing >= 0.0f && d < r) {
                s.contacts[count++] = {d, n, k, facing <= 0.999f, i};
            }
        }
        if (count == 0) {
            return c0;
        }
        auto nearer = [](const contact& a, const contact& b) { return a.distance < b.distance; };
        std::make_heap(s.contacts, s.contacts + count, nearer);
        std::sort_heap(s.contacts, s.contacts + count, nearer);
        vec4 c;
        if (resolve(s.contacts, count, s.prims, c0, r, &c)) {
            return xyz(c);
        }
        r -= k_wedge_shrink;
    }
}

vec4 sphere_cast(vec4* normal, vec4* fraction, const vec4& start, const vec4& end, float radius,
                 u32 mask) {
    if (vmk::ct_world* world = static_world()) {
        const vec4 d = xyz(end - start);
        const float length = length3(d);
        const vmk::ct_capsule path{
            {start.x, start.y, start.z, radius}, normalize3(d), {end.x, end.y, end.z, length}};
        vmk::ct_hit hit;
        if (world->sweep_nearest(hit, vmk::ct_sweep_of(path), mask)) {
            const vec4 centre = xyz(hit.result);
            if (normal != nullptr) {
                *normal = xyz(hit.normal);
            }
            if (fraction != nullptr) {
                *fraction = vec4::splat(length > 0.0f ? length3(centre - start) / length : 0.0f);
            }
            return centre;
        }
    }
    if (normal != nullptr) {
        *normal = {};
    }
    if (fraction != nullptr) {
        *fraction = vec4::splat(10.0f);
    }
    return end;
}

vec4 sphere_cast_push_out(const vec4& start, const vec4& end, float r, u32 mask) {
    const vec4 stop = sphere_cast(nullptr, nullptr, start, end, r * 0.25f, mask);
    return push_out_sphere({stop.x, stop.y, stop.z, r}, mask);
}

void sweep_segment(const vec4& p0, const vec4& p1, const vec4& e, u32 mask, sweep_result* result) {
    vmk::ct_world* world = static_world();
    if (world == nullptr || result == nullptr) {
        return;
    }
    plane_frame f{xyz(p0), xyz(p1 - p0), xyz(e), 0, 0, 0, 0};
    f.uu = dot3(f.u, f.u);
    f.ue = dot3(f.u, f.e);
    f.ee = dot3(f.e, f.e);
    f.det = f.uu * f.ee - f.ue * f.ue;
    const vec4 normal = normalize3(cross3(f.u, f.e));
    if (is_zero3(normal) || !(f.det > 0.0f) || !std::isfinite(f.det)) {
        return;  // no area to sweep
    }
    const float offset = dot3(f.p0, normal);
    const vec4 corners[4] = {f.p0, xyz(p1), xyz(p1 + e), xyz(p0 + e)};
    ct_quadrangle area{normal, {corners[0], corners[1], corners[2], corners[3]}};
    area.v[0].w = offset;

    vmk::ct_contact_list list(t_sweep_shapes, k_sweep_contacts);
    const u32 gathered = world->collect(list, area, mask);
    for (u32 i = 0; i < gathered && i < k_sweep_contacts; ++i) {
        primitive prim;
        point2 at;
        if (!read_primitive(t_sweep_shapes[i], &prim) ||
            !first_contact(prim, f, normal, offset, corners, &at)) {
            continue;
        }
        const float b = std::clamp(at.b, 0.0f, 1.0f);
        if (result->hit == 0 || b < result->fraction.x) {
            result->hit = 1;
            result->fraction = vec4::splat(b);
            result->point = f.at({at.a, b});
            result->normal = prim.normal;
        }
    }
}

bool is_enclosed(const vec4& point) {
    const vec4 q = xyz(point);
    struct probe {
        vec4 half;
        vec4 sweep;
    };
    const probe probes[4] = {
        {{1.5f, 0, 0, 0}, {0, 0, 3, 0}},
        {{1.5f, 0, 0, 0}, {0, 0, -3, 0}},
        {{0, 0, 1.5f, 0}, {3, 0, 0, 0}},
        {{0, 0, 1.5f, 0}, {-3, 0, 0, 0}},
    };
    for (const probe& p : probes) {
        sweep_result r;
        sweep_segment(q - p.half, q + p.half, p.sweep, 32, &r);
        if (r.hit == 0 || is_zero3(r.normal)) {
            return false;
        }
    }
    return true;
}

vec4 clamp_eye_motion(const vec4& target, const vec4& previous_eye, const vec4& new_eye) {
    const vec4 jump = xyz(previous_eye - new_eye);
    if (!(dot3(jump, jump) <= 10000.0f)) {
        return {};  // a cut (or no finite eye): the eye jumps freely
    }
    const vec4 b = xyz(new_eye) + normalize3(target - new_eye) * 0.2f;
    const vec4 a = xyz(previous_eye) + normalize3(target - previous_eye) * 0.2f;
    if (a.x == b.x && a.y == b.y && a.z == b.z) {
        return {};
    }
    return xyz(sphere_cast_push_out(a, b, 0.2f, 32) - b);
}

bool segment_blocked(const vec4& p, const vec4& q, s32 n) {
    vmk::ct_world* world = static_world();
    if (world == nullptr || n < 0 || n > 31) {
        return false;
    }
    const u32 mask = 1u << n;
    return world->raycast_any(util::segment_ray(p, q), mask) ||
           world->raycast_any(util::segment_ray(q, p), mask);
}

}  // namespace camera
