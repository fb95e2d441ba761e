#include "engine/ct/ct_world.h"

#include <alloca.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/ct/ct.h"
#include "engine/ct/ct_simd.h"

#include <smmintrin.h>
#include <tmmintrin.h>

namespace vmk {

using namespace ct_simd;

namespace {

constexpr u64 round16(u64 n) { return (n + 15) & ~u64{15}; }

f4 xyz(f4 a) { return with_w(a, zero()); }

// Pruning tests of a query against a bounds record; touching counts.
inline bool prune(const ct_bounds& b, const ct_aabox& v) {
    return all3(vabs(load(b.centre) - load(v.centre)) <= load(b.half) + load(v.half));
}
inline bool prune(const ct_bounds& b, const ct_sphere& v) {
    const f4 c = load(b.centre), h = load(b.half), s = load(v.centre);
    const f4 d = clamp(s, c - h, c + h) - s;
    const f4 r = bw(s);
    return all3(dot3(d, d) <= r * r);
}
inline bool prune(const ct_bounds& b, const ct_capsule& v) {
    return ct_overlap_aabox_capsule(b, v) != 0;
}
inline bool prune(const ct_bounds& b, const ct_sweep& v) {
    return ct_overlap_aabox_capsule(b, v) != 0;
}
inline bool prune(const ct_bounds& b, const ct_ray& v) {
    return ct_overlap_aabox_segment(v, b) != 0;
}
inline bool prune(const ct_bounds& b, const ct_orbox& v) {
    return ct_overlap_aabox_orbox(b, v) != 0;
}
inline bool prune(const ct_bounds& b, const ct_quadrangle& v) {
    return ct_overlap_aabox_quadrangle(b, v) != 0;
}

// The box of a segment: centre (S + E) / 2, half extents |S - centre|.
ct_aabox segment_box(const ct_capsule& s) {
    const f4 k = (load(s.p0) + load(s.p1)) * 0.5f;
    ct_aabox box;
    store(&box.centre, xyz(k));
    store(&box.half, xyz(vabs(load(s.p0) - k)));
    return box;
}

bool vertical(const vec4& direction) { return direction.x == 0.0f && direction.z == 0.0f; }

// The leaf operations of each query shape.
#define VMK_CT_WORLD_LEAF(k)                                                                 \
    s32 leaf_collect(ct_node& n, ct_contact_list& l, const ct_##k& v, u32 c) {               \
        return n.collect_##k(l, v, c);                                                       \
    }                                                                                        \
    s32 leaf_collect_filtered(ct_node& n, ct_contact_list& l, ct_filter& f, const ct_##k& v, \
                              u32 c) {                                                       \
        return n.collect_##k##_cb(l, f, v, c);                                               \
    }                                                                                        \
    s32 leaf_collect_bounds(ct_node& n, ct_contact_list& l, const ct_##k& v, u32 c) {        \
        return n.collect_bounds_##k(l, v, c);                                                \
    }                                                                                        \
    s32 leaf_collect_filtered_bounds(ct_node& n, ct_contact_list& l, ct_filter& f,           \
                                     const ct_##k& v, u32 c) {                               \
        return n.collect_bounds_##k##_cb(l, f, v, c);                                        \
    }                                                                                        \
    bool leaf_overlap(ct_node& n, const ct_##k& v, u32 c) { return n.overlap_##k(v, c); }    \
    bool leaf_overlap_bounds(ct_node& n, const ct_##k& v, u32 c) {                           \
        return n.overlap_bounds_##k(v, c);                                                   \
    }
VMK_CT_WORLD_LEAF(aabox)
VMK_CT_WORLD_LEAF(capsule)
VMK_CT_WORLD_LEAF(orbox)
VMK_CT_WORLD_LEAF(quadrangle)
VMK_CT_WORLD_LEAF(ray)
VMK_CT_WORLD_LEAF(sphere)
#undef VMK_CT_WORLD_LEAF

// A running box over leaf boxes. min and max keep the running value when the
// new lane is NaN, so a NaN-centred leaf does not spoil the box.
struct running_box {
    f4 lo = splat(FLT_MAX);
    f4 hi = splat(-FLT_MAX);
    u32 mask = 0;

    // The w lanes carry nothing here (finish reads x, y and z only).
    void add(const ct_bounds& b) {
        const f4 c = load(b.centre), h = load(b.half);
        lo = vmin(c - h, lo);
        hi = vmax(c + h, hi);
        mask |= b.category_mask();
    }
    // The leaves list[0 .. count) in two interleaved halves, so that the
    // min and max chains overlap; both stay free of NaN, and min and max
    // of NaN-free values do not depend on the order.
    void add(const ct_bounds* bounds, const u16* list, u32 count) {
        running_box other;
        u32 i = 0;
        for (; i + 2 <= count; i += 2) {
            add(bounds[list[i]]);
            other.add(bounds[list[i + 1]]);
        }
        if (i < count) add(bounds[list[i]]);
        lo = vmin(other.lo, lo);
        hi = vmax(other.hi, hi);
        mask |= other.mask;
    }
    // {centre with the bounding radius; half extents}.
    void finish(vec4& centre, vec4& half) const {
        const f4 c = xyz((hi + lo) * 0.5f);
        const f4 h = xyz(hi - c);
        store(&centre, with_w(c, vsqrt(dot3(h, h))));
        store(&half, h);
    }
};

// Copies `count` u16 entries; runs are short, so this stays inline instead
// of calling the library's memcpy for a few bytes.
inline void copy_run(u16* to, const u16* from, u32 count) {
    u32 i = 0;
    for (; i + 4 <= count; i += 4) {
        u64 chunk;
        std::memcpy(&chunk, from + i, 8);
        std::memcpy(to + i, &chunk, 8);
    }
    for (; i < count; ++i) to[i] = from[i];
}

// pshufb controls that pack the u16 lanes a 4-bit mask selects to the front.
struct pack_table {
    alignas(16) u8 control[16][16];
    constexpr pack_table() : control{} {
        for (u32 m = 0; m < 16; ++m) {
            u32 out = 0;
            for (u32 j = 0; j < 4; ++j) {
                if (m & (1u << j)) {
                    control[m][out++] = static_cast<u8>(2 * j);
                    control[m][out++] = static_cast<u8>(2 * j + 1);
                }
            }
            while (out < 16) control[m][out++] = 0x80;
        }
    }
};
constexpr pack_table k_pack;

// The leaves of a run by the centre c of their bounds, d = c - node centre:
// positive when d is >= 0 on the axis and |d - f| <= limit on x, y and z;
// else negative when |d + f| <= limit; else kept. NaN lanes fail every
// comparison, so a NaN-centred leaf is kept. f is 0 off the axis, where both
// tests are |d| <= limit. Four leaves at a time in transposed lanes, without
// branches; each area is written up to 3 entries past what it keeps, still
// inside the run's length.
struct split_counts {
    u32 kept = 0, pos = 0, neg = 0;
};

template <int A>
split_counts classify_on(const ct_bounds* bounds, const u16* run, u32 count, f4 c, f4 f, f4 limit,
                         u16* kept, u16* positive, u16* negative) {
    constexpr int B = (A + 1) % 3, C = (A + 2) % 3;
    split_counts n;
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 centre[3] = {bx(c).m, by(c).m, bz(c).m};
    const __m128 lim[3] = {bx(limit).m, by(limit).m, bz(limit).m};
    const __m128 fa = swizzle<A, A, A, A>(f).m;
    const __m128 z = _mm_setzero_ps();
    u32 i = 0;
    for (; i + 4 <= count; i += 4) {
        __m128 r[4] = {
            _mm_loadu_ps(&bounds[run[i]].centre.x), _mm_loadu_ps(&bounds[run[i + 1]].centre.x),
            _mm_loadu_ps(&bounds[run[i + 2]].centre.x), _mm_loadu_ps(&bounds[run[i + 3]].centre.x)};
        _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
        const __m128 da = _mm_sub_ps(r[A], centre[A]);
        const __m128 db = _mm_sub_ps(r[B], centre[B]);
        const __m128 dc = _mm_sub_ps(r[C], centre[C]);
        const __m128 across = _mm_and_ps(_mm_cmple_ps(_mm_andnot_ps(sign, db), lim[B]),
                                         _mm_cmple_ps(_mm_andnot_ps(sign, dc), lim[C]));
        const __m128 pos =
            _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(da, z),
                                  _mm_cmple_ps(_mm_andnot_ps(sign, _mm_sub_ps(da, fa)), lim[A])),
                       across);
        const __m128 neg =
            _mm_and_ps(_mm_cmple_ps(_mm_andnot_ps(sign, _mm_add_ps(da, fa)), lim[A]), across);
        const u32 pm = static_cast<u32>(_mm_movemask_ps(pos));
        const u32 nm = static_cast<u32>(_mm_movemask_ps(neg)) & ~pm;
        const u32 km = ~(pm | nm) & 15u;
        const __m128i idx = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(run + i));
        auto put = [&](u16* area, u32& at, u32 mask) {
            const __m128i control =
                _mm_load_si128(reinterpret_cast<const __m128i*>(k_pack.control[mask]));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(area + at), _mm_shuffle_epi8(idx, control));
            at += static_cast<u32>(std::popcount(mask));
        };
        put(positive, n.pos, pm);
        put(negative, n.neg, nm);
        put(kept, n.kept, km);
    }
    constexpr u32 axis_bit = 1u << A;
    for (; i < count; ++i) {
        const u16 leaf = run[i];
        const f4 d = load(bounds[leaf].centre) - c;
        const u32 ahead = (bits(d >= zero()) & axis_bit) != 0;
        const u32 pos = ahead & ((bits(vabs(d - f) <= limit) & 7) == 7);
        const u32 neg = (pos ^ 1) & ((bits(vabs(d + f) <= limit) & 7) == 7);
        positive[n.pos] = leaf;
        negative[n.neg] = leaf;
        kept[n.kept] = leaf;
        n.pos += pos;
        n.neg += neg;
        n.kept += (pos | neg) ^ 1;
    }
    return n;
}

split_counts classify(const ct_bounds* bounds, const u16* run, u32 count, f4 c, f4 f, f4 limit,
                      u32 axis, u16* kept, u16* positive, u16* negative) {
    switch (axis) {
        case 0:
            return classify_on<0>(bounds, run, count, c, f, limit, kept, positive, negative);
        case 1:
            return classify_on<1>(bounds, run, count, c, f, limit, kept, positive, negative);
        default:
            return classify_on<2>(bounds, run, count, c, f, limit, kept, positive, negative);
    }
}

// The 30-bit grid key of a cell (x, y, z in 0 .. 1023 in the lanes):
// the bits of the three interleaved, x highest.
inline u32 grid_key(f4 cell) {
    __m128i v = _mm_cvttps_epi32(cell.m);
    v = _mm_and_si128(_mm_or_si128(v, _mm_slli_epi32(v, 16)), _mm_set1_epi32(0x030000FF));
    v = _mm_and_si128(_mm_or_si128(v, _mm_slli_epi32(v, 8)), _mm_set1_epi32(0x0300F00F));
    v = _mm_and_si128(_mm_or_si128(v, _mm_slli_epi32(v, 4)), _mm_set1_epi32(0x030C30C3));
    v = _mm_and_si128(_mm_or_si128(v, _mm_slli_epi32(v, 2)), _mm_set1_epi32(0x09249249));
    const u32 x = static_cast<u32>(_mm_cvtsi128_si32(v));
    const u32 y = static_cast<u32>(_mm_extract_epi32(v, 1));
    const u32 z = static_cast<u32>(_mm_extract_epi32(v, 2));
    return (x << 2) | (y << 1) | z;
}

// Sorts keys[0 .. count) with their leaf indices, least significant byte
// first, through the second pair of areas; a byte all keys share is
// skipped. True when the result ended in the second pair.
bool radix_sort(u32* keys, u16* list, u32* other_keys, u16* other_list, u32 count) {
    u32 histogram[4][256] = {};
    for (u32 i = 0; i < count; ++i) {
        const u32 k = keys[i];
        ++histogram[0][k & 255];
        ++histogram[1][(k >> 8) & 255];
        ++histogram[2][(k >> 16) & 255];
        ++histogram[3][k >> 24];
    }
    bool swapped = false;
    for (u32 pass = 0; pass < 4; ++pass) {
        u32* h = histogram[pass];
        const u32 shift = 8 * pass;
        if (h[(keys[0] >> shift) & 255] == count) continue;
        u32 sum = 0;
        for (u32 d = 0; d < 256; ++d) {
            const u32 n = h[d];
            h[d] = sum;
            sum += n;
        }
        for (u32 i = 0; i < count; ++i) {
            const u32 k = keys[i];
            const u32 at = h[(k >> shift) & 255]++;
            other_keys[at] = k;
            other_list[at] = list[i];
        }
        std::swap(keys, other_keys);
        std::swap(list, other_list);
        swapped = !swapped;
    }
    return swapped;
}

}  // namespace

// ---- lists and helpers ----

void ct_node_list::reset() {
    count = 0;
    category_union = 0;
    result = 0;
    box_lo = vec4::splat(FLT_MAX);
    box_hi = vec4::splat(-FLT_MAX);
}

void ct_node_list::finish() {
    const f4 lo = load(box_lo), hi = load(box_hi);
    const f4 k = xyz((hi + lo) * 0.5f);
    const f4 h = xyz(hi - k);
    store(&box_lo, with_w(k, vsqrt(dot3(h, h))));
    store(&box_hi, h);
    box_hi.w = ct_bits_lane(category_union);
}

s32 ct_node_list::push(ct_node* node) {
    if (count >= capacity || nodes == nullptr) return k_fail;
    nodes[count++] = node;
    const f4 c = load(node->bounds_centre()), h = xyz(load(node->bounds_half()));
    store(&box_lo, vmin(load(box_lo), c - h));
    store(&box_hi, vmax(load(box_hi), c + h));
    category_union |= node->category();
    return 0;
}

bool ct_same_vertical(const vec4& a, const vec4& b) { return a.x == b.x && a.z == b.z; }

ct_sweep ct_sweep_of(const ct_capsule& capsule) {
    ct_sweep s;
    static_cast<ct_capsule&>(s) = capsule;
    store(&s.motion, xyz(load(capsule.p1) - load(capsule.p0)));
    return s;
}

// ---- life ----

ct_world::ct_world() = default;

ct_world::~ct_world() {
    for (u32 i = 0; i < leaf_count; ++i) {
        if (ct_node* node = leaves[i]) {
            leaves[i] = nullptr;
            node->release();
        }
    }
    capacity = 0;
    leaf_count = 0;
    if (block != nullptr) ct_free(block);
    block = nullptr;
}

ct_world* ct_world::create(u32 capacity) {
    auto* world = new (std::nothrow) ct_world;
    if (world == nullptr) return nullptr;
    if (world->allocate(capacity) != k_ok) {
        delete world;
        return nullptr;
    }
    return world;
}

result ct_world::allocate(u32 slots) {
    if (block != nullptr || slots == 0 || slots > k_ct_world_max_capacity) return k_fail;
    const u64 c = slots;
    const u64 bounds_size = round16(sizeof(ct_bounds) * 3 * c);
    const u64 leaves_size = round16(sizeof(ct_node*) * c);
    const u64 refs_size = round16(sizeof(s32) * c);
    const u64 nodes_size = round16(sizeof(ct_tree_node) * 2 * c);
    const u64 list_size = round16(sizeof(u16) * c);
    const u64 scratch_size = round16(sizeof(u16) * 4 * c);
    const u64 keys_size = round16(sizeof(u32) * 2 * c);
    const u64 work_size = round16(sizeof(work_entry) * (c + 2));
    const u64 total = bounds_size + leaves_size + refs_size + nodes_size + list_size +
                      scratch_size + keys_size + work_size;
    u8* memory = static_cast<u8*>(ct_allocate(total, 64));
    if (memory == nullptr) return k_fail;
    std::memset(memory, 0, total);
    block = memory;
    bounds = reinterpret_cast<ct_bounds*>(memory);
    memory += bounds_size;
    leaves = reinterpret_cast<ct_node**>(memory);
    memory += leaves_size;
    leaf_refs = reinterpret_cast<s32*>(memory);
    memory += refs_size;
    nodes = reinterpret_cast<ct_tree_node*>(memory);
    memory += nodes_size;
    leaf_list = reinterpret_cast<u16*>(memory);
    memory += list_size;
    scratch_ = reinterpret_cast<u16*>(memory);
    memory += scratch_size;
    keys_ = reinterpret_cast<u32*>(memory);
    memory += keys_size;
    work_ = reinterpret_cast<work_entry*>(memory);
    capacity = slots;
    return k_ok;
}

// ---- membership ----

void ct_world::begin_update() {
    rw_lock_exclusive(lock);
    update_open = 1;
    dirty = 0;
}

s32 ct_world::find_leaf(const ct_node* node) const {
    for (u32 i = 0; i < leaf_count; ++i) {
        if (leaves[i] == node) return static_cast<s32>(i);
    }
    return -1;
}

result ct_world::add_node(u32 id) {
    if (update_open == 0 || leaf_count >= capacity) return k_fail;
    ct_node* node = ct_node_from_id(id);
    if (node == nullptr) return k_fail;
    if (const s32 i = find_leaf(node); i >= 0) {
        ++leaf_refs[i];
        return 1;
    }
    node->add_ref();
    const u32 i = leaf_count;
    leaves[i] = node;
    leaf_refs[i] = 1;
    bounds[i].centre = node->bounds_centre();
    bounds[i].half = node->bounds_half();
    bounds[i].set_category_mask(node->category());
    ++leaf_count;
    dirty |= 1;
    return 0;
}

void ct_world::remove_node(u32 id) {
    if (update_open == 0 || leaf_count == 0) return;
    ct_node* node = ct_node_from_id(id);
    if (node == nullptr) return;
    const s32 i = find_leaf(node);
    if (i < 0) return;
    if (leaf_refs[i]-- == 1) {
        leaves[i] = nullptr;
        node->release();
        dirty |= 2;
    }
}

s32 ct_world::add_node_ref(u32 id) {
    ct_node* node = ct_node_from_id(id);
    if (node == nullptr) return 0;
    // Brackets compact the table under the writer hold: search it as a reader.
    rw_read_guard hold(lock);
    const s32 i = find_leaf(node);
    if (i < 0) return 0;
    return std::atomic_ref<s32>(leaf_refs[i]).fetch_add(1, std::memory_order_relaxed) + 1;
}

u32 ct_world::compact() {
    u32 write = 0;
    const u32 examined = leaf_count;
    for (u32 read = 0; read < examined; ++read) {
        if (leaves[read] == nullptr) continue;
        if (read != write) {
            leaves[write] = leaves[read];
            leaf_refs[write] = leaf_refs[read];
            bounds[write] = bounds[read];
            leaves[read] = nullptr;
        }
        ++write;
    }
    leaf_count = write;
    return examined;
}

void ct_world::end_update() {
    if (dirty != 0) {
        if (dirty & 2) compact();
        rebuild_tree();
        dirty = 0;
    }
    update_open = 0;
    rw_unlock_exclusive(lock);
}

// ---- tree ----

void ct_world::reset_tree() {
    leaf_list_length = 0;
    node_count = 0;
    stack_depth = 2;
    if (nodes != nullptr) {
        nodes[0] = {};
        bounds[capacity] = {};
    }
}

void ct_world::update_tree() {
    rw_lock_exclusive(lock);
    rebuild_tree();
    rw_unlock_exclusive(lock);
}

ct_tree_node* ct_world::append_node(const vec4& centre, const vec4& half, u32 mask) {
    assert(node_count < 2 * capacity);
    const u32 n = node_count++;
    ct_bounds& b = bounds[capacity + n];
    b.centre = centre;
    b.half = half;
    b.set_category_mask(mask);
    nodes[n] = {};
    return &nodes[n];
}

void ct_world::fill_leaf_node(ct_tree_node* node, const u16* list, u32 count) {
    node->left = 0;
    node->right = 0;
    if (count == 0) {
        node->count = 0;
        node->first = 0;
        return;
    }
    node->count = static_cast<u16>(count);
    node->first = static_cast<u16>(leaf_list_length);
    copy_run(leaf_list + leaf_list_length, list, count);
    leaf_list_length += count;
}

void ct_world::rebuild_tree() {
    reset_tree();
    if (leaf_count == 0) return;
    u16* list = scratch_;
    u32 active = 0;
    running_box box;
    for (u32 i = 0; i < leaf_count; ++i) {
        const ct_node* node = leaves[i];
        // Brackets compact before they build; a null slot is never a leaf.
        if (node == nullptr || node->element_count() == 0) continue;
        list[active++] = static_cast<u16>(i);
        ct_bounds& b = bounds[i];
        b.centre = node->bounds_centre();
        b.half = node->bounds_half();
        b.set_category_mask(node->category());
        box.add(b);
    }
    if (active == 0) return;
    vec4 centre, half;
    box.finish(centre, half);
    ct_tree_node* root = append_node(centre, half, box.mask);
    stack_depth = split_tree(root, list, active);
}

u32 ct_world::split_tree(ct_tree_node* root, u16* list, u32 count) {
    u32 deepest = 1;
    if (count >= k_ct_world_split_below && split_sorted(root, list, count, deepest)) {
        return deepest + 1;
    }
    work_[0] = {};
    work_[1] = {static_cast<u32>(root - nodes), static_cast<u32>(list - scratch_),
                static_cast<u16>(count), 0, 0};
    return split_runs(1) + 1;
}

bool ct_world::split_sorted(ct_tree_node* root, u16* list, u32 count, u32& deepest) {
    const u32 root_index = static_cast<u32>(root - nodes);
    const u32 offset = static_cast<u32>(list - scratch_);
    const ct_bounds& rb = bounds[capacity + root_index];
    const f4 h = xyz(load(rb.half));
    const f4 origin = load(rb.centre) - h;
    const float side = 2.0f * first(hmax3(h));
    const float scale = 1024.0f / side;
    if (!(side > 0.0f) || !(scale <= FLT_MAX)) return false;

    // Keys; a centre that is not finite (or lies outside every grid cell
    // because its box is malformed) hands the whole build to the midpoint
    // splits, which keep such a leaf in a node's own run.
    u32* keys = keys_ + offset;
    u32 finite_all = 7;
    for (u32 i = 0; i < count; ++i) {
        const f4 c = load(bounds[list[i]].centre);
        finite_all &= bits(vabs(c) <= splat(FLT_MAX));
        keys[i] = grid_key(clamp((c - origin) * splat(scale), zero(), splat(1023.0f)));
    }
    if ((finite_all & 7) != 7) return false;

    u16* other_list = scratch_ + capacity + offset;
    u32* other_keys = keys_ + capacity + offset;
    if (radix_sort(keys, list, other_keys, other_list, count)) {
        std::memcpy(keys, other_keys, sizeof(u32) * count);
        std::memcpy(list, other_list, sizeof(u16) * count);
    }

    // Splits at the highest differing key bit. Node boxes are gathered as
    // low and high corners in their bounds records and turned into centre
    // and half extents once the grid nodes are all made; runs sharing one key
    // wait in the free key area for the midpoint splits.
    u8* const waiting = reinterpret_cast<u8*>(keys_ + capacity);
    u32 waiting_n = 0;
    u32 top = 1;
    deepest = 1;
    work_[1] = {root_index, offset, static_cast<u16>(count), 0, 0};
    while (top != 0) {
        const u32 position = top;
        const work_entry e = work_[top--];
        deepest = std::max(deepest, position);
        ct_tree_node* node = nodes + e.node;
        u16* run = scratch_ + e.run;
        const u32* run_keys = keys_ + e.run;
        const u32 low = run_keys[0], high = run_keys[e.count - 1];
        if (e.count < k_ct_world_split_below || low == high) {
            if (e.node != root_index) {
                running_box box;
                box.add(bounds, run, e.count);
                ct_bounds& nb = bounds[capacity + e.node];
                store(&nb.centre, box.lo);
                store(&nb.half, box.hi);
                nb.set_category_mask(box.mask);
            }
            if (e.count < k_ct_world_split_below) {
                fill_leaf_node(node, run, e.count);
            } else {
                const work_entry later{e.node, e.run, e.count, static_cast<u16>(position), 0};
                std::memcpy(waiting + sizeof(work_entry) * waiting_n++, &later, sizeof later);
            }
            continue;
        }
        const u32 bit = 31u - static_cast<u32>(std::countl_zero(low ^ high));
        const u32 cut = (high >> bit) << bit;
        const u32 left_n =
            static_cast<u32>(std::lower_bound(run_keys, run_keys + e.count, cut) - run_keys);
        const u32 left = node_count;
        nodes[node_count++] = {};
        nodes[node_count++] = {};
        node->left = static_cast<u16>(left);
        node->right = static_cast<u16>(left + 1);
        work_[++top] = {left, e.run, static_cast<u16>(left_n), 0, 0};
        work_[++top] = {left + 1, e.run + left_n, static_cast<u16>(e.count - left_n), 0, 0};
    }

    // Children are made after their parents: from the last node back, each
    // grid node takes the union of its children, then every box but the
    // root's (already final) becomes centre and half extents.
    ct_bounds* const node_bounds = bounds + capacity;
    for (u32 n = node_count; n-- > root_index + 1;) {
        const ct_tree_node& t = nodes[n];
        ct_bounds& nb = node_bounds[n];
        if (t.left != 0) {
            const ct_bounds& l = node_bounds[t.left];
            const ct_bounds& r = node_bounds[t.right];
            store(&nb.centre, vmin(load(l.centre), load(r.centre)));
            store(&nb.half, vmax(load(l.half), load(r.half)));
            nb.set_category_mask(l.category_mask() | r.category_mask());
        }
    }
    for (u32 n = root_index + 1; n < node_count; ++n) {
        ct_bounds& nb = node_bounds[n];
        const u32 mask = nb.category_mask();
        running_box box;
        box.lo = load(nb.centre);
        box.hi = load(nb.half);
        box.finish(nb.centre, nb.half);
        nb.set_category_mask(mask);
    }
    for (u32 i = 0; i < waiting_n; ++i) {
        work_entry later;
        std::memcpy(&later, waiting + sizeof(work_entry) * i, sizeof later);
        const u32 position = later.retries;
        work_[position] = {later.node, later.run, later.count, 0, 0};
        deepest = std::max(deepest, split_runs(position));
    }
    return true;
}

u32 ct_world::split_runs(u32 base) {
    // Three areas for the entry being split, after the first `capacity`
    // entries of the scratch that hold the runs.
    u16* const kept = scratch_ + capacity;
    u16* const positive = kept + capacity;
    u16* const negative = positive + capacity;
    u32 top = base;
    u32 deepest = base;
    while (top >= base) {
        const u32 position = top;
        const work_entry e = work_[top--];
        deepest = std::max(deepest, position);
        ct_tree_node* node = nodes + e.node;
        u16* run = scratch_ + e.run;
        if (e.count < k_ct_world_split_below) {
            fill_leaf_node(node, run, e.count);
            continue;
        }
        const ct_bounds& nb = bounds[capacity + e.node];
        const f4 c = load(nb.centre);
        const f4 h = xyz(load(nb.half));
        // Half extents with the tried axes cleared; ties go to y, then z.
        const f4 m = select(set(e.tried & 1 ? 0.0f : 1.0f, e.tried & 2 ? 0.0f : 1.0f,
                                e.tried & 4 ? 0.0f : 1.0f, 0.0f) == splat(1.0f),
                            h, zero());
        const float mx = lane(m, 0), my = lane(m, 1), mz = lane(m, 2);
        u32 axis;
        if (mz < mx) {
            axis = my < mx ? 0 : 1;
        } else {
            axis = my < mz ? 2 : 1;
        }
        const f4 f =
            select(set(axis == 0, axis == 1, axis == 2, 0) == splat(1.0f), m * 0.5f, zero());
        const f4 limit = h + m;
        const split_counts n =
            classify(bounds, run, e.count, c, f, limit, axis, kept, positive, negative);
        const u32 kept_n = n.kept, pos_n = n.pos, neg_n = n.neg;
        if (pos_n == e.count || neg_n == e.count || kept_n > pos_n + neg_n) {
            const u32 bit = 1u << axis;
            if ((e.tried & bit) == 0 && e.retries < 2) {
                work_[++top] = {e.node, e.run, e.count, static_cast<u16>(e.retries + 1),
                                e.tried | bit};
            } else {
                fill_leaf_node(node, run, e.count);
            }
            continue;
        }
        fill_leaf_node(node, kept, kept_n);
        copy_run(run, positive, pos_n);
        copy_run(run + pos_n, negative, neg_n);
        vec4 centre, half;
        if (pos_n != 0) {
            running_box pos_box;
            pos_box.add(bounds, positive, pos_n);
            pos_box.finish(centre, half);
            ct_tree_node* child = append_node(centre, half, pos_box.mask);
            node->left = static_cast<u16>(child - nodes);
            work_[++top] = {node->left, e.run, static_cast<u16>(pos_n), 0, 0};
        }
        if (neg_n != 0) {
            running_box neg_box;
            neg_box.add(bounds, negative, neg_n);
            neg_box.finish(centre, half);
            ct_tree_node* child = append_node(centre, half, neg_box.mask);
            node->right = static_cast<u16>(child - nodes);
            work_[++top] = {node->right, e.run + pos_n, static_cast<u16>(neg_n), 0, 0};
        }
    }
    return deepest;
}

// ---- the walk ----

// Visits the tree depth first, a node's own leaves before its children, the
// right subtree before the left. prune(bounds) decides for tree nodes whose
// mask matches; visit(leaf index) is called for every leaf of a visited node
// and ends the walk with true when it answers true. The caller holds the
// reader hold.
template <class Prune, class Visit>
bool ct_world::walk(u32 mask, Prune prune_node, Visit visit) const {
    // The build sized stack_depth for exactly this push order.
    u16* stack = static_cast<u16*>(alloca(round16(sizeof(u16) * stack_depth)));
    u32 top = 1;
    stack[1] = 0;
    const ct_bounds* node_bounds = bounds + capacity;
    while (top != 0) {
        const u32 n = stack[top--];
        const ct_bounds& nb = node_bounds[n];
        if ((nb.category_mask() & mask) == 0 || !prune_node(nb)) continue;
        const ct_tree_node node = nodes[n];
        for (u32 i = node.first, end = node.first + node.count; i < end; ++i) {
            if (visit(leaf_list[i])) return true;
        }
        if (node.left != 0) stack[++top] = node.left;
        if (node.right != 0) stack[++top] = node.right;
        assert(top < stack_depth);
    }
    return false;
}

// The walk of the queries over the leaves' bounds records: a leaf is asked
// when its mask matches and it passes the tree nodes' pruning test. `v` is
// read at every test, so a leaf call may shrink the volume it refers to.
template <class V, class Leaf>
bool ct_world::walk_leaves(const V& v, u32 mask, Leaf leaf) const {
    return walk(
        mask, [&](const ct_bounds& b) { return prune(b, v); },
        [&](u16 i) {
            const ct_bounds& b = bounds[i];
            return (b.category_mask() & mask) != 0 && prune(b, v) && leaf(*leaves[i]);
        });
}

template <class V, class Test>
bool ct_world::any_of(const V& v, u32 mask, Test test) const {
    rw_read_guard hold(lock);
    return walk_leaves(v, mask, test);
}

template <class V, class List, class Take>
u32 ct_world::gather(List& list, const V& v, u32 mask, Take take) const {
    rw_read_guard hold(lock);
    list.reset();
    s32 stopped = 0;
    walk_leaves(v, mask, [&](ct_node& n) {
        const s32 r = take(n);
        if (r < 0) stopped = r;
        return r < 0;
    });
    list.result = stopped;
    list.finish();
    return list.count;
}

// ---- rays ----

bool ct_world::raycast(ct_hit& hit, const ct_ray& ray, u32 mask) const {
    return vertical(ray.axis) ? raycast_vertical(hit, ray, mask) : raycast_general(hit, ray, mask);
}

bool ct_world::raycast_any(const ct_ray& ray, u32 mask) const {
    return vertical(ray.axis) ? raycast_any_vertical(ray, mask) : raycast_any_general(ray, mask);
}

bool ct_world::raycast_general(ct_hit& hit, const ct_ray& ray, u32 mask) const {
    rw_read_guard hold(lock);
    hit.clear();
    ct_ray work = ray;
    ct_hit scratch;
    walk_leaves(work, mask, [&](ct_node& n) {
        if (n.nearest_ray(scratch, work, mask) && scratch.result.w < hit.result.w) {
            work.p1 = scratch.result;
            hit = scratch;
        }
        return false;
    });
    return (hit.flags & k_ct_hit_contact) != 0;
}

bool ct_world::raycast_vertical(ct_hit& hit, const ct_ray& ray, u32 mask) const {
    rw_read_guard hold(lock);
    hit.clear();
    ct_ray work = ray;
    ct_aabox box = segment_box(work);
    ct_hit scratch;
    walk_leaves(box, mask, [&](ct_node& n) {
        if (n.nearest_ray(scratch, work, mask) && scratch.result.w < hit.result.w) {
            work.p1 = scratch.result;
            box = segment_box(work);
            hit = scratch;
        }
        return false;
    });
    return (hit.flags & k_ct_hit_contact) != 0;
}

bool ct_world::raycast_any_general(const ct_ray& ray, u32 mask) const {
    return any_of(ray, mask, [&](ct_node& n) { return n.test_ray(ray, mask); });
}

bool ct_world::raycast_any_vertical(const ct_ray& ray, u32 mask) const {
    return any_of(segment_box(ray), mask, [&](ct_node& n) { return n.test_ray(ray, mask); });
}

// ---- volumes ----

bool ct_world::sphere_nearest(ct_hit& hit, const ct_sphere& sphere, u32 mask) const {
    rw_read_guard hold(lock);
    hit.clear();
    ct_hit scratch;
    walk_leaves(sphere, mask, [&](ct_node& n) {
        if (n.nearest_sphere(scratch, sphere, mask) && scratch.result.w < hit.result.w) {
            hit = scratch;
        }
        return false;
    });
    return (hit.flags & k_ct_hit_contact) != 0;
}

bool ct_world::sweep_nearest(ct_hit& hit, const ct_sweep& sweep, u32 mask) const {
    rw_read_guard hold(lock);
    hit.clear();
    ct_sweep work = sweep;
    ct_hit scratch;
    walk_leaves(work, mask, [&](ct_node& n) {
        if (n.nearest_sweep(scratch, work, mask) && scratch.result.w < hit.result.w) {
            ct_sweep_shorten(work, scratch.result);
            hit = scratch;
        }
        return false;
    });
    return (hit.flags & k_ct_hit_contact) != 0;
}

bool ct_world::sphere_any(const ct_sphere& sphere, u32 mask) const {
    return any_of(sphere, mask, [&](ct_node& n) { return n.test_sphere(sphere, mask); });
}

bool ct_world::capsule_any(const ct_capsule& capsule, u32 mask) const {
    const ct_sweep sweep = ct_sweep_of(capsule);
    return any_of(capsule, mask, [&](ct_node& n) { return n.test_sweep(sweep, mask); });
}

bool ct_world::overlap_moving_any(const ct_aabox& box, u32 mask) const {
    rw_read_guard hold(lock);
    const f4 q = load(box.centre), a = xyz(load(box.half));
    return walk(
        mask, [&](const ct_bounds& b) { return prune(b, box); },
        [&](u16 i) {
            const ct_node& n = *leaves[i];
            return (n.node_flags() & k_ct_node_moved) != 0 && (n.category() & mask) != 0 &&
                   all3(vabs(load(n.bounds_centre()) - q) <= load(n.bounds_half()) + a);
        });
}

#define VMK_CT_WORLD_GATHER_DEF(k)                                                                \
    u32 ct_world::collect(ct_contact_list& list, const ct_##k& v, u32 mask) const {               \
        return gather(list, v, mask, [&](ct_node& n) { return leaf_collect(n, list, v, mask); }); \
    }                                                                                             \
    u32 ct_world::collect_filtered(ct_contact_list& list, ct_filter& filter, const ct_##k& v,     \
                                   u32 mask) const {                                              \
        return gather(list, v, mask, [&](ct_node& n) {                                            \
            return leaf_collect_filtered(n, list, filter, v, mask);                               \
        });                                                                                       \
    }                                                                                             \
    u32 ct_world::collect_nodes(ct_node_list& list, const ct_##k& v, u32 mask) const {            \
        return gather(list, v, mask,                                                              \
                      [&](ct_node& n) { return leaf_overlap(n, v, mask) ? list.push(&n) : 0; });  \
    }                                                                                             \
    bool ct_world::overlap_any(const ct_##k& v, u32 mask) const {                                 \
        return any_of(v, mask, [&](ct_node& n) { return leaf_overlap(n, v, mask); });             \
    }                                                                                             \
    u32 ct_world::collect_bounds(ct_contact_list& list, const ct_##k& v, u32 mask) const {        \
        return gather(list, v, mask,                                                              \
                      [&](ct_node& n) { return leaf_collect_bounds(n, list, v, mask); });         \
    }                                                                                             \
    u32 ct_world::collect_filtered_bounds(ct_contact_list& list, ct_filter& filter,               \
                                          const ct_##k& v, u32 mask) const {                      \
        return gather(list, v, mask, [&](ct_node& n) {                                            \
            return leaf_collect_filtered_bounds(n, list, filter, v, mask);                        \
        });                                                                                       \
    }                                                                                             \
    u32 ct_world::collect_nodes_bounds(ct_node_list& list, const ct_##k& v, u32 mask) const {     \
        /* The node's own test sees every category; the world's copy of the mask still      */    \
        /* decides which leaves are asked.                                                   */   \
        return gather(list, v, mask, [&](ct_node& n) {                                            \
            return leaf_overlap_bounds(n, v, 0xFFFFFFFFu) ? list.push(&n) : 0;                    \
        });                                                                                       \
    }                                                                                             \
    bool ct_world::overlap_any_bounds(const ct_##k& v, u32 mask) const {                          \
        return any_of(v, mask, [&](ct_node& n) { return leaf_overlap_bounds(n, v, mask); });      \
    }
VMK_CT_WORLD_GATHER_DEF(aabox)
VMK_CT_WORLD_GATHER_DEF(capsule)
VMK_CT_WORLD_GATHER_DEF(orbox)
VMK_CT_WORLD_GATHER_DEF(quadrangle)
VMK_CT_WORLD_GATHER_DEF(ray)
VMK_CT_WORLD_GATHER_DEF(sphere)
#undef VMK_CT_WORLD_GATHER_DEF

}  // namespace vmk
