#include "src/sound/curve_set.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/bytes.h"

namespace snd {

namespace {

constexpr vmk::u32 k_order_byte = 0x05;
constexpr vmk::u32 k_count_field = 0x14;
constexpr vmk::u32 k_offsets_field = 0x18;
constexpr vmk::u32 k_lead_field = 0x1C;

float as_float(vmk::u32 w) {
    float f;
    std::memcpy(&f, &w, sizeof f);
    return f;
}

// Whether `bytes` bytes from `at` lie inside `size`.
bool inside(vmk::u64 at, vmk::u64 bytes, vmk::u64 size) { return at <= size && bytes <= size - at; }

}  // namespace

void curve_tangents(curve_point* p, vmk::u32 m) {
    for (vmk::u32 i = 0; i < m; ++i) {
        p[i].tangent = 0.0f;
        if (i == 0 || i + 1 >= m) {
            continue;
        }
        const double dt0 = double(p[i].time) - p[i - 1].time;
        const double dt1 = double(p[i + 1].time) - p[i].time;
        // A zero-length interval on either side makes the point a step: its
        // tangent stays flat instead of dividing by zero.
        if (dt0 <= 0.0 || dt1 <= 0.0) {
            continue;
        }
        const double dv0 = double(p[i].value) - p[i - 1].value;
        const double dv1 = double(p[i + 1].value) - p[i].value;
        const double a = ((dv1 / dt1) * dt0 + (dv0 / dt0) * dt1) / (dt0 + dt1);
        const double b = (double(p[i + 1].value) - p[i - 1].value) / (dt0 + dt1);
        double t = (a + b) * 0.5;
        const double v = p[i].value;
        if (v > -0.1 && v < 0.1) {
            t *= v / 0.1;
        } else if (v > 0.9) {
            t *= (1.0 - v) / 0.1;
        }
        p[i].tangent = static_cast<float>(t);
    }
}

float curve_value(const curve_point* p, vmk::u32 m, float x) {
    if (m == 0) {
        return 0.0f;
    }
    // The first point later than x; the point before it is the last at or
    // before x (times never go down, so this is the scan from the front).
    const curve_point* next =
        std::upper_bound(p, p + m, x, [](float t, const curve_point& q) { return t < q.time; });
    float r;
    if (next == p) {
        r = p[0].value;
    } else if (next == p + m) {
        r = p[m - 1].value;
    } else {
        const curve_point& a = next[-1];
        const curve_point& b = next[0];
        const double dt = double(b.time) - a.time;  // > 0: b is later than x, a is not
        const double h = 0.3 * dt;
        const double m0 = a.tangent * h;
        const double m1 = b.tangent * h;
        const double s = (double(x) - a.time) / dt;
        const double u = 1.0 - s;
        const double v = u * u * u * a.value + 3.0 * u * u * s * (a.value + m0) +
                         3.0 * u * s * s * (b.value - m1) + s * s * s * b.value;
        r = static_cast<float>(v);
    }
    // Also takes a NaN time's result (no order holds) into the range.
    return r >= 0.0f ? (r <= 1.0f ? r : 1.0f) : 0.0f;
}

curve_set::curve_set(const void* bytes, vmk::u32 size, bool swap_allowed, const char* name) {
    if (bytes != nullptr && size != 0) {
        copy_.assign(static_cast<const vmk::u8*>(bytes), static_cast<const vmk::u8*>(bytes) + size);
    }
    const bool big = swap_allowed && copy_.size() > k_order_byte && copy_[k_order_byte] != 0;
    if (!read(big)) {
        curves_.clear();
        points_.clear();
        lead_ = 0.0f;
        vmk::report_refusal(k_curve_set_what, why_, copy_.size(), name, bytes);
    }
}

bool curve_set::read(bool big) {
    const vmk::u8* b = copy_.data();
    const vmk::u64 size = copy_.size();
    const auto order = big ? vmk::byte_order::big : vmk::byte_order::little;
    auto word = [&](vmk::u64 at) { return vmk::load_u32(b + at, order); };
    auto fail = [&](const char* check, vmk::u64 at) {
        why_ = vmk::refusal{check, at};
        return false;
    };
    if (size < k_curve_header_bytes) {
        return fail("header past the end", 0);
    }
    lead_ = as_float(word(k_lead_field));
    if (!std::isfinite(lead_)) {
        return fail("lead time not finite", k_lead_field);
    }
    const vmk::u32 n = word(k_count_field);
    const vmk::u32 table = word(k_offsets_field);
    if (n == 0) {
        return true;
    }
    if (table == 0 || !inside(table, vmk::u64{n} * 4, size)) {
        return fail("curve offsets past the end", k_offsets_field);
    }
    curves_.reserve(n);
    for (vmk::u32 c = 0; c < n; ++c) {
        const vmk::u64 field = table + vmk::u64{c} * 4;
        const vmk::u32 head = word(field);
        if (head == 0 || !inside(head, k_curve_head_bytes, size)) {
            return fail("curve head past the end", field);
        }
        const vmk::u32 key = word(head);
        const vmk::u32 m = word(head + 4);
        const vmk::u32 at = word(head + 8);
        if (m != 0 && (at == 0 || !inside(at, vmk::u64{m} * k_curve_point_bytes, size))) {
            return fail("curve points past the end", head + 4);
        }
        const auto first = static_cast<vmk::u32>(points_.size());
        for (vmk::u32 i = 0; i < m; ++i) {
            const vmk::u64 q = at + vmk::u64{i} * k_curve_point_bytes;
            const float t = as_float(word(q));
            const float v = as_float(word(q + 4));
            if (!std::isfinite(t) || !std::isfinite(v)) {
                return fail("curve point not finite", q);
            }
            if (i != 0 && t < points_.back().time) {
                return fail("curve times go down", q);
            }
            points_.push_back({t, v, 0.0f});
        }
        curve_tangents(points_.data() + first, m);
        curves_.push_back({key, first, m});
    }
    return true;
}

vmk::u32 curve_set::key(vmk::u32 c) const { return c < curves_.size() ? curves_[c].key : 0; }

vmk::u32 curve_set::point_count(vmk::u32 c) const {
    return c < curves_.size() ? curves_[c].count : 0;
}

float curve_set::last_time(vmk::u32 c) const {
    if (c >= curves_.size() || curves_[c].count == 0) {
        return 0.0f;
    }
    return points_[curves_[c].first + curves_[c].count - 1].time;
}

float curve_set::value(vmk::u32 k, float x) const {
    for (const curve& c : curves_) {
        if (c.key == k) {
            return curve_value(points_.data() + c.first, c.count, x);
        }
    }
    return 0.0f;
}

float curve_set::vowel_sum(float x) const {
    float sum = 0.0f;
    for (const curve& c : curves_) {
        if (c.key >= 1 && c.key <= 5) {
            sum += curve_value(points_.data() + c.first, c.count, x);
        }
    }
    return sum;
}

}  // namespace snd
