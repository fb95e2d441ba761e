// Render textures: creation, their depth attachments, binding as the
// context's colour target, clears, and copies between the bound target and
// other textures.
//
// Each call works on the calling thread's render context and records
// command packets that drive the device draw state's targets on replay.
// Binding a pair (colour id, subresource) records only when it differs from
// the context's current pair; binding a texture without an attachment entry
// records nothing. Before leaving a target with a depth attachment, its
// depth is copied into the attachment's texture, on replay only when that
// executor wrote depth since the target was bound (draws that test and
// write, or a depth clear).
//
// The texture layer answers for textures through gs_render_texture_ops
// (installed by the texture registry; until then creation fails and no id
// is a render texture).
#pragma once

#include "engine/core/lock.h"
#include "engine/core/types.h"
#include "engine/gs/gs_depth_target.h"
#include "engine/gs/render_core.h"

namespace vmk {

inline constexpr u32 k_render_texture_format = 0x8110ED57;
inline constexpr u32 k_render_texture_attachments = 1024;

struct gs_render_texture_ops {
    // A 2D or square render-target texture: its id, -1 on failure.
    s32 (*create)(u32 width, u32 height, u32 format, u32 mips) = nullptr;
    s32 (*create_square)(u32 edge, u32 mips, u32 format) = nullptr;
    // A texture's flags word (bit 1: render texture), whether its target
    // object is present, and its size word (15-bit width | height << 16).
    bool (*describe)(s32 id, u32* flags, bool* has_target, u32* size_word) = nullptr;
    // Device side: prepare a depth texture on first use, copy the bound
    // depth target into a depth texture (handles are id + 1).
    void (*prepare_depth)(cgs_draw_state& ds, u32 handle) = nullptr;
    void (*copy_depth)(cgs_draw_state& ds, u32 handle) = nullptr;
    // The render-resolution remap of a size word (nominal -> actual when
    // `to_actual`); null: sizes stay.
    u32 (*remap)(u32 size_word, bool to_actual) = nullptr;
    // What follows a bind: viewport, scissor and 2D screen for the target
    // size (null: nothing).
    void (*target_changed)(float width, float height) = nullptr;
};
gs_render_texture_ops gs_set_render_texture_ops(const gs_render_texture_ops& ops);

// Depth first-use bits (set by the texture layer when it makes a depth
// texture): a set bit prepares the texture on its next bind.
void gs_mark_depth_first_use(s32 depth_id);

struct cpacket_cmd_clear : cpacket_cmd {
    u32 flags = 0;  // bit 0 colour, 1 depth, 2 stencil, 3 discard first
    u32 colour = 0;
    void execute(cgs_draw_state& ds) override;
};

struct cpacket_cmd_depth_resolve : cpacket_cmd {
    s32 depth = -1;
    u32 zero = 0;
    void execute(cgs_draw_state& ds) override;
};

struct cpacket_cmd_rt_bind : cpacket_cmd {
    void execute(cgs_draw_state& ds) override;
};

struct cpacket_cmd_rt_bind_tex : cpacket_cmd {
    s32 colour = 0;
    u32 subresource = 0;
    cgs_depth_target* object = nullptr;
    s32 prepare = -1;
    u32 zero = 0;
    void execute(cgs_draw_state& ds) override;
};

// Up to four colour targets at once, with the first one's depth attachment.
struct cpacket_cmd_rt_bind_set : cpacket_cmd {
    s32 colours[4] = {};
    u32 count = 0;
    cgs_depth_target* object = nullptr;
    s32 prepare = -1;
    void execute(cgs_draw_state& ds) override;
};

struct cpacket_cmd_rt_resolve : cpacket_cmd {
    s32 colour = 0;
    s32 destination = 0;
    u32 flags = 0;  // bits 8-10: colour target number
    void execute(cgs_draw_state& ds) override;
};

struct cpacket_cmd_rt_restore : cpacket_cmd {
    s32 source = 0;
    u32 flags = 0;
    void execute(cgs_draw_state& ds) override;
};

s32 gs_create_render_texture(u32 width, u32 height, cgs_depth_target* object, u32 format, u32 mips,
                             u32, u32, const char* name);
s32 gs_create_square_render_texture(u32 edge, cgs_depth_target* object, u32 format, u32 mips);
// k_ok, or k_fail when the id is no render texture or the table is full.
result gs_set_render_texture_object(s32 id, cgs_depth_target* object);
// The attached object of `id` (null: none).
cgs_depth_target* gs_render_texture_object(s32 id);
// The resource layer's hook when a render texture goes away.
void gs_release_render_texture_hook(s32 id, u32 flags);

void gs_set_render_target(s32 colour, u32 subresource);
// Binds `count` (1-4) render textures as colour targets 0..count-1 with the
// first one's depth attachment; the size is the first one's. One texture is
// gs_set_render_target(colours[0], 0); ids that are no render texture bind
// nothing (the call records nothing).
void gs_set_render_targets(const s32* colours, u32 count);
// `record` starts with a colour id; `mode` must be 1.
void gs_set_render_target_by_record(const s32* record, u32 mode);
void gs_clear(u32 flags, u32 colour);
void gs_resolve_render_target(s32 destination, u32 flags);
void gs_restore_render_target(s32 source, u32 flags);
// The context's target size {w, h, 1/w, 1/h}.
const float* gs_render_target_size(const cgs_render_context* c);

}  // namespace vmk
