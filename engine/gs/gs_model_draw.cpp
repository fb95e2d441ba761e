#include "engine/gs/gs_model_draw.h"

#include <cstddef>
#include <cstring>

#include "engine/gs/gs_buffer_draw.h"
#include "engine/gs/gs_matrix.h"
#include "engine/gs/gs_model_matrices.h"
#include "engine/gs/gs_screen.h"
#include "engine/gs/gs_state_words.h"
#include "engine/gs/gs_vertex_calls.h"

namespace vmk {

namespace {

constexpr u32 k_anim_vector = 60;  // A {U0, V0, U1, V1}; 61: B {U2, V2, F0, F1}
constexpr u32 k_material_textures = 8;
// The animation flags of channel 0: scroll, flip-book, u and v wobble.
constexpr u32 k_uv_channel0 = 1u << 0 | 1u << 3 | 1u << 16 | 1u << 17;
// The part flag that lets the second pulse scale the part's alpha.
constexpr u32 k_uv_alpha_pulse = 0x100;
constexpr u32 k_uv_pulse1 = 1u << 23;
constexpr u32 k_level_max = 100;
constexpr float k_level_alpha = 0.03125f;
static_assert(offsetof(gs_material_desc, params) + sizeof(gs_material_desc::params) -
                      offsetof(gs_material_desc, words_a) ==
                  2 * sizeof(mat4),
              "the parameter block is the two auxiliary matrices");

// The kept animation results of one context.
struct anim_cache {
    bool valid = false;
    float time = 0.0f;
    gs_uv_key key{};
    float results[8] = {};
    bool written = false;
    float last[8] = {};
};
anim_cache g_anim[k_render_contexts];

// Pixel slot i takes texture `handle` (0: none) with its default sampler
// word; dirty only when it changed.
void set_texture(cgs_render_context* c, u32 i, u32 handle) {
    const u16 id = static_cast<u16>(handle - 1);
    if (c->pixel_textures[i][0] == id) {
        return;
    }
    c->pixel_textures[i][0] = id;
    c->sampler_words[i] = gs_texture_sampler_word(static_cast<s16>(id));
    c->dirty |= u64{1} << (12 + i);
}

void set_textures(cgs_render_context* c, const cgs_model_instance& inst,
                  const cgs_model_material& m) {
    const u32 n = m.texture_count < k_material_textures ? m.texture_count : k_material_textures;
    for (u32 i = 0; i < n; ++i) {
        const u16 index = m.texture_indices[i];
        if (index >= k_model_no_texture_index || index >= inst.texture_count) {
            continue;
        }
        set_texture(c, i, inst.texture_handles[index]);
    }
}

void set_programs(cgs_render_context* c, u64 word) {
    const u16 vertex = static_cast<u16>(word);
    const u16 pixel = static_cast<u16>(word >> 16);
    if (c->vertex_program != vertex || c->input_layout != nullptr) {
        c->vertex_program = vertex;
        c->input_layout = nullptr;
        c->dirty |= k_dirty_vertex_program | k_dirty_input_layout;
    }
    if (c->pixel_program != pixel) {
        c->pixel_program = pixel;
        c->dirty |= k_dirty_pixel_program;
    }
}

void apply_material(cgs_render_context* c, const cgs_model_instance& inst, u32 index) {
    if (index >= inst.material_count) {
        return;
    }
    const cgs_model_material& m = inst.materials[index];
    if (m.effect < inst.effect_count) {
        set_programs(c, inst.program_words[m.effect]);
    }
    const u32 scaled = (m.flags >> 30) & 1u;
    if (((c->triple[1] >> 1) & 1u) != scaled) {
        c->triple[1] = (c->triple[1] & ~2u) | scaled << 1;
        c->dirty |= k_dirty_constant_triple;
    }
    // The material state's descriptor is the material description.
    const u8* desc = m.material_state != nullptr ? m.material_state->descriptor : nullptr;
    if (desc != nullptr) {
        gs_material_colour colour;
        std::memcpy(&colour, desc + offsetof(gs_material_desc, colour), sizeof colour);
        gs_set_material_color_masked(colour, (m.flags >> 28) & 1u);
    }
    set_textures(c, inst, m);
    gs_model_apply_texture_animation(m.anim_state != nullptr ? &m.anim_state->key : nullptr);
    if (desc != nullptr) {
        mat4 aux[2];
        // Bytes 16-143 of the description: the material's parameter block.
        std::memcpy(aux, desc + offsetof(gs_material_desc, words_a), sizeof aux);
        gs_set_aux_matrices(aux[0], aux[1]);
    }
}

// A part of a one-program model: the model's program word (its first; with
// `programs` false the programs stay), the input layout of the part's own
// vertex program, channel 0 of its animation and its first texture alone.
void apply_simple(cgs_render_context* c, const cgs_model_instance& inst, u32 index, bool programs) {
    if (index >= inst.material_count) {
        return;
    }
    const cgs_model_material& m = inst.materials[index];
    if (programs && inst.effect_count != 0) {
        const u64 word = inst.program_words[0];
        c->vertex_program = static_cast<u16>(word);
        c->pixel_program = static_cast<u16>(word >> 16);
        c->dirty |= k_dirty_vertex_program | k_dirty_pixel_program;
    }
    const u32 vertex =
        m.effect < inst.effect_count ? static_cast<u16>(inst.program_words[m.effect]) : 0u;
    c->input_layout = vertex != 0 ? gs_vertex_program_format(vertex) : nullptr;
    c->dirty |= k_dirty_input_layout;
    gs_model_apply_simple_animation(m.anim_state != nullptr ? &m.anim_state->key : nullptr);
    const u16 first = m.texture_indices[0];
    const bool named =
        m.texture_count != 0 && first < k_model_no_texture_index && first < inst.texture_count;
    set_texture(c, 0, named ? inst.texture_handles[first] : 0u);
}

void apply(cgs_render_context* c, const cgs_model_instance& inst, u32 index,
           gs_draw_material material) {
    switch (material) {
        case gs_draw_material::full:
            apply_material(c, inst, index);
            break;
        case gs_draw_material::simple:
            apply_simple(c, inst, index, true);
            break;
        case gs_draw_material::simple_textures:
            apply_simple(c, inst, index, false);
            break;
        case gs_draw_material::none:
            break;
    }
}

// The bone list of a mesh, checked against the bones: its count, 0 without
// one, -1 when an entry names no bone.
s32 bone_list(const cgs_model_instance& inst, const cgs_model_mesh& mesh, const u16*& list) {
    const u16* p = mesh.palette_data();
    if (p == nullptr) {
        return 0;
    }
    list = p + 1;
    for (u32 k = 0; k < p[0]; ++k) {
        if (list[k] >= inst.bone_count) {
            return -1;
        }
    }
    return p[0];
}

void draw_mesh(cgs_render_context* c, const cgs_model_instance& inst, u32 index,
               gs_draw_matrices mode, const void* matrices) {
    if (index >= inst.mesh_count) {
        return;
    }
    const cgs_model_mesh& mesh = inst.meshes[index];
    if (mesh.vertex_buffer >= inst.vertex_buffer_count || inst.index_buffer == nullptr) {
        return;
    }
    cgs_buffer* vb = inst.vertex_buffers[mesh.vertex_buffer];
    if (vb == nullptr) {
        return;
    }
    if (mode != gs_draw_matrices::none) {
        const u16* list = nullptr;
        const s32 bones = bone_list(inst, mesh, list);
        if (bones < 0 || (bones == 0 && mesh.node >= inst.node_count)) {
            return;
        }
        if (mode == gs_draw_matrices::m4x4) {
            const auto* m =
                matrices != nullptr ? static_cast<const mat4*>(matrices) : gs_scratch_palette(c);
            // The scratch palette holds k_scratch_palette matrices.
            if (matrices == nullptr && bones == 0 && mesh.node >= k_scratch_palette) {
                return;
            }
            if (bones > 0) {
                gs_set_bone_matrices(m, list, static_cast<u32>(bones), 1);
            } else {
                gs_set_world_matrix_t(m[mesh.node]);
            }
        } else {
            const auto* m = static_cast<const vec4*>(matrices);
            if (m == nullptr) {
                return;
            }
            if (bones > 0) {
                gs_set_bone_matrices_3x4(m, list, static_cast<u32>(bones));
            } else {
                gs_set_world_matrix_3x4(m + 3 * std::size_t{mesh.node});
            }
        }
    }
    cgs_buffer* ib = inst.index_buffer;
    const u32 count = mesh.index_count();
    if (mesh.primitive() == k_model_prim_strip) {
        gs_draw_indexed_strip_ib(vb, ib, count, mesh.first_index,
                                 static_cast<s32>(mesh.base_vertex));
    } else if (vb->companion == ib) {
        gs_draw_indexed(vb, count, mesh.first_index, static_cast<s32>(mesh.base_vertex));
    } else {
        gs_draw_indexed_triangles_ib(vb, ib, count, mesh.first_index,
                                     static_cast<s32>(mesh.base_vertex));
    }
}

u32 clip(u32 first, u32 count, u32 total) {
    if (first >= total) {
        return 0;
    }
    return count < total - first ? count : total - first;
}

// The meshes first .. first + count - 1 of material `index`.
void draw_material_meshes(cgs_render_context* c, const cgs_model_instance& inst, u32 index,
                          gs_draw_material material, gs_draw_matrices mode, const void* matrices,
                          u32 first, u32 count) {
    if (index >= inst.material_count) {
        return;
    }
    const cgs_model_material& m = inst.materials[index];
    const u32 n = clip(first, count, m.mesh_count);
    if (n == 0) {
        return;
    }
    apply(c, inst, index, material);
    for (u32 i = 0; i < n; ++i) {
        draw_mesh(c, inst, u32{m.first_mesh} + first + i, mode, matrices);
    }
}

void draw_objects(cgs_render_context* c, const cgs_model_instance& inst, gs_draw_material material,
                  gs_draw_matrices mode, const void* matrices, u32 first, u32 count) {
    const u32 n = clip(first, count, inst.object_count);
    for (u32 o = 0; o < n; ++o) {
        const u16* list = inst.objects[first + o].draw_list_data();
        if (list == nullptr) {
            continue;
        }
        u32 previous = ~0u;
        for (u32 k = 0; k < list[0]; ++k) {
            const u32 part = list[2 + 2 * k];
            const u32 mesh = list[3 + 2 * k];
            if (part >= inst.material_count) {
                continue;
            }
            if (part != previous) {
                apply(c, inst, part, material);
            }
            previous = part;
            draw_mesh(c, inst, mesh, mode, matrices);
        }
    }
}

}  // namespace

void gs_model_apply_part_material(const cgs_model_instance& instance, u32 material) {
    if (cgs_render_context* c = gs_current_context()) {
        apply_material(c, instance, material);
    }
}

void gs_model_apply_simple_part(const cgs_model_instance& instance, u32 material) {
    if (cgs_render_context* c = gs_current_context()) {
        apply_simple(c, instance, material, true);
    }
}

void gs_model_apply_simple_part_textures(const cgs_model_instance& instance, u32 material) {
    if (cgs_render_context* c = gs_current_context()) {
        apply_simple(c, instance, material, false);
    }
}

void gs_model_apply_simple_animation(const gs_uv_key* key) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return;
    }
    anim_cache& a = g_anim[c->index()];
    float values[8] = {};
    if (key != nullptr && (key->flags & k_uv_channel0 & k_uv_active) != 0) {
        gs_uv_key channel = *key;
        channel.flags &= k_uv_channel0;
        gs_uv_evaluate(channel, gs_time(), values);
    }
    // Vector 60 keeps the second channel's pair last written there; before
    // any write both vectors start from the identity and go out together.
    const bool first = !a.written;
    if (first) {
        std::memcpy(a.last, k_uv_identity, sizeof a.last);
    }
    const float vector[4] = {values[0], values[1], a.last[2], a.last[3]};
    if (!first && std::memcmp(a.last, vector, sizeof vector) == 0) {
        return;
    }
    std::memcpy(a.last, vector, sizeof vector);
    a.written = true;
    gs_write_vs_vectors(c, k_anim_vector, reinterpret_cast<const vec4*>(a.last), first ? 2 : 1);
}

float gs_model_part_alpha(const cgs_model_instance& instance, u32 material) {
    if (material >= instance.material_count) {
        return 0.0f;
    }
    const cgs_model_material& m = instance.materials[material];
    float alpha = m.byte30_32;
    if (m.anim_state != nullptr && (m.anim_state->key.flags & k_uv_alpha_pulse) != 0) {
        // The second pulse alone, evaluated at the shader time.
        gs_uv_key pulse{};
        pulse.flags = k_uv_alpha_pulse | k_uv_pulse1;
        std::memcpy(pulse.oscillators[1], m.anim_state->key.oscillators[1],
                    sizeof pulse.oscillators[1]);
        float values[8];
        gs_uv_evaluate(pulse, gs_time(), values);
        alpha *= values[7];
    }
    return alpha;
}

void gs_model_part_set_level(cgs_model_instance& instance, u32 material, u32 level) {
    if (material >= instance.material_count) {
        return;
    }
    cgs_model_material& m = instance.materials[material];
    const u32 l = (level & 0xFFu) < k_level_max ? (level & 0xFFu) : k_level_max;
    m.second_pass = static_cast<u8>(l);
    m.byte30_32 = static_cast<float>(l) * k_level_alpha;
}

void gs_model_apply_texture_animation(const gs_uv_key* key) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return;
    }
    anim_cache& a = g_anim[c->index()];
    float values[8];
    if (key == nullptr || (key->flags & k_uv_active) == 0) {
        std::memcpy(values, k_uv_identity, sizeof values);
    } else {
        const float t = gs_time();
        if (!a.valid || a.time != t || std::memcmp(&a.key, key, sizeof a.key) != 0) {
            a.key = *key;
            a.time = t;
            gs_uv_evaluate(*key, t, a.results);
            a.valid = true;
        }
        std::memcpy(values, a.results, sizeof values);
    }
    if (a.written && std::memcmp(a.last, values, sizeof values) == 0) {
        return;
    }
    std::memcpy(a.last, values, sizeof values);
    a.written = true;
    gs_write_vs_vectors(c, k_anim_vector, reinterpret_cast<const vec4*>(values), 2);
}

void gs_invalidate_texture_animation() {
    if (cgs_render_context* c = gs_current_context()) {
        g_anim[c->index()] = anim_cache{};
    }
}

void gs_model_draw_range(const cgs_model_instance& instance, gs_draw_range range,
                         gs_draw_material material, gs_draw_matrices mode, const void* matrices,
                         u32 part, u32 first, u32 count) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return;
    }
    switch (range) {
        case gs_draw_range::materials: {
            const u32 n = clip(first, count, instance.material_count);
            for (u32 i = 0; i < n; ++i) {
                draw_material_meshes(c, instance, first + i, material, mode, matrices, 0, ~0u);
            }
            break;
        }
        case gs_draw_range::material_meshes:
            draw_material_meshes(c, instance, part, material, mode, matrices, first, count);
            break;
        case gs_draw_range::objects:
            draw_objects(c, instance, material, mode, matrices, first, count);
            break;
    }
}

void gs_model_draw_parts(const cgs_model_instance& instance, const mat4* matrices, u32 first,
                         u32 count) {
    gs_model_draw_range(instance, gs_draw_range::materials, gs_draw_material::full,
                        gs_draw_matrices::m4x4, matrices, 0, first, count);
}
void gs_model_draw_parts_bare(const cgs_model_instance& instance, u32 first, u32 count) {
    gs_model_draw_range(instance, gs_draw_range::materials, gs_draw_material::none,
                        gs_draw_matrices::none, nullptr, 0, first, count);
}
void gs_model_draw_parts_matrices(const cgs_model_instance& instance, const mat4* matrices,
                                  u32 first, u32 count) {
    gs_model_draw_range(instance, gs_draw_range::materials, gs_draw_material::none,
                        gs_draw_matrices::m4x4, matrices, 0, first, count);
}
void gs_model_draw_parts_material(const cgs_model_instance& instance, u32 first, u32 count) {
    gs_model_draw_range(instance, gs_draw_range::materials, gs_draw_material::full,
                        gs_draw_matrices::none, nullptr, 0, first, count);
}

}  // namespace vmk
