// Model instances: the body layout, the build from a prepared model block,
// texture binding by name, nodes, teardown.
#include "engine/gs/gs_model.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/core/bytes.h"
#include "engine/core/fast_math.h"
#include "engine/file/file_request.h"
#include "engine/file/refusal.h"
#include "engine/gs/gs_buffers.h"
#include "engine/gs/gs_gmd.h"
#include "engine/gs/gs_mesh_attribute.h"
#include "engine/gs/gs_program.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/gs_texture.h"

namespace vmk {

namespace {

constexpr const char* k_what = "model: instance";

isl_allocator* gs_allocator() {
    cgs_system* s = gs_context();
    return s != nullptr ? s->gs_allocator : nullptr;
}
isl_allocator* resource_allocator() {
    cgs_system* s = gs_context();
    return s != nullptr ? s->resource_allocator : nullptr;
}

constexpr u64 align_up(u64 v, u64 a) { return (v + a - 1) & ~(a - 1); }

// Places sections one after another: aligned ones on a 64-byte line,
// packed ones in the current line when they fit wholly before its end. An
// empty section never moves the offset.
struct placer {
    u64 at = 0;
    u64 line(u64 size) {
        if (size == 0) {
            return at;
        }
        at = align_up(at, 64);
        const u64 o = at;
        at += size;
        return o;
    }
    u64 packed(u64 size, u64 element_align) {
        if (size == 0) {
            return at;
        }
        u64 o = align_up(at, element_align);
        if ((o & 63) + size > 64) {
            o = align_up(o, 64);
        }
        at = o + size;
        return o;
    }
};

// Section offsets and sizes of one body.
struct body_layout {
    struct section {
        u64 at = 0;
        u64 size = 0;
    };
    section vertex_buffers, program_words, texture_handles, header_list, program_objects, meshes,
        palettes, materials, nodes, objects, extras, draw_lists, inverse_bind, bone_records,
        bone_flags, texture_names, effect_names, bone_bounds, groups;
    u64 total = 0;
};

u64 palette_section_bytes(const gmd_header* h, const cgs_gmd_skin_table* skin, u32 flags) {
    if ((flags & k_model_skin_record) != 0) {
        return skin != nullptr ? skin->table_size : 0;
    }
    const u64 bytes = h->palettes_table.count;
    return h->palettes16() ? bytes : 2 * bytes;
}

body_layout lay_out(const gmd_header* h, const cgs_gmd_skin_table* skin, u32 flags) {
    body_layout l;
    placer p;
    const u64 bones = h->bone_count();
    const bool has_palettes = h->palettes() != nullptr;
    const auto line = [&](body_layout::section& s, u64 size) {
        s.size = size;
        s.at = p.line(size);
    };
    const auto packed = [&](body_layout::section& s, u64 size, u64 element_align) {
        s.size = size;
        s.at = p.packed(size, element_align);
    };
    const u64 bone_records =
        (flags & k_model_no_bone_records) != 0 ? 0 : sizeof(cgs_bone_record) * bones;
    if ((flags & k_model_skeleton_only) != 0) {
        line(l.header_list, 2 * u64{h->list16_table.count});
        line(l.nodes, sizeof(cgs_model_node) * h->node_count());
        line(l.objects, sizeof(cgs_model_object) * h->object_count());
        line(l.inverse_bind, has_palettes ? sizeof(mat4) * bones : 0);
        line(l.bone_records, bone_records);
        line(l.bone_flags, bones);
        l.total = p.at;
        return l;
    }
    const u64 effects = h->effect_names_table.count;
    const u64 textures = h->texture_names_table.count;
    const u64 materials = h->material_count();
    line(l.vertex_buffers, sizeof(cgs_buffer*) * h->vertex_buffer_count());
    packed(l.program_words, 8 * effects, 8);
    packed(l.texture_handles, 4 * textures, 4);
    packed(l.header_list, 2 * u64{h->list16_table.count}, 2);
    packed(l.program_objects, sizeof(void*) * effects, 8);
    line(l.meshes, sizeof(cgs_model_mesh) * h->mesh_count());
    line(l.palettes, palette_section_bytes(h, skin, flags));
    line(l.materials, sizeof(cgs_model_material) * materials);
    line(l.nodes, sizeof(cgs_model_node) * h->node_count());
    line(l.objects, sizeof(cgs_model_object) * h->object_count());
    line(l.extras, (flags & k_model_object_extras) != 0 ? 16 * u64{h->object_count()} : 0);
    line(l.draw_lists, h->draw_lists_table.count);
    line(l.inverse_bind, has_palettes ? sizeof(mat4) * bones : 0);
    line(l.bone_records, bone_records);
    line(l.bone_flags, bones);
    line(l.texture_names, sizeof(HashedName) * textures);
    line(l.effect_names, sizeof(HashedName) * effects);
    line(l.bone_bounds, (flags & k_model_bone_bounds) != 0 ? sizeof(cgs_bone_bounds) * bones : 0);
    line(l.groups, k_model_group_lists * sizeof(cgs_material_group) + 2 * 2 * materials);
    l.total = p.at;
    return l;
}

template <typename T>
T* section_ptr(void* body, const body_layout::section& s) {
    return s.size == 0 ? nullptr : reinterpret_cast<T*>(static_cast<u8*>(body) + s.at);
}

// A 32-bit self-relative link from `field` to `target` (0 for none).
s32 link_to(const void* field, const void* target) {
    return target == nullptr ? 0
                             : static_cast<s32>(reinterpret_cast<const u8*>(target) -
                                                reinterpret_cast<const u8*>(field));
}

vec4 load_vec(const float* p) { return {p[0], p[1], p[2], p[3]}; }

float vec3_length(const vec4& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

HashedName load_name(const gmd_name& name) {
    HashedName n;
    std::memcpy(static_cast<void*>(&n), &name, sizeof n);
    return n;
}

// Byte offset of `field` in the block, for refusal lines.
u64 at_of(const gmd_header* h, const void* field) {
    return static_cast<u64>(reinterpret_cast<const u8*>(field) - reinterpret_cast<const u8*>(h));
}

// Refuses the block with one line naming the check.
result refuse(const gmd_header* h, const char* check, const void* field) {
    report_refusal(k_what, {check, at_of(h, field)}, 0, nullptr, h);
    return k_fail;
}

// Checks that every count the instance keeps in 16 bits fits, that the bones
// are the first nodes and that a table with entries is present.
result check_counts(const gmd_header* h, bool skeleton) {
    const gmd_table* kept16[] = {
        &h->nodes_table,         &h->objects_table,      &h->meshes_table,
        &h->materials_table,     &h->binds_table,        &h->vertex_buffers_table,
        &h->texture_names_table, &h->effect_names_table, &h->list16_table};
    for (const gmd_table* t : kept16) {
        if (t->count > 0xFFFF) {
            return refuse(h, "table count above 65,535", &t->count);
        }
    }
    if (h->bone_count() > h->node_count()) {
        return refuse(h, "more bones than nodes", &h->binds_table.count);
    }
    const gmd_table* needed[] = {&h->nodes_table, &h->objects_table, &h->binds_table,
                                 &h->list16_table};
    for (const gmd_table* t : needed) {
        if (t->count != 0 && t->offset == 0) {
            return refuse(h, "table with entries has no offset", t);
        }
    }
    if (skeleton) {
        return k_ok;
    }
    const gmd_table* drawn[] = {&h->meshes_table,         &h->materials_table,
                                &h->vertex_buffers_table, &h->texture_names_table,
                                &h->effect_names_table,   &h->indices_table};
    for (const gmd_table* t : drawn) {
        if (t->count != 0 && t->offset == 0) {
            return refuse(h, "table with entries has no offset", t);
        }
    }
    if (h->vertex_buffer_count() != 0 && h->vertex_data() == nullptr) {
        return refuse(h, "vertex buffers without vertex data", &h->vertex_data_table);
    }
    return k_ok;
}

// ---- build steps ----

void build_header_list(cgs_model_instance* m, const gmd_header* h) {
    m->header_list_count = static_cast<u16>(h->list16_table.count);
    if (m->header_list != nullptr) {
        std::memcpy(m->header_list, h->list16(), 2u * m->header_list_count);
    }
}

result build_effects(cgs_model_instance* m, const gmd_header* h) {
    m->effect_count = static_cast<u16>(h->effect_names_table.count);
    const gmd_name* names = h->effect_names();
    cgs_system* s = gs_context();
    for (u32 i = 0; i < m->effect_count; ++i) {
        m->effect_names[i] = load_name(names[i]);
        const u64 word = gs_program_find(m->effect_names[i]);
        if (word == 0) {
            return k_fail;
        }
        m->program_words[i] = word;
        m->program_objects[i] = s != nullptr
                                    ? gs_slot_lookup(s->slot_tables[k_slots_vertex_shaders],
                                                     gs_program_vertex_slot(word))
                                    : nullptr;
    }
    return k_ok;
}

result build_vertex_buffers(cgs_model_instance* m, const gmd_header* h, u32 flags) {
    m->vertex_buffer_count = static_cast<u16>(h->vertex_buffer_count());
    const gmd_vertex_buffer* records = h->vertex_buffers();
    for (u32 i = 0; i < m->vertex_buffer_count; ++i) {
        cgs_buffer* b = gs_gmd_create_vertex_buffer(&records[i], h, flags);
        if (b == nullptr) {
            return k_fail;
        }
        m->vertex_buffers[i] = b;
    }
    return k_ok;
}

// The handle for one texture name (with a reference), by the binding rules.
u32 bind_texture(const HashedName& name, const char* folder, u32 flags) {
    if ((flags & k_model_no_textures) != 0) {
        gs_texture_handle_add_ref(k_model_default_texture);
        return k_model_default_texture;
    }
    const u32 category = flags & 0xF0000000u;
    if (const u32 found = gs_texture_lookup(name, category)) {
        return found;
    }
    char text[HashedName::k_name_bytes + 1] = {};
    std::memcpy(text, name.name, HashedName::k_name_bytes);
    const char* f = folder != nullptr ? folder : "";
    char dds[512];
    char tga[512];
    std::snprintf(dds, sizeof dds, "%s%s.dds", f, text);
    std::snprintf(tga, sizeof tga, "%s%s.tga", f, text);
    if ((flags & k_model_test_texture_files) != 0) {
        const char* path = file_exists(dds) ? dds : file_exists(tga) ? tga : nullptr;
        if (path == nullptr) {
            gs_texture_handle_add_ref(k_model_default_texture);
            return k_model_default_texture;
        }
        return gs_load_texture_by_name(path, category);
    }
    u32 handle = gs_load_texture_by_name(dds, category);
    if (handle == 0) {
        handle = gs_load_texture_by_name(tga, category);
    }
    if (handle == 0) {
        gs_texture_handle_add_ref(k_model_default_texture);
        handle = k_model_default_texture;
    }
    return handle;
}

void build_textures(cgs_model_instance* m, const gmd_header* h, const char* folder, u32 flags) {
    m->texture_count = static_cast<u16>(h->texture_names_table.count);
    const gmd_name* names = h->texture_names();
    for (u32 i = 0; i < m->texture_count; ++i) {
        m->texture_handles[i] = 0xFFFFFFFFu;
    }
    for (u32 i = 0; i < m->texture_count; ++i) {
        m->texture_names[i] = load_name(names[i]);
        m->texture_handles[i] = bind_texture(m->texture_names[i], folder, flags);
    }
}

void build_palettes(cgs_model_instance* m, const gmd_header* h) {
    if (m->bone_palettes == nullptr) {
        return;
    }
    const u8* block = h->palettes();
    const u32 bytes = h->palettes_table.count;
    if (h->palettes16()) {
        std::memcpy(m->bone_palettes, block, bytes);
    } else {
        for (u32 i = 0; i < bytes; ++i) {
            m->bone_palettes[i] = block[i];
        }
    }
}

void build_inverse_bind(cgs_model_instance* m, const gmd_header* h) {
    if (m->inverse_bind != nullptr) {
        std::memcpy(static_cast<void*>(m->inverse_bind), h->inverse_binds(),
                    sizeof(mat4) * m->bone_count);
    }
}

// The first index of a mesh's chosen form in the index array.
u32 chosen_first(const gmd_mesh& r, const cgs_model_mesh& mesh) {
    return mesh.primitive() == k_model_prim_list ? r.list_first : r.strip_first;
}

// Chooses each mesh's index form, fills the mesh records and counts the
// index total.
result build_meshes(cgs_model_instance* m, const gmd_header* h, u32 flags, u64 palette_bytes) {
    m->mesh_count = static_cast<u16>(h->mesh_count());
    const gmd_mesh* records = h->meshes();
    const u32 index_count = h->indices_table.count;
    const bool lists_only = gs_gmd_lists_only();
    const bool widened = (flags & k_model_skin_record) == 0 && !h->palettes16();
    u64 running = 0;
    for (u32 i = 0; i < m->mesh_count; ++i) {
        const gmd_mesh& r = records[i];
        cgs_model_mesh& mesh = m->meshes[i];
        bool use_list;
        u64 advance;
        if ((flags & k_model_strips) == 0) {
            use_list = (flags & k_model_lists) != 0 || lists_only || r.list_count < r.strip_count;
            advance = use_list ? r.list_count : r.strip_count;
        } else {
            use_list = lists_only;
            advance = use_list ? u64{r.list_count} : u64{r.strip_count} + 1;
        }
        const u32 count = use_list ? r.list_count : r.strip_count;
        const u32 first = use_list ? r.list_first : r.strip_first;
        if (u64{first} + count > index_count) {
            return refuse(h, "mesh index range past the index array", &r.list_count);
        }
        if (count > 0xFFFFFF) {
            return refuse(h, "mesh index count above 24 bits", &r.list_count);
        }
        if (r.vertex_buffer >= h->vertex_buffer_count()) {
            return refuse(h, "mesh vertex buffer out of range", &r.vertex_buffer);
        }
        if (r.material >= h->material_count()) {
            return refuse(h, "mesh material out of range", &r.material);
        }
        mesh.index = static_cast<u16>(r.number);
        mesh.node = static_cast<u16>(r.bone_node);
        mesh.vertex_buffer = static_cast<u16>(r.vertex_buffer);
        mesh.material = static_cast<u16>(r.material);
        mesh.base_vertex = r.base_vertex;
        mesh.first_index = static_cast<u32>(running);
        mesh.vertices_used = static_cast<u16>(r.vertex_count);
        mesh.merge_key = static_cast<u16>(r.merge_key);
        mesh.count_primitive = count | u32{use_list ? k_model_prim_list : k_model_prim_strip} << 24;
        mesh.owner = link_to(&mesh.owner, m->vertex_buffers);
        mesh.palette = 0;
        if (r.has_palette != 0 && m->bone_palettes != nullptr) {
            const u64 at = widened ? 2 * u64{r.palette} : r.palette;
            if ((at & 1) != 0 || at + 2 > palette_bytes ||
                at + 2 + 2 * u64{m->bone_palettes[at / 2]} > palette_bytes) {
                return refuse(h, "mesh bone palette past the palette block", &r.palette);
            }
            mesh.palette = link_to(&mesh.palette, m->bone_palettes + at / 2);
        }
        running += advance;
        if (running > 0xFFFFFFFFu) {
            return refuse(h, "index total above 32 bits", &r.list_count);
        }
    }
    m->index_total = static_cast<u32>(running);
    return k_ok;
}

// Gathers every mesh's chosen form into one index buffer.
result build_index_buffer(cgs_model_instance* m, const gmd_header* h, u32 flags) {
    if (m->index_total == 0) {
        return k_ok;
    }
    // The device buffer takes its bytes in whole words: the block is padded.
    const u64 bytes = align_up(2 * u64{m->index_total}, 16);
    isl_allocator* a = gs_allocator();
    u16* data = a != nullptr ? static_cast<u16*>(a->allocate(bytes, 16)) : nullptr;
    if (data == nullptr) {
        return k_fail;
    }
    std::memset(data, 0, bytes);
    const u16* indices = h->indices();
    const gmd_mesh* records = h->meshes();
    const bool restart = (flags & k_model_strips) != 0 && !gs_gmd_lists_only();
    u16* out = data;
    for (u32 i = 0; i < m->mesh_count; ++i) {
        const cgs_model_mesh& mesh = m->meshes[i];
        std::memcpy(out, indices + chosen_first(records[i], mesh), 2 * u64{mesh.index_count()});
        out += mesh.index_count();
        if (restart) {
            *out++ = k_model_restart_index;
        }
    }
    char debug_name[HashedName::k_name_bytes + 1] = {};
    std::memcpy(debug_name, m->name.name, HashedName::k_name_bytes);
    m->index_buffer =
        cgs_index_buffer::create(m->index_total, 0x201, flags & 0xF0000000u, data, debug_name);
    a->free(data);
    return m->index_buffer != nullptr ? k_ok : k_fail;
}

result build_materials(cgs_model_instance* m, const gmd_header* h, u32 flags) {
    m->material_count = static_cast<u16>(h->material_count());
    const gmd_material* records = h->materials();
    const gmd_colour* colours = h->colours();
    const u32 colour_count = colours != nullptr ? h->colours_table.count : 0;
    const gmd_material_params* params = h->params();
    const u32 param_count = params != nullptr ? h->params_table.count : 0;
    const u32 version = h->version;
    const gmd_material_extra* extras =
        version >= k_gmd_version_material_extra ? h->extras() : nullptr;
    static constexpr gmd_material_params k_no_params{};
    static constexpr gmd_material_extra k_no_extra{};
    for (u32 i = 0; i < m->material_count; ++i) {
        const gmd_material& r = records[i];
        cgs_model_material& mat = m->materials[i];
        // What the draws follow is checked here: colour, effect, meshes, textures.
        if (r.word1 >= colour_count) {
            return refuse(h, "material colour index out of range", &r.word1);
        }
        if (r.effect >= m->effect_count) {
            return refuse(h, "material effect index out of range", &r.effect);
        }
        if (u64{r.first_mesh} + r.mesh_count > m->mesh_count) {
            return refuse(h, "material mesh range past the mesh table", &r.first_mesh);
        }
        if (r.bytes[1] > 3) {
            return refuse(h, "material layer above 3", &r.bytes[1]);
        }
        const u32 index_words[8] = {r.words[0], r.words[1], r.words[2], r.words[3],
                                    r.words[4], r.words[5], r.words[6], r.word15};
        for (u32 t = 0; t < 8; ++t) {
            const u16 index = static_cast<u16>(index_words[t]);
            if (index < k_model_no_texture_index && index >= m->texture_count) {
                return refuse(h, "material texture index out of range", &r.words[0]);
            }
            mat.texture_indices[t] = index;
        }
        mat.number = static_cast<u16>(r.number);
        mat.effect = static_cast<u16>(r.effect);
        mat.first_mesh = static_cast<u16>(r.first_mesh);
        mat.instance = m;
        mat.mesh_count = static_cast<u16>(r.mesh_count);
        mat.texture_count = static_cast<u16>(r.word5);
        mat.byte28 = r.bytes[0];
        mat.layer = r.bytes[1];

        // A material without its parameter (or extra) record reads zeros.
        const gmd_material_params& param = i < param_count ? params[i] : k_no_params;
        const gmd_material_extra& extra =
            extras != nullptr && i < param_count ? extras[i] : k_no_extra;
        const gmd_colour& colour = colours[r.word1];

        gs_material_desc desc{};
        std::memcpy(desc.colour, &colour, 16);
        std::memcpy(desc.words_a, r.block_a, 32);
        std::memcpy(desc.words_b, r.block_b, 32);
        bool scaled = false;
        for (u32 f = 0; f < 8; ++f) {
            const float v = param.values[f];
            desc.scale[f] = v == 0.0f ? 1.0f : v;
            scaled |= desc.scale[f] != 1.0f;
            desc.params[f] = param.values[8 + f];
        }
        desc.byte28 = static_cast<float>(r.bytes[0]) / 255.0f;
        desc.byte30 = static_cast<float>(r.bytes[2]);
        desc.colour_byte15 = static_cast<float>(colour.factor_byte()) / 255.0f;
        if (version >= k_gmd_version_param120) {
            std::memcpy(&desc.param120, &param.halves[28], 4);
        }
        mat.material_state = gs_mesh_attribute_get(&desc, flags);

        if (version < k_gmd_version_material_flags) {
            mat.flags = 0;
            mat.second_pass = 0;
            continue;
        }
        u32 mflags = r.flags;
        if (version >= k_gmd_version_param124) {
            mat.float31 = param.last;
        }
        if (version >= k_gmd_version_material_byte30) {
            mat.byte30_32 = static_cast<float>(r.bytes[2]) / 32.0f;
            mat.second_pass = r.bytes[2];
        }

        // Texture-coordinate animation: three slots of eight halves, then the
        // halves at 112 and the first halves of the extra record.
        gs_uv_key anim{};
        u32 word = 0;
        for (u32 j = 0; j < 3; ++j) {
            float v[8];
            for (u32 k = 0; k < 8; ++k) {
                v[k] = half_to_float(param.halves[8 * j + k]);
            }
            float* out = anim.layers[j];
            if ((mflags & (8u << j)) != 0) {
                if (v[0] == 1.0f && v[1] == 1.0f) {
                    mflags &= ~(8u << j);
                    const float still[8] = {0, 0, 1, 0, 0, 0, 0, FLT_MAX};
                    std::memcpy(out, still, sizeof still);
                } else {
                    const float a = v[0], b = v[1], first = v[2], last = v[3], rate = v[4];
                    const float moving[8] = {
                        1.0f / a, 1.0f / b, last - first + 1.0f, first, a, 1.0f / a, rate, FLT_MAX};
                    std::memcpy(out, moving, sizeof moving);
                }
            } else {
                std::memcpy(out, v, sizeof v);
                word |= (v[2] != 0.0f ? 1u : 0u) << (16 + 2 * j);
                word |= (v[6] != 0.0f ? 1u : 0u) << (17 + 2 * j);
            }
        }
        for (u32 k = 0; k < 4; ++k) {
            anim.oscillators[0][k] = half_to_float(param.halves[24 + k]);
        }
        word |= anim.oscillators[0][0] != 0.0f ? 1u << 22 : 0u;
        if (version >= k_gmd_version_material_extra) {
            for (u32 k = 0; k < 4; ++k) {
                anim.oscillators[1][k] = half_to_float(extra.halves[k]);
                mat.extra_halves[k] = half_to_float(extra.halves[4 + k]);
            }
            word |= anim.oscillators[1][0] != 0.0f ? 1u << 23 : 0u;
        }
        anim.flags = word | (mflags & 0xFFFFu);
        if (anim.flags != 0) {
            mat.anim_state = gs_uv_animation_get(anim);
        }
        mat.flags = scaled ? mflags | k_material_scaled : mflags;
    }
    return k_ok;
}

result build_nodes(cgs_model_instance* m, const gmd_header* h, u32 flags) {
    const u32 version = h->version;
    const u32 count = h->node_count();
    m->node_count = static_cast<u16>(count);
    m->bone_count = static_cast<u16>(h->bone_count());
    const gmd_node* nodes = h->nodes();
    s32 kind2 = 0;
    for (u32 i = 0; i < count; ++i) {
        const gmd_node& r = nodes[i];
        cgs_model_node& n = m->nodes[i];
        n.index = static_cast<u16>(r.number);
        n.first_child = static_cast<u16>(r.child);
        n.next_sibling = static_cast<u16>(r.sibling);
        n.fourth_link = static_cast<u16>(r.link3);
        if ((n.first_child != k_model_no_link && n.first_child >= count) ||
            (n.next_sibling != k_model_no_link && n.next_sibling >= count)) {
            return refuse(h, "node link past the node table", &r.child);
        }
        n.stack_word = 0;
        n.owner = link_to(&n.owner, m->nodes);
        n.translation = load_vec(r.translation);
        n.rotation = load_vec(r.rotation);
        std::memcpy(n.scale, r.scale, 12);
        n.parent = k_model_no_link;
        n.depth = 0;
        kind2 += r.kind == 2;
    }
    m->kind2_node_count = static_cast<s16>(kind2);

    // Objects.
    const u32 objects = h->object_count();
    m->object_count = static_cast<u16>(objects);
    const gmd_object* orecs = h->objects();
    const u8* draw_src = h->draw_lists();
    const u64 draw_bytes = draw_src != nullptr ? h->draw_lists_table.count : 0;
    if (m->object_draw_lists != nullptr) {
        std::memcpy(m->object_draw_lists, draw_src, draw_bytes);
    }
    const bool skeleton = (flags & k_model_skeleton_only) != 0;
    for (u32 i = 0; i < objects; ++i) {
        const gmd_object& r = orecs[i];
        cgs_model_object& o = m->objects[i];
        o.number = static_cast<u16>(r.number);
        o.owner = link_to(&o.owner, m);
        if (r.node >= count) {
            return refuse(h, "object node out of range", &r.node);
        }
        o.node = static_cast<u16>(r.node);
        o.draw_list = 0;
        if (!skeleton && m->object_draw_lists != nullptr) {
            const u64 at = r.draw_list;
            if ((at & 1) != 0 || at + 4 > draw_bytes) {
                return refuse(h, "object draw list past its block", &r.draw_list);
            }
            const u16* list = m->object_draw_lists + at / 2;
            if (at + 4 + 4 * u64{list[0]} > draw_bytes) {
                return refuse(h, "object draw list past its block", &r.draw_list);
            }
            for (u32 e = 0; e < list[0]; ++e) {
                if (list[2 + 2 * e + 1] >= m->mesh_count) {
                    return refuse(h, "object draw list mesh out of range", &r.draw_list);
                }
            }
            o.draw_list = link_to(&o.draw_list, list);
        }
        if (version >= k_gmd_version_bounds) {
            o.sphere = load_vec(r.bounds);
            o.half_extents = load_vec(r.bounds + 4);
            o.rotation = load_vec(r.bounds + 8);
        } else {
            o.sphere = load_vec(r.bounds + 4);
            o.half_extents = load_vec(r.bounds + 8);
            o.rotation = {0, 0, 0, 1};
        }
        const float* node_floats = nodes[r.node].extra;
        const bool has_floats = version >= k_gmd_version_node_floats;
        if ((flags & k_model_object_extras) != 0) {
            if (o.number >= objects) {
                return refuse(h, "object number past the object table", &r.number);
            }
            u8* extra = static_cast<u8*>(m->object_extras) + 16 * u64{o.number};
            if (has_floats) {
                std::memcpy(extra, node_floats, 16);
            } else {
                std::memset(extra, 0, 16);
            }
            o.extra = link_to(&o.extra, extra);
        } else if (has_floats) {
            std::memcpy(&o.extra, node_floats, 4);
        } else {
            o.extra = 0;
        }
    }

    // Hierarchy over the bones in order, then parents and depths.
    s32 depth = 0;
    for (u32 i = 0; i < m->bone_count; ++i) {
        const gmd_node& r = nodes[i];
        if (m->bone_records != nullptr) {
            m->bone_records[i].a = load_vec(r.bone_a);
            m->bone_records[i].b = load_vec(r.bone_b);
        }
        m->bone_stack_flags[i] = static_cast<u8>(r.flags);
        const s32 push = r.flags & 1;
        const s32 pop = (r.flags >> 1) & 1;
        m->nodes[i].stack_word =
            static_cast<u16>((static_cast<u32>(depth) & 0x3FFu) | u32(1 + push - pop) << 10);
        depth += push - pop;
    }
    for (u32 i = m->bone_count; i < count; ++i) {
        m->nodes[i].stack_word = 1u << 10;
    }
    for (u32 i = 0; i < count; ++i) {
        u32 steps = 0;
        for (u16 c = m->nodes[i].first_child; c != k_model_no_link && steps <= count;
             c = m->nodes[c].next_sibling, ++steps) {
            m->nodes[c].parent = static_cast<u16>(i);
        }
        if (steps > count) {
            return refuse(h, "node sibling links form a cycle", &nodes[i].child);
        }
    }
    for (u32 i = 0; i < count; ++i) {
        u32 d = 0;
        for (u16 p = m->nodes[i].parent; p != k_model_no_link; p = m->nodes[p].parent) {
            if (++d > count) {
                return refuse(h, "node parent links form a cycle", &nodes[i].child);
            }
        }
        m->nodes[i].depth = static_cast<u16>(d);
    }

    // Name tables.
    if ((flags & k_model_no_name_tables) != 0) {
        return k_ok;
    }
    const gmd_name* names = h->node_names();
    const u32 name_count = names != nullptr ? h->node_names_table.count : 0;
    if (count == 0) {
        return k_fail;
    }
    isl_allocator* a = gs_allocator();
    HashedName* list = a != nullptr
                           ? static_cast<HashedName*>(a->allocate(sizeof(HashedName) * count, 16))
                           : nullptr;
    if (list == nullptr) {
        return k_fail;
    }
    for (u32 i = 0; i < count; ++i) {
        if (nodes[i].name >= name_count) {
            a->free(list);
            return refuse(h, "node name index out of range", &nodes[i].name);
        }
        list[i] = load_name(names[nodes[i].name]);
    }
    m->node_names = gs_name_table_acquire(list, count);
    m->bone_names =
        m->bone_count != count ? gs_name_table_acquire(list, m->bone_count) : m->node_names;
    a->free(list);
    return m->node_names != nullptr ? k_ok : k_fail;
}

// The skinning table into the palette section, its palette offset table
// handed over, and the skin buffer: the slot count and slots as u32 values
// (padded to 16 bytes), then each bone's inverse bind matrix transposed to
// three rows of four floats.
result build_skin(cgs_model_instance* m, const gmd_header* h, cgs_gmd_skin_table* skin, u32 flags) {
    if (skin == nullptr || skin->table == nullptr || m->bone_palettes == nullptr) {
        return refuse(h, "skinning table missing", h);
    }
    std::memcpy(m->bone_palettes, skin->table, skin->table_size);
    if ((flags & k_model_object_extras) == 0) {
        m->object_extras = skin->palette_offsets;
        skin->palette_offsets = nullptr;
        skin->palette_offsets_size = 0;
    }
    const u64 at = 8 * u64{skin->window_count};
    if (at + 10 > skin->table_size) {
        return refuse(h, "skin slot list past the skinning table", h);
    }
    u8* record = reinterpret_cast<u8*>(m->bone_palettes) + at;
    const u16 count = load_u16(record + 8);
    if (at + 10 + 2 * u64{count} > skin->table_size) {
        return refuse(h, "skin slot list past the skinning table", h);
    }
    const u64 list_bytes = align_up(4 + 4 * u64{count}, 16);
    const u64 bones = m->bone_count;
    const gmd_matrix* inverse = h->inverse_binds();
    if (list_bytes + 48 * bones > 2048 || (bones != 0 && inverse == nullptr)) {
        return refuse(h, "skinning buffer above 2,048 bytes", &h->binds_table);
    }
    alignas(16) u8 data[2048] = {};
    store_u32(data, count);
    for (u32 i = 0; i < count; ++i) {
        store_u32(data + 4 + 4 * i, load_u16(record + 10 + 2 * i));
    }
    for (u64 b = 0; b < bones; ++b) {
        float rows[12];
        for (u32 r = 0; r < 3; ++r) {
            for (u32 c = 0; c < 4; ++c) {
                rows[4 * r + c] = inverse[b].m[4 * c + r];
            }
        }
        std::memcpy(data + list_bytes + 48 * b, rows, 48);
    }
    cgs_constant_buffer* buffer = gs_constant_buffer_create(2048, 0x420, flags & 0xF0000000u, data);
    if (buffer == nullptr) {
        return k_fail;
    }
    m->skin_record = record;
    std::memcpy(record, &buffer, sizeof buffer);
    return k_ok;
}

// Per bone, the box of the vertices it moves, in its bind space.
void build_bone_bounds(cgs_model_instance* m, const gmd_header* h) {
    const u32 bones = m->bone_count;
    // Gathered as min (in `sphere`) and max (in `half_extents`).
    for (u32 b = 0; b < bones; ++b) {
        m->bone_bounds[b].sphere = vec4::splat(FLT_MAX);
        m->bone_bounds[b].half_extents = vec4::splat(-FLT_MAX);
    }
    const auto add = [&](u32 bone, const float* pos) {
        if (bone >= bones) {
            return;
        }
        const mat4& inv = m->inverse_bind[bone];
        cgs_bone_bounds& bb = m->bone_bounds[bone];
        for (u32 c = 0; c < 3; ++c) {
            const float p = pos[0] * inv.row[0][c] + pos[1] * inv.row[1][c] +
                            pos[2] * inv.row[2][c] + inv.row[3][c];
            bb.sphere[c] = std::fmin(bb.sphere[c], p);
            bb.half_extents[c] = std::fmax(bb.half_extents[c], p);
        }
        bb.sphere.w = 0;
    };
    const gmd_vertex_buffer* vrecs = h->vertex_buffers();
    const u8* vdata = h->vertex_data();
    const u16* indices = h->indices();
    const gmd_mesh* mrecs = h->meshes();
    for (u32 i = 0; i < m->mesh_count; ++i) {
        const cgs_model_mesh& mesh = m->meshes[i];
        const gmd_vertex_buffer& vb = vrecs[mesh.vertex_buffer];
        const u8* base = vdata + vb.data_offset;
        const u32 first = chosen_first(mrecs[i], mesh);
        const u16* pal = mesh.palette_data();
        const bool skinned4 = pal != nullptr && gs_vertex_format_is_skinned4(vb.format());
        for (u32 k = 0; k < mesh.index_count(); ++k) {
            const u16 index = indices[u64{first} + k];
            if (index == k_model_restart_index) {
                continue;
            }
            // Vertices outside their buffer are skipped.
            const u64 vi = u64{mesh.base_vertex} + index;
            if (vi >= vb.vertex_count || vb.stride < 20 || (vi + 1) * vb.stride > vb.data_size) {
                continue;
            }
            const u8* vert = base + vi * vb.stride;
            float pos[3];
            std::memcpy(pos, vert, 12);
            if (skinned4) {
                for (u32 inf = 0; inf < 4 && vert[12 + inf] != 0; ++inf) {
                    const u32 slot = vert[16 + inf];
                    if (slot < pal[0]) {
                        add(pal[1 + slot], pos);
                    }
                }
            } else if (pal != nullptr) {
                if (pal[0] != 0) {
                    add(pal[1], pos);
                }
            } else {
                add(mesh.node, pos);
            }
        }
    }
    for (u32 b = 0; b < bones; ++b) {
        cgs_bone_bounds& bb = m->bone_bounds[b];
        if (bb.sphere.x == FLT_MAX && bb.sphere.y == FLT_MAX && bb.sphere.z == FLT_MAX) {
            bb = cgs_bone_bounds{};
            continue;
        }
        const vec4 lo = bb.sphere;
        const vec4 hi = bb.half_extents;
        const vec4 half = {(hi.x - lo.x) * 0.5f, (hi.y - lo.y) * 0.5f, (hi.z - lo.z) * 0.5f, 1.0f};
        bb.sphere = {lo.x + half.x, lo.y + half.y, lo.z + half.z, vec3_length(half)};
        bb.half_extents = half;
    }
}

void build_bounds(cgs_model_instance* m, const gmd_header* h) {
    if (h->version >= k_gmd_version_bounds) {
        m->bounds[0] = load_vec(h->bounds);
        m->bounds[1] = load_vec(h->bounds + 4);
        m->bounds[2] = load_vec(h->bounds + 8);
    } else {
        const vec4 centre = load_vec(h->bounds + 4);
        const vec4 half = load_vec(h->bounds + 8);
        m->bounds[0] = {centre.x, centre.y, centre.z, vec3_length(half)};
        m->bounds[1] = half;
        m->bounds[2] = {0, 0, 0, 1};
    }
    std::memcpy(m->header_words, h->instance_words, 16);
}

}  // namespace

// ---------------------------------------------------------------- index buffer object

cgs_buffer* cgs_index_buffer::create(u32 count, u32 kind, u32 category, const void* data,
                                     const char* /*debug_name*/) {
    return gs_index_buffer_create(count, kind, category & 0xF0000000u, data);
}
u32 cgs_index_buffer::add_reference(cgs_buffer* buffer) { return gs_index_buffer_add_ref(buffer); }
u32 cgs_index_buffer::release(cgs_buffer* buffer) { return gs_index_buffer_release(buffer); }

// ---------------------------------------------------------------- settings

gs_model_settings& gs_model_config() {
    static gs_model_settings settings;
    return settings;
}

// ---------------------------------------------------------------- instance

cgs_model_instance* cgs_model_instance::init(cgs_model_instance* record) {
    if (record == nullptr) {
        return nullptr;
    }
    new (record) cgs_model_instance{};
    record->bounds[0] = {0, 0, 0, INFINITY};
    record->bounds[1] = vec4::splat(FLT_MAX);
    record->bounds[2] = {0, 0, 0, 1};
    return record;
}

u32 cgs_model_instance::body_size(const void* block, const cgs_gmd_skin_table* skin, u32 flags) {
    return static_cast<u32>(lay_out(gmd_header_of(block), skin, flags).total);
}

result cgs_model_instance::build(cgs_model_instance* m, void* block, cgs_gmd_skin_table* skin,
                                 const char* folder, u32 flags) {
    if (m == nullptr || block == nullptr) {
        return k_fail;
    }
    const gmd_header* h = gmd_header_of(block);
    gs_model_settings& config = gs_model_config();
    if (config.pre_build != nullptr) {
        config.pre_build(m, block, flags, folder);
    }
    const bool skeleton = (flags & k_model_skeleton_only) != 0;
    if (h->palettes() == nullptr || skeleton) {
        flags &= ~k_model_bone_bounds;
    }
    if (failed(check_counts(h, skeleton))) {
        return k_fail;
    }
    const body_layout l = lay_out(h, skin, flags);
    if (l.total > 0xFFFFFF) {
        return refuse(h, "instance body above 16 MiB", h);
    }
    isl_allocator* a = resource_allocator();
    void* body = a != nullptr ? a->allocate(l.total == 0 ? 64 : l.total, 64) : nullptr;
    if (body == nullptr) {
        return k_fail;
    }
    std::memset(body, 0, l.total);
    m->body = body;
    std::memset(m->user_block(0), 0,
                u64{gs_model_user_blocks(m->flags)} * k_model_user_block_bytes);

    m->header_list = section_ptr<u16>(body, l.header_list);
    m->nodes = section_ptr<cgs_model_node>(body, l.nodes);
    m->objects = section_ptr<cgs_model_object>(body, l.objects);
    m->inverse_bind = section_ptr<mat4>(body, l.inverse_bind);
    m->bone_records = section_ptr<cgs_bone_record>(body, l.bone_records);
    m->bone_stack_flags = section_ptr<u8>(body, l.bone_flags);
    m->bone_count = static_cast<u16>(h->bone_count());
    for (u32 i = 0; i < h->node_count(); ++i) {
        new (&m->nodes[i]) cgs_model_node{};
    }
    for (u32 i = 0; i < h->object_count(); ++i) {
        new (&m->objects[i]) cgs_model_object{};
    }
    build_header_list(m, h);
    result r = k_ok;
    if (skeleton) {
        build_inverse_bind(m, h);
        r = build_nodes(m, h, flags);
    } else {
        m->vertex_buffers = section_ptr<cgs_buffer*>(body, l.vertex_buffers);
        m->program_words = section_ptr<u64>(body, l.program_words);
        m->texture_handles = section_ptr<u32>(body, l.texture_handles);
        m->program_objects = section_ptr<void*>(body, l.program_objects);
        m->meshes = section_ptr<cgs_model_mesh>(body, l.meshes);
        m->bone_palettes = section_ptr<u16>(body, l.palettes);
        // The field holds 15 bits; a larger section reads as the largest.
        m->bone_palette_size =
            static_cast<s16>(l.palettes.size > 0x7FFF ? 0x7FFF : l.palettes.size);
        m->materials = section_ptr<cgs_model_material>(body, l.materials);
        m->object_extras = section_ptr<u8>(body, l.extras);
        m->object_draw_lists = section_ptr<u16>(body, l.draw_lists);
        m->texture_names = section_ptr<HashedName>(body, l.texture_names);
        m->effect_names = section_ptr<HashedName>(body, l.effect_names);
        m->bone_bounds = section_ptr<cgs_bone_bounds>(body, l.bone_bounds);
        m->material_groups = section_ptr<cgs_material_group>(body, l.groups);
        for (u32 i = 0; i < h->mesh_count(); ++i) {
            new (&m->meshes[i]) cgs_model_mesh{};
        }
        for (u32 i = 0; i < h->material_count(); ++i) {
            new (&m->materials[i]) cgs_model_material{};
        }
        if ((flags & k_model_skin_record) != 0) {
            r = build_skin(m, h, skin, flags);
        }
        if (succeeded(r)) {
            r = build_effects(m, h);
        }
        if (succeeded(r)) {
            r = build_vertex_buffers(m, h, flags);
        }
        if (succeeded(r)) {
            build_textures(m, h, folder, flags);
            if ((flags & k_model_skin_record) == 0) {
                build_palettes(m, h);
            }
            build_inverse_bind(m, h);
            r = build_meshes(m, h, flags, l.palettes.size);
        }
        if (succeeded(r)) {
            r = build_index_buffer(m, h, flags);
        }
        if (succeeded(r)) {
            r = build_materials(m, h, flags);
        }
        if (succeeded(r)) {
            r = build_nodes(m, h, flags);
        }
        if (succeeded(r)) {
            r = build_material_groups(m, flags);
        }
        if (succeeded(r) && m->bone_bounds != nullptr) {
            build_bone_bounds(m, h);
        }
    }
    if (failed(r)) {
        return r;
    }
    m->body_size_word = (m->body_size_word & 0xFF000000u) | static_cast<u32>(l.total);
    build_bounds(m, h);
    if (config.post_build != nullptr) {
        config.post_build(m, block, flags);
    }
    return k_ok;
}

result cgs_model_instance::build_material_groups(cgs_model_instance* m, u32 flags) {
    if (m == nullptr || m->material_groups == nullptr) {
        return k_ok;
    }
    u16 counts[k_model_group_lists] = {};
    // Each material's lists: its own, and with a second pass also list + 8.
    const auto lists_of = [&](const cgs_model_material& mat, u32* out) -> u32 {
        const u32 bit =
            (flags & k_model_group_byte28) != 0 ? (mat.byte28 != 0) : ((mat.flags >> 27) & 1u);
        u32 list = (mat.layer & 3u) * 2 + bit;
        if ((flags & k_model_group_marked) != 0) {
            out[0] = list + (((mat.flags >> 26) & 1u) != 0 ? 8 : 0);
            return 1;
        }
        out[0] = list;
        if (mat.second_pass != 0) {
            out[1] = list + 8;
            return 2;
        }
        return 1;
    };
    for (u32 i = 0; i < m->material_count; ++i) {
        u32 lists[2];
        const u32 n = lists_of(m->materials[i], lists);
        for (u32 k = 0; k < n; ++k) {
            ++counts[lists[k]];
        }
    }
    cgs_material_group* groups = m->material_groups;
    u16* entries = reinterpret_cast<u16*>(groups + k_model_group_lists);
    u16* fill[k_model_group_lists];
    u32 at = 0;
    for (u32 g = 0; g < k_model_group_lists; ++g) {
        cgs_material_group& h = groups[g];
        h.count = counts[g];
        h.list = link_to(&h.list, entries + at);
        h.owner = static_cast<s32>(
            (reinterpret_cast<const u8*>(m) - reinterpret_cast<const u8*>(&h.owner)) / 4);
        h.layer = static_cast<u8>((g >> 1) & 3);
        h.low_bit = static_cast<u8>(g & 1);
        h.second_pass = ((g & 8) != 0 && (flags & k_model_group_marked) == 0) ? 1 : 0;
        h.marked = ((g & 8) != 0 && (flags & k_model_group_marked) != 0) ? 1 : 0;
        fill[g] = entries + at;
        at += counts[g];
    }
    for (u32 i = 0; i < m->material_count; ++i) {
        u32 lists[2];
        const u32 n = lists_of(m->materials[i], lists);
        for (u32 k = 0; k < n; ++k) {
            *fill[lists[k]]++ = static_cast<u16>(i);
        }
    }
    return k_ok;
}

void cgs_model_instance::teardown(cgs_model_instance* m) {
    if (m == nullptr) {
        return;
    }
    owner_lock_exclusive(m->lock);
    gs_model_settings& config = gs_model_config();
    if (config.teardown != nullptr) {
        config.teardown(m);
    }
    if (m->async_resource != nullptr && config.request_end != nullptr) {
        config.request_end(m);
    }
    for (u32 i = 0; m->texture_handles != nullptr && i < m->texture_count; ++i) {
        const u32 h = m->texture_handles[i];
        m->texture_handles[i] = 0;
        if (h != 0 && h != 0xFFFFFFFFu) {
            gs_texture_release_handle(h);
        }
    }
    for (u32 i = 0; m->program_words != nullptr && i < m->effect_count; ++i) {
        if (m->program_words[i] != 0) {
            gs_program_release(m->program_words[i]);
            m->program_words[i] = 0;
        }
    }
    for (u32 i = 0; m->materials != nullptr && i < m->material_count; ++i) {
        cgs_model_material& mat = m->materials[i];
        if (mat.material_state != nullptr) {
            gs_mesh_attribute_release(mat.material_state);
        }
        if (mat.anim_state != nullptr) {
            gs_uv_animation_release(mat.anim_state);
        }
        mat.material_state = nullptr;
        mat.anim_state = nullptr;
    }
    if (m->bone_names != m->node_names) {
        gs_name_table_release(m->bone_names);
    }
    gs_name_table_release(m->node_names);
    m->bone_names = nullptr;
    m->node_names = nullptr;
    if (m->index_buffer != nullptr) {
        cgs_index_buffer::release(m->index_buffer);
        m->index_buffer = nullptr;
    }
    for (u32 i = 0; m->vertex_buffers != nullptr && i < m->vertex_buffer_count; ++i) {
        cgs_buffer* b = m->vertex_buffers[i];
        m->vertex_buffers[i] = nullptr;
        if (b != nullptr) {
            gs_buffer_release(b);
        }
    }
    if (m->skin_record != nullptr) {
        cgs_constant_buffer* buffer = nullptr;
        std::memcpy(&buffer, m->skin_record, sizeof buffer);
        if (buffer != nullptr) {
            gs_constant_buffer_release(buffer);
        }
        std::memset(m->skin_record, 0, sizeof buffer);
    }
    if ((m->flags & k_model_object_extras) == 0 && m->object_extras != nullptr) {
        if (isl_allocator* a = gs_allocator()) {
            a->free(m->object_extras);
        }
        m->object_extras = nullptr;
    }
    owner_unlock_exclusive(m->lock);
}

const void* cgs_model_instance::extra_entry(u32 index) const {
    if (object_extras == nullptr || (flags & k_model_object_extras) != 0) {
        return nullptr;
    }
    const u8* table = static_cast<const u8*>(object_extras);
    return table + load_u32(table + 4 * u64{index});
}

// ---- textures ----

void cgs_model_instance::set_texture(u32 slot, u32 texture) {
    if (slot >= texture_count || texture_handles[slot] == texture) {
        return;
    }
    const u32 old = texture_handles[slot];
    if (old != 0 && old != 0xFFFFFFFFu) {
        gs_texture_release_handle(old);
    }
    gs_texture_handle_add_ref(texture);
    texture_handles[slot] = texture;
}

void cgs_model_instance::adopt_texture(u32 slot, u32 texture) {
    if (slot >= texture_count || texture_handles[slot] == texture) {
        return;
    }
    const u32 old = texture_handles[slot];
    if (old != 0 && old != 0xFFFFFFFFu) {
        cgs_system* s = gs_context();
        if (s != nullptr) {
            owner_lock_exclusive(s->registry_lock(k_lock_textures));
        }
        gs_texture_release_handle(old);
        if (s != nullptr) {
            owner_unlock_exclusive(s->registry_lock(k_lock_textures));
        }
    }
    texture_handles[slot] = texture;
}

void cgs_model_instance::reset_textures(s32 slot) {
    const u32 from = slot < 0 ? 0 : static_cast<u32>(slot);
    const u32 to = slot < 0 ? texture_count : from + 1;
    for (u32 i = from; i < to && i < texture_count; ++i) {
        const u32 h = texture_handles[i];
        if (h == 0 || h == k_model_default_texture) {
            continue;
        }
        if (h != 0xFFFFFFFFu) {
            gs_texture_release_handle(h);
        }
        gs_texture_handle_add_ref(k_model_default_texture);
        texture_handles[i] = k_model_default_texture;
    }
}

// ---- nodes ----

u32 cgs_model_instance::subtree_size(u32 n) const {
    if (n >= node_count) {
        return 0;
    }
    const u16 sibling = nodes[n].next_sibling;
    if (sibling != k_model_no_link) {
        return sibling - n;
    }
    u32 at = n;
    for (u32 steps = 0; steps <= node_count; ++steps) {
        const cgs_model_node& node = nodes[at];
        const u16 next =
            at == n ? node.first_child
                    : (node.next_sibling != k_model_no_link ? node.next_sibling : node.first_child);
        if (next == k_model_no_link) {
            return at - n + 1;
        }
        at = next;
    }
    return 1;  // links that loop: the node alone
}

cgs_model_instance::node_hit cgs_model_instance::find_node(const HashedName& key) const {
    node_hit hit;
    const s32 at = gs_name_table_find(node_names, key);
    if (at < 0) {
        return hit;
    }
    hit.node = static_cast<u32>(at);
    hit.size = subtree_size(hit.node);
    hit.status = hit.node + hit.size == bone_count ? 1 : 0;
    return hit;
}

result cgs_model_instance::node_mask(u32* words, u32 byte_size, const HashedName* names,
                                     u32 name_count, bool invert) const {
    const u32 needed = ((u32{bone_count} + 31) / 8) & ~3u;
    if (words == nullptr || byte_size < needed) {
        return k_fail;
    }
    std::memset(words, invert ? 0xFF : 0, byte_size);
    for (u32 i = 0; i < name_count; ++i) {
        const s32 at = gs_name_table_find(node_names, names[i]);
        if (at < 0 || static_cast<u64>(at) >= u64{byte_size} * 8) {
            continue;
        }
        const u32 bit = 1u << (at & 31);
        if (invert) {
            words[at / 32] &= ~bit;
        } else {
            words[at / 32] |= bit;
        }
    }
    return k_ok;
}

void cgs_model_instance::describe(cgs_model_summary* s) const {
    if (s == nullptr) {
        return;
    }
    s->handle = handle;
    s->flags = flags;
    s->node_count = node_count;
    s->header_list_count = header_list_count;
    s->object_count = object_count;
    s->bone_count = bone_count;
    s->material_count = material_count;
    s->mesh_count = mesh_count;
    s->counts_word = (static_cast<u32>(kind2_node_count) & 0x3FFu) |
                     (u32{texture_count} & 0x3FFu) << 10 | (u32{effect_count} & 0x3FFu) << 20 |
                     (load_state == 0 ? 1u << 30 : 0u);
    s->body_word = body_bytes() << 8 | (vertex_buffer_count & 0xFFu);
    s->name = name;
}

}  // namespace vmk
