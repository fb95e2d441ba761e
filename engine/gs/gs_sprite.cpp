#include "engine/gs/gs_sprite.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <numbers>
#include <vector>

#include "engine/gs/gs_pass_state.h"
#include "engine/gs/gs_prim.h"
#include "engine/gs/gs_state_words.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/gs_system_shaders.h"
#include "engine/gs/render_core.h"

namespace vmk {

namespace {

constexpr float k_anchors[9][2] = {{0.0f, 0.0f}, {0.5f, 0.0f}, {1.0f, 0.0f},
                                   {0.0f, 0.5f}, {0.5f, 0.5f}, {1.0f, 0.5f},
                                   {0.0f, 1.0f}, {0.5f, 1.0f}, {1.0f, 1.0f}};
constexpr u8 k_blend_presets[4] = {1, 2, 5, 0};
constexpr u32 k_header_bytes = 32;
constexpr u32 k_two_set_header_bytes = 48;
constexpr u32 k_uv_offset = 16;
constexpr u32 k_uv2_offset = 32;

// ---------------------------------------------------------------- corners

// One built corner at `out`: its position and the anchor corner's colours,
// field by field (the output may be a record in a list, at any alignment).
template <class C>
[[gnu::always_inline]] inline void put_corner(u8* out, float x, float y, const C& colours) {
    std::memcpy(out + offsetof(C, x), &x, 4);
    std::memcpy(out + offsetof(C, y), &y, 4);
    std::memcpy(out + offsetof(C, colour), &colours.colour, 4);
    if constexpr (requires { C::colour2; }) {
        std::memcpy(out + offsetof(C, colour2), &colours.colour2, 4);
    }
}

// Copies `n` 4-byte words one by one: callers build sprites and positions
// field by field in locals, and one wide load over several fresh narrow
// stores waits for them all to retire.
template <u32 n>
[[gnu::always_inline]] inline void copy_words(u8* out, const void* in) {
    const auto* from = static_cast<const u8*>(in);
    for (u32 i = 0; i < n; ++i) {
        u32 word;
        std::memcpy(&word, from + 4 * i, 4);
        std::memcpy(out + 4 * i, &word, 4);
    }
}

// Writes the corners (2, or 4 when rotated or given four) to `out` as
// bytes of C, and answers the flags they were built with.
template <class C>
[[gnu::always_inline]] inline u32 build_corners(u8* out, const gs_sprite& sprite, const C* pos,
                                                u32 flags) {
    if (flags & (k_sprite_two_corners | k_sprite_four_corners)) {
        flags &= 0xFFFF;  // given corners are never rotated
        // Fixed sizes: a copy of a run-time size of a few bytes costs more
        // than the sprite's own work.
        if (flags & k_sprite_four_corners) {
            copy_words<sizeof(C)>(out, pos);
        } else {
            copy_words<sizeof(C) / 2>(out, pos);
        }
        return flags;
    }
    // Anchors 9-15 are not defined; they place the sprite as anchor 0.
    const u32 a = flags & k_sprite_anchor_mask;
    const float* f = k_anchors[a < 9 ? a : 0];
    const float x = pos[0].x;
    const float y = pos[0].y;
    const float x0 = x - sprite.width * f[0];
    const float y0 = y - sprite.height * f[1];
    const float x1 = x0 + sprite.width;
    const float y1 = y0 + sprite.height;
    const u32 angle = flags >> 16;
    if (angle == 0) {
        put_corner(out, x0, y0, pos[0]);
        put_corner(out + sizeof(C), x1, y1, pos[0]);
        return flags;
    }
    float s, c;
    gs_sprite_sin_cos(angle, &s, &c);
    const float xs[4] = {x0, x0, x1, x1};
    const float ys[4] = {y0, y1, y1, y0};
    for (u32 i = 0; i < 4; ++i) {
        const float dx = xs[i] - x;
        const float dy = ys[i] - y;
        put_corner(out + i * sizeof(C), x + c * dx - s * dy, y + s * dx + c * dy, pos[0]);
    }
    return flags | k_sprite_four_corners;
}

// ---------------------------------------------------------------- vertices

struct vertex_a {
    float x, y, z;
    u32 colour;
    float u, v;
};
struct vertex_b {
    float x, y, z;
    u32 colour, colour2;
    float u, v;
};
struct vertex_c {
    float x, y, z;
    u32 colour;
    float u, v, u2, v2;
};
struct vertex_d {
    float x, y, z;
    u32 colour, colour2;
    float u, v, u2, v2;
};
static_assert(sizeof(vertex_a) == 24 && sizeof(vertex_b) == 28 && sizeof(vertex_c) == 32 &&
              sizeof(vertex_d) == 36);

template <class T>
inline void put(u8* at, const T& value) {
    std::memcpy(at, &value, sizeof value);
}

// One vertex, each field straight to its place in the output: vertices
// assembled in a local and copied whole would be read back wider than they
// were written, a stall on every sprite.
template <class V, class C>
[[gnu::always_inline]] inline void put_vertex(u8* o, float x, float y, float z, const C& ck,
                                              float u, float v, float u2, float v2) {
    put(o + offsetof(V, x), x);
    put(o + offsetof(V, y), y);
    put(o + offsetof(V, z), z);
    put(o + offsetof(V, colour), ck.colour);
    if constexpr (requires { V::colour2; }) {
        if constexpr (requires { C::colour2; }) {
            put(o + offsetof(V, colour2), ck.colour2);
        } else {
            put(o + offsetof(V, colour2), u32{0});
        }
    }
    put(o + offsetof(V, u), u);
    put(o + offsetof(V, v), v);
    if constexpr (requires { V::u2; }) {
        put(o + offsetof(V, u2), u2);
        put(o + offsetof(V, v2), v2);
    }
}

// uv: {u0, v0, u1, v1}; uv2 likewise (read only by C and D). u0 goes to
// vertices 0 and 1, u1 to 2 and 3; v0 to 0 and 3, v1 to 1 and 2.
struct quad_uv {
    float u0, v0, u1, v1;
    float s0 = 0.0f, t0 = 0.0f, s1 = 0.0f, t1 = 0.0f;
};

template <bool two_sets>
[[gnu::always_inline]] inline quad_uv uv_of(const float* uv, const float* uv2) {
    quad_uv q{uv[0], uv[1], uv[2], uv[3]};
    if constexpr (two_sets) {
        q.s0 = uv2[0];
        q.t0 = uv2[1];
        q.s1 = uv2[2];
        q.t1 = uv2[3];
    }
    return q;
}

// Four given corners, one a vertex.
template <class V, class C>
[[gnu::always_inline]] inline void write_quad4(u8* out, const quad_uv& q, const C& k0, const C& k1,
                                               const C& k2, const C& k3, float z) {
    constexpr u32 n = sizeof(V);
    put_vertex<V>(out, k0.x, k0.y, z, k0, q.u0, q.v0, q.s0, q.t0);
    put_vertex<V>(out + n, k1.x, k1.y, z, k1, q.u0, q.v1, q.s0, q.t1);
    put_vertex<V>(out + 2 * n, k2.x, k2.y, z, k2, q.u1, q.v1, q.s1, q.t1);
    put_vertex<V>(out + 3 * n, k3.x, k3.y, z, k3, q.u1, q.v0, q.s1, q.t0);
}

// Two stored corners (x0, y0) and (x1, y1): vertices (x0, y0), (x0, y1),
// (x1, y1), (x1, y0), the first and last with the first corner's colours.
template <class V, class C>
[[gnu::always_inline]] inline void write_quad2(u8* out, const quad_uv& q, const C& k0, const C& k1,
                                               float z) {
    C left_bottom = k1;
    left_bottom.x = k0.x;
    C right_top = k0;
    right_top.x = k1.x;
    write_quad4<V>(out, q, k0, left_bottom, k1, right_top, z);
}

template <class V, class C>
[[gnu::always_inline]] inline void write_quad(u8* out, const float* uv, const float* uv2,
                                              const C* k, float z, u32 flags) {
    constexpr bool two_sets = requires { V::u2; };
    const quad_uv q = uv_of<two_sets>(uv, uv2);
    if (flags & k_sprite_four_corners) {
        write_quad4<V>(out, q, k[0], k[1], k[2], k[3], z);
    } else {
        write_quad2<V>(out, q, k[0], k[1], z);
    }
}

// ---------------------------------------------------------------- records

u32 header_bytes(const gs_sprite_list& list, u32 flags) {
    return list.batch == 0 && (flags & k_sprite_two_sets) ? k_two_set_header_bytes : k_header_bytes;
}

// A record whose corners do not fit: the header bytes stay used (flags and a
// zero link written, the rest of the header as far as it was given) and
// nothing is linked or counted. False when not even the header fits.
[[gnu::noinline]] bool append_header_only(gs_sprite_list& list, u32 header, u64 key,
                                          const float* uv, const float* uv2, u32 flags) {
    const u32 used = list.used;
    if (header > list.capacity - used) {
        return false;
    }
    u8* r = list.buffer + used;
    const u64 first = flags;  // link 0
    std::memcpy(r, &first, 8);
    std::memcpy(r + 8, &key, 8);
    std::memcpy(r + k_uv_offset, uv, 16);
    if (header == k_two_set_header_bytes) {
        std::memcpy(r + k_uv2_offset, uv2, 16);
    }
    list.used = used + header;
    return false;
}

// The record goes straight to the list: the key and the flags/link pair as
// one 8-byte word each, the corners built in place. A record assembled in a
// local and copied whole would be read back in wider pieces than it was
// written, which stalls every append.
template <class C>
[[gnu::always_inline]] inline bool append(gs_sprite_list& list, u32 program, u32 texture,
                                          const float* uv, const float* uv2,
                                          const gs_sprite& sprite, const C* pos, u32 order,
                                          u32 flags) {
    const u32 header = header_bytes(list, flags);
    const u32 used = list.used;
    if (list.buffer == nullptr || used > list.capacity) {
        return false;
    }
    const u64 key = gs_sprite_record_key(texture, program, flags, order);
    if (flags & (k_sprite_two_corners | k_sprite_four_corners)) {
        flags &= 0xFFFF;  // given corners are never rotated
    }
    const u32 corners = (flags & k_sprite_four_corners) || (flags >> 16) != 0 ? 4 : 2;
    const u32 bytes = corners * static_cast<u32>(sizeof(C));
    if (header + bytes > list.capacity - used) [[unlikely]] {
        return append_header_only(list, header, key, uv, uv2, flags);
    }
    u8* r = list.buffer + used;
    std::memcpy(r + 8, &key, 8);
    copy_words<4>(r + k_uv_offset, uv);
    if (header == k_two_set_header_bytes) {
        copy_words<4>(r + k_uv2_offset, uv2);
    }
    flags = build_corners(r + header, sprite, pos, flags);
    gs_sprite_list_link(list, r, flags, header + bytes);
    return true;
}

struct sort_item {
    u64 key;
    const u8* record;
};

// The linked records in append order (walking back from the last); a link
// that leaves the used bytes ends the walk.
u32 collect(const gs_sprite_list& list, std::vector<sort_item>& items) {
    items.resize(list.count);
    u32 i = list.count;
    const u8* r = list.last;
    const u8* begin = list.buffer;
    const u8* end = list.buffer + list.used;
    while (r != nullptr && i > 0) {
        if (r < begin || end - r < static_cast<std::ptrdiff_t>(k_header_bytes)) {
            break;
        }
        u64 key;
        std::memcpy(&key, r + 8, 8);  // as gs_sprite_record_key reads it
        items[--i] = {key, r};
        s32 link;
        std::memcpy(&link, r + 4, 4);
        if (link == 0) {
            break;
        }
        // Compared as offsets so a bad link never forms a pointer outside.
        const std::ptrdiff_t to = (r - begin) + 4 + link;
        if (to < 0 || to >= end - begin) {
            break;
        }
        r = begin + to;
    }
    const u32 n = list.count - i;
    if (i != 0) {
        std::memmove(items.data(), items.data() + i, n * sizeof(sort_item));
        items.resize(n);
    }
    return n;
}

// Stable sort by key: insertion for short lists, else a least-significant-
// digit radix sort over the key bytes that differ between records (sprite
// keys mostly differ in a few bytes: texture and order), each pass a stable
// scatter through a temporary array. Descending passes take the digits from
// the top: a stable sort of the complemented keys.
template <bool descending>
bool before(const sort_item& a, const sort_item& b) {
    return descending ? a.key > b.key : a.key < b.key;
}

template <bool descending>
void insertion_sort(sort_item* a, std::size_t n) {
    for (std::size_t i = 1; i < n; ++i) {
        const sort_item x = a[i];
        std::size_t j = i;
        // Strictly before: equal keys stay behind the earlier ones.
        for (; j > 0 && before<descending>(x, a[j - 1]); --j) {
            a[j] = a[j - 1];
        }
        a[j] = x;
    }
}

template <bool descending>
void key_sort(std::vector<sort_item>& items, std::vector<sort_item>& temp) {
    constexpr std::size_t k_short = 32;
    const std::size_t n = items.size();
    if (n <= k_short) {
        insertion_sort<descending>(items.data(), n);
        return;
    }
    u64 any = 0;
    u64 all = ~u64{0};
    for (const sort_item& it : items) {
        any |= it.key;
        all &= it.key;
    }
    const u64 differ = any ^ all;
    u32 shifts[8];
    u32 passes = 0;
    for (u32 shift = 0; shift < 64; shift += 8) {
        if ((differ >> shift) & 0xFF) {
            shifts[passes++] = shift;
        }
    }
    if (passes == 0) {
        return;  // one key throughout: already in stable order
    }
    // Counts per varying digit (32 bits suffice: a list never holds 2^32
    // records): the first digit's gathered in a walk of their own, each
    // later digit's while the pass before it scatters.
    u32 counts[8][256];
    std::memset(counts[0], 0, sizeof counts[0]);
    for (const sort_item& it : items) {
        ++counts[0][(it.key >> shifts[0]) & 0xFF];
    }
    temp.resize(n);
    sort_item* a = items.data();
    sort_item* b = temp.data();
    for (u32 p = 0; p < passes; ++p) {
        // Counts become the first slot of each digit, in the sort's order.
        u32 at = 0;
        for (u32 d = 0; d < 256; ++d) {
            u32& c = counts[p][descending ? 255 - d : d];
            const u32 count = c;
            c = at;
            at += count;
        }
        u32* slot = counts[p];
        const u32 shift = shifts[p];
        if (p + 1 < passes) {
            u32* next = counts[p + 1];
            const u32 next_shift = shifts[p + 1];
            std::memset(next, 0, sizeof counts[0]);
            for (std::size_t i = 0; i < n; ++i) {
                const sort_item it = a[i];
                ++next[(it.key >> next_shift) & 0xFF];
                b[slot[(it.key >> shift) & 0xFF]++] = it;
            }
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                b[slot[(a[i].key >> shift) & 0xFF]++] = a[i];
            }
        }
        std::swap(a, b);
    }
    if (a != items.data()) {
        std::memcpy(items.data(), a, n * sizeof(sort_item));
    }
}

struct sort_scratch {
    std::vector<sort_item> items;
    std::vector<sort_item> temp;
};
// Kept per thread so drawing a list allocates only when it grows.
sort_scratch& scratch() {
    thread_local sort_scratch s;
    return s;
}

std::vector<sort_item>& sorted(const gs_sprite_list& list, u32 sort_flags) {
    sort_scratch& s = scratch();
    collect(list, s.items);
    if (sort_flags & 1) {
        key_sort<true>(s.items, s.temp);
    } else if (sort_flags & 2) {
        key_sort<false>(s.items, s.temp);
    }
    return s.items;
}

// ---------------------------------------------------------------- context state

void bind_slot0(cgs_render_context* c, u32 texture) {
    gs_context_set_pixel_texture(c, 0, static_cast<s32>(static_cast<u16>(texture)));
}

void set_blend_preset(cgs_render_context* c, u32 preset) { gs_context_set_blend_index(c, preset); }

void select_cull(cgs_render_context* c, u32 index) { gs_context_set_cull_mode(c, index); }

// The 2D vertex program of a record format: 0 keeps the context's own (the
// two-set formats exist only on callers' lists, which bring their program).
u16 vertex_program_of(const gs_sprite_list& list, u32 flags) {
    if (list.batch == 0 && (flags & k_sprite_two_sets)) {
        return 0;
    }
    const gs_system_programs& p = gs_system_program_words();
    const u32 word = (flags & k_sprite_two_colours) ? p.vertex[11] : p.vertex[0];
    return static_cast<u16>(word);
}

// Corner i of a record's corners.
template <class C>
[[gnu::always_inline]] inline C corner_at(const u8* corners, u32 i) {
    const u8* p = corners + i * sizeof(C);
    C c;
    std::memcpy(&c.x, p + offsetof(C, x), 4);
    std::memcpy(&c.y, p + offsetof(C, y), 4);
    std::memcpy(&c.colour, p + offsetof(C, colour), 4);
    if constexpr (requires { C::colour2; }) {
        std::memcpy(&c.colour2, p + offsetof(C, colour2), 4);
    }
    return c;
}

// The vertices of `n` records of one run (one format) at depth 0.
template <class V, class C, bool two_sets>
void write_records(u8* out, const sort_item* items, u32 n) {
    constexpr u32 header = two_sets ? k_two_set_header_bytes : k_header_bytes;
    for (u32 i = 0; i < n; ++i, out += 4 * sizeof(V)) {
        const u8* r = items[i].record;
        // Sorted records lie scattered over the list: fetch ahead.
        if (i + 8 < n) {
            __builtin_prefetch(items[i + 8].record);
        }
        u32 flags;
        std::memcpy(&flags, r, 4);
        float uv[4];
        float uv2[4];
        std::memcpy(uv, r + k_uv_offset, 16);
        if constexpr (two_sets) {
            std::memcpy(uv2, r + k_uv2_offset, 16);
        }
        const quad_uv q = uv_of<two_sets>(uv, uv2);
        // Corners are read field by field into registers, never through a
        // local copy of the record's bytes.
        const u8* k = r + header;
        if (flags & k_sprite_four_corners) {
            write_quad4<V>(out, q, corner_at<C>(k, 0), corner_at<C>(k, 1), corner_at<C>(k, 2),
                           corner_at<C>(k, 3), 0.0f);
        } else {
            write_quad2<V>(out, q, corner_at<C>(k, 0), corner_at<C>(k, 1), 0.0f);
        }
    }
}

void run_vertices(const gs_sprite_list& list, u32 run_flags, u8* out, const sort_item* items,
                  u32 n) {
    const bool two_sets = list.batch == 0 && (run_flags & k_sprite_two_sets);
    if (run_flags & k_sprite_two_colours) {
        two_sets ? write_records<vertex_d, gs_corner2, true>(out, items, n)
                 : write_records<vertex_b, gs_corner2, false>(out, items, n);
    } else {
        two_sets ? write_records<vertex_c, gs_corner, true>(out, items, n)
                 : write_records<vertex_a, gs_corner, false>(out, items, n);
    }
}

isl_allocator* g_sprite_batch_allocator = nullptr;

}  // namespace

cgs_sprite_batch* g_gs_sprite_batch = nullptr;

// ---------------------------------------------------------------- building

void gs_sprite_sin_cos(u32 angle, float* s, float* c) {
    const u32 a = angle & 0xFFFF;
    const double t = static_cast<double>(a & 0x3FFF) * (2.0 * std::numbers::pi / 65536.0);
    float sine = static_cast<float>(std::sin(t));
    float cosine = static_cast<float>(std::cos(t));
    if (a & 0x4000) {
        std::swap(sine, cosine);
    }
    *s = (a & 0x8000) ? -sine : sine;
    *c = ((a + 0x4000) & 0x8000) ? -cosine : cosine;
}

u32 gs_sprite_corners(gs_corner* out, const gs_sprite& sprite, const gs_sprite_pos& pos,
                      u32 flags) {
    return build_corners(reinterpret_cast<u8*>(out), sprite, pos.corner, flags);
}

u32 gs_sprite_corners2(gs_corner2* out, const gs_sprite& sprite, const gs_sprite_pos2& pos,
                       u32 flags) {
    return build_corners(reinterpret_cast<u8*>(out), sprite, pos.corner, flags);
}

void gs_sprite_vertices_a(void* out, const gs_sprite& sprite, const gs_corner* corners, float z,
                          u32 flags) {
    write_quad<vertex_a>(static_cast<u8*>(out), &sprite.u0, &sprite.u0, corners, z, flags);
}
void gs_sprite_vertices_b(void* out, const gs_sprite& sprite, const gs_corner2* corners, float z,
                          u32 flags) {
    write_quad<vertex_b>(static_cast<u8*>(out), &sprite.u0, &sprite.u0, corners, z, flags);
}
void gs_sprite_vertices_c(void* out, const gs_sprite2& sprite, const gs_corner* corners, float z,
                          u32 flags) {
    write_quad<vertex_c>(static_cast<u8*>(out), &sprite.sprite.u0, &sprite.u2, corners, z, flags);
}
void gs_sprite_vertices_d(void* out, const gs_sprite2& sprite, const gs_corner2* corners, float z,
                          u32 flags) {
    write_quad<vertex_d>(static_cast<u8*>(out), &sprite.sprite.u0, &sprite.u2, corners, z, flags);
}

// ---------------------------------------------------------------- lists

void gs_sprite_list_reset(gs_sprite_list& list) {
    list.last = nullptr;
    list.used = 0;
    list.count = 0;
}

bool gs_sprite_list_add_a(gs_sprite_list& list, u32 program, const gs_sprite& sprite,
                          const gs_sprite_pos& pos, u32 order, u32 flags) {
    flags &= ~u32{k_sprite_two_colours | k_sprite_two_sets};
    return append(list, program, sprite.texture, &sprite.u0, nullptr, sprite, pos.corner, order,
                  flags);
}
bool gs_sprite_list_add_b(gs_sprite_list& list, u32 program, const gs_sprite& sprite,
                          const gs_sprite_pos2& pos, u32 order, u32 flags) {
    flags = (flags & ~u32{k_sprite_two_sets}) | k_sprite_two_colours;
    return append(list, program, sprite.texture, &sprite.u0, nullptr, sprite, pos.corner, order,
                  flags);
}
bool gs_sprite_list_add_c(gs_sprite_list& list, u32 program, const gs_sprite2& sprite,
                          const gs_sprite_pos& pos, u32 order, u32 flags) {
    if (list.batch != 0) {
        return false;  // the global batch has no two-set records
    }
    flags = (flags & ~u32{k_sprite_two_colours}) | k_sprite_two_sets;
    return append(list, program, sprite.sprite.texture, &sprite.sprite.u0, &sprite.u2,
                  sprite.sprite, pos.corner, order, flags);
}
bool gs_sprite_list_add_d(gs_sprite_list& list, u32 program, const gs_sprite2& sprite,
                          const gs_sprite_pos2& pos, u32 order, u32 flags) {
    if (list.batch != 0) {
        return false;
    }
    flags |= k_sprite_two_colours | k_sprite_two_sets;
    return append(list, program, sprite.sprite.texture, &sprite.sprite.u0, &sprite.u2,
                  sprite.sprite, pos.corner, order, flags);
}

bool gs_sprite_list_add(gs_sprite_list& list, u32 program, const gs_sprite2& sprite,
                        const gs_sprite_pos& pos, u32 order, u32 flags) {
    if (flags & k_sprite_two_sets) {
        return gs_sprite_list_add_c(list, program, sprite, pos, order, flags);
    }
    return gs_sprite_list_add_a(list, program, sprite.sprite, pos, order, flags);
}
bool gs_sprite_list_add(gs_sprite_list& list, u32 program, const gs_sprite2& sprite,
                        const gs_sprite_pos2& pos, u32 order, u32 flags) {
    if (flags & k_sprite_two_sets) {
        return gs_sprite_list_add_d(list, program, sprite, pos, order, flags);
    }
    return gs_sprite_list_add_b(list, program, sprite.sprite, pos, order, flags);
}

u64 gs_sprite_record_key(const u8* record) {
    u64 key;
    std::memcpy(&key, record + 8, 8);
    return key;
}

u32 gs_sprite_entry_sort(const gs_sprite_list& list, const u8** out, u32 sort_flags) {
    const std::vector<sort_item>& items = sorted(list, sort_flags);
    for (std::size_t i = 0; i < items.size(); ++i) {
        out[i] = items[i].record;
    }
    return static_cast<u32>(items.size());
}

void gs_sprite_list_sort(gs_sprite_list& list, u32 sort_flags) {
    const std::vector<sort_item>& items = sorted(list, sort_flags);
    const u8* previous = nullptr;
    for (const sort_item& item : items) {
        u8* r = list.buffer + (item.record - list.buffer);
        const s32 link = previous != nullptr ? static_cast<s32>(previous - (r + 4)) : 0;
        std::memcpy(r + 4, &link, 4);
        previous = r;
    }
    list.count = static_cast<u32>(items.size());
    list.last = items.empty() ? nullptr : list.buffer + (items.back().record - list.buffer);
}

gs_sprite_list* gs_sprite_list_clone(const gs_sprite_list& list, void* block, u32 block_size) {
    if (block == nullptr ||
        reinterpret_cast<std::uintptr_t>(block) % alignof(gs_sprite_list) != 0 ||
        list.used > list.capacity || block_size < sizeof(gs_sprite_list) ||
        block_size - sizeof(gs_sprite_list) < list.used) {
        return nullptr;
    }
    auto* copy = new (block) gs_sprite_list(list);
    copy->buffer = static_cast<u8*>(block) + sizeof(gs_sprite_list);
    copy->capacity = list.used;
    if (list.used != 0) {
        std::memcpy(copy->buffer, list.buffer, list.used);
    }
    copy->last = list.last != nullptr ? copy->buffer + (list.last - list.buffer) : nullptr;
    return copy;
}

// ---------------------------------------------------------------- drawing

cpacket* gs_draw_sprite_packet(const gs_sprite& sprite, const gs_sprite_pos& pos, float z,
                               u32 flags) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return nullptr;
    }
    bind_slot0(c, sprite.texture);
    gs_corner corners[4];
    flags = gs_sprite_corners(corners, sprite, pos, flags);
    auto* v = static_cast<u8*>(gs_quads_begin(4, sizeof(vertex_a)));
    if (v == nullptr) {
        return nullptr;
    }
    gs_sprite_vertices_a(v, sprite, corners, z, flags);
    const u8* before = c->write;
    gs_quads_end();
    // The packet is the last one recorded, when one was.
    return c->write != before ? reinterpret_cast<cpacket*>(c->write - c->last_packet_size)
                              : nullptr;
}

void gs_draw_sprite(const gs_sprite& sprite, const gs_sprite_pos& pos, float z, u32 flags) {
    gs_draw_sprite_packet(sprite, pos, z, flags);
}

void gs_sprite_list_draw(const gs_sprite_list& list, u32 flags) {
    cgs_render_context* c = gs_current_context();
    if (list.count == 0 || c == nullptr) {
        return;
    }
    gs_set_depth_state((flags & k_sprite_draw_no_depth_write) ? 1 : 3);
    select_cull(c, (flags & k_sprite_draw_cull0) ? 0 : (flags & k_sprite_draw_cull1) ? 1 : 2);

    const std::vector<sort_item>& items = sorted(list, flags);
    constexpr u64 k_run_bits = (u64{1} << 48) - 1;
    bool first = true;
    u64 previous = 0;
    u32 vertex_program = ~0u;  // none set in this draw yet
    for (std::size_t at = 0; at < items.size();) {
        const u64 key = items[at].key;
        std::size_t end = at + 1;
        while (end < items.size() && ((items[end].key ^ key) & k_run_bits) == 0) {
            ++end;
        }
        const u32 texture = static_cast<u32>(key & 0xFFFF);
        const u32 pixel = static_cast<u32>(key >> 16) & 0xFFFF;
        const u32 run_flags = static_cast<u32>(key >> 32) & 0xFFFF;
        if ((first || texture != (previous & 0xFFFF)) &&
            static_cast<u16>(texture - 1) != c->pixel_textures[0][0]) {
            bind_slot0(c, texture - 1);
        }
        if (first || pixel != ((previous >> 16) & 0xFFFF)) {
            c->pixel_program = static_cast<u16>(pixel);
            c->dirty |= k_dirty_pixel_program;
        }
        const u32 preset = k_blend_presets[(run_flags >> 4) & 3];
        if (first || preset != k_blend_presets[(previous >> 36) & 3]) {
            set_blend_preset(c, preset);
        }
        if (const u16 vp = vertex_program_of(list, run_flags); vp != 0 && vp != vertex_program) {
            vertex_program = vp;
            c->vertex_program = vp;
            c->input_layout = nullptr;
            c->dirty |= k_dirty_vertex_program | k_dirty_input_layout;
        }
        first = false;
        previous = key;

        if (list.batch != 0 && (run_flags & k_sprite_state_only)) {
            at = end;
            continue;
        }
        const u32 stride = list.batch != 0 ? gs_sprite_stride(run_flags & k_sprite_two_colours)
                                           : gs_sprite_stride(run_flags);
        while (at < end) {
            const u32 sprites =
                static_cast<u32>(std::min<std::size_t>(end - at, k_sprite_chunk_vertices / 4));
            auto* v = static_cast<u8*>(gs_quads_begin(4 * sprites, stride));
            if (v == nullptr) {
                return;  // no scratch: nothing can be drawn
            }
            run_vertices(list, run_flags, v, items.data() + at, sprites);
            gs_quads_end();
            at += sprites;
        }
    }
}

// ---------------------------------------------------------------- the global batch

bool cgs_sprite_batch::add(u32 program, const gs_sprite& sprite, const gs_sprite_pos& pos,
                           u32 priority, u32 flags) {
    flags &= ~u32{k_sprite_two_colours};
    // A batch over a list not marked as one stores a two-set header for
    // flag 0x200: its second set is the sprite's one rectangle.
    return append(list, program, sprite.texture, &sprite.u0, &sprite.u0, sprite, pos.corner,
                  priority, flags);
}

bool cgs_sprite_batch::add_ex(u32 program, const gs_sprite& sprite, const gs_sprite_pos2& pos,
                              u32 priority, u32 flags) {
    flags |= k_sprite_two_colours;
    // The second set as in add.
    return append(list, program, sprite.texture, &sprite.u0, &sprite.u0, sprite, pos.corner,
                  priority, flags);
}

bool gs_sprite_batch_create(u32 n) {
    cgs_system* system = gs_context();
    const u64 bytes = u64{n} * k_sprite_batch_entry_bytes;
    if (g_gs_sprite_batch != nullptr || system == nullptr || system->gs_allocator == nullptr ||
        bytes > 0xFFFFFFF0u) {
        return false;
    }
    isl_allocator* a = system->gs_allocator;
    u8* buffer = nullptr;
    if (bytes != 0) {
        buffer = static_cast<u8*>(a->allocate(bytes, 16));
        if (buffer == nullptr) {
            return false;
        }
    }
    void* object = a->allocate(sizeof(cgs_sprite_batch), alignof(cgs_sprite_batch));
    if (object == nullptr) {
        if (buffer != nullptr) {
            a->free(buffer);
        }
        return false;
    }
    g_gs_sprite_batch = new (object) cgs_sprite_batch{};
    g_gs_sprite_batch->list.buffer = buffer;
    g_gs_sprite_batch->list.capacity = static_cast<u32>(bytes);
    g_gs_sprite_batch->list.batch = 1;
    g_sprite_batch_allocator = a;
    return true;
}

void gs_sprite_batch_destroy() {
    if (g_gs_sprite_batch == nullptr) {
        return;
    }
    u8* buffer = g_gs_sprite_batch->list.buffer;
    g_gs_sprite_batch->~cgs_sprite_batch();
    g_sprite_batch_allocator->free(g_gs_sprite_batch);
    if (buffer != nullptr) {
        g_sprite_batch_allocator->free(buffer);
    }
    g_gs_sprite_batch = nullptr;
    g_sprite_batch_allocator = nullptr;
}

bool gs_sprite_batch_draw(u32 program, const gs_sprite& sprite, const gs_sprite_pos& pos,
                          u32 priority, u32 flags) {
    if (g_gs_sprite_batch == nullptr) {
        return false;
    }
    // As add with the texture field id + 1, without a copy of the sprite.
    return append(g_gs_sprite_batch->list, program, sprite.texture + 1, &sprite.u0, &sprite.u0,
                  sprite, pos.corner, priority, flags & ~u32{k_sprite_two_colours});
}

bool gs_sprite_batch_draw_ex(u32 program, const gs_sprite& sprite, const gs_sprite_pos2& pos,
                             u32 priority, u32 flags) {
    if (g_gs_sprite_batch == nullptr) {
        return false;
    }
    return append(g_gs_sprite_batch->list, program, sprite.texture + 1, &sprite.u0, &sprite.u0,
                  sprite, pos.corner, priority, flags | k_sprite_two_colours);
}

void gs_sprite_batch_reset() {
    if (g_gs_sprite_batch != nullptr) {
        gs_sprite_list_reset(g_gs_sprite_batch->list);
    }
}

void gs_sprite_batch_submit() {
    if (g_gs_sprite_batch != nullptr) {
        g_gs_sprite_batch->draw(k_sprite_draw_descending);
    }
}

}  // namespace vmk
