// The box shapes. An axis-aligned box's kind data is {centre with the
// caller's bounding radius; half extents}; an oriented box adds the rotation
// quaternion behind them, the layout the axis-aligned box leaves free, so a
// transform turns one into the other in place. Both answer their contact
// queries in the box's own frame, where the box is centred at 0.
#include <cmath>

#include "engine/core/quat.h"
#include "engine/ct/ct_kernels.h"
#include "engine/ct/ct_shape.h"

namespace vmk {

namespace {

float dot3(const vec4& a, const vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
vec4 xyz(const vec4& v) { return {v.x, v.y, v.z, 0.0f}; }
vec4 normalize_or(const vec4& v, const vec4& fallback) {
    const float inv = 1.0f / std::sqrt(dot3(v, v));
    return std::isfinite(inv) ? xyz(v) * inv : xyz(fallback);
}
float clampf(float v, float lo, float hi) { return std::fmin(std::fmax(v, lo), hi); }

// The box's frame: world = rows^T * local + centre (rows of the rotation).
struct frame {
    vec4 c;
    vec4 h;
    vec4 r[3];
    bool rotated;

    vec4 dir_local(const vec4& v) const {
        return rotated ? xyz(r[0] * v.x + r[1] * v.y + r[2] * v.z) : xyz(v);
    }
    vec4 local(const vec4& p) const { return dir_local(p - c); }
    vec4 dir_world(const vec4& l) const {
        return rotated ? vec4{dot3(r[0], l), dot3(r[1], l), dot3(r[2], l), 0.0f} : xyz(l);
    }
    vec4 world(const vec4& l) const { return dir_world(l) + xyz(c); }
    bool inside(const vec4& l) const {
        return std::fabs(l.x) <= h.x && std::fabs(l.y) <= h.y && std::fabs(l.z) <= h.z;
    }
    vec4 clamp(const vec4& l) const {
        return {clampf(l.x, -h.x, h.x), clampf(l.y, -h.y, h.y), clampf(l.z, -h.z, h.z), 0.0f};
    }
    // The normal of the nearest face (several on an edge or corner), local.
    vec4 face_normal(const vec4& l) const {
        const float e[3] = {std::fabs(std::fabs(l.x) - h.x), std::fabs(std::fabs(l.y) - h.y),
                            std::fabs(std::fabs(l.z) - h.z)};
        const float m = std::fmin(e[0], std::fmin(e[1], e[2]));
        const float d[3] = {l.x, l.y, l.z};
        float n[3];
        for (int i = 0; i < 3; ++i) {
            n[i] = std::fabs(m - e[i]) <= 0x1p-23f ? (d[i] >= 0.0f ? 1.0f : -1.0f) : 0.0f;
        }
        return normalize_or({n[0], n[1], n[2], 0.0f}, {0, 0, 0, 0});
    }
    ct_aabox local_box() const { return {{0, 0, 0, std::sqrt(dot3(h, h))}, xyz(h)}; }
};

frame frame_of(const ct_shape& s) {
    frame f{s.data[0], s.data[1], {}, s.kind() == k_ct_kind_orbox};
    if (f.rotated) ct_quat_to_matrix(f.r, s.data[2]);
    return f;
}
ct_aabox aabox_of(const ct_shape& s) { return {s.data[0], s.data[1]}; }
ct_orbox orbox_of(const ct_shape& s) { return {s.data[0], s.data[1], s.data[2]}; }

void fill(ct_hit& hit, const ct_shape& s, u32 flags, const vec4& normal, const vec4& result) {
    hit.normal = {normal.x, normal.y, normal.z, hit.normal.w};
    hit.result = result;
    hit.flags = flags;
    hit.kind = s.kind();
    hit.user = s.user();
}

// Sphere contact: none for a centre inside, else strictly within the radius.
bool sphere_contact(const ct_shape& s, ct_hit* hit, const ct_sphere& q) {
    const frame f = frame_of(s);
    const vec4 l = f.local(q.centre);
    if (f.inside(l)) return false;
    const vec4 k = f.clamp(l);
    const vec4 p = f.world(k);
    if (hit) hit->point = {p.x, p.y, p.z, hit->point.w};
    const vec4 gap = xyz(k - l);
    const float r = q.centre.w;
    if (!(dot3(gap, gap) < r * r)) return false;
    if (hit) {
        const vec4 n = f.dir_world(f.face_normal(k));
        const vec4 away = xyz(q.centre - p);
        vec4 result = p + normalize_or(away, n) * (r + k_ct_push_out);
        result.w = std::sqrt(dot3(away, away));
        fill(*hit, s, k_ct_hit_contact | k_ct_hit_touching, n, result);
    }
    return true;
}

bool ray_contact(const ct_shape& s, ct_hit* hit, const ct_ray& ray) {
    const frame f = frame_of(s);
    ct_capsule local{f.local(ray.p0), f.dir_local(ray.axis), f.local(ray.p1)};
    if (f.inside(local.p0)) return false;
    local.p1.w = ray.p1.w;
    vec4 k;
    if (ct_ray_aabox(&k, f.local_box(), local) == 0) return false;
    const vec4 p = f.world(k);
    if (hit) hit->point = {p.x, p.y, p.z, hit->point.w};
    if (dot3(local.p0 - k, local.p1 - k) > 0.0f) return false;
    const vec4 nl = f.face_normal(k);
    const vec4 n = f.dir_world(nl);
    if (hit) hit->normal = {n.x, n.y, n.z, hit->normal.w};
    if (!(dot3(nl, local.axis) < 0.0f)) return false;
    if (hit) {
        const vec4 run = xyz(p - ray.p0);
        fill(*hit, s, k_ct_hit_contact, n, {p.x, p.y, p.z, std::sqrt(dot3(run, run))});
    }
    return true;
}

bool sweep_contact(const ct_shape& s, ct_hit* hit, const ct_sweep& sw) {
    const frame f = frame_of(s);
    const float radius = sw.p0.w;
    const vec4 l0 = f.local(sw.p0);
    const vec4 axis = f.dir_local(sw.axis);
    const vec4 d = f.clamp(l0);
    const vec4 gap = xyz(d - l0);
    if (dot3(gap, gap) <= radius * radius) {
        if (d.x == l0.x && d.y == l0.y && d.z == l0.z) return false;
        if (dot3(gap, axis) < 0.0f) return false;
        if (hit) {
            const vec4 p = f.world(d);
            hit->point = {p.x, p.y, p.z, hit->point.w};
            fill(*hit, s, k_ct_hit_contact | k_ct_hit_touching, f.dir_world(f.face_normal(d)),
                 {sw.p0.x, sw.p0.y, sw.p0.z, 0.0f});
        }
        return true;
    }
    ct_sweep local;
    local.p0 = {l0.x, l0.y, l0.z, radius};
    local.axis = axis;
    local.p1 = f.local(sw.p1);
    local.p1.w = sw.p1.w;
    local.motion = f.dir_local(sw.motion);
    vec4 q, p;
    if (ct_sweep_sphere_aabox(&q, &p, local, f.local_box()) == 0) return false;
    if (dot3(p - l0, axis) < 0.0f) return false;
    if (hit) {
        const vec4 pw = f.world(p), qw = f.world(q);
        const vec4 run = xyz(q - l0);
        hit->point = {pw.x, pw.y, pw.z, hit->point.w};
        fill(*hit, s, k_ct_hit_contact, f.dir_world(f.face_normal(p)),
             {qw.x, qw.y, qw.z, std::sqrt(dot3(run, run))});
    }
    return true;
}

bool test_sphere(const ct_shape& s, const ct_sphere& q) { return sphere_contact(s, nullptr, q); }
bool test_sweep(const ct_shape& s, const ct_sweep& w) { return sweep_contact(s, nullptr, w); }
bool test_ray(const ct_shape& s, const ct_ray& r) { return ray_contact(s, nullptr, r); }
bool nearest_sphere(const ct_shape& s, ct_hit& h, const ct_sphere& q) {
    return sphere_contact(s, &h, q);
}
bool nearest_sweep(const ct_shape& s, ct_hit& h, const ct_sweep& w) {
    return sweep_contact(s, &h, w);
}
bool nearest_ray(const ct_shape& s, ct_hit& h, const ct_ray& r) { return ray_contact(s, &h, r); }

// Axis-aligned overlaps.
bool aa_quadrangle(const ct_shape& s, const ct_quadrangle& v) {
    return ct_overlap_aabox_quadrangle(aabox_of(s), v) != 0;
}
bool aa_triangle(const ct_shape& s, const ct_triangle& v) {
    return ct_overlap_aabox_triangle(aabox_of(s), v) != 0;
}
bool aa_capsule(const ct_shape& s, const ct_capsule& v) {
    return ct_overlap_aabox_capsule(aabox_of(s), v) != 0;
}
bool aa_ray(const ct_shape& s, const ct_ray& v) {
    return ct_overlap_aabox_segment(v, aabox_of(s)) != 0;
}
bool aa_orbox(const ct_shape& s, const ct_orbox& v) {
    return ct_overlap_aabox_orbox(aabox_of(s), v) != 0;
}
bool aa_aabox(const ct_shape& s, const ct_aabox& v) { return ct_box_pretest(aabox_of(s), v); }
bool aa_sphere(const ct_shape& s, const ct_sphere& v) { return ct_box_pretest(aabox_of(s), v); }

// Oriented overlaps.
bool or_quadrangle(const ct_shape& s, const ct_quadrangle& v) {
    return ct_overlap_orbox_quadrangle(orbox_of(s), v) != 0;
}
bool or_triangle(const ct_shape& s, const ct_triangle& v) {
    return ct_overlap_orbox_triangle(orbox_of(s), v) != 0;
}
bool or_capsule(const ct_shape& s, const ct_capsule& v) {
    return ct_overlap_orbox_capsule(orbox_of(s), v) != 0;
}
bool or_ray(const ct_shape& s, const ct_ray& v) {
    return ct_overlap_orbox_segment(orbox_of(s), v) != 0;
}
bool or_orbox(const ct_shape& s, const ct_orbox& v) {
    return ct_overlap_orbox_orbox(orbox_of(s), v) != 0;
}
bool or_aabox(const ct_shape& s, const ct_aabox& v) {
    return ct_overlap_aabox_orbox(v, orbox_of(s)) != 0;
}
bool or_sphere(const ct_shape& s, const ct_sphere& v) {
    const vec4 d = xyz(orbox_closest_point(v.centre, orbox_of(s)) - v.centre);
    return dot3(d, d) <= v.centre.w * v.centre.w;
}

vec4 quat_mul(const vec4& a, const vec4& b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
            a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
vec4 unit_quat(const vec4& q) {
    const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    return q * (1.0f / len);
}

// Bounds of an oriented box: the world box around it.
void orbox_bounds(ct_shape& s) {
    vec4 r[3];
    ct_quat_to_matrix(r, s.data[2]);
    const vec4& h = s.data[1];
    const vec4 half = {std::fabs(r[0].x) * h.x + std::fabs(r[0].y) * h.y + std::fabs(r[0].z) * h.z,
                       std::fabs(r[1].x) * h.x + std::fabs(r[1].y) * h.y + std::fabs(r[1].z) * h.z,
                       std::fabs(r[2].x) * h.x + std::fabs(r[2].y) * h.y + std::fabs(r[2].z) * h.z,
                       0.0f};
    s.centre = {s.data[0].x, s.data[0].y, s.data[0].z, std::sqrt(dot3(half, half))};
    s.half = half;  // owner handle 0
}

// Moves an oriented-box record (or makes one of an axis-aligned box, whose
// rotation is the identity); `scaled` takes the scale of the x column.
void move_box(ct_shape& s, const mat4& m, bool scaled) {
    vec4 rows[3] = {xyz(m.row[0]), xyz(m.row[1]), xyz(m.row[2])};
    float scale = 1.0f;
    if (scaled) {
        const float lx =
            std::sqrt(rows[0].x * rows[0].x + rows[1].x * rows[1].x + rows[2].x * rows[2].x);
        const float ly =
            std::sqrt(rows[0].y * rows[0].y + rows[1].y * rows[1].y + rows[2].y * rows[2].y);
        const float lz =
            std::sqrt(rows[0].z * rows[0].z + rows[1].z * rows[1].z + rows[2].z * rows[2].z);
        for (vec4& row : rows) row = {row.x / lx, row.y / ly, row.z / lz, 0.0f};
        scale = lx;
    }
    const vec4 qm = unit_quat(quat_from_matrix(rows[0], rows[1], rows[2]));
    const bool was_orbox = s.kind() == k_ct_kind_orbox;
    s.cls = &ct_shape_orbox::k_class;
    s.flags = (s.flags & ~0xFu) | k_ct_kind_orbox;
    const vec4 c = s.data[0];
    const vec4 moved = m.row[0] * c.x + m.row[1] * c.y + m.row[2] * c.z + m.row[3];
    s.data[0] = {moved.x, moved.y, moved.z, c.w * scale};
    s.data[1] = {s.data[1].x * scale, s.data[1].y * scale, s.data[1].z * scale, s.data[1].w};
    s.data[2] = was_orbox ? quat_mul(qm, s.data[2]) : qm;
    orbox_bounds(s);
}
void transform(ct_shape& s, const mat4& m) { move_box(s, m, false); }
void transform_scaled(ct_shape& s, const mat4& m) { move_box(s, m, true); }
void destroy(ct_shape& s, u32) { s.cls = nullptr; }

}  // namespace

const ct_shape_class ct_shape_aabox::k_class = {
    aa_quadrangle, aa_triangle, aa_capsule,       aa_ray,   aa_orbox,       aa_aabox,
    aa_sphere,     test_sphere, test_sweep,       test_ray, nearest_sphere, nearest_sweep,
    nearest_ray,   transform,   transform_scaled, destroy,
};

const ct_shape_class ct_shape_orbox::k_class = {
    or_quadrangle, or_triangle, or_capsule,       or_ray,   or_orbox,       or_aabox,
    or_sphere,     test_sphere, test_sweep,       test_ray, nearest_sphere, nearest_sweep,
    nearest_ray,   transform,   transform_scaled, destroy,
};

void ct_shape_aabox::init(ct_shape& s, const ct_aabox& box, u32 user, u32 category) {
    s = ct_shape{};
    s.cls = &k_class;
    s.flags = k_ct_kind_aabox;
    s.category = category;
    s.data[0] = box.centre;
    s.data[1] = box.half;
    s.set_user(user);
    s.centre = box.centre;
    s.half = xyz(box.half);
}

void ct_shape_orbox::init(ct_shape& s, const ct_orbox& box, u32 user, u32 category) {
    s = ct_shape{};
    s.cls = &k_class;
    s.flags = k_ct_kind_orbox;
    s.category = category;
    s.data[0] = box.centre;
    s.data[1] = box.half;
    s.data[2] = box.rotation;
    s.set_user(user);
    orbox_bounds(s);
}

}  // namespace vmk
