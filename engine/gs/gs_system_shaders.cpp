#include "engine/gs/gs_system_shaders.h"

#include <cstring>

#include "engine/core/lock.h"
#include "engine/gs/gs_shader_stage.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/packets.h"
#include "engine/gs/render_core.h"

namespace vmk {

const char* const k_system_vertex_names[k_system_vertex_count] = {
    "sys_2d",   "sys_2d0",    "sys_nvtx",        "sys_dvtx", "sys_dvtx0", "sys_nvtx0",
    "sys_vtx0", "sys_wivtx0", "sys_2d_no_color", "sys_vtx",  "sys_wivtx", "sys_2d_specular"};
const char* const k_system_pixel_names[k_system_pixel_count] = {
    "sys_modulatealpha",
    "sys_diffuse",
    "sys_material_diffuse",
    "sys_none",
    "depth24_to_color_fp32_",
    "depth_to_image_fp32_",
    "sys_decal",
    "sys_depth_to_rgb",
    "sys_modulatealpha_specular",
    "sys_modulatealpha_specular_lanczos",
    "sys_modulatealpha_lanczos"};
const char* const k_system_cmaa2_names[k_system_cmaa2_count] = {
    "sys_cmaa2_edgescolor2x2", "sys_cmaa2_computedispatchargs", "sys_cmaa2_processcandidates",
    "sys_cmaa2_deferredcolorapply2x2"};
const char* const k_system_cas_names[k_system_cas_count] = {"sys_cas_shader",
                                                            "sys_cas_shader_sharpen_only"};
const char* const k_system_assao_names[k_system_assao_count] = {
    "sys_assao_pssmartblurwide", "sys_assao_pdan",         "sys_assao_pdm1",
    "sys_assao_psgenerateq1",    "sys_assao_psgenerateq2", "sys_assao_psgenerateq3",
    "sys_assao_pssmartblur",     "sys_assao_psapply"};

gs_system_programs g_gs_system_programs;

namespace {

gs_system_shader_source g_source;

u64 units_of(u64 description, u64 (*block_mask)(u32)) {
    u64 units = 0;
    for (u32 n = 1; n < 16; ++n) {
        if ((description >> (16 + n)) & 1) {
            units |= block_mask(n);  // blocks past the stage's count give 0
        }
    }
    return units;
}

// The description word of a live program, false when the handle names none.
bool describe(gs_shader_stage stage, u32 handle, u64* description) {
    cgs_system* system = gs_context();
    if (system == nullptr) {
        return false;
    }
    critical_section_guard guard(system->registry_section);
    const cgs_stage_object* o = gs_stage_lookup(*system, stage, handle);
    if (o == nullptr) {
        return false;
    }
    *description = o->resource_word;
    return true;
}

void register_half(gs_shader_stage stage, u32 handle, u32 slot, cgs_program_record* table,
                   u64 (*block_mask)(u32)) {
    u64 description = 0;
    if (slot == 0 || slot >= k_program_records || !describe(stage, handle, &description)) {
        return;
    }
    table[slot] = {description, units_of(description, block_mask)};
}

u32 load_stage(gs_shader_stage stage, const char* name) {
    u64 size = 0;
    const void* data = g_source.find != nullptr ? g_source.find(name, &size) : nullptr;
    return data != nullptr ? static_cast<u32>(gs_stage_load(stage, data, size, name)) : 0;
}

void release_stage(gs_shader_stage stage, u32& word) {
    if (word != 0) {
        gs_stage_release(stage, word);
        word = 0;
    }
}

u64 mark_units(u64& dirty, u32 first_register, u32 registers) {
    u64 units = 0;
    for (u32 u = first_register / 4; u <= (first_register + registers - 1) / 4; ++u) {
        units |= u64{1} << u;
    }
    dirty |= units;
    return units;
}

u64 write_matrices(u32 base, u32 end, u32 first, const float* matrices, u32 count, u32 flags) {
    cgs_render_context* c = gs_current_context();
    const u64 at = u64{base} + first;
    if (c == nullptr || matrices == nullptr || count == 0 || at + u64{4} * count > end) {
        return 0;
    }
    auto* dst = reinterpret_cast<float*>(c->ps_constants + at * 16);
    for (u32 m = 0; m < count; ++m) {
        const float* src = matrices + 16 * m;
        float* out = dst + 16 * m;
        if ((flags & 1) != 0) {
            std::memcpy(out, src, 64);
            continue;
        }
        for (u32 r = 0; r < 4; ++r) {
            for (u32 k = 0; k < 4; ++k) {
                out[4 * r + k] = src[4 * k + r];  // row r of the register block = column r
            }
        }
    }
    return mark_units(c->ps_const_dirty, static_cast<u32>(at), 4 * count);
}

}  // namespace

u64 gs_vs_units_of(u64 description) { return units_of(description, gs_vs_block_mask); }
u64 gs_ps_units_of(u64 description) { return units_of(description, gs_ps_block_mask); }

u32 gs_register_program(u32 word) {
    cgs_render_system& rs = *g_render_system;
    register_half(gs_shader_stage::vertex, word & 0xFFFF, word & 0xFFFF, rs.vertex_programs,
                  gs_vs_block_mask);
    register_half(gs_shader_stage::pixel, word & 0xFFFF0000u, word >> 16, rs.pixel_programs,
                  gs_ps_block_mask);
    return word;
}

u32 gs_load_vertex_shader(const void* container, u64 size, const char* name) {
    const u32 word =
        static_cast<u32>(gs_stage_load(gs_shader_stage::vertex, container, size, name)) & 0xFFFF;
    return gs_register_program(word);
}

u32 gs_load_pixel_shader(const void* container, u64 size, const char* name) {
    const u32 word =
        static_cast<u32>(gs_stage_load(gs_shader_stage::pixel, container, size, name)) &
        0xFFFF0000u;
    return gs_register_program(word);
}

s32 gs_add_ref_vertex_shader(u32 word) {
    return (word & 0xFFFF) != 0 ? gs_stage_add_ref(gs_shader_stage::vertex, word & 0xFFFF) : 0;
}
s32 gs_add_ref_pixel_shader(u32 word) {
    return (word >> 16) != 0 ? gs_stage_add_ref(gs_shader_stage::pixel, word & 0xFFFF0000u) : 0;
}
s32 gs_release_vertex_shader(u32 word) {
    return (word & 0xFFFF) != 0 ? gs_stage_release(gs_shader_stage::vertex, word & 0xFFFF) : 0;
}
s32 gs_release_pixel_shader(u32 word) {
    return (word >> 16) != 0 ? gs_stage_release(gs_shader_stage::pixel, word & 0xFFFF0000u) : 0;
}

// ---------------------------------------------------------------- the system set

gs_system_shader_source gs_set_system_shader_source(const gs_system_shader_source& source) {
    const gs_system_shader_source previous = g_source;
    g_source = source;
    return previous;
}

void gs_load_system_shaders() {
    gs_system_programs& p = g_gs_system_programs;
    for (u32 i = 0; i < k_system_vertex_count; ++i) {
        p.vertex[i] =
            gs_register_program(load_stage(gs_shader_stage::vertex, k_system_vertex_names[i]));
    }
    for (u32 i = 0; i < k_system_pixel_count; ++i) {
        p.pixel[i] =
            gs_register_program(load_stage(gs_shader_stage::pixel, k_system_pixel_names[i]));
    }
    p.effect = g_source.load_effect != nullptr ? g_source.load_effect() : 0;
    p.fxaa = load_stage(gs_shader_stage::pixel, "sys_fxaa");
    for (u32 i = 0; i < k_system_cmaa2_count; ++i) {
        p.cmaa2[i] = load_stage(gs_shader_stage::compute, k_system_cmaa2_names[i]);
    }
    for (u32 i = 0; i < k_system_cas_count; ++i) {
        p.cas[i] = load_stage(gs_shader_stage::compute, k_system_cas_names[i]);
    }
    for (u32 i = 0; i < k_system_assao_count; ++i) {
        p.assao[i] = load_stage(gs_shader_stage::pixel, k_system_assao_names[i]);
    }
    p.frame_resolve = load_stage(gs_shader_stage::compute, "sys_frame_resolve");
    p.saved_pixel_10 = p.pixel[10];
    p.saved_pixel_9 = p.pixel[9];
}

void gs_release_system_shaders() {
    gs_system_programs& p = g_gs_system_programs;
    p.pixel[10] = p.saved_pixel_10;
    p.pixel[9] = p.saved_pixel_9;
    if (p.effect != 0 && g_source.release_effect != nullptr) {
        g_source.release_effect(p.effect);
    }
    p.effect = 0;
    for (u32& w : p.vertex) {
        release_stage(gs_shader_stage::vertex, w);
    }
    for (u32& w : p.pixel) {
        release_stage(gs_shader_stage::pixel, w);
    }
    release_stage(gs_shader_stage::pixel, p.fxaa);
    for (u32& w : p.cmaa2) {
        release_stage(gs_shader_stage::compute, w);
    }
    for (u32& w : p.cas) {
        release_stage(gs_shader_stage::compute, w);
    }
    for (u32& w : p.assao) {
        release_stage(gs_shader_stage::pixel, w);
    }
    release_stage(gs_shader_stage::compute, p.frame_resolve);
    p.saved_pixel_10 = p.saved_pixel_9 = 0;
}

// ---------------------------------------------------------------- effects by id

namespace {
gs_effect_registry g_effects;
u32 g_cached_id = 0;
void* g_cached_effect = nullptr;
}  // namespace

gs_effect_registry gs_set_effect_registry(const gs_effect_registry& registry) {
    const gs_effect_registry previous = g_effects;
    g_effects = registry;
    g_cached_id = 0;
    g_cached_effect = nullptr;
    return previous;
}

void* gs_effect_lookup(u32 id) {
    return g_effects.lookup != nullptr ? g_effects.lookup(id) : nullptr;
}

void* gs_find_effect(u32 id) {
    if (id != g_cached_id) {
        g_cached_effect = gs_effect_lookup(id);
        g_cached_id = id;
    }
    return g_cached_effect;
}

s32 gs_effect_add_ref(u32 id) {
    void* effect = gs_find_effect(id);
    return effect != nullptr && g_effects.add_ref != nullptr ? g_effects.add_ref(effect) : 0;
}

s32 gs_release_effect(u32 id) {
    if (id == 0) {
        return 0;
    }
    void* effect = gs_find_effect(id);
    if (effect == nullptr || g_effects.release == nullptr) {
        return 0;
    }
    const s32 left = g_effects.release(effect);
    if (left == 0) {
        g_cached_id = 0;
        g_cached_effect = nullptr;
    }
    return left;
}

void* gs_effect_find_key(u64 key) {
    return g_effects.find_key != nullptr ? g_effects.find_key(key) : nullptr;
}

u32 gs_effect_id(u64 key) {
    void* effect = gs_effect_find_key(key);
    if (effect == nullptr || g_effects.id_of == nullptr) {
        return 0;
    }
    g_cached_id = g_effects.id_of(effect);
    g_cached_effect = effect;
    return g_cached_id;
}

// ---------------------------------------------------------------- pixel constants

u64 gs_set_ps_constants(u32 slot, const void* data, u32 count, u32 first) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr || slot >= k_ps_constant_slot_count || data == nullptr || count == 0) {
        return 0;
    }
    const gs_ps_constant_slot& s = k_ps_constant_slots[slot];
    if (u64{first} + count > s.elements) {
        return 0;
    }
    const u32 at = s.base + first * s.per_element;
    const u32 registers = count * s.per_element;
    std::memcpy(c->ps_constants + at * 16u, data, registers * 16u);
    return mark_units(c->ps_const_dirty, at, registers);
}

u64 gs_set_ps_matrices(u32 first, const float* matrices, u32 count, u32 flags) {
    return write_matrices(208, 224, first, matrices, count, flags);
}

u64 gs_set_ps_matrices_low(u32 first, const float* matrices, u32 count, u32 flags) {
    return write_matrices(116, 208, first, matrices, count, flags);
}

void gs_report_depth_range(s32 /*kind*/, float /*near_depth*/, float /*far_depth*/) {}
void gs_set_shader_path(const char* /*path*/) {}
void gs_set_core_info(const void* /*pointer*/, u32 /*count*/) {}
void gs_entry_hook() {}
void gs_frame_hook() {}
u32 gs_zero_query() { return 0; }

}  // namespace vmk
