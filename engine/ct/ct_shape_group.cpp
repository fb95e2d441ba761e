#include "engine/ct/ct_shape_group.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

namespace vmk {

namespace {

void no_shorten(const ct_sphere&, const ct_hit&) {}
void shorten_ray(ct_ray& work, const ct_hit& h) { work.p1 = h.result; }
void shorten_sweep(ct_sweep& work, const ct_hit& h) { ct_sweep_shorten(work, h.result); }

}  // namespace

// ---- queries ----

template <class V, class Shorten>
bool ct_node_shapes::nearest(ct_hit& h, const V& v, u64 excl, u32 cat, Shorten shorten) const {
    h.clear();
    if (!enter(v, cat)) return false;
    V work = v;
    ct_hit local;
    for (s32 i = 0; i < element_count_; ++i) {
        const ct_shape& s = elements_[i];
        if (skip(s, excl)) continue;
        if (!s.nearest_step(local, work, cat) || !(local.result.w < h.result.w)) continue;
        h = local;
        h.set_element_index(static_cast<u32>(i));
        h.set_node_handle(handle_);
        shorten(work, local);
    }
    return (h.flags & k_ct_hit_contact) != 0;
}

#define VMK_CT_SHAPES_TEST(name, V, shorten)                                               \
    bool ct_node_shapes::test_##name##_excl(const V& v, u64 excl, u32 cat) {               \
        if (!enter(v, cat)) return false;                                                  \
        for (s32 i = 0; i < element_count_; ++i) {                                         \
            if (!skip(elements_[i], excl) && elements_[i].test_step(v, cat)) return true;  \
        }                                                                                  \
        return false;                                                                      \
    }                                                                                      \
    bool ct_node_shapes::test_##name(const V& v, u32 cat) {                                \
        return test_##name##_excl(v, 0, cat);                                              \
    }                                                                                      \
    bool ct_node_shapes::nearest_##name##_excl(ct_hit& h, const V& v, u64 excl, u32 cat) { \
        return nearest(h, v, excl, cat, shorten);                                          \
    }                                                                                      \
    bool ct_node_shapes::nearest_##name(ct_hit& h, const V& v, u32 cat) {                  \
        return nearest(h, v, 0, cat, shorten);                                             \
    }
VMK_CT_SHAPES_TEST(sphere, ct_sphere, no_shorten)
VMK_CT_SHAPES_TEST(sweep, ct_sweep, shorten_sweep)
VMK_CT_SHAPES_TEST(ray, ct_ray, shorten_ray)
#undef VMK_CT_SHAPES_TEST

#define VMK_CT_SHAPES_OVERLAP(k)                                                                 \
    bool ct_node_shapes::overlap_##k##_excl(const ct_##k& v, u64 excl, u32 cat) {                \
        if (!enter(v, cat)) return false;                                                        \
        for (s32 i = 0; i < element_count_; ++i) {                                               \
            if (!skip(elements_[i], excl) && elements_[i].overlap_step(v, cat)) return true;     \
        }                                                                                        \
        return false;                                                                            \
    }                                                                                            \
    bool ct_node_shapes::overlap_##k(const ct_##k& v, u32 cat) {                                 \
        return overlap_##k##_excl(v, 0, cat);                                                    \
    }                                                                                            \
    bool ct_node_shapes::overlap_bounds_##k##_excl(const ct_##k& v, u64 excl, u32 cat) {         \
        if (!enter(v, cat)) return false;                                                        \
        for (s32 i = 0; i < element_count_; ++i) {                                               \
            const ct_shape& s = elements_[i];                                                    \
            if (!skip(s, excl) && (s.category & cat) != 0 && ct_box_pretest(ct_shape_box(s), v)) \
                return true;                                                                     \
        }                                                                                        \
        return false;                                                                            \
    }                                                                                            \
    bool ct_node_shapes::overlap_bounds_##k(const ct_##k& v, u32 cat) {                          \
        return overlap_bounds_##k##_excl(v, 0, cat);                                             \
    }
VMK_CT_OVERLAP_KINDS(VMK_CT_SHAPES_OVERLAP)
#undef VMK_CT_SHAPES_OVERLAP

// The collect rule: the last visited element's 0 or 1, or the first failure.
#define VMK_CT_SHAPES_WALK(step)                \
    if (!enter(v, cat)) return 1;               \
    s32 answer = 1;                             \
    for (s32 i = 0; i < element_count_; ++i) {  \
        if (skip(elements_[i], excl)) continue; \
        answer = elements_[i].step;             \
        if (answer < 0) return answer;          \
    }                                           \
    return answer;

#define VMK_CT_SHAPES_COLLECT(k)                                                                   \
    s32 ct_node_shapes::collect_##k##_cb_excl(ct_contact_list& l, ct_filter& f, const ct_##k& v,   \
                                              u64 excl,                                            \
                                              u32 cat){VMK_CT_SHAPES_WALK(collect_filtered(        \
        l, f, v, cat))} s32 ct_node_shapes::collect_##k##_cb(ct_contact_list& l, ct_filter& f,     \
                                                             const ct_##k& v, u32 cat) {           \
        return collect_##k##_cb_excl(l, f, v, 0, cat);                                             \
    }                                                                                              \
    s32 ct_node_shapes::collect_##k##_excl(ct_contact_list& l, const ct_##k& v, u64 excl,          \
                                           u32 cat){VMK_CT_SHAPES_WALK(                            \
        collect(l, v, cat))} s32 ct_node_shapes::collect_##k(ct_contact_list& l, const ct_##k& v,  \
                                                             u32 cat) {                            \
        return collect_##k##_excl(l, v, 0, cat);                                                   \
    }                                                                                              \
    s32 ct_node_shapes::collect_bounds_##k##_cb_excl(                                              \
        ct_contact_list& l, ct_filter& f, const ct_##k& v, u64 excl,                               \
        u32 cat){VMK_CT_SHAPES_WALK(collect_filtered_bounds(                                       \
        l, f, v, cat))} s32 ct_node_shapes::collect_bounds_##k##_cb(ct_contact_list& l,            \
                                                                    ct_filter& f, const ct_##k& v, \
                                                                    u32 cat) {                     \
        return collect_bounds_##k##_cb_excl(l, f, v, 0, cat);                                      \
    }                                                                                              \
    s32 ct_node_shapes::collect_bounds_##k##_excl(ct_contact_list& l, const ct_##k& v, u64 excl,   \
                                                  u32 cat){VMK_CT_SHAPES_WALK(collect_bounds(      \
        l, v, cat))} s32 ct_node_shapes::collect_bounds_##k(ct_contact_list& l, const ct_##k& v,   \
                                                            u32 cat) {                             \
        return collect_bounds_##k##_excl(l, v, 0, cat);                                            \
    }
VMK_CT_COLLECT_KINDS(VMK_CT_SHAPES_COLLECT)
#undef VMK_CT_SHAPES_COLLECT
#undef VMK_CT_SHAPES_WALK

ct_shape* ct_node_shapes::get_shape(ct_shape* buffer, u32 element) {
    if (buffer == nullptr || element >= static_cast<u32>(element_count_)) return nullptr;
    std::memcpy(static_cast<void*>(buffer), &elements_[element], sizeof(ct_shape));
    return buffer;
}

result ct_node_shapes::get_attributes(u32* user, u32* category, u32 element) {
    if (element >= static_cast<u32>(element_count_)) return k_fail;
    if (user != nullptr) *user = elements_[element].user();
    if (category != nullptr) *category = elements_[element].category;
    return k_ok;
}

// ---- shape group ----

ct_node_shape_group::~ct_node_shape_group() {
    if (elements_ == nullptr) return;
    for (s32 i = 0; i < element_count_; ++i) {
        if (elements_[i].kind() == 7) elements_[i].cls->destroy(elements_[i], 0);
    }
    ct_free(elements_);
    elements_ = nullptr;
}

result ct_node_shape_group::attach(ct_node_shape_group* node, const ct_shape* shapes, u32 count) {
    if (count == 0 || shapes == nullptr) return k_fail;
    // Sized in 64 bits: count * 128 cannot wrap.
    const u64 bytes = u64{count} * sizeof(ct_shape);
    if (bytes > SIZE_MAX) return k_fail;
    auto* elements = static_cast<ct_shape*>(ct_allocate(static_cast<std::size_t>(bytes), 128));
    if (elements == nullptr) return k_fail;
    node->elements_ = elements;
    vec4 lo = vec4::splat(FLT_MAX), hi = vec4::splat(-FLT_MAX);
    u32 categories = 0;
    for (u32 i = 0; i < count; ++i) {
        const ct_shape& s = shapes[i];
        std::memcpy(static_cast<void*>(&elements[i]), &s, sizeof(ct_shape));
        elements[i].flags = (s.flags & ~(0x3FFFFu << 4)) | ((i & 0x3FFFFu) << 4);
        categories |= s.category;
        const vec4 a = s.centre + s.half, b = s.centre - s.half;
        hi = {std::fmax(hi.x, a.x), std::fmax(hi.y, a.y), std::fmax(hi.z, a.z),
              std::fmax(hi.w, a.w)};
        lo = {std::fmin(lo.x, b.x), std::fmin(lo.y, b.y), std::fmin(lo.z, b.z),
              std::fmin(lo.w, b.w)};
    }
    node->element_count_ = static_cast<s32>(count);
    node->category_ = categories;
    const vec4 c = (hi + lo) * 0.5f, h = hi - c;
    node->box_.centre = {c.x, c.y, c.z, std::sqrt(h.x * h.x + h.y * h.y + h.z * h.z)};
    node->box_.half = {h.x, h.y, h.z, 0.0f};
    return k_ok;
}

ct_node_shape_group* ct_node_shape_group::create(const ct_shape* shapes, u32 count) {
    auto* node = ct_allocate_node<ct_node_shape_group>();
    if (node == nullptr) return nullptr;
    if (attach(node, shapes, count) < 0) {
        node->release();
        return nullptr;
    }
    return node;
}

s32 ct_node_shape_group::set_owner() {
    for (s32 i = 0; i < element_count_; ++i) elements_[i].set_owner(handle_);
    return element_count_;
}

void ct_create_shape_group(u32* out, const ct_shape* shapes, u32 count) {
    ct_node_shape_group* node = ct_node_shape_group::create(shapes, count);
    ct_hand_out(out, node);
    if (*out != 0) node->set_owner();
}

// ---- indirect ----

ct_node_shape_indirect::ct_node_shape_indirect(ct_shape* shape) {
    kind_ = k_ct_node_kind_shape_indirect;
    elements_ = shape;
    test_node_ = false;
    refresh();
}

result ct_node_shape_indirect::refresh() {
    element_count_ = 1;
    category_ = elements_->category;
    box_.centre = elements_->centre;
    box_.half = elements_->half;
    return k_ok;
}

void ct_node_shape_indirect::set_owner() { elements_->set_owner(handle_); }

ct_node_shape_indirect* ct_node_shape_indirect::create(ct_shape* shape) {
    if (shape == nullptr) return nullptr;
    void* memory = ct_allocate(sizeof(ct_node_shape_indirect), alignof(ct_node_shape_indirect));
    return memory != nullptr ? new (memory) ct_node_shape_indirect(shape) : nullptr;
}

void ct_create_shape_indirect(u32* out, ct_shape* shape) {
    ct_node_shape_indirect* node = ct_node_shape_indirect::create(shape);
    ct_hand_out(out, node);
    if (*out != 0) node->set_owner();
}

}  // namespace vmk
