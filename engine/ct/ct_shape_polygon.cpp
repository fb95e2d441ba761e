// The polygon shapes: triangles (kind data {unit normal; V0 with the plane
// offset; V1; V2}) and quadrangles (the same with V3, whose w is the
// record's user word). Overlaps are two-sided; contacts count only for a
// volume in front of the polygon and moving against its normal.
#include <cmath>

#include "engine/ct/ct_kernels.h"
#include "engine/ct/ct_shape.h"

namespace vmk {

namespace {

float dot3(const vec4& a, const vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
vec4 xyz(const vec4& v) { return {v.x, v.y, v.z, 0.0f}; }
vec4 cross3(const vec4& a, const vec4& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}
vec4 normalize_or(const vec4& v, const vec4& fallback) {
    const float inv = 1.0f / std::sqrt(dot3(v, v));
    return std::isfinite(inv) ? xyz(v) * inv : fallback;
}

// The kernels by polygon record.
u8 overlap_quad(const ct_triangle& t, const ct_quadrangle& q) {
    return ct_overlap_triangle_quadrangle(t, q);
}
u8 overlap_quad(const ct_quadrangle& a, const ct_quadrangle& b) {
    return ct_overlap_quadrangle_quadrangle(a, b);
}
u8 overlap_tri(const ct_triangle& a, const ct_triangle& b) {
    return ct_overlap_triangle_triangle(a, b);
}
u8 overlap_tri(const ct_quadrangle& q, const ct_triangle& t) {
    return ct_overlap_triangle_quadrangle(t, q);
}
u8 overlap_capsule(const ct_triangle& t, const ct_capsule& c) {
    return ct_overlap_capsule_triangle(c, t);
}
u8 overlap_capsule(const ct_quadrangle& q, const ct_capsule& c) {
    return ct_overlap_capsule_quadrangle(c, q);
}
u8 overlap_segment(const ct_triangle& t, const ct_capsule& s) {
    return ct_overlap_segment_triangle(s, t);
}
u8 overlap_segment(const ct_quadrangle& q, const ct_capsule& s) {
    return ct_overlap_segment_quadrangle(s, q);
}
u8 overlap_orbox(const ct_triangle& t, const ct_orbox& b) {
    return ct_overlap_orbox_triangle(b, t);
}
u8 overlap_orbox(const ct_quadrangle& q, const ct_orbox& b) {
    return ct_overlap_orbox_quadrangle(b, q);
}
u8 overlap_aabox(const ct_triangle& t, const ct_aabox& b) {
    return ct_overlap_aabox_triangle(b, t);
}
u8 overlap_aabox(const ct_quadrangle& q, const ct_aabox& b) {
    return ct_overlap_aabox_quadrangle(b, q);
}
u8 overlap_sphere(const ct_triangle& t, const ct_sphere& s) {
    return ct_overlap_sphere_triangle(s, t);
}
u8 overlap_sphere(const ct_quadrangle& q, const ct_sphere& s) {
    return ct_overlap_sphere_quadrangle(s, q);
}
float closest(vec4* out, const vec4& p, const ct_triangle& t) {
    return ct_closest_point_triangle(out, p, t).x;
}
float closest(vec4* out, const vec4& p, const ct_quadrangle& q) {
    return ct_closest_point_quadrangle(out, p, q).x;
}
u8 intersect(vec4* out, const ct_capsule& s, const ct_triangle& t) {
    return ct_intersect_segment_triangle(out, s, t);
}
u8 intersect(vec4* out, const ct_capsule& s, const ct_quadrangle& q) {
    return ct_intersect_segment_quadrangle(out, s, q);
}
u32 sweep(vec4* centre, vec4* contact, const ct_sweep& s, const ct_triangle& t) {
    return ct_sweep_sphere_triangle(centre, contact, s, t);
}
u32 sweep(vec4* centre, vec4* contact, const ct_sweep& s, const ct_quadrangle& q) {
    return ct_sweep_sphere_quadrangle(centre, contact, s, q);
}

template <class P>
struct polygon_ops {
    static constexpr u32 k_vertices = sizeof(P) / sizeof(vec4) - 1;
    static constexpr u32 k_kind = k_vertices == 3 ? k_ct_kind_triangle : k_ct_kind_quadrangle;

    // The record's polygon; the user word in a quadrangle's last w is
    // ignored by the kernels.
    static P data(const ct_shape& s) {
        P p;
        std::memcpy(static_cast<void*>(&p), s.data, sizeof(P));
        return p;
    }
    static const vec4& normal(const ct_shape& s) { return s.data[0]; }

    static bool o_quadrangle(const ct_shape& s, const ct_quadrangle& v) {
        return overlap_quad(data(s), v) != 0;
    }
    static bool o_triangle(const ct_shape& s, const ct_triangle& v) {
        return overlap_tri(data(s), v) != 0;
    }
    static bool o_capsule(const ct_shape& s, const ct_capsule& v) {
        return overlap_capsule(data(s), v) != 0;
    }
    static bool o_ray(const ct_shape& s, const ct_ray& v) {
        return overlap_segment(data(s), v) != 0;
    }
    static bool o_orbox(const ct_shape& s, const ct_orbox& v) {
        return overlap_orbox(data(s), v) != 0;
    }
    static bool o_aabox(const ct_shape& s, const ct_aabox& v) {
        return overlap_aabox(data(s), v) != 0;
    }
    static bool o_sphere(const ct_shape& s, const ct_sphere& v) {
        return overlap_sphere(data(s), v) != 0;
    }

    static void fill(ct_hit& hit, const ct_shape& s, u32 flags, const vec4& result) {
        hit.normal = {normal(s).x, normal(s).y, normal(s).z, hit.normal.w};
        hit.result = result;
        hit.flags = flags;
        hit.kind = k_kind;
        hit.user = s.user();
    }

    static bool sphere_contact(const ct_shape& s, ct_hit* hit, const ct_sphere& q) {
        vec4 p;
        const float d2 = closest(&p, q.centre, data(s));
        if (hit) hit->point = {p.x, p.y, p.z, hit->point.w};
        const float r = q.centre.w;
        const float d = std::sqrt(d2);
        if (!(d < r)) return false;
        if (!(dot3(p - q.centre, normal(s)) < 0.0f)) return false;
        if (hit) {
            vec4 result = xyz(p) + normalize_or(q.centre - p, xyz(normal(s))) * (r + k_ct_push_out);
            result.w = d;
            fill(*hit, s, k_ct_hit_contact | k_ct_hit_touching, result);
        }
        return true;
    }

    static bool ray_contact(const ct_shape& s, ct_hit* hit, const ct_ray& ray) {
        if (!(dot3(normal(s), ray.axis) < 0.0f)) return false;
        if (!hit) return overlap_segment(data(s), ray) != 0;
        vec4 p;
        if (intersect(&p, ray, data(s)) == 0) return false;
        hit->point = {p.x, p.y, p.z, hit->point.w};
        const vec4 run = xyz(p - ray.p0);
        fill(*hit, s, k_ct_hit_contact, {p.x, p.y, p.z, std::sqrt(dot3(run, run))});
        return true;
    }

    static bool sweep_contact(const ct_shape& s, ct_hit* hit, const ct_sweep& sw) {
        if (!(dot3(normal(s), sw.axis) < 0.0f)) return false;
        const P poly = data(s);
        if (overlap_sphere(poly, ct_sphere{sw.p0}) != 0) {
            vec4 p;
            closest(&p, sw.p0, poly);
            if (hit) hit->point = {p.x, p.y, p.z, hit->point.w};
            if (dot3(sw.axis, p - sw.p0) < 0.0f) return false;
            if (hit)
                fill(*hit, s, k_ct_hit_contact | k_ct_hit_touching, {sw.p0.x, sw.p0.y, sw.p0.z, 0});
            return true;
        }
        vec4 q, p;
        if (sweep(&q, &p, sw, poly) == 0) return false;
        if (dot3(p - sw.p0, sw.axis) < 0.0f) return false;
        if (hit) {
            const vec4 run = xyz(q - sw.p0);
            hit->point = {p.x, p.y, p.z, hit->point.w};
            fill(*hit, s, k_ct_hit_contact, {q.x, q.y, q.z, std::sqrt(dot3(run, run))});
        }
        return true;
    }

    static bool t_sphere(const ct_shape& s, const ct_sphere& v) {
        return sphere_contact(s, nullptr, v);
    }
    static bool t_sweep(const ct_shape& s, const ct_sweep& v) {
        return sweep_contact(s, nullptr, v);
    }
    static bool t_ray(const ct_shape& s, const ct_ray& v) { return ray_contact(s, nullptr, v); }
    static bool n_sphere(const ct_shape& s, ct_hit& h, const ct_sphere& v) {
        return sphere_contact(s, &h, v);
    }
    static bool n_sweep(const ct_shape& s, ct_hit& h, const ct_sweep& v) {
        return sweep_contact(s, &h, v);
    }
    static bool n_ray(const ct_shape& s, ct_hit& h, const ct_ray& v) {
        return ray_contact(s, &h, v);
    }

    static void set_bounds(ct_shape& s) {
        vec4 lo = s.data[1], hi = s.data[1];
        for (u32 i = 2; i <= k_vertices; ++i) {
            const vec4& p = s.data[i];
            lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z), 0};
            hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z), 0};
        }
        const vec4 half = xyz((hi - lo) * 0.5f);
        s.centre = xyz((lo + hi) * 0.5f);
        s.centre.w = std::sqrt(dot3(half, half));
        s.half = half;  // owner handle 0
    }

    // Moves the vertices; the normal by the matrix (rigid) or rebuilt from
    // the vertex order (scaled); the plane offset follows.
    static void move(ct_shape& s, const mat4& m, bool scaled) {
        const u32 user = s.user();
        for (u32 i = 1; i <= k_vertices; ++i) {
            const vec4 p = s.data[i];
            s.data[i] = xyz(m.row[0] * p.x + m.row[1] * p.y + m.row[2] * p.z + m.row[3]);
        }
        const vec4 n = s.data[0];
        s.data[0] = scaled
                        ? normalize_or(cross3(s.data[2] - s.data[1], s.data[3] - s.data[2]), vec4{})
                        : xyz(m.row[0] * n.x + m.row[1] * n.y + m.row[2] * n.z);
        s.data[1].w = dot3(s.data[0], s.data[1]);
        s.set_user(user);
        set_bounds(s);
    }
    static void transform(ct_shape& s, const mat4& m) { move(s, m, false); }
    static void transform_scaled(ct_shape& s, const mat4& m) { move(s, m, true); }
    static void destroy(ct_shape& s, u32) { s.cls = nullptr; }

    static constexpr ct_shape_class k_class = {
        o_quadrangle, o_triangle, o_capsule,        o_ray,   o_orbox,  o_aabox,
        o_sphere,     t_sphere,   t_sweep,          t_ray,   n_sphere, n_sweep,
        n_ray,        transform,  transform_scaled, destroy,
    };

    static void init(ct_shape& s, const ct_shape_class* cls, const P& poly, u32 user, u32 category,
                     u32 flags) {
        s = ct_shape{};
        s.cls = cls;
        std::memcpy(static_cast<void*>(s.data), &poly, sizeof(P));
        s.category = category;
        s.set_user(user);
        s.flags = (flags & ~0xFu) | k_kind;
        set_bounds(s);
    }
};

}  // namespace

const ct_shape_class ct_shape_triangle::k_class = polygon_ops<ct_triangle>::k_class;
const ct_shape_class ct_shape_quadrangle::k_class = polygon_ops<ct_quadrangle>::k_class;

void ct_shape_triangle::init(ct_shape& s, const ct_triangle& t, u32 user, u32 category, u32 flags) {
    polygon_ops<ct_triangle>::init(s, &k_class, t, user, category, flags);
}

void ct_shape_quadrangle::init(ct_shape& s, const ct_quadrangle& q, u32 user, u32 category,
                               u32 flags) {
    polygon_ops<ct_quadrangle>::init(s, &k_class, q, user, category, flags);
}

}  // namespace vmk
