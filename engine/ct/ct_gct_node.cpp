#include "engine/ct/ct_gct_node.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/core/bytes.h"
#include "engine/ct/ct_gct.h"
#include "engine/file/buffer.h"

namespace vmk {

using namespace gct;

namespace {

// Pool entry `index`: three floats, w 0.
vec4 pool_vector(const u8* data, u32 index) {
    const u8* at = data + load_le32(data + k_vertex_offset) + u64{index} * k_vertex_size;
    return {load_unaligned<float>(at), load_unaligned<float>(at + 4), load_unaligned<float>(at + 8),
            0.0f};
}

vec4 with_w(vec4 v, u32 bits) {
    v.w = std::bit_cast<float>(bits);
    return v;
}

// A bounds record as a box; the mask lane is cleared.
ct_aabox bounds_box(const u8* record) {
    ct_aabox box{load_unaligned<vec4>(record), load_unaligned<vec4>(record + 16)};
    box.half.w = 0.0f;
    return box;
}

}  // namespace

ct_shape* ct_shape_make(const void* data, ct_shape* shape, const void* primitive) {
    if (shape == nullptr) return nullptr;
    const u8* d = static_cast<const u8*>(data);
    const u8* p = static_cast<const u8*>(primitive);
    const u32 w0 = load_le32(p);
    const u32 user = load_le32(p + 4);
    auto word = [p](u32 i) { return load_le32(p + 4 * i); };
    const u64 index =
        static_cast<u64>(p - (d + load_le32(d + k_primitive_offset))) / k_primitive_size;
    const u8* bounds = d + load_le32(d + k_primitive_bounds_offset) + index * k_bounds_size;
    const u32 category = load_le32(bounds + 28);
    switch (w0 & k_kind_mask) {
        case k_triangle: {
            const ct_triangle t{pool_vector(d, word(6)),
                                {with_w(pool_vector(d, word(2)), word(7)), pool_vector(d, word(3)),
                                 pool_vector(d, word(4))}};
            ct_shape_triangle::init(*shape, t, user, category, 0);
            break;
        }
        case k_quadrangle: {
            const ct_quadrangle q{
                pool_vector(d, word(6)),
                {with_w(pool_vector(d, word(2)), word(7)), pool_vector(d, word(3)),
                 pool_vector(d, word(4)), pool_vector(d, word(5))}};
            ct_shape_quadrangle::init(*shape, q, user, category, 0);
            break;
        }
        case k_aabox: {
            const ct_aabox b{load_unaligned<vec4>(p + 16), pool_vector(d, word(2))};
            ct_shape_aabox::init(*shape, b, user, category);
            break;
        }
        case k_orbox: {
            const ct_orbox b{with_w(pool_vector(d, word(2)), word(6)), pool_vector(d, word(3)),
                             with_w(pool_vector(d, word(4)), word(7))};
            ct_shape_orbox::init(*shape, b, user, category);
            break;
        }
        default:
            return nullptr;
    }
    shape->flags = w0;
    shape->category = category;
    const ct_aabox box = bounds_box(bounds);
    shape->centre = box.centre;
    shape->half = box.half;
    shape->set_owner(0);
    return shape;
}

// ---- registry ----

struct ct_gct_registry_traits {
    using object_type = ct_gct_link;
    using key_type = HashedName;
    static constexpr std::ptrdiff_t hook_offset = 0;
    static key_type key_of(const ct_gct_link& link) { return link.node->key(); }
    static int compare(const key_type& a, const key_type& b) {
        if (a.sum != b.sum) return a.sum < b.sum ? -1 : 1;
        u8 x[32], y[32];
        std::memcpy(x, &a, 32);
        std::memcpy(y, &b, 32);
        return std::memcmp(x, y, 32);
    }
};
static_assert(sizeof(HashedName) == 32);
static_assert(offsetof(ct_gct_link, hook) == 0);

namespace {

using registry = avl_tree<ct_gct_registry_traits>;

// The registry's root cell: the current record's, else the library's own.
void*& root_cell() {
    if (ct_system_current != nullptr && ct_system_current->registry_root != nullptr) {
        return *static_cast<void**>(ct_system_current->registry_root);
    }
    return ct_gct_registry_root;
}

bool registry_insert(ct_gct_link& link) {
    avl_hook* root = static_cast<avl_hook*>(root_cell());
    const bool entered = registry::insert(root, &link);
    root_cell() = root;
    return entered;
}

void registry_remove(ct_gct_link& link) {
    avl_hook* root = static_cast<avl_hook*>(root_cell());
    registry::remove(root, &link);
    root_cell() = root;
}

}  // namespace

ct_node_gct* ct_gct_registry_find(const HashedName& key) {
    ct_gct_link* link = registry::find(static_cast<avl_hook*>(root_cell()), key);
    return link != nullptr ? link->node : nullptr;
}

ct_node_gct* ct_gct_registry_find_path(const HashedName& key, path_stack& path) {
    avl_hook* n = static_cast<avl_hook*>(root_cell());
    while (n != nullptr) {
        ct_node_gct* node = registry::object_of(n)->node;
        const int c = ct_gct_registry_traits::compare(key, node->key());
        if (c == 0) return node;
        path.push(n, c < 0 ? path_stack::k_left : path_stack::k_right);
        n = c < 0 ? avl_detail::left_of(n) : avl_detail::right_of(n);
    }
    return nullptr;
}

ct_node_gct* ct_gct_registry::acquire(const HashedName& key) { return ct_gct_find_by_name(key); }

u32 ct_gct_registry::handle_of(const HashedName& key) {
    const ct_node_gct* node = acquire(key);
    return node != nullptr ? node->node_handle() : 0;
}

ct_node_gct* ct_gct_find_by_name(const HashedName& key) {
    lock_word& lock = ct_collision_lock();
    owner_lock_shared(lock);
    ct_node_gct* node = ct_gct_registry_find(key);
    if (node != nullptr) node->add_ref_nolock();
    rw_unlock_shared(lock);
    return node;
}

void ct_gct_registry_teardown() {
    lock_word& lock = ct_collision_lock();
    owner_lock_exclusive(lock);
    // Destroying a node removes it from the registry: take the root until none is left.
    while (avl_hook* root = static_cast<avl_hook*>(root_cell())) {
        registry::object_of(root)->node->destroy(k_ct_delete_free);
    }
    owner_unlock_exclusive(lock);
}

void ct_gct_registry_unlink_all() {
    // Walk the links alone: an image may already be gone at exit, so no key
    // is compared. Every node in the tree is alive (destruction unlinks).
    avl_hook* root = static_cast<avl_hook*>(ct_gct_registry_root);
    ct_gct_registry_root = nullptr;
    path_stack pending;
    if (root != nullptr) pending.push(root, path_stack::k_left);
    while (!pending.empty()) {
        avl_hook* n = pending.pop().as<avl_hook>();
        if (avl_hook* l = avl_detail::left_of(n)) pending.push(l, path_stack::k_left);
        if (avl_hook* r = avl_detail::right_of(n)) pending.push(r, path_stack::k_left);
        ct_gct_link* link = registry::object_of(n);
        link->hook = {};
        link->node->entered_ = false;
    }
}

namespace {

// The registry is emptied when the program exits.
struct registry_at_exit {
    ~registry_at_exit() { ct_gct_registry_unlink_all(); }
} g_registry_at_exit;

}  // namespace

// ---- the node ----

ct_node_gct::ct_node_gct() {
    kind_ = k_ct_node_kind_gct;
    link_.node = this;
}

HashedName ct_node_gct::key() const {
    HashedName k;
    std::memcpy(static_cast<void*>(&k), data_ + k_name_key, sizeof k);
    return k;
}

ct_node_gct* ct_node_gct::create(void* data, u64 size, const char* source) {
    void* memory = ct_allocate(sizeof(ct_node_gct), alignof(ct_node_gct));
    if (memory == nullptr) return nullptr;
    auto* node = new (memory) ct_node_gct;
    if (ct_gct_prepare(data, size, source) < 0) {
        node->release();
        return nullptr;
    }
    const u8* d = static_cast<const u8*>(data);
    node->data_ = d;
    node->category_ = load_le32(d + k_category_mask);
    node->box_ = {load_unaligned<vec4>(d + k_centre), load_unaligned<vec4>(d + k_half_extents)};
    node->element_count_ = static_cast<s32>(load_le32(d + k_primitive_count));
    lock_word& lock = ct_collision_lock();
    owner_lock_exclusive(lock);
    node->entered_ = registry_insert(node->link_);
    owner_unlock_exclusive(lock);
    if (!node->entered_) {
        node->release();
        return nullptr;
    }
    return node;
}

ct_node* ct_node_gct::destroy(u32 flags) {
    if (entered_) {
        lock_word& lock = ct_collision_lock();
        owner_lock_exclusive(lock);
        registry_remove(link_);
        entered_ = false;
        owner_unlock_exclusive(lock);
    }
    if (buffer_ != nullptr) {
        csl_buffer::release(static_cast<csl_buffer*>(buffer_));
        buffer_ = nullptr;
    }
    return ct_node_destroy_as(this, flags);
}

namespace {

// The image's name key as registration compares it: the sum swapped while the
// image is raw and big-endian.
bool image_key(const void* image, u32 size, HashedName& key) {
    const u8* bytes = static_cast<const u8*>(image);
    if (image == nullptr || size < k_header_size || load_le32(bytes) != k_magic) return false;
    std::memcpy(static_cast<void*>(&key), bytes + k_name_key, sizeof key);
    if (bytes[k_swap] != 0 && bytes[k_prepared_flag] != k_prepared) key.sum = byte_swap(key.sum);
    return true;
}

// Under the exclusive collision lock: the node of the image's name with a
// reference added, or a new node over the image (keeping `buffer` when given).
// `created` says which.
ct_node_gct* find_or_create(const HashedName& key, void* image, u32 size, csl_buffer* buffer,
                            const char* source, bool& created) {
    lock_word& lock = ct_collision_lock();
    owner_lock_exclusive(lock);
    ct_node_gct* node = ct_gct_registry_find(key);
    created = node == nullptr;
    if (node != nullptr) {
        node->add_ref_nolock();
    } else {
        node = ct_node_gct::create(image, size, source);
        if (node != nullptr && buffer != nullptr) node->keep_buffer(buffer);
    }
    owner_unlock_exclusive(lock);
    return node;
}

// Writes the node's id, or releases a node without one.
u32* hand_out(u32* out, ct_node_gct* node) {
    if (node != nullptr) {
        if (node->node_handle() == 0) {
            node->release();
        } else {
            *out = node->node_handle();
        }
    }
    return out;
}

}  // namespace

void ct_node_gct::keep_buffer(csl_buffer* buffer) {
    buffer->add_ref();
    buffer_ = buffer;
}

u32* ct_register_gct(u32* out, void* image, u32 size) {
    *out = 0;
    HashedName key;
    if (!image_key(image, size, key)) return out;
    bool created;
    return hand_out(out, find_or_create(key, image, size, nullptr, nullptr, created));
}

u32* ct_register_gct_buffer(u32* out, csl_buffer* buffer) {
    *out = 0;
    HashedName key;
    if (buffer == nullptr || !image_key(buffer->data(), buffer->size(), key)) return out;
    bool created;
    return hand_out(
        out, find_or_create(key, buffer->data(), buffer->size(), buffer, buffer->path(), created));
}

u32* ct_load_gct(u32* out, const char* path) {
    *out = 0;
    // The file name: after the last '/', '\\' or ':' of the path's first 259 characters.
    const char* file = path != nullptr ? path : "";
    for (u32 i = 0; i < 259 && path != nullptr && path[i] != '\0'; ++i) {
        if (path[i] == '/' || path[i] == '\\' || path[i] == ':') file = path + i + 1;
    }
    const HashedName name(file);
    if (ct_node_gct* found = ct_gct_find_by_name(name)) {
        return hand_out(out, found);
    }
    isl_allocator* allocator =
        ct_system_current != nullptr ? ct_system_current->allocator : nullptr;
    csl_buffer* buffer = csl_buffer_load_file(path, 0x90000040u, allocator);
    if (buffer == nullptr) return out;
    HashedName key;
    if (image_key(buffer->data(), buffer->size(), key)) {
        bool created;
        hand_out(out, find_or_create(key, buffer->data(), buffer->size(), buffer, path, created));
    }
    // A new node took its own reference; the load's goes in every case.
    csl_buffer::release(buffer);
    return out;
}

// ---- the walk ----

namespace {

// A ray whose direction has x and z exactly 0 (either sign, or the zero
// vector of a ray of length 0): the walk tests bounds against the box of its
// segment, which for a vertical segment is the segment itself; the shapes
// still get the ray.
struct vertical_ray {
    ct_ray ray;
    ct_aabox box;
};

bool is_vertical(const ct_ray& ray) { return ray.axis.x == 0.0f && ray.axis.z == 0.0f; }

// Centre (S + E) / 2, half extents |S - centre|.
ct_aabox segment_box(const ct_ray& ray) {
    const vec4 k = (ray.p0 + ray.p1) * 0.5f;
    return {
        {k.x, k.y, k.z, 0.0f},
        {std::fabs(ray.p0.x - k.x), std::fabs(ray.p0.y - k.y), std::fabs(ray.p0.z - k.z), 0.0f}};
}

vertical_ray vertical_of(const ct_ray& ray) { return {ray, segment_box(ray)}; }

bool ct_box_pretest(const ct_aabox& box, const vertical_ray& v) {
    return vmk::ct_box_pretest(box, v.box);
}

template <class V>
bool shape_nearest(const ct_shape& s, ct_hit& h, const V& v) {
    return s.nearest(h, v);
}
bool shape_nearest(const ct_shape& s, ct_hit& h, const vertical_ray& v) {
    return s.nearest(h, v.ray);
}

}  // namespace

bool ct_node_gct::start(u64 excl, u32& root) const {
    root = 0;
    if (excl == ~u64{0}) return false;
    const u64 kept = ~excl;
    const u32 groups = load_le32(data_ + k_group_count);
    if (groups != 0 && (kept & (kept - 1)) == 0) {
        const u32 g = static_cast<u32>(std::countr_zero(kept));
        if (g >= groups) return false;
        root = data_[k_group_roots + g];
    }
    return true;
}

// Calls step(shape) for each primitive that passes the group, category and
// box tests, in walk order; a true step ends the walk with true. The volume
// is read again after every step, so a step may shorten it.
template <class V, class Step>
bool ct_node_gct::walk(u32 root, V& v, u64 excl, u32 cat, Step step) const {
    const u8* tree = data_ + load_le32(data_ + k_tree_offset);
    const u8* tree_bounds = data_ + load_le32(data_ + k_tree_bounds_offset);
    const u8* primitives = data_ + load_le32(data_ + k_primitive_offset);
    const u8* primitive_bounds = data_ + load_le32(data_ + k_primitive_bounds_offset);
    // Preparation refused every tree whose walk needs more slots.
    u32 stack[k_walk_slots];
    u32 top = 1;
    stack[1] = root;
    ct_shape shape;
    while (top > 0) {
        const u32 n = stack[top--];
        const u8* nb = tree_bounds + u64{n} * k_bounds_size;
        if ((load_le32(nb + 28) & cat) == 0 || !ct_box_pretest(bounds_box(nb), v)) continue;
        const u8* node = tree + u64{n} * k_node_size;
        const u32 run = load_le32(node);
        const u32 first = load_le32(node + 4);
        if (const u32 left = load_le32(node + 8)) stack[++top] = left;
        if (const u32 right = load_le32(node + 12)) stack[++top] = right;
        for (u32 i = first; i < first + run; ++i) {
            const u8* p = primitives + u64{i} * k_primitive_size;
            if ((excl >> ((load_le32(p) >> k_group_shift) & 63u)) & 1u) continue;
            const u8* pb = primitive_bounds + u64{i} * k_bounds_size;
            if ((load_le32(pb + 28) & cat) == 0 || !ct_box_pretest(bounds_box(pb), v)) continue;
            ct_shape_make(data_, &shape, p);
            shape.set_owner(handle_);
            if (step(shape)) return true;
        }
    }
    return false;
}

template <class V, class Shorten>
bool ct_node_gct::nearest(ct_hit& h, const V& v, u64 excl, u32 cat, Shorten shorten) const {
    h.clear();
    u32 root;
    if (!start(excl, root)) return false;
    V work = v;
    ct_hit scratch;
    bool found = false;
    walk(root, work, excl, cat, [&](const ct_shape& s) {
        scratch.clear();
        if (shape_nearest(s, scratch, work) && scratch.result.w < h.result.w) {
            h = scratch;
            h.set_element_index(s.element());
            shorten(work, scratch);
            found = true;
        }
        return false;
    });
    if (!found) return false;
    h.set_node_handle(handle_);
    return true;
}

template <class Take>
s32 ct_node_gct::collect(u64 excl, Take take) const {
    u32 root;
    if (!start(excl, root)) return 1;
    s32 result = 0;
    take(root, result);
    return result;
}

namespace {

template <class V>
void no_shorten(V&, const ct_hit&) {}
void shorten_ray(ct_ray& work, const ct_hit& h) { work.p1 = h.result; }
void shorten_sweep(ct_sweep& work, const ct_hit& h) { ct_sweep_shorten(work, h.result); }

}  // namespace

#define VMK_CT_GCT_TEST(name, V, shorten)                                                        \
    bool ct_node_gct::test_##name##_excl(const V& v, u64 excl, u32 cat) {                        \
        u32 root;                                                                                \
        V q = v;                                                                                 \
        return start(excl, root) &&                                                              \
               walk(root, q, excl, cat, [&](const ct_shape& s) { return s.test(q); });           \
    }                                                                                            \
    bool ct_node_gct::test_##name(const V& v, u32 cat) { return test_##name##_excl(v, 0, cat); } \
    bool ct_node_gct::nearest_##name##_excl(ct_hit& h, const V& v, u64 excl, u32 cat) {          \
        return nearest(h, v, excl, cat, shorten);                                                \
    }                                                                                            \
    bool ct_node_gct::nearest_##name(ct_hit& h, const V& v, u32 cat) {                           \
        return nearest(h, v, 0, cat, shorten);                                                   \
    }
VMK_CT_GCT_TEST(sphere, ct_sphere, no_shorten<ct_sphere>)
VMK_CT_GCT_TEST(sweep, ct_sweep, shorten_sweep)
#undef VMK_CT_GCT_TEST

namespace {
void shorten_vertical(vertical_ray& work, const ct_hit& h) {
    work.ray.p1 = h.result;
    work.box = segment_box(work.ray);
}
}  // namespace

bool ct_node_gct::test_ray_excl(const ct_ray& v, u64 excl, u32 cat) {
    u32 root;
    if (!start(excl, root)) return false;
    if (is_vertical(v)) {
        vertical_ray q = vertical_of(v);
        return walk(root, q, excl, cat, [&](const ct_shape& s) { return s.test(q.ray); });
    }
    ct_ray q = v;
    return walk(root, q, excl, cat, [&](const ct_shape& s) { return s.test(q); });
}
bool ct_node_gct::test_ray(const ct_ray& v, u32 cat) { return test_ray_excl(v, 0, cat); }
bool ct_node_gct::nearest_ray_excl(ct_hit& h, const ct_ray& v, u64 excl, u32 cat) {
    if (is_vertical(v)) return nearest(h, vertical_of(v), excl, cat, shorten_vertical);
    return nearest(h, v, excl, cat, shorten_ray);
}
bool ct_node_gct::nearest_ray(ct_hit& h, const ct_ray& v, u32 cat) {
    return nearest_ray_excl(h, v, 0, cat);
}

#define VMK_CT_GCT_OVERLAP(k)                                                             \
    bool ct_node_gct::overlap_##k##_excl(const ct_##k& v, u64 excl, u32 cat) {            \
        u32 root;                                                                         \
        ct_##k q = v;                                                                     \
        return start(excl, root) &&                                                       \
               walk(root, q, excl, cat, [&](const ct_shape& s) { return s.overlap(q); }); \
    }                                                                                     \
    bool ct_node_gct::overlap_##k(const ct_##k& v, u32 cat) {                             \
        return overlap_##k##_excl(v, 0, cat);                                             \
    }                                                                                     \
    bool ct_node_gct::overlap_bounds_##k##_excl(const ct_##k& v, u64 excl, u32 cat) {     \
        u32 root;                                                                         \
        ct_##k q = v;                                                                     \
        return start(excl, root) &&                                                       \
               walk(root, q, excl, cat, [](const ct_shape&) { return true; });            \
    }                                                                                     \
    bool ct_node_gct::overlap_bounds_##k(const ct_##k& v, u32 cat) {                      \
        return overlap_bounds_##k##_excl(v, 0, cat);                                      \
    }
VMK_CT_OVERLAP_KINDS(VMK_CT_GCT_OVERLAP)
#undef VMK_CT_GCT_OVERLAP

// Collects: `precise` asks the shape's overlap, `filter` (may be null) the
// caller; a failed push ends the walk with its result.
#define VMK_CT_GCT_COLLECT_BODY(precise, filter)                                     \
    auto q = v;                                                                      \
    return collect(excl, [&](u32 root, s32& result) {                                \
        walk(root, q, excl, cat, [&](const ct_shape& s) {                            \
            if (precise && !s.overlap(q)) return false;                              \
            if (filter != nullptr && !filter->accept(s, l.matrix_top)) return false; \
            const s32 pushed = l.push(s);                                            \
            if (pushed < 0) {                                                        \
                result = pushed;                                                     \
                return true;                                                         \
            }                                                                        \
            return false;                                                            \
        });                                                                          \
    });
#define VMK_CT_GCT_COLLECT(k)                                                                     \
    s32 ct_node_gct::collect_##k##_cb_excl(ct_contact_list& l, ct_filter& f, const ct_##k& v,     \
                                           u64 excl, u32 cat) {                                   \
        ct_filter* filter = &f;                                                                   \
        VMK_CT_GCT_COLLECT_BODY(true, filter)                                                     \
    }                                                                                             \
    s32 ct_node_gct::collect_##k##_cb(ct_contact_list& l, ct_filter& f, const ct_##k& v,          \
                                      u32 cat) {                                                  \
        return collect_##k##_cb_excl(l, f, v, 0, cat);                                            \
    }                                                                                             \
    s32 ct_node_gct::collect_##k##_excl(ct_contact_list& l, const ct_##k& v, u64 excl, u32 cat) { \
        ct_filter* filter = nullptr;                                                              \
        VMK_CT_GCT_COLLECT_BODY(true, filter)                                                     \
    }                                                                                             \
    s32 ct_node_gct::collect_##k(ct_contact_list& l, const ct_##k& v, u32 cat) {                  \
        return collect_##k##_excl(l, v, 0, cat);                                                  \
    }                                                                                             \
    s32 ct_node_gct::collect_bounds_##k##_cb_excl(ct_contact_list& l, ct_filter& f,               \
                                                  const ct_##k& v, u64 excl, u32 cat) {           \
        ct_filter* filter = &f;                                                                   \
        VMK_CT_GCT_COLLECT_BODY(false, filter)                                                    \
    }                                                                                             \
    s32 ct_node_gct::collect_bounds_##k##_cb(ct_contact_list& l, ct_filter& f, const ct_##k& v,   \
                                             u32 cat) {                                           \
        return collect_bounds_##k##_cb_excl(l, f, v, 0, cat);                                     \
    }                                                                                             \
    s32 ct_node_gct::collect_bounds_##k##_excl(ct_contact_list& l, const ct_##k& v, u64 excl,     \
                                               u32 cat) {                                         \
        ct_filter* filter = nullptr;                                                              \
        VMK_CT_GCT_COLLECT_BODY(false, filter)                                                    \
    }                                                                                             \
    s32 ct_node_gct::collect_bounds_##k(ct_contact_list& l, const ct_##k& v, u32 cat) {           \
        return collect_bounds_##k##_excl(l, v, 0, cat);                                           \
    }
VMK_CT_COLLECT_KINDS(VMK_CT_GCT_COLLECT)
#undef VMK_CT_GCT_COLLECT
#undef VMK_CT_GCT_COLLECT_BODY

ct_shape* ct_node_gct::get_shape(ct_shape* buffer, u32 element) {
    if (buffer == nullptr || element >= static_cast<u32>(element_count_)) return nullptr;
    const u8* p = data_ + load_le32(data_ + k_primitive_offset) + u64{element} * k_primitive_size;
    ct_shape_make(data_, buffer, p);
    buffer->set_owner(handle_);
    return buffer;
}

result ct_node_gct::get_attributes(u32* user, u32* category, u32 element) {
    if (element >= static_cast<u32>(element_count_)) return k_fail;
    const u8* p = data_ + load_le32(data_ + k_primitive_offset) + u64{element} * k_primitive_size;
    const u8* b =
        data_ + load_le32(data_ + k_primitive_bounds_offset) + u64{element} * k_bounds_size;
    if (user != nullptr) *user = load_le32(p + 4);
    if (category != nullptr) *category = load_le32(b + 28);
    return k_ok;
}

}  // namespace vmk
