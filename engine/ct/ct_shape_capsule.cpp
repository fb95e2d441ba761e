// The capsule shape: kind data {A with the radius r in w; unit axis u; B with
// the length L in w}, B = A + L u. The capsule is a surface: a query whose
// centre lies within r of the segment AB is not in contact.
#include <cmath>

#include "engine/ct/ct_kernels.h"
#include "engine/ct/ct_shape.h"

namespace vmk {

namespace {

float dot3(const vec4& a, const vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
vec4 xyz(const vec4& v) { return {v.x, v.y, v.z, 0.0f}; }
// v / |v|; `fallback` when that has no finite factor (v of length 0).
vec4 normalize_or(const vec4& v, const vec4& fallback) {
    const float inv = 1.0f / std::sqrt(dot3(v, v));
    return std::isfinite(inv) ? xyz(v) * inv : xyz(fallback);
}

const ct_capsule& record(const ct_shape& s) { return *reinterpret_cast<const ct_capsule*>(s.data); }
float radius_of(const ct_shape& s) { return s.data[0].w; }

// The point of the segment nearest p.
vec4 core_point(const ct_shape& s, const vec4& p) {
    const ct_capsule& c = record(s);
    const float t = std::fmin(std::fmax(dot3(p - c.p0, c.axis), 0.0f), c.p1.w);
    return xyz(c.p0 + c.axis * t);
}

float segments_sq(const ct_capsule& a, const ct_capsule& b) {
    vec4 on_a, on_b;
    return ct_closest_segment_segment(&on_a, &on_b, a, b).x;
}

bool overlap_quadrangle(const ct_shape& s, const ct_quadrangle& q) {
    return ct_overlap_capsule_quadrangle(record(s), q) != 0;
}
bool overlap_triangle(const ct_shape& s, const ct_triangle& t) {
    return ct_overlap_capsule_triangle(record(s), t) != 0;
}
bool overlap_capsule(const ct_shape& s, const ct_capsule& c) {
    const float rr = radius_of(s) + c.p0.w;
    return segments_sq(record(s), c) <= rr * rr;
}
bool overlap_ray(const ct_shape& s, const ct_ray& r) {
    return segments_sq(r, record(s)) <= radius_of(s) * radius_of(s);
}
bool overlap_orbox(const ct_shape& s, const ct_orbox& b) {
    return ct_overlap_orbox_capsule(b, record(s)) != 0;
}
bool overlap_aabox(const ct_shape& s, const ct_aabox& b) {
    return ct_overlap_aabox_capsule(b, record(s)) != 0;
}
bool overlap_sphere(const ct_shape& s, const ct_sphere& q) {
    const vec4 d = xyz(q.centre - core_point(s, q.centre));
    const float rr = radius_of(s) + q.centre.w;
    return dot3(d, d) <= rr * rr;
}

// Sphere contact: the centre outside the radius and within r + s of the core.
bool sphere_contact(const ct_shape& s, const ct_sphere& q, vec4* core, float* d2) {
    *core = core_point(s, q.centre);
    const vec4 d = xyz(q.centre - *core);
    *d2 = dot3(d, d);
    const float r = radius_of(s), rr = r + q.centre.w;
    return *d2 > r * r && *d2 <= rr * rr;
}

bool test_sphere(const ct_shape& s, const ct_sphere& q) {
    vec4 core;
    float d2;
    return sphere_contact(s, q, &core, &d2);
}

bool nearest_sphere(const ct_shape& s, ct_hit& hit, const ct_sphere& q) {
    vec4 core;
    float d2;
    if (!sphere_contact(s, q, &core, &d2)) return false;
    const vec4 n = normalize_or(q.centre - core, record(s).axis);
    const vec4 x = core + n * radius_of(s);
    const vec4 gap = xyz(q.centre - x);
    hit.point = {x.x, x.y, x.z, hit.point.w};
    hit.normal = {n.x, n.y, n.z, hit.normal.w};
    hit.result = x + n * (q.centre.w + k_ct_push_out);
    hit.result.w = std::sqrt(dot3(gap, gap));
    hit.flags = k_ct_hit_contact | k_ct_hit_touching;
    hit.kind = k_ct_kind_capsule;
    hit.user = s.user();
    return true;
}

bool test_ray(const ct_shape& s, const ct_ray& ray) {
    vec4 at;
    return ct_hit_segment_capsule(&at, ray, record(s)) == 1;
}

bool nearest_ray(const ct_shape& s, ct_hit& hit, const ct_ray& ray) {
    vec4 x;
    if (ct_hit_segment_capsule(&x, ray, record(s)) != 1) return false;
    const vec4 n = normalize_or(x - core_point(s, x), ray.axis * -1.0f);
    const vec4 run = xyz(x - ray.p0);
    hit.point = {x.x, x.y, x.z, hit.point.w};
    hit.normal = {n.x, n.y, n.z, hit.normal.w};
    hit.result = {x.x, x.y, x.z, std::sqrt(dot3(run, run))};
    hit.flags = k_ct_hit_contact;
    hit.kind = k_ct_kind_capsule;
    hit.user = s.user();
    return true;
}

// The first contact of a sweep: 0 none (moving away, or starting within the
// radius), 1 met while moving (centre y), 2 touching at the start (y = start);
// x the contact point, n the normal.
u32 sweep_contact(const ct_shape& s, const ct_sweep& sw, vec4* x, vec4* n, vec4* y) {
    const float r = radius_of(s), rr = r + sw.p0.w;
    const vec4 core = core_point(s, sw.p0);
    const vec4 start = xyz(sw.p0 - core);
    const float d2 = dot3(start, start);
    if (d2 <= rr * rr) {
        if (!(d2 > r * r)) return 0;
        *n = normalize_or(start, record(s).axis);
        *x = core + *n * r;
        *y = sw.p0;
        return dot3(*x - sw.p0, sw.axis) < 0.0f ? 0 : 2;
    }
    if ((ct_sweep_sphere_capsule(y, x, sw, record(s)) & 1u) == 0) return 0;
    if (dot3(*x - sw.p0, sw.axis) < 0.0f) return 0;
    *n = normalize_or(*x - core_point(s, *x), sw.axis * -1.0f);
    return 1;
}

bool test_sweep(const ct_shape& s, const ct_sweep& sw) {
    vec4 x, n, y;
    return sweep_contact(s, sw, &x, &n, &y) != 0;
}

bool nearest_sweep(const ct_shape& s, ct_hit& hit, const ct_sweep& sw) {
    vec4 x, n, y;
    const u32 answer = sweep_contact(s, sw, &x, &n, &y);
    if (answer == 0) return false;
    const vec4 run = xyz(y - sw.p0);
    hit.point = {x.x, x.y, x.z, hit.point.w};
    hit.normal = {n.x, n.y, n.z, hit.normal.w};
    hit.result = {y.x, y.y, y.z, answer == 2 ? 0.0f : std::sqrt(dot3(run, run))};
    hit.flags = answer == 2 ? (k_ct_hit_contact | k_ct_hit_touching) : k_ct_hit_contact;
    hit.kind = k_ct_kind_capsule;
    hit.user = s.user();
    return true;
}

void set_bounds(ct_shape& s) {
    const vec4 a = s.data[0], b = s.data[2];
    const float r = a.w;
    const vec4 lo = {std::fmin(a.x, b.x) - r, std::fmin(a.y, b.y) - r, std::fmin(a.z, b.z) - r, 0};
    const vec4 hi = {std::fmax(a.x, b.x) + r, std::fmax(a.y, b.y) + r, std::fmax(a.z, b.z) + r, 0};
    const vec4 c = (lo + hi) * 0.5f, h = hi - c;
    s.centre = {c.x, c.y, c.z, std::sqrt(dot3(h, h))};
    s.half = {h.x, h.y, h.z, 0.0f};
}

vec4 point_through(const mat4& m, const vec4& p) {
    return m.row[0] * p.x + m.row[1] * p.y + m.row[2] * p.z + m.row[3];
}
vec4 direction_through(const mat4& m, const vec4& d) {
    return m.row[0] * d.x + m.row[1] * d.y + m.row[2] * d.z;
}

// Rigid: A moves, the axis turns, B follows at the same length and radius.
void transform(ct_shape& s, const mat4& m) {
    const float r = s.data[0].w, len = s.data[2].w;
    const vec4 a = point_through(m, s.data[0]);
    const vec4 u = direction_through(m, s.data[1]);
    const vec4 b = a + u * len;
    s.data[0] = {a.x, a.y, a.z, r};
    s.data[1] = {u.x, u.y, u.z, s.data[1].w};
    s.data[2] = {b.x, b.y, b.z, len};
    set_bounds(s);
}

// With a uniform scale: both ends move, the radius takes the scale of the
// first column, axis and length follow from the ends.
void transform_scaled(ct_shape& s, const mat4& m) {
    const float scale =
        std::sqrt(m.row[0].x * m.row[0].x + m.row[1].x * m.row[1].x + m.row[2].x * m.row[2].x);
    const vec4 a = point_through(m, s.data[0]);
    const vec4 b = point_through(m, s.data[2]);
    const vec4 ab = xyz(b - a);
    const vec4 u = normalize_or(ab, vec4{});
    s.data[0] = {a.x, a.y, a.z, s.data[0].w * scale};
    s.data[1] = {u.x, u.y, u.z, s.data[1].w};
    s.data[2] = {b.x, b.y, b.z, std::sqrt(dot3(ab, ab))};
    set_bounds(s);
}

void destroy(ct_shape& s, u32) { s.cls = nullptr; }

}  // namespace

const ct_shape_class ct_shape_capsule::k_class = {
    overlap_quadrangle, overlap_triangle, overlap_capsule,  overlap_ray,
    overlap_orbox,      overlap_aabox,    overlap_sphere,   test_sphere,
    test_sweep,         test_ray,         nearest_sphere,   nearest_sweep,
    nearest_ray,        transform,        transform_scaled, destroy,
};

void ct_shape_capsule::init(ct_shape& s, const ct_capsule& capsule, u32 user, u32 category) {
    s = ct_shape{};
    s.cls = &k_class;
    s.flags = k_ct_kind_capsule;
    s.category = category;
    s.data[0] = capsule.p0;
    s.data[1] = capsule.axis;
    s.data[2] = capsule.p1;
    s.set_user(user);
    set_bounds(s);
}

}  // namespace vmk
