// The global 2D renderer: the registry that maps the program's fixed UI
// texture ids (rows 0-162 of the built-in name table) to loaded textures, and
// the one path by which every code-drawn 2D quad reaches the render core,
// either queued in the global sprite batch (drawn later, ordered by its
// 64-bit key) or drawn at once on the 1280 x 720 virtual screen.
//
// Colour words: alpha in bits 24-31, blue 16-23, green 8-15, red 0-7 (in
// memory the bytes are red, green, blue, alpha).
//
// Textures are engine texture ids (handle - 1); -1 is "none" and draws the
// quad untextured in its colours.
//
// Contract:
// - The registry holds 256 entries; a registration past them is dropped and
//   the texture then draws untextured wherever it is looked up by id. A
//   second registration of an (id, sub-index) keeps the first texture and
//   counts a reference; the entry is freed when the last reference goes.
// - One global instance from `Create` to `Destroy`; main thread only (the
//   data files register from the thread that serves them, which is the main
//   thread's file step). No locks.
// - Quads allocate nothing: corners and texture record travel on the stack
//   into the batch. A quad the batch has no room for is dropped by the batch.
#pragma once

#include "engine/core/types.h"

// The sprite batch's corner records (engine/gs/gs_sprite.h); declared here
// so that this header stays clear of the graphics seam's own names.
namespace vmk {
struct gs_corner;
struct gs_sprite_pos;
}  // namespace vmk

namespace ui {

inline constexpr vmk::u32 k_ui_texture_count = 163;
inline constexpr vmk::u32 k_texture_registry_entries = 256;
inline constexpr vmk::u32 k_palette_count = 42;

// UI texture ids other parts of the layer draw with.
inline constexpr vmk::s32 k_tex_life_gauge_mask = 25;
inline constexpr vmk::s32 k_tex_heat = 24;
inline constexpr vmk::s32 k_tex_heat_begin = 28;
inline constexpr vmk::s32 k_tex_heat_end = 29;
inline constexpr vmk::s32 k_tex_icon_button = 33;
inline constexpr vmk::s32 k_tex_icon_button_cross = 34;
inline constexpr vmk::s32 k_tex_scrollbar_top = 72;
inline constexpr vmk::s32 k_tex_scrollbar_middle = 73;
inline constexpr vmk::s32 k_tex_scrollbar_bottom = 74;
inline constexpr vmk::s32 k_tex_ring_range = 91;
inline constexpr vmk::s32 k_tex_ring_single = 114;

// Row `id` of the built-in texture name table (null past it).
const char* ui_texture_name(vmk::s32 id);

// Entry `index` (0-41) of the fixed UI palette; white for any other index
// (indices can come from text mark-up).
vmk::u32 palette_color(vmk::u32 index);

// One corner of a quad: position and colour word (the sprite batch's
// corner record).
struct quad_corner {
    float x = 0.0f;
    float y = 0.0f;
    vmk::u32 colour = 0;
};

// The texture record a quad's texture travels in: the texture id (-1 none),
// 12 bytes of zero, then uLeft, vTop, uRight, vBottom.
struct texture_record {
    vmk::s32 texture = -1;
    vmk::u32 unused[3] = {0, 0, 0};
    float u_left = 0.0f;
    float v_top = 0.0f;
    float u_right = 1.0f;
    float v_bottom = 1.0f;
};
static_assert(sizeof(texture_record) == 32);

// The offsets of a w x h rectangle's left and right edges (x) or top and
// bottom edges (y) from its reference point, for a 2-bit anchor field: 0
// left or top, 1 centre, 2 right or bottom, 3 collapsed.
inline constexpr float k_anchor_lo[4] = {0.0f, -0.5f, -1.0f, 0.0f};
inline constexpr float k_anchor_hi[4] = {1.0f, 0.5f, 0.0f, 0.0f};
inline void anchor_span(vmk::u32 field, float size, float* lo, float* hi) {
    *lo = k_anchor_lo[field & 3] * size;
    *hi = k_anchor_hi[field & 3] * size;
}

// Both axes of a 4-bit anchor word at once: {left, top, right, bottom}
// factors of the width and height (anchor_span's), one 16-byte row each.
struct alignas(16) anchor_factors {
    float f[4];
};
inline constexpr auto k_anchor_spans = [] {
    struct table {
        anchor_factors row[16];
        constexpr const anchor_factors& operator[](vmk::u32 i) const { return row[i]; }
    } t{};
    for (vmk::u32 a = 0; a < 16; ++a) {
        t.row[a] = {
            {k_anchor_lo[a & 3], k_anchor_lo[a >> 2], k_anchor_hi[a & 3], k_anchor_hi[a >> 2]}};
    }
    return t;
}();

// Quads submitted to the batch or drawn at once since start-up (for the
// run's summary); counted on the thread that draws the 2D layer.
extern vmk::u64 g_quads_2d;
inline vmk::u64 quads_2d_submitted() { return g_quads_2d; }

}  // namespace ui

class CRenderer2D {
public:
    struct Entry {
        vmk::s32 id = -1;  // UI texture id; -1 free
        vmk::s32 sub_index = 0;
        vmk::s32 texture = -1;  // engine texture id
        vmk::s32 references = 0;
    };

    CRenderer2D();
    CRenderer2D(const CRenderer2D&) = delete;
    CRenderer2D& operator=(const CRenderer2D&) = delete;
    virtual ~CRenderer2D();

    // The global instance: made when there is none; Destroy deletes it and
    // clears the global (nothing when absent).
    static CRenderer2D* Create();
    static void Destroy();
    static CRenderer2D* Get();

    // {id, sub-index, texture}: see the contract above. Ids outside 0-162
    // are refused (the name lookup answers -1 for unknown files).
    void RegisterTexture(vmk::s32 id, vmk::s32 sub_index, vmk::s32 texture);
    // One reference of (id, sub-index) dropped; unknown pairs are ignored.
    void ReleaseTexture(vmk::s32 id, vmk::s32 sub_index);
    // The texture of the first entry with `id` and sub-index 0; -1 for id -1
    // or when none is registered.
    vmk::s32 FindTexture(vmk::s32 id) const {
        // Only ids of the name table are ever registered.
        return id >= 0 && static_cast<vmk::u32>(id) < ui::k_ui_texture_count ? by_id_[id] : -1;
    }
    const Entry& EntryAt(vmk::u32 index) const { return entries_[index]; }

    // The row of a texture file name: "2d_qv_" + row name + ".dds", compared
    // byte for byte; -1 for any other name (null, shorter than the prefix,
    // another prefix, another case).
    static vmk::s32 FindTextureIdByName(const char* file_name);

    // Batch flags of a quad: 0x80 (four corners given) + rotation << 16,
    // plus 0x10 for blend mode 1 and 0x20 for blend mode 3.
    static vmk::u32 QuadFlags(vmk::u32 blend_mode, vmk::s32 rotation) {
        const vmk::u32 blend = blend_mode == 1 ? 0x10 : blend_mode == 3 ? 0x20 : 0;
        constexpr vmk::u32 k_four_corners = 0x80;  // the corners are given
        return k_four_corners + (static_cast<vmk::u32>(rotation) << 16) + blend;
    }

    // One quad (corners top-left, bottom-left, bottom-right, top-right).
    // Batched: to the global sprite batch at `priority` with the shader word
    // of `shader_index` (-1: the default 2D program; untextured quads take
    // the vertex-colour program). Immediate: on the calling thread's render
    // context, on the virtual 1280 x 720 screen with the priority as depth,
    // then the screen transform goes back to the target's own size.
    static void SubmitQuad(const ui::texture_record& record, const vmk::gs_sprite_pos& corners,
                           vmk::u16 priority, vmk::u32 flags, bool immediate,
                           vmk::s32 shader_index);

    // Corner offsets of a w x h rectangle for an anchor word (bits 0-1
    // horizontal 0 left, 1 centre, 2 right; bits 2-3 vertical; a field of 3
    // leaves its axis at 0), in corner order.
    static void AnchorCorners(vmk::gs_corner* corners, float width, float height, vmk::u32 anchor);
    // uv = {uLeft, vTop, uRight, vBottom}: anchor bit 0x80 swaps u, 0x100 v.
    static void MirrorUV(float* uv, vmk::u32 anchor) {
        if (anchor & 0x80) {
            const float t = uv[0];
            uv[0] = uv[2];
            uv[2] = t;
        }
        if (anchor & 0x100) {
            const float t = uv[1];
            uv[1] = uv[3];
            uv[3] = t;
        }
    }

    // The pixel program word of 2D shader table entry `index` (-1 or an
    // entry without a program: the default for the texture state).
    static vmk::u32 ShaderWord(vmk::s32 index, bool textured);

private:
    Entry entries_[ui::k_texture_registry_entries];
    // The texture of (id, 0) for each id, kept with the entries so a draw's
    // lookup is one load.
    vmk::s32 by_id_[ui::k_ui_texture_count];
};
