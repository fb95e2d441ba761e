// Small prepared model blocks made from a plan, and the render core with the
// graphics context started on the recording backend, four textures (handle
// 4 the stand-in of missing ones), programs by name, and a model slot table
// of three slots.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/gs/gs_gmd.h"
#include "engine/gs/gs_model.h"
#include "engine/gs/gs_program.h"
#include "engine/gs/gs_raster_state.h"
#include "engine/gs/gs_release.h"
#include "engine/gs/gs_states.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/gs_texture.h"
#include "engine/tvmx/device.h"
#include "tests/engine/gs/gs_fixture.h"
#include "tests/engine/gs/gs_program_fixture.h"
#include "tools/fixtures/gsgm_writer.h"

namespace gs_test {

using namespace vmk;

inline constexpr u64 k_position_format = 0x3;   // three floats: 12 bytes
inline constexpr u64 k_skinned_format = 0x3C3;  // position, four byte weights and indices
inline constexpr u16 k_none = 0xFFFF;

struct node_plan {
    u16 child = k_none;
    u16 sibling = k_none;
    u32 flags = 0;  // bit 0 push, bit 1 pop
    u32 name = 0;   // node-name index
    u32 kind = 0;
    float extra[4] = {};
    float bone_a[4] = {};
};

struct mesh_plan {
    u32 material = 0;
    u32 buffer = 0;
    std::vector<u16> list;
    std::vector<u16> strip;
    std::vector<u16> palette;  // bones; empty: no palette
    u32 node = 0;
    u32 base = 0;
    u32 vertices = 3;  // vertices used
};

struct material_plan {
    u32 effect = 0;
    u32 first_mesh = 0;
    u32 mesh_count = 1;
    u32 colour = 0;
    u16 textures[8] = {0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF};
    u32 flags = 0;
    u8 byte28 = 0;
    u8 layer = 0;
    u8 byte30 = 0;
    float values[16] = {};
    u16 halves[30] = {};
};

struct object_plan {
    u32 number = 0;
    u32 node = 0;
    std::vector<u16> meshes;
};

struct buffer_plan {
    u64 format = k_position_format;
    std::vector<u8> vertices;  // vertex bytes; count = size / vertex size
    u32 stride = 12;
};

struct model_plan {
    std::string name = "model";
    u32 version = 0x40002;
    std::vector<node_plan> nodes;
    u32 bones = 0;
    std::vector<std::string> node_names;
    std::vector<object_plan> objects;
    std::vector<mesh_plan> meshes;
    std::vector<material_plan> materials;
    std::vector<buffer_plan> buffers;
    std::vector<std::string> textures;
    std::vector<std::string> effects;
    std::vector<u16> header_list;
    bool palettes16 = false;
    float bounds[12] = {1, 2, 3, 4, 0.5f, 0.5f, 0.5f, 0, 0, 0, 0, 1};
};

inline gmd_name name_record(const std::string& text) {
    const HashedName key(text.c_str());
    gmd_name n{};
    std::memcpy(&n, &key, sizeof n);
    return n;
}

// A block laid out as preparation leaves it: machine order, self-relative
// offsets, byte 7 set.
inline std::vector<u8> prepared_block(const model_plan& plan) {
    std::vector<u8> out(k_gmd_header_size, 0);
    const auto align = [&] {
        while (out.size() % 16 != 0) {
            out.push_back(0);
        }
    };
    const auto table = [&](u32 at, const void* data, size_t bytes, u32 count) {
        u32 offset = 0;
        if (bytes != 0) {
            align();
            offset = static_cast<u32>(out.size()) - at;
            const u8* p = static_cast<const u8*>(data);
            out.insert(out.end(), p, p + bytes);
        }
        std::memcpy(out.data() + at, &offset, 4);
        std::memcpy(out.data() + at + 4, &count, 4);
    };
    const auto names = [&](u32 at, const std::vector<std::string>& list) {
        std::vector<gmd_name> records;
        for (const std::string& n : list) {
            records.push_back(name_record(n));
        }
        table(at, records.data(), records.size() * sizeof(gmd_name),
              static_cast<u32>(records.size()));
    };

    std::vector<gmd_node> nodes(plan.nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        const node_plan& p = plan.nodes[i];
        gmd_node& n = nodes[i];
        n = {};
        n.number = static_cast<u32>(i);
        n.child = p.child;
        n.sibling = p.sibling;
        n.flags = p.flags;
        n.name = p.name;
        n.kind = p.kind;
        n.rotation[3] = 1;
        n.scale[0] = n.scale[1] = n.scale[2] = 1;
        std::memcpy(n.extra, p.extra, 16);
        std::memcpy(n.bone_a, p.bone_a, 16);
    }
    table(0x30, nodes.data(), nodes.size() * 128, static_cast<u32>(nodes.size()));

    // Draw lists first, so that objects know their offsets.
    std::vector<u16> draw;
    std::vector<gmd_object> objects(plan.objects.size());
    for (size_t i = 0; i < objects.size(); ++i) {
        const object_plan& p = plan.objects[i];
        gmd_object& o = objects[i];
        o = {};
        o.number = p.number;
        o.node = p.node;
        o.draw_list = static_cast<u32>(draw.size() * 2);
        draw.push_back(static_cast<u16>(p.meshes.size()));
        draw.push_back(0);
        for (u16 mesh : p.meshes) {
            draw.push_back(0);
            draw.push_back(mesh);
        }
        o.bounds[3] = 1;
    }
    table(0x38, objects.data(), objects.size() * 64, static_cast<u32>(objects.size()));

    std::vector<u16> indices;
    std::vector<u8> palettes;
    std::vector<gmd_mesh> meshes(plan.meshes.size());
    for (size_t i = 0; i < meshes.size(); ++i) {
        const mesh_plan& p = plan.meshes[i];
        gmd_mesh& m = meshes[i];
        m = {};
        m.number = static_cast<u32>(i);
        m.material = p.material;
        m.vertex_buffer = p.buffer;
        m.vertex_count = p.vertices;
        m.list_count = static_cast<u32>(p.list.size());
        m.list_first = static_cast<u32>(indices.size());
        indices.insert(indices.end(), p.list.begin(), p.list.end());
        m.strip_count = static_cast<u32>(p.strip.size());
        m.strip_first = static_cast<u32>(indices.size());
        indices.insert(indices.end(), p.strip.begin(), p.strip.end());
        m.bone_node = p.node;
        m.base_vertex = p.base;
        if (!p.palette.empty()) {
            m.has_palette = 1;
            m.palette = static_cast<u32>(palettes.size());
            const auto put = [&](u16 v) {
                if (plan.palettes16) {
                    palettes.push_back(static_cast<u8>(v));
                    palettes.push_back(static_cast<u8>(v >> 8));
                } else {
                    palettes.push_back(static_cast<u8>(v));
                }
            };
            put(static_cast<u16>(p.palette.size()));
            for (u16 b : p.palette) {
                put(b);
            }
        }
    }
    table(0x40, meshes.data(), meshes.size() * 64, static_cast<u32>(meshes.size()));

    std::vector<gmd_material> materials(plan.materials.size());
    std::vector<gmd_material_params> params(plan.materials.size());
    for (size_t i = 0; i < materials.size(); ++i) {
        const material_plan& p = plan.materials[i];
        gmd_material& m = materials[i];
        m = {};
        m.number = static_cast<u32>(i);
        m.word1 = p.colour;
        m.effect = p.effect;
        m.first_mesh = p.first_mesh;
        m.mesh_count = p.mesh_count;
        m.flags = p.flags;
        m.bytes[0] = p.byte28;
        m.bytes[1] = p.layer;
        m.bytes[2] = p.byte30;
        for (u32 t = 0; t < 7; ++t) {
            m.words[t] = p.textures[t];
        }
        m.word15 = p.textures[7];
        params[i] = {};
        std::memcpy(params[i].values, p.values, sizeof p.values);
        std::memcpy(params[i].halves, p.halves, sizeof p.halves);
    }
    table(0x48, materials.data(), materials.size() * 128, static_cast<u32>(materials.size()));
    const gmd_colour colour{{1, 1}, {0, 0xFF000000u}};
    table(0x50, &colour, plan.materials.empty() ? 0 : 16, plan.materials.empty() ? 0 : 1);

    std::vector<gmd_matrix> binds(plan.bones);
    for (gmd_matrix& b : binds) {
        b = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    }
    table(0x58, binds.data(), binds.size() * 64, plan.bones);

    std::vector<u8> vertex_data;
    std::vector<gmd_vertex_buffer> buffers(plan.buffers.size());
    for (size_t i = 0; i < buffers.size(); ++i) {
        const buffer_plan& p = plan.buffers[i];
        gmd_vertex_buffer& b = buffers[i];
        b = {};
        b.number = static_cast<u32>(i);
        b.vertex_count = static_cast<u32>(p.vertices.size() / p.stride);
        std::memcpy(b.format_words, &p.format, 8);
        b.data_offset = static_cast<u32>(vertex_data.size());
        b.data_size = static_cast<u32>(p.vertices.size());
        b.stride = p.stride;
        vertex_data.insert(vertex_data.end(), p.vertices.begin(), p.vertices.end());
        while (vertex_data.size() % 16 != 0) {
            vertex_data.push_back(0);
        }
    }
    table(0x60, buffers.data(), buffers.size() * 32, static_cast<u32>(buffers.size()));
    table(0x68, vertex_data.data(), vertex_data.size(), 0);
    names(0x70, plan.textures);
    names(0x78, plan.effects);
    names(0x80, plan.node_names);
    table(0x88, indices.data(), indices.size() * 2, static_cast<u32>(indices.size()));
    table(0x90, draw.data(), plan.meshes.empty() ? 0 : draw.size() * 2,
          plan.meshes.empty() ? 0 : static_cast<u32>(draw.size() * 2));
    table(0x98, palettes.data(), palettes.size(), static_cast<u32>(palettes.size()));
    table(0xD0, params.data(), params.size() * 128, static_cast<u32>(params.size()));
    table(0xD8, plan.header_list.data(), plan.header_list.size() * 2,
          static_cast<u32>(plan.header_list.size()));
    align();

    gmd_header* h = gmd_header_of(out.data());
    h->magic = k_gmd_magic;
    h->platform = static_cast<u8>(k_gmd_native_platform);
    h->relocated = 0xFF;
    h->version = plan.version;
    h->name = name_record(plan.name);
    std::memcpy(h->bounds, plan.bounds, sizeof plan.bounds);
    h->instance_words[0] = 0x11;
    h->instance_words[3] = 0x44;
    h->flags = plan.palettes16 ? k_gmd_flag_palette16 : 0;
    return out;
}

// Three vertices and one triangle: one node, one object, one mesh drawn
// with one material of effect "fx_a" and texture "tex_a".
inline model_plan triangle_plan(const std::string& name = "model") {
    model_plan p;
    p.name = name;
    p.nodes = {node_plan{}};
    p.node_names = {"root"};
    p.objects = {object_plan{0, 0, {0}}};
    mesh_plan mesh;
    mesh.list = {0, 1, 2};
    mesh.strip = {0, 1, 2, 2};
    p.meshes = {mesh};
    material_plan material;
    material.textures[0] = 0;
    p.materials = {material};
    buffer_plan buffer;
    buffer.vertices.assign(36, 0);
    p.buffers = {buffer};
    p.textures = {"tex_a"};
    p.effects = {"fx_a"};
    return p;
}

// A model file as stored, its name records carrying the key's sum (the
// names are looked up as keys) in the file's byte order.
inline std::vector<u8> model_file(const fixtures::gsgm_plan& plan) {
    fixtures::gsgm_layout layout;
    std::vector<u8> file = fixtures::gsgm_file(plan, &layout);
    const auto rekey = [&](u32 at) {
        char text[31] = {};
        std::memcpy(text, file.data() + at + 2, 30);
        u16 sum = HashedName(text).sum;
        if (plan.big_endian) {
            sum = static_cast<u16>(sum >> 8 | sum << 8);
        }
        std::memcpy(file.data() + at, &sum, 2);
    };
    rekey(0x10);
    const std::pair<u32, size_t> tables[] = {
        {layout.texture_names, plan.texture_names.size()},
        {layout.effect_names, plan.effect_names.size()},
        {layout.node_names, plan.node_names.size()},
    };
    for (const auto& [at, count] : tables) {
        for (u32 i = 0; at != 0 && i < count; ++i) {
            rekey(at + 32 * i);
        }
    }
    return file;
}

// The triangle model as a little-endian file.
inline std::vector<u8> triangle_file(const std::string& name) {
    fixtures::gsgm_plan p;
    p.name = name;
    p.nodes = {fixtures::gsgm_node{}};
    p.node_names = {"root"};
    fixtures::gsgm_object object;
    object.meshes = {0};
    p.objects = {object};
    fixtures::gsgm_mesh mesh;
    mesh.vertex_count = 3;
    mesh.list = {0, 1, 2};
    mesh.strip = {0, 1, 2, 2};
    p.meshes = {mesh};
    fixtures::gsgm_material material;
    material.mesh_count = 1;
    material.texture_count = 1;
    material.textures[0] = 0;
    p.materials = {material};
    p.colours = {fixtures::gsgm_colour{}};
    p.vertex_buffers = {fixtures::gsgm_plain_buffer(3, 1)};
    p.texture_names = {"tex_a"};
    p.effect_names = {"fx_a"};
    return model_file(p);
}

class model_fixture : public core_fixture {
protected:
    void SetUp() override {
        core_fixture::SetUp();
        gs_context_params params;
        params.release_thread = false;
        params.capacities[k_slots_models] = 3;
        ASSERT_EQ(gs_context_start(params), k_ok);
        gs_device_calls calls;
        calls.d3d_device = []() -> platform::gpu::ID3D11Device* { return g_render_system->device; };
        previous_calls_ = gs_install_device_calls(calls);
        // Buffers are made on the device layer's device.
        previous_device_ = ::tvmx::g_device;
        ::tvmx::g_device = g_render_system->device;
        gs_texture_install_release();
        for (u32 i = 0; i < 4; ++i) {
            ASSERT_EQ(gs_texture_create_cached(k_texkind_2d, 4, 4, 1, 1, 0x8110CD9C,
                                               k_usage_shader_resource, HashedName{}, 0, nullptr,
                                               false, nullptr),
                      i + 1);
        }
        for (const char* name : {"fx_a", "fx_b"}) {
            const fixtures::bytes effect =
                fixtures::write_effect(simple(name, static_cast<u8>(programs.size() + 1)));
            programs.push_back(gs_effect_program_create(effect.data(), effect.size(), name));
        }
        ASSERT_NE(programs[0], 0u);
        ASSERT_NE(programs[1], 0u);
    }
    void TearDown() override {
        for (u64 p : programs) {
            gs_program_release(p);
        }
        for (u32 h = 1; h <= 4; ++h) {
            gs_texture_release_handle(h);
        }
        for (avl_hook* root : gs_context()->model_trees) {
            EXPECT_EQ(root, nullptr) << "a model left registered";
        }
        gs_install_device_calls(previous_calls_);
        ::tvmx::g_device = previous_device_;
        // The state objects that replayed draws made.
        cgs_system& s = *gs_context();
        gs_sampler_state_cache_clear(s);
        gs_blend_state_cache_clear(s);
        gs_depth_stencil_state_cache_clear(s);
        gs_raster_state_cache_clear(s);
        gs_context_stop();
        core_fixture::TearDown();
    }
    static u32 texture_refs(u32 handle) {
        const cgs_texture* t = gs_texture_object(handle);
        return t != nullptr ? t->refs.load() : 0;
    }
    cgs_model_instance* create(std::vector<u8>& block, u32 flags = 0) {
        return gs_model_create(block.data(), block.size(), "", flags);
    }

    std::vector<u64> programs;

private:
    gs_device_calls previous_calls_;
    platform::gpu::ID3D11Device* previous_device_ = nullptr;
};

}  // namespace gs_test
