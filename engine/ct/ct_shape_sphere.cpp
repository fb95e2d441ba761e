// The sphere shape: kind data {centre C, radius R in w}.
#include <cmath>

#include "engine/ct/ct_kernels.h"
#include "engine/ct/ct_shape.h"

namespace vmk {

namespace {

float dot3(const vec4& a, const vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
vec4 xyz(const vec4& v) { return {v.x, v.y, v.z, 0.0f}; }
// v / |v|; `fallback` when that has no finite factor.
vec4 normalize_or(const vec4& v, const vec4& fallback) {
    const float inv = 1.0f / std::sqrt(dot3(v, v));
    return std::isfinite(inv) ? xyz(v) * inv : xyz(fallback);
}

const vec4& centre_of(const ct_shape& s) { return s.data[0]; }
float radius_of(const ct_shape& s) { return s.data[0].w; }

// The segment from P to the point of P + tD nearest C, t in [0, L], against
// R + r.
bool capsule_reaches(const ct_shape& s, const ct_capsule& c, float r) {
    const vec4& C = centre_of(s);
    const float t = std::fmin(std::fmax(dot3(C - c.p0, c.axis), 0.0f), c.p1.w);
    const vec4 d = xyz(c.p0 + c.axis * t - C);
    const float rr = radius_of(s) + r;
    return dot3(d, d) <= rr * rr;
}

bool overlap_quadrangle(const ct_shape& s, const ct_quadrangle& q) {
    return ct_overlap_sphere_quadrangle({s.data[0]}, q) != 0;
}
bool overlap_triangle(const ct_shape& s, const ct_triangle& t) {
    return ct_overlap_sphere_triangle({s.data[0]}, t) != 0;
}
bool overlap_capsule(const ct_shape& s, const ct_capsule& c) {
    return capsule_reaches(s, c, c.p0.w);
}
bool overlap_ray(const ct_shape& s, const ct_ray& r) { return capsule_reaches(s, r, 0.0f); }
bool overlap_orbox(const ct_shape& s, const ct_orbox& b) {
    const vec4 d = xyz(orbox_closest_point(centre_of(s), b) - centre_of(s));
    return dot3(d, d) <= radius_of(s) * radius_of(s);
}
bool overlap_aabox(const ct_shape& s, const ct_aabox& b) {
    return ct_box_pretest(b, ct_sphere{s.data[0]});
}
bool overlap_sphere(const ct_shape& s, const ct_sphere& q) {
    const vec4 d = xyz(centre_of(s) - q.centre);
    const float rr = radius_of(s) + q.centre.w;
    return dot3(d, d) <= rr * rr;
}

bool test_sphere(const ct_shape& s, const ct_sphere& q) {
    const vec4 d = xyz(q.centre - centre_of(s));
    const float d2 = dot3(d, d), R = radius_of(s), rr = R + q.centre.w;
    return d2 > R * R && d2 <= rr * rr;
}

bool nearest_sphere(const ct_shape& s, ct_hit& hit, const ct_sphere& q) {
    const vec4& C = centre_of(s);
    const vec4 v = xyz(q.centre - C);
    const float d2 = dot3(v, v), R = radius_of(s), r = q.centre.w, rr = R + r;
    if (d2 <= R * R || d2 > rr * rr) return false;
    const vec4 n = normalize_or(v, v);
    const vec4 x = xyz(C) + n * R;
    const vec4 gap = xyz(x - q.centre);
    hit.point = {x.x, x.y, x.z, hit.point.w};
    hit.normal = {n.x, n.y, n.z, hit.normal.w};
    hit.result = x + n * (r + k_ct_push_out);
    hit.result.w = std::sqrt(dot3(gap, gap));
    hit.flags = k_ct_hit_contact | k_ct_hit_touching;
    hit.kind = k_ct_kind_sphere;
    hit.user = s.user();
    return true;
}

u32 ray_hit(const ct_shape& s, vec4* at, const ct_ray& ray) {
    return ct_hit_segment_sphere(at, ray, {s.data[0]});
}

bool test_ray(const ct_shape& s, const ct_ray& ray) {
    vec4 at;
    return ray_hit(s, &at, ray) == 1;
}

bool nearest_ray(const ct_shape& s, ct_hit& hit, const ct_ray& ray) {
    vec4 x;
    if (ray_hit(s, &x, ray) != 1) return false;
    const vec4 n = normalize_or(x - centre_of(s), ray.axis * -1.0f);
    const vec4 run = xyz(x - ray.p0);
    hit.point = {x.x, x.y, x.z, hit.point.w};
    hit.normal = {n.x, n.y, n.z, hit.normal.w};
    hit.result = {x.x, x.y, x.z, std::sqrt(dot3(run, run))};
    hit.flags = k_ct_hit_contact;
    hit.kind = k_ct_kind_sphere;
    hit.user = s.user();
    return true;
}

// The first contact of a sweep: 0 none (or moving away / starting inside),
// 1 met while moving (centre y), 2 touching at the start; x and n the contact
// point and normal.
u32 sweep_contact(const ct_shape& s, const ct_sweep& sw, vec4* x, vec4* n, vec4* y) {
    const vec4& C = centre_of(s);
    const float R = radius_of(s), rr = R + sw.p0.w;
    const vec4 start = xyz(sw.p0 - C);
    const float d2 = dot3(start, start);
    u32 answer;
    if (d2 <= rr * rr) {
        if (d2 <= R * R) return 0;
        *n = normalize_or(start, sw.axis);
        *y = sw.p0;
        answer = 2;
    } else {
        vec4 t;
        if (ct_sweep_sphere_sphere(y, &t, sw, {{C.x, C.y, C.z, R}}) != 1) return 0;
        *n = normalize_or(*y - C, sw.axis);
        answer = 1;
    }
    *x = xyz(C) + *n * R;
    if (dot3(*x - sw.p0, sw.axis) < 0.0f) return 0;
    return answer;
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
    hit.kind = k_ct_kind_sphere;
    hit.user = s.user();
    return true;
}

void set_bounds(ct_shape& s) {
    const float R = radius_of(s);
    s.centre = {s.data[0].x, s.data[0].y, s.data[0].z, std::sqrt(3.0f) * R};
    s.half = {R, R, R, 0.0f};
}

// A scale in the matrix moves the centre; the radius stays.
void transform(ct_shape& s, const mat4& m) {
    const vec4 c = s.data[0];
    const vec4 moved = m.row[0] * c.x + m.row[1] * c.y + m.row[2] * c.z + m.row[3];
    s.data[0] = {moved.x, moved.y, moved.z, c.w};
    set_bounds(s);
}

void destroy(ct_shape& s, u32) { s.cls = nullptr; }

}  // namespace

const ct_shape_class ct_shape_sphere::k_class = {
    overlap_quadrangle, overlap_triangle, overlap_capsule, overlap_ray,
    overlap_orbox,      overlap_aabox,    overlap_sphere,  test_sphere,
    test_sweep,         test_ray,         nearest_sphere,  nearest_sweep,
    nearest_ray,        transform,        transform,       destroy,
};

void ct_shape_sphere::init(ct_shape& s, const ct_sphere& sphere, u32 user, u32 category) {
    s = ct_shape{};
    s.cls = &k_class;
    s.flags = k_ct_kind_sphere;
    s.category = category;
    s.data[0] = sphere.centre;
    s.set_user(user);
    set_bounds(s);
}

}  // namespace vmk
