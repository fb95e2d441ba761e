// Shared per-material shader inputs of model drawing: mesh attribute blocks
// and texture-coordinate animations.
//
// Mesh attribute block: a 160-byte descriptor (colours and material
// parameters) turned once into an immutable 192-byte constant buffer bound
// to slot 7 of the vertex and pixel stages:
//   registers 0-7   descriptor bytes 16-143 as they are
//   register 8      descriptor bytes 144-159 as they are
//   register 9      colour 2 (bytes 8-11, RGBA) / 255
//   register 10     colour 1 (bytes 4-7) RGB / 255 x s (half float at 2),
//                   w = a (half float at 0)
//   register 11     x = y = z = byte 13 x 8 / 255, w = byte 12 x 8 / 255
// Blocks are shared: equal descriptors give one block with one more
// reference. The identity is the CRC-32C of the descriptor; the cache orders
// by identity, then the descriptor's 40 words as signed 32-bit values.
//
// Texture-coordinate animation: a 136-byte key (a word the evaluation does
// not read, the flags, three layers of eight floats, two oscillators of four)
// evaluated at a time t to {U0, V0, U1, V1, U2, V2, F0, F1}. Flags: bit i
// (i = 0-2) layer i scrolls, bit i + 3 layer i plays a flip-book (when bit i
// is clear), bits 16 + 2i / 17 + 2i layer i's u / v wobble, bit 22
// oscillator 0, bit 23 oscillator 1; nothing is evaluated unless one of
// bits 0-6 and 8 is set. Flip-books with a frame or column count of 0 take
// it from the cells (columns / cell height frames, 1 / cell width columns);
// one that is still 0 or not finite shows frame 0 rather than dividing by it.
//
// Both caches live in the graphics system (a tree and a reader/writer lock
// each). Any thread may get, add references and release; lookups run under
// the shared hold, creation and destruction under the exclusive one. Drawing
// only reads blocks and records. Allocation failure answers null.
#pragma once

#include <atomic>

#include "engine/core/avl.h"
#include "engine/core/types.h"
#include "engine/gs/gs_buffers.h"
#include "engine/gs/render_core.h"

namespace vmk {

inline constexpr u32 k_mesh_attribute_bytes = 160;
inline constexpr u32 k_mesh_attribute_buffer_bytes = 192;
inline constexpr u32 k_mesh_attribute_kind = 0x401;
inline constexpr u32 k_mesh_attribute_slot = 7;
inline constexpr u32 k_uv_animation_slot = 5;

struct alignas(16) cgs_mesh_attribute {
    u32 identity = 0;
    std::atomic<u32> references{1};
    const u8* descriptor = nullptr;  // the copy below
    cgs_constant_buffer* buffer = nullptr;
    avl_hook node{};
    u8 copy[k_mesh_attribute_bytes] = {};

    // Releases the buffer and leaves the cache; flags bit 0 also frees the
    // memory unless bit 2 is set (then its owner keeps it).
    void destroy(u32 flags);
    // The first two steps of destroy.
    void unlink();
};
static_assert(sizeof(cgs_mesh_attribute) == 208);

struct gs_mesh_attribute_identity {
    u32 identity;
    const u8* descriptor;
};

gs_mesh_attribute_identity cgs_mesh_attribute_identity(const void* descriptor);
// The 192-byte constant-buffer image of a descriptor.
void gs_mesh_attribute_image(const void* descriptor, float (&image)[48]);

// The shared block of `descriptor` with one more reference (a new block
// starts at 1), or null when memory runs out. Bits 28-31 of `flags` go to
// the buffer's creation; a failed buffer leaves the block without one.
cgs_mesh_attribute* gs_mesh_attribute_get(const void* descriptor, u32 flags);
// Descriptor of zeros but bytes 0-15 (the colour record) and 144-147 (value).
cgs_mesh_attribute* gs_mesh_attribute_get_simple(const void* colour, float value, u32 flags);
u32 gs_mesh_attribute_addref(cgs_mesh_attribute* block);
u32 gs_mesh_attribute_addref_locked(cgs_mesh_attribute* block);
// The new count; at 0 the block is destroyed and freed.
u32 gs_mesh_attribute_release(cgs_mesh_attribute* block);
u32 gs_mesh_attribute_release_locked(cgs_mesh_attribute* block);
// Binds the block's buffer to slot 7 of the vertex and pixel stages of `ds`,
// each only when it differs from the one applied there.
void gs_mesh_attribute_bind(const cgs_mesh_attribute* block, cgs_draw_state& ds);

// ---- texture-coordinate animation

struct gs_uv_key {
    u32 word = 0;
    u32 flags = 0;
    float layers[3][8] = {};
    float oscillators[2][4] = {};  // amplitude, bias, frequency, phase
};
static_assert(sizeof(gs_uv_key) == 136);

inline constexpr u32 k_uv_active = 0x17F;
inline constexpr float k_uv_identity[8] = {0, 0, 0, 0, 0, 0, 1, 1};

struct alignas(16) cgs_uv_animation {
    std::atomic<u32> references{1};
    avl_hook node{};
    gs_uv_key key{};

    void evaluate(float t, float (&out)[8]) const;
};
static_assert(sizeof(cgs_uv_animation) == 160);

// The animation at time t (see the header).
void gs_uv_evaluate(const gs_uv_key& key, float t, float (&out)[8]);
// The engine's table sine of x turns: the angle rint(frac(x) x 65,536).
float gs_turn_sine(float x);

cgs_uv_animation* gs_uv_animation_get(const gs_uv_key& key);
u32 gs_uv_animation_addref(cgs_uv_animation* record);
u32 gs_uv_animation_release(cgs_uv_animation* record);

// The draw state's id-5 constants for a part with `record` (null: none) at
// the draw state's time; see the source for the bindings.
void gs_uv_animation_apply(const cgs_uv_animation* record, cgs_draw_state& ds);
void gs_uv_animation_apply_offset(const cgs_uv_animation* record, cgs_draw_state& ds,
                                  const float (&offset)[8]);
// Binds the identity buffer to both stages' slot 5 unconditionally.
void gs_uv_animation_reset(cgs_draw_state& ds);
// Forgets the last applied record.
void gs_uv_animation_forget(cgs_draw_state& ds);

}  // namespace vmk
