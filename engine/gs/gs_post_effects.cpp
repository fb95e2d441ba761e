#include "engine/gs/gs_post_effects.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/fast_math.h"
#include "engine/gs/gs_buffers.h"
#include "engine/gs/gs_context_ops.h"
#include "engine/gs/gs_device_texture.h"
#include "engine/gs/gs_draw_state.h"
#include "engine/gs/gs_image.h"
#include "engine/gs/gs_prim.h"
#include "engine/gs/gs_release.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/gs_system_shaders.h"
#include "engine/gs/gs_target_textures.h"
#include "engine/gs/gs_texture.h"

namespace vmk {

namespace gpu = platform::gpu;

namespace {

gs_post_settings g_settings;
cgs_post_state g_post;

// Vertex program 7 of the system set draws the pixel pass's quad.
constexpr u32 k_quad_vertex_program = 7;

struct texture_plan {
    u32 width;
    u32 height;
    u32 format;
    u32 mips;
    u32 usage;
    const char* name;  // null: unnamed
};

bool supported(const texture_plan& p) {
    return p.width != 0 && p.height != 0 && p.width <= k_image_max_side &&
           p.height <= k_image_max_side &&
           gs_format_supports_rt_uav(p.width, p.height, p.mips, p.format, p.usage);
}

// Unnamed textures keep the null key so that no two of them are shared; the
// names only label the textures.
u32 make(const texture_plan& p) {
    return gs_texture_create_cached(k_texkind_2d, p.width, p.height, 0, p.mips, p.format, p.usage,
                                    HashedName{}, k_texreq_skip_lookup, nullptr, p.mips > 1,
                                    p.name != nullptr ? p.name : "<unique>");
}

void release(u32& handle) {
    if (handle != 0) {
        gs_texture_release_handle(handle);
        handle = 0;
    }
}

// A side times the scale; 0 for a scale that is not a positive number, and
// held below 2^24 (the support test refuses such sides).
u32 scaled(u32 size, float s) {
    const float v = static_cast<float>(size) * s;
    return v >= 1.0f ? static_cast<u32>(std::min(v, 16777216.0f)) : 0;
}

// render_scale comes from graphics.ini: kept within its 50-400 percent here.
float scale_of(s32 percent) { return static_cast<float>(std::clamp(percent, 50, 400)) / 100.0f; }

void ensure_size() {
    if (g_post.width == 0) {
        g_post.width = std::max(g_settings.render_width, k_min_frame_width);
        g_post.height = std::max(g_settings.render_height, k_min_frame_height);
    }
}

// ---- the three effects' resources for one set

struct set_names {
    const char* normals;
    const char* half_depths;  // a format with one %d
    const char* edges;
    const char* heads;
};
constexpr set_names k_set_names[3] = {
    {"assao_normals", "assao_halfDepthsMipViews%d", "<wokingEdges>",
     "<workingDeferredBlendItListHeads>"},
    {"assao_normals_copy", "assao_halfDepthsMipViews_c%d", "<wokingEdges_c>",
     "<workingDeferredBlendItL_c>"},
    {"assao_normals_c2", "assao_halfDepthsMipViews_c2%d", "<wokingEdges_c1>",
     "<workingDeferredBlendItL_c1>"},
};
char g_depth_names[3][4][40];

void release_ao_set(gs_ao_set& a) {
    release(a.normals);
    release(a.work[0]);
    release(a.work[1]);
    release(a.mips);
    for (u32& h : a.half_depths) {
        release(h);
    }
}

void release_aa_set(gs_aa_set& a) {
    release(a.edges);
    release(a.heads);
}

void release_cas_set(gs_cas_set& c) {
    release(c.output);
    if (c.constants != nullptr) {
        gs_constant_buffer_release(c.constants);
        c.constants = nullptr;
    }
}

void create_aa(u32 set, float s) {
    cgs_post_state& p = g_post;
    release_aa_set(p.aa[set]);
    if (set == 0) {
        release(p.aa_copy);
    }
    const u32 w = scaled(p.width, s);
    const u32 h = scaled(p.height, s);
    const texture_plan plans[] = {
        {w / 2, h, k_format_aa_edges, 1, k_usage_post_target, k_set_names[set].edges},
        {(w + 1) / 2, (h + 1) / 2, k_format_aa_heads, 1, k_usage_post_target,
         k_set_names[set].heads},
        {w, h, k_format_scaled_frame, 1, k_usage_post_target | k_bind_render_target, nullptr},
    };
    if (!std::all_of(std::begin(plans), std::end(plans), supported)) {
        p.cmaa_available = false;
        return;
    }
    p.aa[set].edges = make(plans[0]);
    p.aa[set].heads = make(plans[1]);
    if (set == 0) {
        // The pixel pass draws into the copy and the compute pass writes it:
        // a render texture with an unordered-access view.
        p.aa_copy = gs_create_render_texture_2d_rw(plans[2].width, plans[2].height, plans[2].format,
                                                   "<unique>");
    }
    if (p.aa_buffers[0] == nullptr) {
        // Made once per run, for the size of the first creation.
        const u32 pixels = w * h;
        static const u32 zero[16] = {};
        p.aa_buffers[0] = gs_rw_buffer_create(1, 4, k_rw_kind_base, 0, nullptr);
        p.aa_buffers[1] =
            gs_rw_buffer_create(std::max(pixels / 4, 1u), 4, k_rw_kind_base, 0, nullptr);
        p.aa_buffers[2] =
            gs_rw_buffer_create(std::max(pixels / 2 * 2, 1u), 8, k_rw_kind_base, 0, nullptr);
        p.aa_buffers[3] = gs_rw_buffer_create((pixels + 3) / 6, 4, k_rw_kind_base, 0, nullptr);
        p.aa_buffers[4] = gs_rw_buffer_create(16, 4, k_rw_kind_base + 3, k_rw_flag_indirect, zero);
    }
    if (p.aa[set].edges == 0 || p.aa[set].heads == 0 ||
        std::find(std::begin(p.aa_buffers), std::end(p.aa_buffers), nullptr) !=
            std::end(p.aa_buffers)) {
        p.cmaa_available = false;
    }
}

void create_ao(u32 set, float s) {
    cgs_post_state& p = g_post;
    release_ao_set(p.ao[set]);
    const u32 w = scaled(p.width, s);
    const u32 h = scaled(p.height, s);
    const u32 hw = (w + 1) / 2;
    const u32 hh = (h + 1) / 2;
    const set_names& n = k_set_names[set];
    const texture_plan normals{w, h, k_format_scaled_frame, 1, k_usage_post_target, n.normals};
    const texture_plan work{hw, hh, k_format_ao_half, 1, k_usage_post_target, nullptr};
    const texture_plan mips{hw, hh, k_format_ao_half, 4, k_usage_post_mips, nullptr};
    texture_plan depths[4];
    for (u32 i = 0; i < 4; ++i) {
        std::snprintf(g_depth_names[set][i], sizeof g_depth_names[set][i], n.half_depths, i);
        depths[i] = {hw, hh, k_format_ao_half_depth, 4, k_usage_post_mips, g_depth_names[set][i]};
    }
    if (!supported(normals) || !supported(work) || !supported(mips) ||
        !std::all_of(std::begin(depths), std::end(depths), supported)) {
        p.ao_available = false;
        return;
    }
    gs_ao_set& a = p.ao[set];
    // The passes draw full-screen quads into these: render textures.
    a.normals = gs_create_render_texture_2d_rw(w, h, normals.format, n.normals);
    a.work[0] = gs_create_render_texture_2d_rw(hw, hh, work.format, "<unique>");
    a.work[1] = gs_create_render_texture_2d_rw(hw, hh, work.format, "<unique>");
    a.mips = make(mips);
    // The depth preparation draws into each level and reads the level above
    // through a view of that level alone.
    for (u32 i = 0; i < 4; ++i) {
        a.half_depths[i] = gs_create_render_texture_2d(hw, hh, depths[i].mips, depths[i].format, 0,
                                                       nullptr, true, 0, depths[i].name);
    }
    if (p.ao_constants == nullptr) {
        p.ao_constants =
            gs_constant_buffer_create(k_ao_cbuffer_bytes, k_ao_cbuffer_kind, 0, nullptr);
    }
}

void create_cas(u32 set, float s, s32 percent) {
    cgs_post_state& p = g_post;
    release_cas_set(p.cas[set]);
    const bool full = g_settings.cas_type == 0 || percent >= 100;
    const texture_plan out{full ? scaled(p.width, s) : p.width,
                           full ? scaled(p.height, s) : p.height,
                           k_format_scaled_frame,
                           1,
                           k_usage_post_target,
                           nullptr};
    if (!supported(out)) {
        p.cas_available = false;
        return;
    }
    gs_cas_set& c = p.cas[set];
    c.output = make(out);
    u32 initial[8];
    std::memcpy(initial, c.const0, 16);
    std::memcpy(initial + 4, c.const1, 16);
    c.constants = gs_constant_buffer_create(k_cas_cbuffer_bytes, k_cas_cbuffer_kind, 0, initial);
}

void cas_into(gs_cas_set& c, float sharpness, s32 cas_type, float scale, s32 percent) {
    ensure_size();
    gs_cas_constants(g_post.width, g_post.height, sharpness, cas_type, scale, percent, c.const0,
                     c.const1);
    g_post.last_sharpness = sharpness;
}

void setup_current_cas(float s) {
    if (g_post.cas_available) {
        cas_into(g_post.cas[0], scale_of(g_settings.cas_sharpening_level), g_settings.cas_type, s,
                 g_settings.render_scale);
    }
}

void create_effects(u32 set, float s) {
    create_aa(set, s);
    create_ao(set, s);
    if (set == 0) {
        setup_current_cas(s);
    }
    if (g_post.cas_available) {
        create_cas(set, s, g_settings.render_scale);
    }
}

// Whether releases queue for the release thread now. The creation leaves
// queuing as it found it: switched off for good, a release made while the
// render side still draws with the object would free it under the replay.
bool release_queuing() {
    const cgs_system* s = gs_context();
    return s != nullptr && s->release.owner_index.load(std::memory_order_acquire) != 0;
}

// ---- replay helpers

gpu::ID3D11ShaderResourceView* view_of(u32 handle) {
    const cgs_texture* t = gs_texture_object(handle);
    if (t == nullptr) {
        return nullptr;
    }
    const cgs_device_texture& d = t->device;
    return d.views[k_texture_whole_view_slot] != nullptr ? d.views[k_texture_whole_view_slot]
                                                         : d.views[0];
}

gpu::ID3D11UnorderedAccessView* uav_of(u32 handle) {
    const cgs_texture* t = gs_texture_object(handle);
    return t != nullptr ? t->device.uav : nullptr;
}

gpu::ID3D11UnorderedAccessView* uav_of(const cgs_rw_buffer* b) {
    return b != nullptr ? b->gpu.unordered_access : nullptr;
}

void bind_uav(cgs_draw_state& ds, u32 slot, gpu::ID3D11UnorderedAccessView* view) {
    ds.context->CSSetUnorderedAccessViews(slot, 1, &view, nullptr);
}

void use_compute(cgs_draw_state& ds, u32 program) {
    ds.compute_program = program;
    ds.dirty_compute |= k_ds_compute_program;
    ds.apply_compute();
}

u32 groups(float size, u32 tile) {
    return static_cast<u32>(std::ceil(size / static_cast<float>(tile)));
}

// One quad of four vertices covering the bound target (width × height),
// drawn with vertex program 7 of the system set, the pixel program in the
// high half of `pixel_word`, `count` views on pixel slots 0 up and
// `constants` (when not null) on pixel constant slot k_ao_cbuffer_slot.
void draw_quad(cgs_draw_state& ds, u32 pixel_word, gpu::ID3D11ShaderResourceView* const* views,
               u32 count, float width, float height, gpu::ID3D11Buffer* constants) {
    if (count != 0) {
        ds.context->PSSetShaderResources(0, count, views);
    }
    const u32 vertex = gs_system_program_words().vertex[k_quad_vertex_program] & 0xFFFF;
    ds.program = u64{vertex} | u64{pixel_word & 0xFFFF0000u};
    ds.vertex_format = nullptr;
    gs_request_replacing_states(ds);
    ds.dirty_groups |=
        k_ds_vertex_program | k_ds_pixel_program | k_ds_stage_programs | k_ds_vertex_format;
    const float quad[4][3] = {{0, 0, 0}, {width, 0, 0}, {0, height, 0}, {width, height, 0}};
    cgs_draw_context ctx;
    ctx.context = ds.context;
    ctx.ring = ds.geometry_ring;
    // The draw state's apply rebinds the pixel constant slots: the pass's
    // buffer goes on after it.
    struct apply_then_bind {
        cgs_draw_state* ds;
        gpu::ID3D11Buffer* constants;
    } user{&ds, constants};
    ctx.apply = [](void* u) {
        const auto* a = static_cast<const apply_then_bind*>(u);
        a->ds->apply();
        if (a->constants != nullptr) {
            gpu::ID3D11Buffer* cb = a->constants;
            a->ds->context->PSSetConstantBuffers(k_ao_cbuffer_slot, 1, &cb);
        }
    };
    ctx.apply_user = &user;
    ctx.topology = ds.applied_topology;
    // Four vertices as one strip: no shared index buffer needed.
    if (void* at = gs_ctx_begin(ctx, k_topology_strip, 4, sizeof quad[0])) {
        std::memcpy(at, quad, sizeof quad);
        gs_ctx_end(ctx);
    }
    ds.applied_topology = ctx.topology;
}

constexpr u32 k_pass_views = 4;

// Binds `targets` (texture and level pairs, all of one size; the first
// gives the viewport, its level's size) and draws the pass's quad over
// them, reading `count` views. False when nothing was drawn (no such target
// or program).
bool draw_pass_views(cgs_draw_state& ds, const u32 (*targets)[2], u32 target_count, u32 pixel_word,
                     gpu::ID3D11ShaderResourceView* const* views, u32 count,
                     gpu::ID3D11Buffer* constants) {
    const cgs_texture* t = gs_texture_object(targets[0][0]);
    if (t == nullptr || (pixel_word >> 16) == 0 || count > k_pass_views) {
        return false;
    }
    const u32 level = targets[0][1];
    const s32 width = static_cast<s32>(std::max(t->width() >> level, 1u));
    const s32 height = static_cast<s32>(std::max(t->height() >> level, 1u));
    ds.set_targets(targets, static_cast<s32>(target_count), nullptr, 0);
    if (level != 0) {
        const gs_scissor_record rect{0, 0, width, height};
        ds.set_viewports(&rect, nullptr, nullptr, 1);
    }
    draw_quad(ds, pixel_word, views, count, static_cast<float>(width), static_cast<float>(height),
              constants);
    // Nothing read here stays bound while the next pass writes it.
    gpu::ID3D11ShaderResourceView* none[k_pass_views] = {};
    ds.context->PSSetShaderResources(0, k_pass_views, none);
    return true;
}

// Binds `target` alone (with its viewport) and draws the pass's quad over
// it, reading the whole of each of the `count` textures. False when nothing
// was drawn.
bool draw_pass(cgs_draw_state& ds, u32 target, u32 pixel_word, const u32* resources, u32 count,
               gpu::ID3D11Buffer* constants) {
    gpu::ID3D11ShaderResourceView* views[k_pass_views] = {};
    for (u32 i = 0; i < count && i < k_pass_views; ++i) {
        views[i] = view_of(resources[i]);
    }
    const u32 pair[1][2] = {{target, 0}};
    return draw_pass_views(ds, pair, 1, pixel_word, views, count, constants);
}

// The AO constants into their buffer, which is dynamic (CPU-written):
// mapped, never updated in place. False when the map fails.
bool write_ao_constants(cgs_draw_state& ds, gpu::ID3D11Buffer* buffer, const gs_ao_constants& c) {
    u8 block[k_ao_cbuffer_bytes] = {};
    static_assert(sizeof c <= sizeof block);
    std::memcpy(block, &c, sizeof c);
    gpu::D3D11_MAPPED_SUBRESOURCE mapped{};
    if (ds.context->Map(buffer, 0, gpu::D3D11_MAP_WRITE_DISCARD, 0, &mapped) < 0 ||
        mapped.pData == nullptr) {
        return false;
    }
    std::memcpy(mapped.pData, block, sizeof block);
    ds.context->Unmap(buffer, 0);
    return true;
}

// The depth preparation: the normals, level 0 of the four half-depth
// textures, then `levels` more levels of them, each from the one above.
// True when the normals were drawn.
bool prepare_depths(cgs_draw_state& ds, gs_ao_constants c, gpu::ID3D11Buffer* cb, u32 depth,
                    u32 normals, const u32 (&half_depths)[4], u32 levels) {
    const u32* assao = gs_system_program_words().assao;
    const u32 prepare = assao[1];
    const u32 reduce = assao[2];
    c.prepare_normals = 1;
    if (!write_ao_constants(ds, cb, c) || !draw_pass(ds, normals, prepare, &depth, 1, cb)) {
        return false;
    }
    c.prepare_normals = 0;
    if (!write_ao_constants(ds, cb, c)) {
        return true;
    }
    u32 targets[4][2];
    for (u32 i = 0; i < 4; ++i) {
        targets[i][0] = half_depths[i];
        targets[i][1] = 0;
    }
    gpu::ID3D11ShaderResourceView* depth_view = view_of(depth);
    draw_pass_views(ds, targets, 4, prepare, &depth_view, 1, cb);
    for (u32 level = 1; level <= levels; ++level) {
        gpu::ID3D11ShaderResourceView* above[4] = {};
        for (u32 i = 0; i < 4; ++i) {
            const cgs_texture* t = gs_texture_object(half_depths[i]);
            if (t == nullptr || t->device.mip_count() <= level) {
                return true;
            }
            above[i] = t->device.views[level - 1];
            targets[i][1] = level;
        }
        draw_pass_views(ds, targets, 4, reduce, above, 4, cb);
    }
    return true;
}

}  // namespace

void gs_set_post_settings(const gs_post_settings& settings) { g_settings = settings; }
const gs_post_settings& gs_post_settings_current() { return g_settings; }
cgs_post_state& gs_post_state() { return g_post; }

// ---------------------------------------------------------------- creation and sets

void gs_create_frame_targets() {
    cgs_post_state& p = g_post;
    ensure_size();
    p.scale = scale_of(g_settings.render_scale);
    const bool queuing = release_queuing();
    gs_enable_release_queue(false);
    release(p.final_image);
    gs_enable_release_queue(true);
    release(p.scaled_frame);
    p.final_image =
        make({p.width, p.height, k_format_final_image, 1, k_usage_post_target, nullptr});
    p.scaled_frame = make({scaled(p.width, p.scale), scaled(p.height, p.scale),
                           k_format_scaled_frame, 1, k_usage_post_target, nullptr});
    create_effects(0, p.scale);
    gs_enable_release_queue(queuing);
    // The end-of-frame copy shows the new image (it takes the texture id).
    gs_set_final_image(p.final_image != 0 ? static_cast<s32>(p.final_image) - 1 : -1);
}

void gs_recreate_scaled_targets() {
    cgs_post_state& p = g_post;
    ensure_size();
    p.scale = scale_of(g_settings.render_scale);
    release(p.scaled_frame);
    p.scaled_frame = make({scaled(p.width, p.scale), scaled(p.height, p.scale),
                           k_format_scaled_frame, 1, k_usage_post_target, nullptr});
    create_effects(0, p.scale);
}

void gs_create_alternate_targets() {
    cgs_post_state& p = g_post;
    ensure_size();
    const u32 set = p.next_alternate;
    p.next_alternate = set == 1 ? 2 : 1;
    p.alternate_scale = scale_of(g_settings.alternate_render_scale);
    const float s = p.alternate_scale;
    release(p.alternate_frames[set]);
    p.alternate_frames[set] = make({scaled(p.width, s), scaled(p.height, s), k_format_scaled_frame,
                                    1, k_usage_post_target, nullptr});
    create_aa(set, s);
    create_ao(set, s);
    if (p.cas_available) {
        // The alternate constants alternate on their own; keep them on this set.
        p.next_cas_alternate = set;
        gs_cas_setup_alternate(scale_of(g_settings.cas_sharpening_level), g_settings.cas_type, s,
                               g_settings.alternate_render_scale);
        create_cas(set, s, g_settings.alternate_render_scale);
    }
}

void gs_select_ao_set(u32 set) {
    cgs_post_state& p = g_post;
    if ((set == 1 || set == 2) && p.ao_available) {
        p.ao[0] = p.ao[set];
        p.ao[set] = {};
    }
}

void gs_select_aa_set(u32 set) {
    cgs_post_state& p = g_post;
    if ((set == 1 || set == 2) && p.cmaa_available) {
        p.aa[0] = p.aa[set];
        p.aa[set] = {};
    }
}

void gs_select_cas_set(u32 set) {
    cgs_post_state& p = g_post;
    if ((set == 1 || set == 2) && p.cas_available) {
        p.cas[0] = p.cas[set];
        p.cas[set] = {};
    }
}

void gs_select_frame_set(u32 set) {
    cgs_post_state& p = g_post;
    if (set == 1 || set == 2) {
        p.scaled_frame = p.alternate_frames[set];
        p.alternate_frames[set] = 0;
        p.scale = p.alternate_scale;
    }
}

// The current handles move on selection (the set keeps none), so each
// texture has exactly one owner and a release frees it once.
void gs_release_ao_targets(u32 which) {
    if (which == 0) {
        release_ao_set(g_post.ao[0]);
    }
}
void gs_release_aa_targets(u32 which) {
    if (which == 0) {
        release_aa_set(g_post.aa[0]);
    }
}
void gs_release_cas_targets(u32 which) {
    if (which == 0) {
        release_cas_set(g_post.cas[0]);
    }
}
void gs_release_frame_target(u32 which) {
    if (which == 0) {
        gs_enable_release_queue(true);
        release(g_post.scaled_frame);
    }
}

void gs_post_shutdown() {
    cgs_post_state& p = g_post;
    if (p.final_image != 0 && gs_final_image() == static_cast<s32>(p.final_image) - 1) {
        gs_set_final_image(-1);
    }
    release(p.final_image);
    release(p.scaled_frame);
    release(p.aa_copy);
    for (u32 set = 0; set < 3; ++set) {
        release(p.alternate_frames[set]);
        release_ao_set(p.ao[set]);
        release_aa_set(p.aa[set]);
        release_cas_set(p.cas[set]);
    }
    for (cgs_rw_buffer*& b : p.aa_buffers) {
        if (b != nullptr) {
            gs_rw_buffer_release(b);
            b = nullptr;
        }
    }
    if (p.ao_constants != nullptr) {
        gs_constant_buffer_release(p.ao_constants);
    }
    p = cgs_post_state{};
}

// ---------------------------------------------------------------- sharpening constants

void gs_cas_constants(u32 width, u32 height, float sharpness, s32 cas_type, float scale,
                      s32 percent, u32 (&const0)[4], u32 (&const1)[4]) {
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    const float ws = static_cast<float>(scaled(width, scale));
    const float hs = static_cast<float>(scaled(height, scale));
    const u32 mode = cas_type == 0 ? 0 : percent < 100 ? 2 : 1;
    float out_x = ws, out_y = hs, in_x = w, in_y = h;  // mode 0
    if (mode == 2) {
        out_x = w;
        out_y = h;
        in_x = scale < 1.0f ? ws : w;
        in_y = scale < 1.0f ? hs : h;
    } else if (mode == 1) {
        out_x = in_x = ws;
        out_y = in_y = hs;
    }
    const float rx = in_x / out_x;
    const float ry = in_y / out_y;
    const float c0[4] = {rx, ry, 0.5f * rx - 0.5f, 0.5f * ry - 0.5f};
    const float t = std::clamp(sharpness, 0.0f, 1.0f);
    const float k = -1.0f / (8.0f - 3.0f * t);
    for (u32 i = 0; i < 4; ++i) {
        const0[i] = std::bit_cast<u32>(c0[i]);
    }
    const1[0] = std::bit_cast<u32>(k);
    const1[1] = u32{float_to_half(k)} | u32{float_to_half(0.0f)} << 16;
    const1[2] = std::bit_cast<u32>(8.0f * rx);
    const1[3] = 0;
}

void gs_cas_setup(float sharpness, s32 cas_type, float scale, s32 percent) {
    if (g_post.cas_available) {
        cas_into(g_post.cas[0], sharpness, cas_type, scale, percent);
    }
}

void gs_cas_setup_alternate(float sharpness, s32 cas_type, float scale, s32 percent) {
    cgs_post_state& p = g_post;
    if (!p.cas_available) {
        return;
    }
    const u32 set = p.next_cas_alternate;
    p.next_cas_alternate = set == 1 ? 2 : 1;
    cas_into(p.cas[set], sharpness, cas_type, scale, percent);
}

bool gs_cas_supports_scaling(float out_x, float out_y, float in_x, float in_y) {
    return (out_x * out_y) / (in_x * in_y) <= 4.0f;
}

// ---------------------------------------------------------------- recording

void gs_record_aa(u32 source, u32 destination, u32 work_target, u32 edges, u32 texture_a,
                  u32 texture_b, float scale, u32 word) {
    if (auto* p = gs_record<cpacket_cmd_aa_execute>(gs_current_context())) {
        p->source = source;
        p->destination = destination;
        p->work_target = work_target;
        p->edges = edges;
        p->texture_a = texture_a;
        p->texture_b = texture_b;
        p->scale = scale;
        p->word = word;
    }
}

void gs_record_cas(cgs_constant_buffer* constants, u32 source, u32 copy_back, u32 output,
                   float scale, u32 percent, u32 upscale, u32 word_a, u32 word_b) {
    if (auto* p = gs_record<cpacket_cmd_fidelity_fx_execute>(gs_current_context())) {
        p->constants = constants;
        p->source = source;
        p->copy_back = copy_back;
        p->output = output;
        p->scale = scale;
        p->percent = percent;
        p->upscale = upscale;
        p->word_a = word_a;
        p->word_b = word_b;
    }
}

void gs_record_ao(const u32 (&textures)[6], const u32 (&half_depths)[4], float render_scale,
                  u32 value, const float (&projection)[16], u8 flag) {
    if (auto* p = gs_record<cpacket_cmd_assao_execute>(gs_current_context())) {
        std::memcpy(p->textures, textures, sizeof textures);
        std::memcpy(p->half_depths, half_depths, sizeof half_depths);
        p->render_scale = render_scale;
        p->value = static_cast<float>(value);
        std::memcpy(p->projection, projection, sizeof projection);
        p->flag = flag;
    }
}

void gs_post_record_frame() {
    const cgs_post_state& p = g_post;
    if (!g_settings.frame_passes || p.final_image == 0 || p.scaled_frame == 0) {
        return;
    }
    const u32 type = static_cast<u32>(g_settings.anti_aliasing_type);
    if (!p.aa_disabled && ((type == 1 && p.pixel_aa_available) ||
                           (type == 2 && p.cmaa_available && p.aa[0].edges != 0))) {
        // The pass leaves its result back in the scaled frame.
        gs_record_aa(p.scaled_frame, p.final_image, p.aa_copy, p.aa_copy, p.aa[0].edges,
                     p.aa[0].heads, p.scale, 0);
    }
    u32 picture = p.scaled_frame;
    if (p.cas_available && p.cas[0].output != 0 && p.cas[0].constants != nullptr) {
        const s32 percent = std::clamp(g_settings.render_scale, 50, 400);
        const bool upscale = g_settings.cas_type != 0 && percent < 100;
        // Sharpening copies its output back into the scaled frame; upscaling
        // leaves the full-size picture in its output (no copy-back texture).
        gs_record_cas(p.cas[0].constants, p.scaled_frame, 0, p.cas[0].output, p.scale,
                      static_cast<u32>(percent), upscale ? 1 : 0, 0, 0);
        if (upscale) {
            picture = p.cas[0].output;
        }
    }
    if (auto* r = gs_record<cpacket_cmd_frame_resolve>(gs_current_context())) {
        r->source = picture;
        r->target = p.final_image;
    }
}

// ---------------------------------------------------------------- replay

void cpacket_cmd_frame_resolve::execute(cgs_draw_state& ds) {
    const u32 program = gs_system_program_words().frame_resolve;
    const cgs_texture* out = gs_texture_object(target);
    if (ds.context == nullptr || program == 0 || out == nullptr) {
        return;
    }
    use_compute(ds, program);
    gpu::ID3D11ShaderResourceView* srv = view_of(source);
    ds.context->CSSetShaderResources(0, 1, &srv);
    bind_uav(ds, 0, uav_of(target));
    ds.context->Dispatch(groups(static_cast<float>(out->width()), k_cas_tile),
                         groups(static_cast<float>(out->height()), k_cas_tile), 1);
    gpu::ID3D11ShaderResourceView* no_view = nullptr;
    ds.context->CSSetShaderResources(0, 1, &no_view);
    bind_uav(ds, 0, nullptr);
    use_compute(ds, 0);
}

void cpacket_cmd_fidelity_fx_execute::execute(cgs_draw_state& ds) {
    const cgs_post_state& p = g_post;
    if (!p.cas_available || ds.context == nullptr) {
        return;
    }
    float width = static_cast<float>(p.width);
    float height = static_cast<float>(p.height);
    if (upscale != 0 && percent > 99) {
        width *= scale;
        height *= scale;
    }
    const bool upscaling = upscale != 0 && percent < 100;
    const gs_system_programs& programs = gs_system_program_words();
    use_compute(ds, upscaling ? programs.cas[0] : programs.cas[1]);
    gpu::ID3D11Buffer* cb = constants != nullptr ? constants->gpu.buffer : nullptr;
    ds.context->CSSetConstantBuffers(0, 1, &cb);
    gpu::ID3D11ShaderResourceView* srv = view_of(source);
    ds.context->CSSetShaderResources(0, 1, &srv);
    bind_uav(ds, 0, uav_of(output));
    ds.context->Dispatch(groups(width, k_cas_tile), groups(height, k_cas_tile), 1);
    // Nothing stays bound that the copy or the next pass writes.
    gpu::ID3D11ShaderResourceView* no_view = nullptr;
    ds.context->CSSetShaderResources(0, 1, &no_view);
    bind_uav(ds, 0, nullptr);
    if (upscaling) {
        ds.copy_texture(copy_back, output);
    } else {
        ds.copy_texture(source, output);
    }
}

void cpacket_cmd_aa_execute::execute(cgs_draw_state& ds) {
    const cgs_post_state& p = g_post;
    if (ds.context == nullptr || p.aa_disabled) {
        return;
    }
    const s32 type = g_settings.anti_aliasing_type;
    const gs_system_programs& programs = gs_system_program_words();
    if (type == 2 && p.cmaa_available) {
        ds.copy_texture(edges, source);
        use_compute(ds, programs.cmaa2[0]);
        gpu::ID3D11ShaderResourceView* srv = view_of(source);
        ds.context->CSSetShaderResources(0, 1, &srv);
        bind_uav(ds, 1, uav_of(texture_a));
        bind_uav(ds, 2, uav_of(p.aa_buffers[1]));
        bind_uav(ds, 5, uav_of(texture_b));
        bind_uav(ds, 6, uav_of(p.aa_buffers[4]));
        ds.context->Dispatch(groups(static_cast<float>(p.width) * scale, k_aa_edge_tile),
                             groups(static_cast<float>(p.height) * scale, k_aa_edge_tile), 1);
        bind_uav(ds, 3, uav_of(p.aa_buffers[3]));
        use_compute(ds, programs.cmaa2[1]);
        ds.context->Dispatch(2, 1, 1);
        bind_uav(ds, 4, uav_of(p.aa_buffers[2]));
        use_compute(ds, programs.cmaa2[2]);
        gpu::ID3D11Buffer* args =
            p.aa_buffers[4] != nullptr ? p.aa_buffers[4]->gpu.buffer : nullptr;
        ds.context->DispatchIndirect(args, 0);
        use_compute(ds, programs.cmaa2[1]);
        ds.context->Dispatch(1, 2, 1);
        bind_uav(ds, 0, uav_of(edges));
        use_compute(ds, programs.cmaa2[3]);
        ds.context->DispatchIndirect(args, 0);
        ds.copy_texture(source, edges);
        gpu::ID3D11UnorderedAccessView* none[7] = {};
        ds.context->CSSetUnorderedAccessViews(0, 7, none, nullptr);
        gpu::ID3D11ShaderResourceView* no_view = nullptr;
        ds.context->CSSetShaderResources(0, 1, &no_view);
        use_compute(ds, 0);
        return;
    }
    if (type == 1 && p.pixel_aa_available) {
        // Bound with its viewport: the quad covers the whole target.
        const u32 pair[1][2] = {{work_target, 0}};
        ds.set_targets(pair, 1, nullptr, 0);
        gpu::ID3D11ShaderResourceView* source_view = view_of(source);
        draw_quad(ds, programs.fxaa, &source_view, 1, static_cast<float>(p.width) * scale,
                  static_cast<float>(p.height) * scale, nullptr);
        const u32 back[1][2] = {{destination, 0}};
        ds.set_targets(back, 1, nullptr, 0);
        ds.copy_texture(source, work_target);
    }
}

gs_ao_constants gs_ao_make_constants(const float (&settings)[14], s32 quality, s32 blur_passes,
                                     float width, float height, const float (&projection)[16]) {
    gs_ao_constants c{};
    const float radius = settings[0];
    c.viewport[0] = width;
    c.viewport[1] = height;
    c.viewport[2] = 1.0f / width;
    c.viewport[3] = 1.0f / height;
    const float hw = std::floor((width + 1.0f) / 2.0f);
    const float hh = std::floor((height + 1.0f) / 2.0f);
    c.half_viewport[0] = hw;
    c.half_viewport[1] = hh;
    c.half_viewport[2] = 1.0f / hw;
    c.half_viewport[3] = 1.0f / hh;
    // Row-major projection: [0] and [5] scale x and y; [10], [14] map depth.
    c.camera[0] = projection[0] != 0.0f ? 1.0f / projection[0] : 0.0f;
    c.camera[1] = projection[5] != 0.0f ? 1.0f / projection[5] : 0.0f;
    c.camera[2] = projection[14];
    c.camera[3] = projection[10];
    c.shadow_strength = std::clamp(settings[1] * 5.8f, 0.0f, 10.0f);
    c.shadow_power = std::clamp(settings[2], 0.0f, 10.0f);
    c.shadow_clamp = std::clamp(settings[3], 0.0f, 1.0f);
    c.horizon_threshold = std::clamp(settings[4], 0.0f, 1.0f);
    c.fade_out[0] = settings[5];
    c.fade_out[1] = settings[6];
    c.radius = radius;
    c.radius_near_limit = radius * 1.2f * (quality < 1 ? 1.5f : 1.0f);
    c.inverse_sharpness = std::clamp(1.0f - settings[10], 0.0f, 1.0f);
    c.detail_strength = settings[13];
    c.quality = quality;
    s32 blur = std::min(blur_passes, 6);
    if (quality == 3) {
        blur = std::max(blur, 1);
    }
    if (quality < 1) {
        blur = std::min(blur, 1);
    }
    c.blur_passes = blur;
    c.depth_mips = quality > 1 ? 3 : 0;
    c.sub_passes = quality < 0 ? 2 : 4;
    return c;
}

void cpacket_cmd_assao_execute::execute(cgs_draw_state& ds) {
    const cgs_post_state& p = g_post;
    if (!p.ao_available || ds.context == nullptr || p.ao_constants == nullptr ||
        p.ao_constants->gpu.buffer == nullptr) {
        return;
    }
    const cgs_render_system& rs = *g_render_system;
    const gs_ao_constants c =
        gs_ao_make_constants(rs.ao_settings, rs.ao_quality, rs.ao_blur_passes,
                             static_cast<float>(p.width) * render_scale,
                             static_cast<float>(p.height) * render_scale, projection);
    gpu::ID3D11Buffer* cb = p.ao_constants->gpu.buffer;
    if (!write_ao_constants(ds, cb, c)) {
        return;
    }
    const u32 depth = textures[k_ao_depth];
    const u32 work[2] = {textures[k_ao_work_a], textures[k_ao_work_b]};
    if (depth == 0 || work[0] == 0 || work[1] == 0) {
        return;
    }
    const u32 normals = textures[k_ao_normals];
    if (normals != 0 &&
        std::find(std::begin(half_depths), std::end(half_depths), 0u) == std::end(half_depths)) {
        // The estimate reads the normals when they were written.
        gs_ao_constants estimate = c;
        estimate.normals_ready = prepare_depths(ds, c, cb, depth, normals, half_depths,
                                                static_cast<u32>(std::max(c.depth_mips, 0)))
                                     ? 1
                                     : 0;
        if (!write_ao_constants(ds, cb, estimate)) {
            return;
        }
    }
    const u32* assao = gs_system_program_words().assao;
    const u32 generate = c.quality <= 1 ? assao[3] : c.quality == 2 ? assao[4] : assao[5];
    const u32 estimate_sources[2] = {depth, normals};
    draw_pass(ds, work[0], generate, estimate_sources, normals != 0 ? 2 : 1, cb);
    // Blur passes ping-pong between the work textures; all but the last
    // spread wide.
    u32 at = 0;
    for (s32 i = 0; i < c.blur_passes; ++i) {
        const u32 sources[2] = {work[at], depth};
        const u32 program = i + 1 < c.blur_passes ? assao[0] : assao[6];
        draw_pass(ds, work[at ^ 1], program, sources, 2, cb);
        at ^= 1;
    }
    if (textures[k_ao_picture] != 0 && textures[k_ao_target] != 0 &&
        textures[k_ao_picture] != textures[k_ao_target]) {
        const u32 sources[2] = {textures[k_ao_picture], work[at]};
        draw_pass(ds, textures[k_ao_target], assao[7], sources, 2, nullptr);
    }
    gpu::ID3D11Buffer* no_buffer = nullptr;
    ds.context->PSSetConstantBuffers(k_ao_cbuffer_slot, 1, &no_buffer);
}

}  // namespace vmk
