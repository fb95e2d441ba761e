// Record builders, a seeded case generator and a plain double-precision
// reference geometry for the collision kernel tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "engine/ct/ct_kernels.h"

namespace ct_test {

using vmk::vec4;

inline vec4 v(float x, float y, float z, float w = 0.0f) { return {x, y, z, w}; }

// A segment or capsule from a to b with radius r.
inline vmk::ct_capsule capsule(vec4 a, vec4 b, float r = 0.0f) {
    const float dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
    const float len = std::sqrt(dx * dx + dy * dy + dz * dz);
    const vec4 axis = len > 0 ? v(dx / len, dy / len, dz / len) : v(0, 0, 0);
    return {v(a.x, a.y, a.z, r), axis, v(b.x, b.y, b.z, len)};
}

inline vmk::ct_sphere sphere(vec4 c, float r) { return {v(c.x, c.y, c.z, r)}; }

inline vmk::ct_aabox aabox(vec4 c, vec4 h) {
    return {v(c.x, c.y, c.z, std::sqrt(h.x * h.x + h.y * h.y + h.z * h.z)), h};
}

// Rotation by `angle` radians about the unit axis (ax, ay, az).
inline vmk::ct_orbox orbox(vec4 c, vec4 h, float ax, float ay, float az, float angle) {
    const float s = std::sin(angle * 0.5f);
    return {aabox(c, h).centre, h, v(ax * s, ay * s, az * s, std::cos(angle * 0.5f))};
}

inline vec4 normal_of(vec4 a, vec4 b, vec4 c) {
    const float ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
    const float wx = c.x - a.x, wy = c.y - a.y, wz = c.z - a.z;
    const float nx = uy * wz - uz * wy, ny = uz * wx - ux * wz, nz = ux * wy - uy * wx;
    const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
    return len > 0 ? v(nx / len, ny / len, nz / len) : v(0, 0, 0);
}

inline vmk::ct_triangle triangle(vec4 a, vec4 b, vec4 c) {
    const vec4 n = normal_of(a, b, c);
    return {n, {v(a.x, a.y, a.z, n.x * a.x + n.y * a.y + n.z * a.z), b, c}};
}

inline vmk::ct_quadrangle quadrangle(vec4 a, vec4 b, vec4 c, vec4 d) {
    const vec4 n = normal_of(a, b, c);
    return {n, {v(a.x, a.y, a.z, n.x * a.x + n.y * a.y + n.z * a.z), b, c, d}};
}

inline vmk::ct_sweep sweep(vec4 a, vec4 b, float r) {
    const vmk::ct_capsule c = capsule(a, b, r);
    return {c, v(b.x - a.x, b.y - a.y, b.z - a.z)};
}

inline vmk::ct_moving_aabox moving_box(vec4 c, vec4 h, vec4 m) { return {c, h, m}; }

inline std::string str(vec4 a) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "(%.9g, %.9g, %.9g, %.9g)", a.x, a.y, a.z, a.w);
    return buf;
}

// Double-precision reference geometry.
struct d3 {
    double x = 0, y = 0, z = 0;
};
inline d3 D(vec4 a) { return {a.x, a.y, a.z}; }
inline d3 operator+(d3 a, d3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline d3 operator-(d3 a, d3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline d3 operator*(d3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double dot(d3 a, d3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline d3 cross(d3 a, d3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double len2(d3 a) { return dot(a, a); }

inline d3 closest_on_segment(d3 p, d3 a, d3 b) {
    const d3 e = b - a;
    const double l2 = len2(e);
    if (l2 == 0) return a;
    return a + e * std::clamp(dot(p - a, e) / l2, 0.0, 1.0);
}

// Minimum squared distance between segments a0-a1 and b0-b1 by a ternary
// search over the first segment's parameter (the distance is convex in it).
inline double segment_distance_sq(d3 a0, d3 a1, d3 b0, d3 b1) {
    auto f = [&](double s) {
        const d3 p = a0 + (a1 - a0) * s;
        return len2(p - closest_on_segment(p, b0, b1));
    };
    double lo = 0, hi = 1;
    for (int i = 0; i < 200; ++i) {
        const double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
        if (f(m1) < f(m2)) {
            hi = m2;
        } else {
            lo = m1;
        }
    }
    return std::min({f(lo), f(0.0), f(1.0)});
}

// Squared distance from p to a convex planar polygon of n vertices.
inline double polygon_distance_sq(d3 p, const d3* v, int n) {
    const d3 nrm = cross(v[1] - v[0], v[2] - v[0]);
    const double nl = len2(nrm);
    if (nl > 0) {
        const d3 un = nrm * (1 / std::sqrt(nl));
        const double h = dot(p - v[0], un);
        const d3 x = p - un * h;
        bool inside = true;
        for (int i = 0; i < n; ++i) {
            if (dot(cross(v[(i + 1) % n] - v[i], x - v[i]), un) < 0) inside = false;
        }
        if (inside) return h * h;
    }
    double best = std::numeric_limits<double>::max();
    for (int i = 0; i < n; ++i) {
        best = std::min(best, len2(p - closest_on_segment(p, v[i], v[(i + 1) % n])));
    }
    return best;
}

// Squared distance between a segment and a convex polygon: 0 when the segment
// crosses it, else the least of the end points' and the edges' distances.
inline double segment_polygon_distance_sq(d3 a, d3 b, const d3* v, int n) {
    const d3 nrm = cross(v[1] - v[0], v[2] - v[0]);
    const double da = dot(a - v[0], nrm), db = dot(b - v[0], nrm);
    if ((da <= 0 && db >= 0) || (da >= 0 && db <= 0)) {
        if (da != db) {
            const d3 x = a + (b - a) * (da / (da - db));
            if (polygon_distance_sq(x, v, n) <= 1e-18) return 0;
        }
    }
    double best = std::min(polygon_distance_sq(a, v, n), polygon_distance_sq(b, v, n));
    for (int i = 0; i < n; ++i)
        best = std::min(best, segment_distance_sq(a, b, v[i], v[(i + 1) % n]));
    return best;
}

// Separation of a box {c, h} from the convex polygon v[0..n) along the axes
// of the separating-axis test, in double: > 0 apart, < 0 overlapping.
inline double box_polygon_separation(d3 c, d3 h, const d3* p, int n) {
    d3 axes[3 + 1 + 12];
    int k = 0;
    axes[k++] = {1, 0, 0};
    axes[k++] = {0, 1, 0};
    axes[k++] = {0, 0, 1};
    axes[k++] = cross(p[1] - p[0], p[2] - p[0]);
    for (int i = 0; i < n; ++i) {
        const d3 e = p[(i + 1) % n] - p[i];
        for (int a = 0; a < 3; ++a) axes[k++] = cross(axes[a], e);
    }
    double best = -1e30;
    for (int i = 0; i < k; ++i) {
        const double l = std::sqrt(len2(axes[i]));
        if (l < 1e-9) continue;
        const d3 u = axes[i] * (1 / l);
        double lo = 1e30, hi = -1e30;
        for (int j = 0; j < n; ++j) {
            lo = std::min(lo, dot(p[j] - c, u));
            hi = std::max(hi, dot(p[j] - c, u));
        }
        const double r = h.x * std::fabs(u.x) + h.y * std::fabs(u.y) + h.z * std::fabs(u.z);
        best = std::max(best, std::max(lo - r, -r - hi));
    }
    return best;
}

// The same for two boxes given by centre, half extents and axes.
inline double box_box_separation(d3 ca, d3 ha, const d3* aa, d3 cb, d3 hb, const d3* ab) {
    d3 axes[15];
    int k = 0;
    for (int i = 0; i < 3; ++i) axes[k++] = aa[i];
    for (int i = 0; i < 3; ++i) axes[k++] = ab[i];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) axes[k++] = cross(aa[i], ab[j]);
    }
    double best = -1e30;
    for (const d3& ax : axes) {
        const double l = std::sqrt(len2(ax));
        if (l < 1e-6) continue;
        const d3 u = ax * (1 / l);
        const double ra = ha.x * std::fabs(dot(aa[0], u)) + ha.y * std::fabs(dot(aa[1], u)) +
                          ha.z * std::fabs(dot(aa[2], u));
        const double rb = hb.x * std::fabs(dot(ab[0], u)) + hb.y * std::fabs(dot(ab[1], u)) +
                          hb.z * std::fabs(dot(ab[2], u));
        best = std::max(best, std::fabs(dot(cb - ca, u)) - ra - rb);
    }
    return best;
}

// Seeded cases. `near(scale)` keeps coordinates within [-scale, scale].
struct rng {
    std::mt19937 gen;
    explicit rng(unsigned seed) : gen(seed) {}
    float uni(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(gen); }
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(gen); }
    vec4 point(float s) { return v(uni(-s, s), uni(-s, s), uni(-s, s)); }
    vec4 extents(float lo, float hi) { return v(uni(lo, hi), uni(lo, hi), uni(lo, hi)); }
    vec4 unit() {
        for (;;) {
            const vec4 p = point(1);
            const float l = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
            if (l > 0.1f && l <= 1) return v(p.x / l, p.y / l, p.z / l);
        }
    }
    // A convex polygon: a regular-ish n-gon in a random plane.
    void polygon(vec4* out, int n, vec4 centre, float radius) {
        const vec4 nrm = unit();
        vec4 t = std::fabs(nrm.x) < 0.9f ? v(1, 0, 0) : v(0, 1, 0);
        // u = normalize(t - n (t.n)), w = n x u.
        const float tn = t.x * nrm.x + t.y * nrm.y + t.z * nrm.z;
        vec4 u = v(t.x - nrm.x * tn, t.y - nrm.y * tn, t.z - nrm.z * tn);
        const float ul = std::sqrt(u.x * u.x + u.y * u.y + u.z * u.z);
        u = v(u.x / ul, u.y / ul, u.z / ul);
        const vec4 w =
            v(nrm.y * u.z - nrm.z * u.y, nrm.z * u.x - nrm.x * u.z, nrm.x * u.y - nrm.y * u.x);
        const float start = uni(0, 6.2831853f);
        for (int i = 0; i < n; ++i) {
            const float a = start + 6.2831853f * float(i) / float(n) + uni(-0.3f, 0.3f);
            const float r = radius * uni(0.6f, 1.0f);
            const float c = std::cos(a) * r, s = std::sin(a) * r;
            out[i] = v(centre.x + u.x * c + w.x * s, centre.y + u.y * c + w.y * s,
                       centre.z + u.z * c + w.z * s);
        }
    }
    vmk::ct_triangle tri(vec4 centre, float radius) {
        vec4 p[3];
        polygon(p, 3, centre, radius);
        return triangle(p[0], p[1], p[2]);
    }
    vmk::ct_quadrangle quad(vec4 centre, float radius) {
        vec4 p[4];
        polygon(p, 4, centre, radius);
        return quadrangle(p[0], p[1], p[2], p[3]);
    }
};

inline constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();

}  // namespace ct_test
