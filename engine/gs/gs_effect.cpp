#include "engine/gs/gs_effect.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "engine/core/bytes.h"
#include "engine/gs/gs_keys.h"
#include "engine/gs/gs_shader_stage.h"
#include "engine/gs/gs_system.h"

namespace vmk {

static_assert(sizeof(HashedName) == 32);

namespace {

constexpr const char* k_what = "gs: effect";

u64 key_of(const cgs_stage_set& s) { return s.key; }
using set_tree = gs_u64_tree<cgs_stage_set, offsetof(cgs_stage_set, hook), &key_of>;

cgs_slot_table& set_slots(cgs_system& s) { return s.slot_tables[k_slots_effects]; }
avl_hook*& set_root(cgs_system& s) { return s.shader_trees[k_tree_effects]; }

u32 set_slot_of(u64 word) { return static_cast<u32>(word >> 48) & k_stage_set_max_slot; }

// Reads the part whose offset and size sit at `at`: a refusal when it does
// not lie within the effect's total size.
refusal read_part(const u8* p, u32 total, u32 at, gs_effect_part& out) {
    const u32 offset = load_le32(p + at);
    const u32 size = load_le32(p + at + 4);
    out = {};
    if (size == 0) {
        return {};
    }
    if (offset > total || size > total - offset) {
        return {"part past the total size", at};
    }
    out.data = p + offset;
    out.size = size;
    return {};
}

}  // namespace

refusal gs_effect_check(const void* data, u64 size, gs_effect_container& out) {
    out = {};
    const u8* p = static_cast<const u8*>(data);
    if (p == nullptr || size < k_effect_header_bytes) {
        return {"header past the end", 0};
    }
    if (std::memcmp(p, "GSFX", 4) != 0) {
        return {"wrong magic", 0};
    }
    out.version = load_le32(p + 8);
    if (out.version < k_effect_min_version) {
        return {"version below 0x50000", 8};
    }
    out.total_size = load_le32(p + 12);
    if (out.total_size < k_effect_header_bytes || out.total_size > size) {
        return {"total size outside the header and the block", 12};
    }
    std::memcpy(&out.name, p + 16, sizeof out.name);
    const u32 total = out.total_size;
    if (refusal r = read_part(p, total, 48, out.vertex)) {
        return r;
    }
    if (refusal r = read_part(p, total, 56, out.pixel)) {
        return r;
    }
    if (refusal r = read_part(p, total, 64, out.geometry)) {
        return r;
    }
    gs_effect_part block;
    if (refusal r = read_part(p, total, 72, block)) {
        return r;
    }
    if (block.size != 0) {
        if (block.size < k_effect_tessellation_bytes) {
            return {"tessellation block too small", 76};
        }
        const u64 at = static_cast<u64>(block.data - p);
        const u32 hull = load_le32(block.data + 16);
        const u32 domain = load_le32(block.data + 24);
        if (hull >= block.size) {
            return {"hull container past the tessellation block", at + 16};
        }
        if (domain >= block.size) {
            return {"domain container past the tessellation block", at + 24};
        }
        out.tessellation = true;
        out.hull = {block.data + hull, block.size - hull};
        out.domain = {block.data + domain, block.size - domain};
    }
    return {};
}

bool gs_effect_read(const void* data, u64 size, gs_effect_container& out, const char* source) {
    const refusal why = gs_effect_check(data, size, out);
    if (why) {
        report_refusal(k_what, why, size, source, data);
        return false;
    }
    return true;
}

void gs_effect_load_name(const gs_effect_container& effect, char (&out)[31]) {
    std::memcpy(out, effect.name.name, HashedName::k_name_bytes);
    out[HashedName::k_name_bytes] = 0;
}

// ---------------------------------------------------------------- stage sets

cgs_stage_set* gs_fx_stages_lookup(cgs_system& system, u64 word) {
    return static_cast<cgs_stage_set*>(gs_slot_lookup(set_slots(system), set_slot_of(word)));
}

void gs_fx_stages_destroy(cgs_system& system, cgs_stage_set* set) {
    if (set == nullptr || set->word == 0) {
        return;
    }
    if (set->geometry != nullptr) {
        gs_stage_release_unlocked(system, gs_shader_stage::geometry, set->geometry->handle);
    }
    if (set->hull != nullptr) {
        gs_stage_release_unlocked(system, gs_shader_stage::hull, set->hull->handle);
    }
    if (set->domain != nullptr) {
        gs_stage_release_unlocked(system, gs_shader_stage::domain, set->domain->handle);
    }
    set->geometry = set->hull = set->domain = nullptr;
    set->program = cgs_stage_program_set{};
    gs_slot_release(set_slots(system), set_slot_of(set->word));
    set_tree::remove(set_root(system), set);
    set->word = 0;
}

const cgs_stage_program_set* gs_fx_stage_program_set(u32 slot) {
    cgs_system* s = gs_context();
    const auto* set = s != nullptr ? static_cast<const cgs_stage_set*>(
                                         gs_slot_lookup(set_slots(*s), slot & k_stage_set_max_slot))
                                   : nullptr;
    return set != nullptr && set->word != 0 ? &set->program : nullptr;
}

s32 gs_fx_stages_add_ref_unlocked(cgs_system& system, u64 word) {
    cgs_stage_set* set = gs_fx_stages_lookup(system, word);
    return set != nullptr ? ++set->references : 0;
}

s32 gs_fx_stages_release_unlocked(cgs_system& system, u64 word) {
    cgs_stage_set* set = gs_fx_stages_lookup(system, word);
    if (set == nullptr) {
        return 0;
    }
    const s32 count = --set->references;
    if (count == 0) {
        gs_fx_stages_destroy(system, set);
        set->~cgs_stage_set();
        system.gs_allocator->free(set);
    }
    return count;
}

u64 gs_fx_stages_load_unlocked(cgs_system& system, const gs_effect_container& effect,
                               const char* name) {
    if (effect.geometry.size == 0 && !effect.tessellation) {
        return 0;
    }
    // Each load adds a reference that is given back at the end: the set
    // alone keeps one on each of its shaders.
    u64 g = 0, h = 0, d = 0;
    bool loaded = true;
    if (effect.geometry.size != 0) {
        g = gs_stage_load_unlocked(system, gs_shader_stage::geometry, effect.geometry.data,
                                   effect.geometry.size, name);
        loaded = g != 0;
    }
    if (loaded && effect.tessellation) {
        h = gs_stage_load_unlocked(system, gs_shader_stage::hull, effect.hull.data,
                                   effect.hull.size, name);
        d = h == 0 ? 0
                   : gs_stage_load_unlocked(system, gs_shader_stage::domain, effect.domain.data,
                                            effect.domain.size, name);
        loaded = h != 0 && d != 0;
    }
    u64 word = 0;
    if (loaded) {
        const u64 key = (g & 0xFFFF) | (h & 0xFFFF0000u) | (d & 0xFFFF00000000u);
        if (cgs_stage_set* found = set_tree::find(set_root(system), key)) {
            ++found->references;
            word = found->word;
        } else if (void* memory = system.gs_allocator->allocate(sizeof(cgs_stage_set), 16)) {
            auto* set = new (memory) cgs_stage_set{};
            const u32 slot = gs_slot_alloc(set_slots(system), set);
            if (slot == 0 || slot > k_stage_set_max_slot) {
                gs_slot_release(set_slots(system), slot);
                set->~cgs_stage_set();
                system.gs_allocator->free(set);
            } else {
                set->key = key;
                set->geometry = gs_stage_lookup(system, gs_shader_stage::geometry, g);
                set->hull = gs_stage_lookup(system, gs_shader_stage::hull, h);
                set->domain = gs_stage_lookup(system, gs_shader_stage::domain, d);
                gs_stage_add_ref_unlocked(system, gs_shader_stage::geometry, g);
                gs_stage_add_ref_unlocked(system, gs_shader_stage::hull, h);
                gs_stage_add_ref_unlocked(system, gs_shader_stage::domain, d);
                set->program.geometry = set->geometry;
                set->program.hull = set->hull;
                set->program.domain = set->domain;
                set->program.flags = static_cast<u16>((g != 0 ? k_stage_set_geometry : 0) |
                                                      (h != 0 ? k_stage_set_hull_domain : 0));
                const u64 presence = u64{g != 0} | u64{h != 0} << 1;
                set->word = key | (presence << 14 | slot) << 48;
                set_tree::insert(set_root(system), set);
                word = set->word;
            }
        }
    }
    gs_stage_release_unlocked(system, gs_shader_stage::geometry, g);
    gs_stage_release_unlocked(system, gs_shader_stage::hull, h);
    gs_stage_release_unlocked(system, gs_shader_stage::domain, d);
    return word;
}

u64 gs_fx_stages_load_unlocked(cgs_system& system, const void* effect, u64 size, const char* name) {
    gs_effect_container c;
    if (!gs_effect_read(effect, size, c, name)) {
        return 0;
    }
    return gs_fx_stages_load_unlocked(system, c, name);
}

}  // namespace vmk
