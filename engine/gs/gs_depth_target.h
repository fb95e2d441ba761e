// Depth targets, depth resolve and restore, and instanced draws.
//
// Depth targets own a depth texture made for a size or for a colour target,
// and its depth surface record. The texture layer does the device work
// through the operations installed with gs_set_depth_texture_ops; until it
// installs them, creation fails and the resolve packets do nothing.
//
// gs_resolve_depth and gs_restore_depth record their packets and leave the
// context reset for what follows: programs 0, no layout, blend mode 0, depth
// state 0, the triple's third word 0, the cull bits from the cull setting,
// and every group sent again. A resolve also marks the texture in the
// frame's depth-resolve table (cleared at each hand-off).
//
// Instanced draws bind a vertex program (whose vertex format must be of
// kind 2), a vertex buffer as stream 0 and an instance buffer as stream 1,
// and record `cpacket_draw_instanced`; quad geometry replays through the
// shared quad index buffer.
#pragma once

#include <atomic>

#include "engine/core/types.h"
#include "engine/gs/gs_buffers.h"
#include "engine/gs/render_core.h"

namespace vmk {

inline constexpr u32 k_default_depth_format = 0x6214994;
inline constexpr u32 k_depth_usage_reversed = 32;
inline constexpr u32 k_depth_resolve_slots = 16384;

// The depth format that goes with a colour format (0 for an unmapped one).
u32 gs_depth_format_for(u32 colour_format);
// The default sampler word of a depth texture of w x h.
constexpr u16 gs_depth_sampler_word(u32 width, u32 height) {
    return width == height ? 0x46DF : 0x16DF;
}

// What the texture layer does for depth targets; every member may be null.
struct gs_depth_texture_ops {
    // A depth texture: its handle (id + 1), 0 on failure.
    u32 (*create)(u32 width, u32 height, u32 format, u32 usage, const char* name) = nullptr;
    // A colour texture's size and format: false when the id names none.
    bool (*describe)(s32 colour, u32* width, u32* height, u32* format) = nullptr;
    void* (*surface)(u32 handle) = nullptr;
    void (*release_surface)(void* surface) = nullptr;
    void (*release)(u32 handle) = nullptr;
    // Device-side copies between the bound depth target and a texture.
    void (*resolve)(cgs_draw_state& ds, u32 handle, u32 flags) = nullptr;
    void (*restore)(cgs_draw_state& ds, u32 handle, u32 flags) = nullptr;
};
// Installs `ops`; returns the previous ones.
gs_depth_texture_ops gs_set_depth_texture_ops(const gs_depth_texture_ops& ops);

// ---- depth targets

struct alignas(16) cgs_depth_target {
    std::atomic<u32> references{1};
    s32 colour = -1;  // the colour id it was made for, -1 when made by size
    u32 texture = 0;  // depth texture handle, 0 none
    void* surface = nullptr;

    void term();
};

result gs_depth_target_init(cgs_depth_target* target, u32 width, u32 height, u32 format,
                            const char* name);
result gs_depth_target_init_for(cgs_depth_target* target, s32 colour, const char* name);
cgs_depth_target* gs_create_depth_target(u32 width, u32 height, u32 format, u32 sample_word,
                                         const char* name);
cgs_depth_target* gs_create_depth_for_target(s32 colour, const char* name);
// Drops one reference; at 0 the target is ended and freed.
u32 gs_depth_target_release(cgs_depth_target* target);
void gs_free_depth_target(cgs_depth_target* target);

// After a copy between targets: programs and input layout 0, blend mode 0
// (preset 14's explicit operations back to their defaults), depth state 0 and
// the constant triple's third word 0, each group marked for the next draw.
// The cull bits are the caller's.
void gs_reset_copy_state(cgs_render_context* c);
// A depth texture of the default format: its id, -1 on failure. Its sampler
// word becomes gs_depth_sampler_word(width, height).
s32 gs_create_depth_texture(u32 width, u32 height, const char* name);

// ---- resolve and restore

struct cpacket_cmd_resolve_depth : cpacket_cmd {
    s32 texture = -1;
    u32 flags = 0;
    void execute(cgs_draw_state& ds) override;
};

struct cpacket_cmd_restore_depth : cpacket_cmd {
    s32 texture = -1;
    u32 flags = 0;
    void execute(cgs_draw_state& ds) override;
};

void gs_resolve_depth(s32 texture, u32 flags);
void gs_restore_depth(s32 texture, u32 flags);
// Whether texture id `texture` had its depth resolved this frame.
bool gs_depth_resolved(s32 texture);
// The frame hand-off: forgets this frame's resolves.
void gs_depth_resolve_table_clear();

// ---- instanced draws

inline constexpr u32 k_instanced_no_geometry = 0x7FFFFFFF;

// The vertex format record of a vertex program and its kind (null: none);
// installed by the program layer.
using gs_program_format_source = const void* (*)(u32 program, u32* kind);
gs_program_format_source gs_set_program_format_source(gs_program_format_source source);

struct alignas(16) cgs_instanced_draw {
    std::atomic<u32> references{1};
    u32 program = 0;
    const void* format = nullptr;
    u32 quads = k_instanced_no_geometry;
    u32 vertex_count = 0;
    cgs_buffer* vertices = nullptr;
    cgs_buffer* instances = nullptr;

    // Keeps `vb` with a reference: 1.
    u32 set_geometry(cgs_buffer* vb, u32 count, bool quad_list);
    // The previous instance buffer goes to the release list: 1.
    u32 set_instance_buffer(cgs_buffer* buffer);
    void draw(u32 instances);
    void term();
};

struct cpacket_draw_instanced : cpacket_base {
    u32 vertex_count = 0;
    u32 instance_count = 0;
    void execute(cgs_draw_state& ds) override;
};

result gs_instanced_draw_init(cgs_instanced_draw* object, u32 program);
cgs_instanced_draw* gs_create_instanced_draw(u32 program);
void gs_free_instanced_draw(cgs_instanced_draw* object);

}  // namespace vmk
