// The frame's own targets and the post-effect passes over them.
//
// The render core owns the frame's final image (W × H), the scaled frame
// (W·s × H·s, s = render_scale / 100) and the work resources of three
// passes that run on the render side as command packets: ambient occlusion,
// anti-aliasing (a four-program compute pass or one full-screen pixel pass)
// and contrast-adaptive sharpening / upscaling.
//
// Sizes: W = max(render width, 800), H = max(render height, 600), taken from
// the settings at the first creation and kept until gs_post_shutdown.
//
// Sets: set 0 is current. gs_create_alternate_targets prepares set 1, then
// set 2, then set 1 again, ... for the next display mode (scale s′);
// gs_select_*_set(n) makes set n current (n other than 1 or 2 does nothing;
// nothing either while that effect is unavailable). Release calls take 0
// (the current set) and ignore any other value.
//
// Availability: before any texture of an effect is made its size, mip count,
// format and usage are tested on the device; one failing test clears the
// effect's available flag and nothing of it is made. The packets of an
// unavailable effect do nothing on replay.
//
// Threads: creation, selection and release on the main thread between frames
// (the render side idle); the packets replay on the render side.
#pragma once

#include "engine/core/types.h"
#include "engine/gs/render_core.h"

namespace vmk {

struct cgs_constant_buffer;
struct cgs_rw_buffer;

// Format codes and usage words of the frame's resources.
inline constexpr u32 k_format_final_image = 0x8110CD9C;
inline constexpr u32 k_format_scaled_frame = 0x8110ED57;
inline constexpr u32 k_format_ao_half = 0x8108D831;
inline constexpr u32 k_format_ao_half_depth = 0x81089AB6;
inline constexpr u32 k_format_aa_edges = 0x8104DE3E;
inline constexpr u32 k_format_aa_heads = 0x811013AA;
inline constexpr u32 k_usage_post_target = 34848;
inline constexpr u32 k_usage_post_mips = 10272;
inline constexpr u32 k_min_frame_width = 800;
inline constexpr u32 k_min_frame_height = 600;
inline constexpr u32 k_ao_cbuffer_bytes = 240;
inline constexpr u32 k_ao_cbuffer_kind = 1034;
inline constexpr u32 k_cas_cbuffer_bytes = 32;
inline constexpr u32 k_cas_cbuffer_kind = 1056;
inline constexpr u32 k_aa_edge_tile = 28;
inline constexpr u32 k_cas_tile = 16;

// What the passes read of graphics.ini (the settings layer fills it).
struct gs_post_settings {
    u32 render_width = 1280;
    u32 render_height = 720;
    s32 render_scale = 100;         // percent
    s32 anti_aliasing_type = 1;     // 0 none, 1 pixel pass, 2 compute pass
    s32 cas_type = 0;               // 0 sharpen only, 1 sharpen or upscale
    s32 cas_sharpening_level = 50;  // percent
    s32 alternate_render_scale = 100;
    // Whether the frame hand-off records the passes (gs_post_record_frame);
    // off, the final image keeps what was put in it directly.
    bool frame_passes = true;
};
void gs_set_post_settings(const gs_post_settings& settings);
const gs_post_settings& gs_post_settings_current();

struct gs_ao_set {
    u32 normals = 0;
    u32 work[2] = {};
    u32 mips = 0;  // the half-size texture with four levels
    // Render textures with four levels and a view of each level.
    u32 half_depths[4] = {};
};
struct gs_aa_set {
    u32 edges = 0;
    u32 heads = 0;
};
struct gs_cas_set {
    u32 output = 0;
    cgs_constant_buffer* constants = nullptr;
    u32 const0[4] = {};
    u32 const1[4] = {};
};

struct cgs_post_state {
    u32 width = 0;  // W and H; 0 until the first creation
    u32 height = 0;
    float scale = 1.0f;
    float alternate_scale = 1.0f;
    u32 final_image = 0;
    u32 scaled_frame = 0;
    u32 alternate_frames[3] = {};  // [1] and [2]; [0] unused
    u32 aa_copy = 0;
    gs_ao_set ao[3];
    gs_aa_set aa[3];
    gs_cas_set cas[3];
    cgs_rw_buffer* aa_buffers[5] = {};  // 1 word, P/4, P/2 pairs, (P+3)/6, 16 words
    cgs_constant_buffer* ao_constants = nullptr;
    bool ao_available = true;
    bool cmaa_available = true;
    bool pixel_aa_available = true;
    bool cas_available = true;
    bool aa_disabled = false;
    u32 next_alternate = 1;
    u32 next_cas_alternate = 1;
    float last_sharpness = 0.0f;
};
cgs_post_state& gs_post_state();

// ---- creation, sets and release (main thread)

void gs_create_frame_targets();
void gs_recreate_scaled_targets();
void gs_create_alternate_targets();
void gs_select_ao_set(u32 set);
void gs_select_aa_set(u32 set);
void gs_select_cas_set(u32 set);
void gs_select_frame_set(u32 set);
void gs_release_ao_targets(u32 which);
void gs_release_aa_targets(u32 which);
void gs_release_cas_targets(u32 which);
void gs_release_frame_target(u32 which);
// Everything released and the sizes forgotten (shutdown; tests).
void gs_post_shutdown();

// ---- sharpening constants

// Fills the current set's constant pair (nothing while sharpening is
// unavailable) and keeps the sharpness.
void gs_cas_setup(float sharpness, s32 cas_type, float scale, s32 render_scale_percent);
// The same into set 1's or set 2's pair, alternating on each call.
void gs_cas_setup_alternate(float sharpness, s32 cas_type, float scale, s32 render_scale_percent);
// The constant pair for the frame sizes given (no state touched).
void gs_cas_constants(u32 width, u32 height, float sharpness, s32 cas_type, float scale,
                      s32 render_scale_percent, u32 (&const0)[4], u32 (&const1)[4]);
// The published method's limit: (outX · outY) / (inX · inY) ≤ 4.
bool gs_cas_supports_scaling(float out_x, float out_y, float in_x, float in_y);

// ---- the packets

struct cpacket_cmd_aa_execute : cpacket_cmd {
    u32 source = 0;
    u32 destination = 0;
    u32 work_target = 0;
    u32 edges = 0;
    u32 texture_a = 0;
    u32 texture_b = 0;
    float scale = 1.0f;
    u32 word = 0;
    void execute(cgs_draw_state& ds) override;
};

struct cpacket_cmd_fidelity_fx_execute : cpacket_cmd {
    cgs_constant_buffer* constants = nullptr;
    u32 source = 0;
    u32 copy_back = 0;
    u32 output = 0;
    float scale = 1.0f;
    u32 percent = 100;
    u32 upscale = 0;
    u32 word_a = 0;
    u32 word_b = 0;
    void execute(cgs_draw_state& ds) override;
};

// The ambient-occlusion packet's textures: [0] the scene depth (full size,
// depth in red as the projection wrote it), [1] the picture read and [2] the
// picture written (the picture times the visibility; no apply while either
// is 0 or both are the same), [3] and [4] the two half-size work render
// textures (the blurred visibility ends in one of them), [5] the full-size
// normals render texture. The replay draws, as full-screen quads: the depth
// preparation (the normals into [5], the view z of each texel of the 2 x 2
// blocks into level 0 of the four half-depth render textures, and above
// quality 1 their levels 1-3, each from the level above), skipped while [5]
// or a half-depth texture is missing; then the estimate (from the prepared
// normals when they were drawn), the blur passes and the apply. It does nothing while the effect is
// unavailable or the depth or a work texture is missing. The host's constants go to pixel constant
// buffer 4 for the passes.
inline constexpr u32 k_ao_depth = 0;
inline constexpr u32 k_ao_picture = 1;
inline constexpr u32 k_ao_target = 2;
inline constexpr u32 k_ao_work_a = 3;
inline constexpr u32 k_ao_work_b = 4;
inline constexpr u32 k_ao_normals = 5;
inline constexpr u32 k_ao_cbuffer_slot = 4;

struct cpacket_cmd_assao_execute : cpacket_cmd {
    u32 textures[6] = {};
    u32 half_depths[4] = {};
    float render_scale = 1.0f;
    float value = 0.0f;
    float projection[16] = {};
    u8 flag = 0;
    void execute(cgs_draw_state& ds) override;
};

// The picture `source` (a texture handle) written over the whole of the
// unordered-access texture `target` by the frame-resolve compute program,
// each texel the nearest of the picture scaled to it (formats may differ).
struct cpacket_cmd_frame_resolve : cpacket_cmd {
    u32 source = 0;
    u32 target = 0;
    void execute(cgs_draw_state& ds) override;
};

// The frame's passes, recorded on the calling thread's render context at the
// frame hand-off (main thread, before the chain ends), in this order: the
// anti-aliasing graphics.ini selects over the scaled frame (none for type 0,
// while unavailable or switched off), sharpening or upscaling (while
// available), then the result resolved into the final image, which the
// end-of-frame copy shows. Ambient occlusion needs the scene's depth and
// normals, which only a scene renderer records: it is not run here.
// Nothing is recorded while the targets are not made or the settings switch
// the passes off.
void gs_post_record_frame();

void gs_record_aa(u32 source, u32 destination, u32 work_target, u32 edges, u32 texture_a,
                  u32 texture_b, float scale, u32 word);
void gs_record_cas(cgs_constant_buffer* constants, u32 source, u32 copy_back, u32 output,
                   float scale, u32 percent, u32 upscale, u32 word_a, u32 word_b);
void gs_record_ao(const u32 (&textures)[6], const u32 (&half_depths)[4], float render_scale,
                  u32 value, const float (&projection)[16], u8 flag);

// The ambient-occlusion constants the host side writes for one replay.
struct gs_ao_constants {
    float viewport[4];       // W·s, H·s, 1/(W·s), 1/(H·s)
    float half_viewport[4];  // the same at half size
    float camera[4];         // tan-half-fov x, y and the depth unpack pair
    float shadow_strength;
    float shadow_power;
    float shadow_clamp;
    float horizon_threshold;
    float radius_near_limit;
    float inverse_sharpness;
    float detail_strength;
    float fade_out[2];
    float radius;
    s32 quality;
    s32 blur_passes;
    s32 depth_mips;       // 3 above quality 1, else 0
    s32 sub_passes;       // 4, or 2 (sub-passes 0 and 3) below quality 0
    s32 prepare_normals;  // the depth preparation's pass: 0 half depths, 1 normals
    s32 normals_ready;    // 1: the estimate reads the prepared normals
};
gs_ao_constants gs_ao_make_constants(const float (&settings)[14], s32 quality, s32 blur_passes,
                                     float width, float height, const float (&projection)[16]);

}  // namespace vmk
