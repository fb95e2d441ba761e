// Saving and restoring groups of a draw state's requested state, and the
// default texture in empty slots.
#include <algorithm>

#include "engine/gs/gs_draw_targets.h"

namespace vmk {

namespace gpu = platform::gpu;

namespace {

// Texture-handle bases and the sampler tables of the stages a snapshot
// carries textures for.
struct texture_stage {
    u32 group;
    u32 handles;    // first slot in texture_handles
    u32 fill_bit;   // bit of fill_empty_textures
    s32 dirty_bit;  // first sampler bit in dirty_groups (-1: none)
    bool compute;   // sampler bits in dirty_compute
    gpu::stage stage;
};
constexpr texture_stage k_texture_stages[4] = {
    {k_snapshot_vertex_textures, 0, k_fill_vertex, 32, false, gpu::stage::vertex},
    {k_snapshot_pixel_textures, 16, k_fill_pixel, 16, false, gpu::stage::pixel},
    {k_snapshot_geometry_textures, 32, k_fill_geometry, -1, false, gpu::stage::geometry},
    {k_snapshot_compute_textures, 80, k_fill_compute, 16, true, gpu::stage::compute},
};

// Binds the whole view of `handle` (none when it names no texture) at once.
void bind_texture(cgs_draw_state& ds, const texture_stage& st, u32 slot, u32 handle) {
    ds.texture_handles[st.handles + slot] = handle;
    gs_target_texture t;
    gpu::ID3D11ShaderResourceView* view = nullptr;
    if (gs_look_up_texture(handle, 0, t)) {
        view = t.view;
    }
    if (ds.context != nullptr) {
        ds.context->SetShaderResources(st.stage, slot, 1, &view);
    }
    if (st.compute) {
        ds.dirty_compute |= u64{1} << (st.dirty_bit + slot);
    } else if (st.dirty_bit >= 0) {
        ds.dirty_groups |= u64{1} << (st.dirty_bit + slot);
    }
}

}  // namespace

void cgs_state_snapshot::init() {
    *this = cgs_state_snapshot{};
    raster_key = 0x9F;
    blend_key = 0x08F0F0F0F0F0F0F0ull;
    depth_stencil_key = 0x8111811100FFFF13ull;
    for (auto& table : samplers) {
        std::fill(std::begin(table), std::end(table), cgs_default_sampler_entry);
    }
    std::fill(std::begin(compute_samplers), std::end(compute_samplers), cgs_default_sampler_entry);
}

void cgs_draw_state::save_state(cgs_state_snapshot& s, u32 groups) const {
    const u32 g = groups & k_snapshot_caller_mask;
    s.groups = g;
    if ((g & k_snapshot_programs) != 0) {
        s.program = program;
        std::copy(std::begin(stage_samplers[0]), std::end(stage_samplers[0]), s.samplers[0]);
        std::copy(std::begin(pixel_samplers), std::end(pixel_samplers), s.samplers[1]);
        std::copy(std::begin(stage_samplers[1]), std::end(stage_samplers[1]), s.samplers[2]);
    }
    if ((g & k_snapshot_compute) != 0) {
        s.compute_program = compute_program;
        std::copy(std::begin(stage_samplers[4]), std::end(stage_samplers[4]), s.compute_samplers);
    }
    for (u32 i = 0; i < 4; ++i) {
        if ((g & k_texture_stages[i].group) != 0) {
            std::copy_n(texture_handles + k_texture_stages[i].handles, 16, s.textures[i]);
        }
    }
    if ((g & k_snapshot_raster) != 0) {
        s.raster_key = raster_key;
        s.raster_words[0] = raster_words[0];
        s.raster_words[1] = raster_words[1];
    }
    if ((g & k_snapshot_blend) != 0) {
        s.blend_key = blend_key;
    }
    if ((g & k_snapshot_depth_stencil) != 0) {
        s.depth_stencil_key = depth_stencil_key;
        s.depth_stencil_word = depth_stencil_word;
    }
}

void cgs_draw_state::save_state_with_targets(cgs_state_snapshot& s, u32 groups) const {
    save_state(s, groups);
    s.groups |= k_snapshot_targets;
    s.colour_count = colour_count;
    std::copy(&target_handles[0][0], &target_handles[0][0] + 2 * k_colour_targets,
              &s.target_handles[0][0]);
    s.depth_record = depth_record;
}

void cgs_draw_state::restore_state(const cgs_state_snapshot& s) {
    const u32 g = s.groups;
    if ((g & k_snapshot_raster) != 0) {
        request_raster(s.raster_key, s.raster_words[0], s.raster_words[1]);
        dirty_groups |= 0x1;
    }
    if ((g & k_snapshot_blend) != 0) {
        blend_key = s.blend_key;
        dirty_groups |= 0x2;
    }
    if ((g & k_snapshot_depth_stencil) != 0) {
        u64 key = s.depth_stencil_key;
        u32 word = s.depth_stencil_word;
        if ((target_flags & k_target_depth_bound) != 0) {
            if ((target_flags & 0x100000) != 0) {
                key &= ~u64{2};
            }
        } else {
            key = (key & ~u64{0x3F}) | 0x20;
            word = 3;
        }
        if ((target_flags & k_target_has_stencil) == 0) {
            key = (key & 0xFF00007Full) | 0x8111811100FFFF00ull;
        }
        depth_stencil_key = key;
        depth_stencil_word = word;
        dirty_groups |= 0x4;
    }
    if ((g & k_snapshot_programs) != 0) {
        program = s.program;
        std::copy(std::begin(s.samplers[0]), std::end(s.samplers[0]), stage_samplers[0]);
        std::copy(std::begin(s.samplers[1]), std::end(s.samplers[1]), pixel_samplers);
        std::copy(std::begin(s.samplers[2]), std::end(s.samplers[2]), stage_samplers[1]);
        // Programs and every vertex and pixel sampler slot are looked at again.
        dirty_groups |= 0x70 | (u64{0xFFFFFFFF} << 16);
    }
    if ((g & k_snapshot_compute) != 0) {
        compute_program = s.compute_program;
        std::copy(std::begin(s.compute_samplers), std::end(s.compute_samplers), stage_samplers[4]);
        dirty_compute |= 0x1 | (u64{0xFFFF} << 16);
    }
    for (u32 i = 0; i < 4; ++i) {
        const texture_stage& st = k_texture_stages[i];
        if ((g & st.group) == 0) {
            continue;
        }
        for (u32 slot = 0; slot < 16; ++slot) {
            const u32 h = s.textures[i][slot];
            // A bound target is never read as a texture at the same time.
            if (h == 0 || h == texture_handles[st.handles + slot] || is_bound_target(h)) {
                continue;
            }
            bind_texture(*this, st, slot, h);
        }
    }
}

void cgs_draw_state::restore_state_with_targets(const cgs_state_snapshot& s) {
    if ((s.groups & k_snapshot_targets) != 0) {
        if (s.colour_count == 0 && s.depth_record == nullptr) {
            unbind_targets();
        } else {
            set_targets(s.target_handles, s.colour_count, s.depth_record, 0);
        }
    }
    restore_state(s);
}

void cgs_draw_state::fill_empty_textures(u32 stage_mask) {
    for (const texture_stage& st : k_texture_stages) {
        if ((stage_mask & st.fill_bit) == 0) {
            continue;
        }
        for (u32 slot = 0; slot < 16; ++slot) {
            if (texture_handles[st.handles + slot] == 0) {
                bind_texture(*this, st, slot, 1);
            }
        }
    }
}

}  // namespace vmk
