#include "engine/ct/ct_shape.h"

#include <cfloat>
#include <cmath>

#include "engine/ct/ct_kernels.h"

namespace vmk {

namespace {

float dot3(const vec4& a, const vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
vec4 xyz(const vec4& v) { return {v.x, v.y, v.z, 0.0f}; }

}  // namespace

// ---- box pre-tests ----

bool ct_box_pretest(const ct_aabox& box, const ct_aabox& v) {
    return std::fabs(box.centre.x - v.centre.x) <= box.half.x + v.half.x &&
           std::fabs(box.centre.y - v.centre.y) <= box.half.y + v.half.y &&
           std::fabs(box.centre.z - v.centre.z) <= box.half.z + v.half.z;
}
bool ct_box_pretest(const ct_aabox& box, const ct_sphere& v) {
    const vec4& p = v.centre;
    const float dx =
        std::fmax(box.centre.x - box.half.x, std::fmin(p.x, box.centre.x + box.half.x)) - p.x;
    const float dy =
        std::fmax(box.centre.y - box.half.y, std::fmin(p.y, box.centre.y + box.half.y)) - p.y;
    const float dz =
        std::fmax(box.centre.z - box.half.z, std::fmin(p.z, box.centre.z + box.half.z)) - p.z;
    return dx * dx + dy * dy + dz * dz <= p.w * p.w;
}

// ---- contact list ----

void ct_contact_list::reset() {
    write = contacts;
    count = 0;
    category_union = 0;
    result = 0;
    box_lo = vec4::splat(FLT_MAX);
    box_hi = vec4::splat(-FLT_MAX);
}

void ct_contact_list::finish() {
    const vec4 lo = box_lo, hi = box_hi;
    vec4 centre = (hi + lo) * 0.5f;
    vec4 half = hi - centre;
    centre.w = std::sqrt(dot3(half, half));
    half.w = ct_bits_lane(category_union);
    box_lo = centre;
    box_hi = half;
}

void ct_contact_list::set_matrix_stack(mat4* slots, u32 count) {
    matrix_slots = slots;
    matrix_capacity = slots != nullptr ? count : k_own_matrices;
    matrix_depth = 0;
    matrix_top = nullptr;
}

s32 ct_contact_list::push_matrix(const mat4& m) {
    if (matrix_depth >= matrix_capacity) return k_fail;
    mat4* base = matrix_slots != nullptr ? matrix_slots : matrix_own;
    base[matrix_depth] = m;
    matrix_top = &base[matrix_depth];
    ++matrix_depth;
    return k_ok;
}

void ct_contact_list::pop_matrix() {
    if (matrix_depth == 0) return;
    --matrix_depth;
    const mat4* base = matrix_slots != nullptr ? matrix_slots : matrix_own;
    matrix_top = matrix_depth == 0 ? nullptr : &base[matrix_depth - 1];
}

s32 ct_contact_list::push(const ct_shape& shape) {
    if (count >= capacity || write == nullptr) {
        result = k_fail;
        return k_fail;
    }
    std::memcpy(static_cast<void*>(write), &shape, sizeof(ct_shape));
    const vec4 lo = shape.centre - shape.half, hi = shape.centre + shape.half;
    box_lo = {std::fmin(box_lo.x, lo.x), std::fmin(box_lo.y, lo.y), std::fmin(box_lo.z, lo.z),
              std::fmin(box_lo.w, lo.w)};
    box_hi = {std::fmax(box_hi.x, hi.x), std::fmax(box_hi.y, hi.y), std::fmax(box_hi.z, hi.z),
              std::fmax(box_hi.w, hi.w)};
    category_union |= shape.category;
    ++count;
    ++write;
    result = 0;
    return 0;
}

namespace {

// The nearest walk over a finished list; `shorten` narrows the working volume
// to each better contact.
template <class V, class Shorten>
bool list_nearest(const ct_contact_list& list, ct_hit& hit, const V& volume, u32 cat,
                  Shorten shorten) {
    hit.clear();
    if ((list.category_union & cat) == 0 || !ct_box_pretest(list.box(), volume)) return false;
    V work = volume;
    ct_hit scratch;
    for (u32 i = 0; i < list.count; ++i) {
        const ct_shape& c = list.contacts[i];
        if (!c.nearest_step(scratch, work, cat)) continue;
        if (scratch.result.w < hit.result.w) {
            hit = scratch;
            hit.contact_index = i;
            hit.set_element_index(c.element());
            hit.set_node_handle(c.owner());
            shorten(work, scratch);
        }
    }
    if ((hit.flags & k_ct_hit_contact) == 0) return false;
    if (const mat4* m = ct_element_matrix_by_handle(hit.node_handle(), hit.element_index())) {
        hit.flags |= k_ct_hit_moving;
        if (ct_lane_bits(m->row[2].w) & 1u) hit.flags |= k_ct_hit_moved;
    }
    return true;
}

template <class V>
bool list_test(const ct_contact_list& list, const V& volume, u32 cat) {
    if ((list.category_union & cat) == 0 || !ct_box_pretest(list.box(), volume)) return false;
    for (u32 i = 0; i < list.count; ++i) {
        if (list.contacts[i].test_step(volume, cat)) return true;
    }
    return false;
}

}  // namespace

bool ct_contact_list::nearest_ray(ct_hit& hit, const ct_ray& ray, u32 cat) const {
    return list_nearest(*this, hit, ray, cat,
                        [](ct_ray& work, const ct_hit& h) { work.p1 = h.result; });
}

bool ct_contact_list::nearest_sphere(ct_hit& hit, const ct_sphere& sphere, u32 cat) const {
    return list_nearest(*this, hit, sphere, cat, [](ct_sphere&, const ct_hit&) {});
}

bool ct_contact_list::nearest_sweep(ct_hit& hit, const ct_sweep& sweep, u32 cat) const {
    return list_nearest(*this, hit, sweep, cat,
                        [](ct_sweep& work, const ct_hit& h) { ct_sweep_shorten(work, h.result); });
}

void ct_sweep_shorten(ct_sweep& work, const vec4& end) {
    const vec4 motion = xyz(end - work.p0);
    const float len2 = dot3(motion, motion);
    const float inv = 1.0f / std::sqrt(len2);
    work.motion = motion;
    work.axis = std::isfinite(inv) ? motion * inv : vec4{};
    work.p1 = work.p0 + motion;
    work.p1.w = std::sqrt(len2);
}

bool ct_contact_list::test_ray(const ct_ray& ray, u32 cat) const {
    return list_test(*this, ray, cat);
}
bool ct_contact_list::test_sphere(const ct_sphere& sphere, u32 cat) const {
    return list_test(*this, sphere, cat);
}
bool ct_contact_list::test_sweep(const ct_sweep& sweep, u32 cat) const {
    return list_test(*this, sweep, cat);
}

}  // namespace vmk
