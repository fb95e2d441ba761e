// Sprites: screen-space textured quads, drawn at once or kept in sprite lists
// of variable-size records that are sorted by a 64-bit key and drawn in runs
// of like state. The global sprite batch the game fills through
// `gs_sprite_batch_draw` is one such list.
//
// Sprite flags: bits 0-3 anchor (0-8; 9-15 are treated as 0), bits 4-5 blend
// selector (presets 1, 2, 5, 0), 0x40 two corners given, 0x80 four corners
// given (also returned by the corner builder when it rotated), 0x100 two
// colours per vertex, 0x200 two texture-coordinate sets on a caller's list
// (on the global batch: the entry sets state and draws nothing), bits 16-31
// rotation in 65,536ths of a turn, cleared when 0x40 or 0x80 is given.
//
// Vertex formats (four vertices a quad: top-left, bottom-left, bottom-right,
// top-right): A {x, y, z, colour, u, v} 24 bytes; B adds a second colour
// after the first, 28; C adds a second uv pair at the end, 32; D both, 36.
//
// Record (entries back to back in the list buffer): flags as the corner
// builder returned them; a 32-bit link from offset 4 to the previous record's
// start (0 for the first); texture id + 1 (u16); pixel program (u16); the
// flags AND 0x3B0 in the low 16 bits and the order value in the high 16;
// the uv rectangle; on a two-set record the second rectangle (header 48
// bytes, else 32); then 2 corners, or 4 when the flags have 0x80, of 12
// bytes ({x, y, colour}) or 16 with two colours. Bytes 8-15 read as one
// little-endian u64 are the sort key; entries whose keys agree in the low 48
// bits form one run.
//
// Contract:
// - A record that does not fit drops the sprite silently. When the header
//   fits but the corners do not, the header bytes stay used and nothing is
//   linked or counted.
// - Walks follow the links only within the used bytes of the buffer and read
//   no record past its own length.
// - A list belongs to one thread at a time; the global batch is filled,
//   submitted and reset by the main thread. Drawing records on the calling
//   thread's render context; without one nothing happens.
#pragma once

#include "engine/core/types.h"

namespace vmk {

struct gs_sprite {
    u32 texture = 0;  // texture id (the batch stores id + 1)
    u32 reserved = 0;
    float width = 0.0f;
    float height = 0.0f;
    float u0 = 0.0f, v0 = 0.0f, u1 = 0.0f, v1 = 0.0f;
};
static_assert(sizeof(gs_sprite) == 32);

// A sprite with a second texture rectangle, for formats C and D.
struct gs_sprite2 {
    gs_sprite sprite;
    float u2 = 0.0f, v2 = 0.0f, u3 = 0.0f, v3 = 0.0f;
};

struct gs_corner {
    float x = 0.0f;
    float y = 0.0f;
    u32 colour = 0;
};
static_assert(sizeof(gs_corner) == 12);

struct gs_corner2 {
    float x = 0.0f;
    float y = 0.0f;
    u32 colour = 0;
    u32 colour2 = 0;
};
static_assert(sizeof(gs_corner2) == 16);

// Position input: the anchor point and colour(s) in corner 0, or with flag
// 0x40 two corners, with flag 0x80 four, in vertex order. Always room for
// four so no flag combination reads past it.
struct gs_sprite_pos {
    gs_corner corner[4];
};
struct gs_sprite_pos2 {
    gs_corner2 corner[4];
};

inline gs_sprite_pos gs_sprite_at(float x, float y, u32 colour) {
    gs_sprite_pos p;
    p.corner[0] = {x, y, colour};
    return p;
}
inline gs_sprite_pos2 gs_sprite_at2(float x, float y, u32 colour, u32 colour2) {
    gs_sprite_pos2 p;
    p.corner[0] = {x, y, colour, colour2};
    return p;
}

enum : u32 {
    k_sprite_anchor_mask = 0xF,
    k_sprite_blend_mask = 0x30,
    k_sprite_two_corners = 0x40,
    k_sprite_four_corners = 0x80,
    k_sprite_two_colours = 0x100,
    k_sprite_two_sets = 0x200,
    k_sprite_state_only = 0x200,  // global batch meaning of the same bit
    k_sprite_key_flags = 0x3B0,
};
inline constexpr u32 k_sprite_chunk_vertices = 768;
inline constexpr u32 k_sprite_batch_entry_bytes = 112;

// Vertex stride of a record's format (flag bits 8-9).
constexpr u32 gs_sprite_stride(u32 flags) {
    return 24 + ((flags & k_sprite_two_colours) ? 4 : 0) + ((flags & k_sprite_two_sets) ? 8 : 0);
}

// Sine and cosine of a 16-bit angle (65,536 to a turn); quarter turns exact.
void gs_sprite_sin_cos(u32 angle, float* s, float* c);

// Corner builders: out has room for four corners. They answer the flags the
// corners were built with: rotation bits cleared when 0x40 or 0x80 was
// given, 0x80 added when they rotated.
u32 gs_sprite_corners(gs_corner* out, const gs_sprite& sprite, const gs_sprite_pos& pos, u32 flags);
u32 gs_sprite_corners2(gs_corner2* out, const gs_sprite& sprite, const gs_sprite_pos2& pos,
                       u32 flags);

// The four vertices of a quad from built corners (2, or 4 when the flags
// have 0x80), all at depth z.
void gs_sprite_vertices_a(void* out, const gs_sprite& sprite, const gs_corner* corners, float z,
                          u32 flags);
void gs_sprite_vertices_b(void* out, const gs_sprite& sprite, const gs_corner2* corners, float z,
                          u32 flags);
void gs_sprite_vertices_c(void* out, const gs_sprite2& sprite, const gs_corner* corners, float z,
                          u32 flags);
void gs_sprite_vertices_d(void* out, const gs_sprite2& sprite, const gs_corner2* corners, float z,
                          u32 flags);

// ---------------------------------------------------------------- sprite lists

struct gs_sprite_list {
    u8* buffer = nullptr;
    u8* last = nullptr;  // the most recent linked record, null when empty
    u32 capacity = 0;
    u32 used = 0;
    u32 count = 0;
    // 1 on the global batch, where flag 0x200 means "state only" and every
    // header is 32 bytes.
    u32 batch = 0;
};
static_assert(sizeof(gs_sprite_list) == 32);

// Empties the list; the buffer is kept.
void gs_sprite_list_reset(gs_sprite_list& list);

// Appends a record of the operation's format (bits 8-9 forced): true when the
// record was linked. `program` is a program pair; only its pixel half (bits
// 16-31) is kept. The sprite's texture field holds the 1-based texture handle
// (id + 1, as the global batch stores it); drawing binds handle - 1. The
// global batch takes no two-set records.
bool gs_sprite_list_add_a(gs_sprite_list& list, u32 program, const gs_sprite& sprite,
                          const gs_sprite_pos& pos, u32 order, u32 flags);
bool gs_sprite_list_add_b(gs_sprite_list& list, u32 program, const gs_sprite& sprite,
                          const gs_sprite_pos2& pos, u32 order, u32 flags);
bool gs_sprite_list_add_c(gs_sprite_list& list, u32 program, const gs_sprite2& sprite,
                          const gs_sprite_pos& pos, u32 order, u32 flags);
bool gs_sprite_list_add_d(gs_sprite_list& list, u32 program, const gs_sprite2& sprite,
                          const gs_sprite_pos2& pos, u32 order, u32 flags);
// The format named by the caller's flags (two-colour positions: B and D).
bool gs_sprite_list_add(gs_sprite_list& list, u32 program, const gs_sprite2& sprite,
                        const gs_sprite_pos& pos, u32 order, u32 flags);
bool gs_sprite_list_add(gs_sprite_list& list, u32 program, const gs_sprite2& sprite,
                        const gs_sprite_pos2& pos, u32 order, u32 flags);

// A record's sort key (bytes 8-15).
u64 gs_sprite_record_key(const u8* record);

// The records in append order, or sorted by key when sort flag 1
// (descending) or 2 (ascending) is set (1 wins; equal keys keep their
// order). `out` has room for list.count pointers; answers how many were
// written (fewer only when a link leaves the used bytes).
u32 gs_sprite_entry_sort(const gs_sprite_list& list, const u8** out, u32 sort_flags);

// Sorts the records and relinks them in that order.
void gs_sprite_list_sort(gs_sprite_list& list, u32 sort_flags);

// Copies the list header and its used bytes into `block` (the copy's buffer
// follows its header): the copy, or null when the block is smaller than 32
// bytes plus the used length or not 8-byte aligned.
gs_sprite_list* gs_sprite_list_clone(const gs_sprite_list& list, void* block, u32 block_size);

// ---------------------------------------------------------------- drawing

// Draws one sprite at once as a quad list of the calling thread's render
// context, with its current state; slot 0 gets the sprite's texture.
void gs_draw_sprite(const gs_sprite& sprite, const gs_sprite_pos& pos, float z, u32 flags);
// The same, answering the recorded packet (null when nothing was recorded).
struct cpacket;
cpacket* gs_draw_sprite_packet(const gs_sprite& sprite, const gs_sprite_pos& pos, float z,
                               u32 flags);

// Draw flags of a list draw: 1 sort descending, 2 ascending, 4 depth write
// off, 8 cull index 0, 16 cull index 1 (else 2: no culling).
enum : u32 {
    k_sprite_draw_descending = 1,
    k_sprite_draw_ascending = 2,
    k_sprite_draw_no_depth_write = 4,
    k_sprite_draw_cull0 = 8,
    k_sprite_draw_cull1 = 16,
};

// Records the list on the calling thread's render context: depth state 1 or 3,
// the cull selection, then per run its texture, pixel program, blend preset
// and the 2D vertex program of its format, and its quads in chunks of at most
// 768 vertices (runs of state-only entries on the global batch draw nothing).
// The list keeps its records.
void gs_sprite_list_draw(const gs_sprite_list& list, u32 flags);

// ---------------------------------------------------------------- the global batch

struct cgs_sprite_batch {
    gs_sprite_list list;

    // Append a sprite whose texture field already holds id + 1.
    bool add(u32 program, const gs_sprite& sprite, const gs_sprite_pos& pos, u32 priority,
             u32 flags);
    // The two-colour form (flag 0x100, vertex format B).
    bool add_ex(u32 program, const gs_sprite& sprite, const gs_sprite_pos2& pos, u32 priority,
                u32 flags);
    void draw(u32 flags) const { gs_sprite_list_draw(list, flags); }
};

// The global batch: null before create and after destroy. The variable is
// read inline by gs_sprite_batch_quad; only create and destroy set it.
extern cgs_sprite_batch* g_gs_sprite_batch;
inline cgs_sprite_batch* gs_sprite_batch() { return g_gs_sprite_batch; }
// Room for n entries of 112 bytes from the graphics allocator: false when it
// cannot be had (or a batch exists already).
bool gs_sprite_batch_create(u32 n);
void gs_sprite_batch_destroy();
bool gs_sprite_batch_draw(u32 program, const gs_sprite& sprite, const gs_sprite_pos& pos,
                          u32 priority, u32 flags);
bool gs_sprite_batch_draw_ex(u32 program, const gs_sprite& sprite, const gs_sprite_pos2& pos,
                             u32 priority, u32 flags);
void gs_sprite_batch_reset();

// gs_sprite_batch_draw of a sprite with four given corners (flag 0x80 added,
// 0x100 cleared), built inline for callers that make many quads: `put(out)`
// writes the four corners as gs_corner bytes (top-left, bottom-left,
// bottom-right, top-right; 48 bytes at any alignment) straight into the
// record. `texture` is the texture id (the record holds id + 1), `uv`
// {u0, v0, u1, v1}, copied as one 16-byte block. Same record, link and count as
// gs_sprite_batch_draw; when the record does not fit whole the corners go to a local position and
// gs_sprite_batch_draw handles it.
// The sort key of a record (its bytes 8-15) for texture id + 1, the
// program word, the flags and the order value.
[[gnu::always_inline]] inline u64 gs_sprite_record_key(u32 texture_plus_one, u32 program, u32 flags,
                                                       u32 order) {
    return (texture_plus_one & 0xFFFF) | u64{program >> 16} << 16 |
           u64{(flags & k_sprite_key_flags) | (order << 16)} << 32;
}
// Ends the record of `bytes` at r, the list's next free byte: its first
// word (the stored flags and the link back to the previous record), and the
// list's used bytes, last record and count.
[[gnu::always_inline]] inline void gs_sprite_list_link(gs_sprite_list& list, u8* r, u32 flags,
                                                       u32 bytes) {
    const s32 link = list.last != nullptr ? static_cast<s32>(list.last - (r + 4)) : 0;
    const u64 first = flags | u64{static_cast<u32>(link)} << 32;
    __builtin_memcpy(r, &first, 8);
    list.used += bytes;
    list.last = r;
    ++list.count;
}

template <class F>
[[gnu::noinline]] bool gs_sprite_batch_quad_whole(u32 program, u32 texture, const float* uv,
                                                  u32 priority, u32 flags, F& put) {
    gs_sprite_pos pos;
    put(reinterpret_cast<u8*>(pos.corner));
    const gs_sprite sprite{texture, 0, 0.0f, 0.0f, uv[0], uv[1], uv[2], uv[3]};
    return gs_sprite_batch_draw(program, sprite, pos, priority, flags | k_sprite_four_corners);
}

template <class F>
[[gnu::always_inline]] inline bool gs_sprite_batch_quad(u32 program, u32 texture, const float* uv,
                                                        u32 priority, u32 flags, F&& put) {
    cgs_sprite_batch* batch = g_gs_sprite_batch;
    if (batch == nullptr) {
        return false;
    }
    constexpr u32 k_bytes = 32 + 4 * static_cast<u32>(sizeof(gs_corner));
    gs_sprite_list& list = batch->list;
    const u32 used = list.used;
    // Out of line when the record takes another shape or does not fit.
    if (list.buffer == nullptr || ((flags & k_sprite_two_sets) != 0 && list.batch == 0) ||
        u64{used} + k_bytes > list.capacity) [[unlikely]] {
        return gs_sprite_batch_quad_whole(program, texture, uv, priority, flags, put);
    }
    flags = (flags | k_sprite_four_corners) & ~u32{k_sprite_two_colours};
    const u64 key = gs_sprite_record_key(texture + 1, program, flags, priority);
    u8* r = list.buffer + used;
    __builtin_memcpy(r + 8, &key, 8);
    __builtin_memcpy(r + 16, uv, 16);
    put(r + 32);
    // Given corners are never rotated: the stored flags keep the low half.
    gs_sprite_list_link(list, r, flags & 0xFFFF, k_bytes);
    return true;
}
// Draws the batch sorted descending; it keeps its entries.
void gs_sprite_batch_submit();

}  // namespace vmk
