#include "engine/gs/gs_program.h"

#include <cstddef>
#include <new>

#include "engine/core/lock.h"
#include "engine/file/buffer.h"
#include "engine/gs/gs_effect.h"
#include "engine/gs/gs_keys.h"
#include "engine/gs/gs_shader_stage.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/gs_system_shaders.h"

namespace vmk {

namespace {

using program_tree =
    gs_name_tree<cgs_effect_program, offsetof(cgs_effect_program, hook), &cgs_effect_program::key>;

lock_word& program_lock(cgs_system& s) { return s.registry_lock(k_lock_effect_programs); }
cgs_slot_table& program_slots(cgs_system& s) { return s.slot_tables[k_slots_effect_programs]; }
avl_hook*& program_root(cgs_system& s) { return s.shader_trees[k_tree_effect_programs]; }

cgs_effect_program* find(cgs_system& s, const HashedName& key) {
    return gs_name_find<cgs_effect_program, offsetof(cgs_effect_program, hook),
                        &cgs_effect_program::key>(program_root(s), key);
}

cgs_effect_program* of_handle(cgs_system& s, u64 handle) {
    return static_cast<cgs_effect_program*>(
        gs_slot_lookup(program_slots(s), gs_program_slot(handle)));
}

cgs_effect_program* allocate(cgs_system& s, const HashedName& key) {
    void* memory = s.gs_allocator->allocate(sizeof(cgs_effect_program), 16);
    if (memory == nullptr) {
        return nullptr;
    }
    auto* p = new (memory) cgs_effect_program{};
    p->key = key;
    return p;
}

void free_program(cgs_system& s, cgs_effect_program* p) {
    p->~cgs_effect_program();
    s.gs_allocator->free(p);
}

// Drops the shader references a handle holds (under the shader lock).
void release_shaders(cgs_system& s, u64 handle) {
    gs_stage_release_unlocked(s, gs_shader_stage::vertex, handle);
    gs_stage_release_unlocked(s, gs_shader_stage::pixel, handle);
    if (gs_program_stage_word(handle) != 0) {
        gs_fx_stages_release_unlocked(s, gs_program_stage_word(handle));
    }
}

// Releases what a registered program holds, then frees it (exclusive hold).
void destroy(cgs_system& s, cgs_effect_program* p) {
    if (p->handle != 0) {
        critical_section_enter(s.registry_section);
        release_shaders(s, p->handle);
        critical_section_leave(s.registry_section);
        gs_slot_release(program_slots(s), gs_program_slot(p->handle));
        program_tree::remove(program_root(s), p);
    }
    free_program(s, p);
}

// Builds a new program from a checked effect (exclusive hold): its handle,
// or 0 with nothing taken.
u64 build(cgs_system& s, cgs_effect_program* p, const gs_effect_container& effect) {
    const u32 slot = gs_slot_alloc(program_slots(s), p);
    if (slot == 0) {
        return 0;
    }
    critical_section_enter(s.registry_section);
    char name[31];
    gs_effect_load_name(effect, name);
    u64 v = 0, ps = 0, stages = 0;
    bool ok = true;
    if (effect.vertex.size != 0) {
        v = gs_stage_load_unlocked(s, gs_shader_stage::vertex, effect.vertex.data,
                                   effect.vertex.size, name);
        ok = v != 0;
    }
    if (ok && effect.pixel.size != 0) {
        ps = gs_stage_load_unlocked(s, gs_shader_stage::pixel, effect.pixel.data, effect.pixel.size,
                                    name);
        ok = ps != 0;
    }
    if (ok && (effect.geometry.size != 0 || effect.tessellation)) {
        stages = gs_fx_stages_load_unlocked(s, effect, name);
        ok = stages != 0;
    }
    u64 handle = 0;
    if (ok) {
        handle =
            (v & 0xFFFF) | (ps & 0xFFFF0000u) | u64{slot} << 32 | gs_program_stage_word(stages);
        p->handle = handle;
        program_tree::insert(program_root(s), p);
    } else {
        release_shaders(s, (v & 0xFFFF) | (ps & 0xFFFF0000u) | gs_program_stage_word(stages));
        gs_slot_release(program_slots(s), slot);
    }
    critical_section_leave(s.registry_section);
    return handle;
}

// Drops one reference under the exclusive hold.
s32 release_locked(cgs_system& s, cgs_effect_program* p) {
    const u32 before = p->references.load(std::memory_order_relaxed);
    if (before == 0) {
        return 0;
    }
    p->references.store(before - 1, std::memory_order_relaxed);
    if (before == 1) {
        destroy(s, p);
    }
    return static_cast<s32>(before - 1);
}

}  // namespace

u64 gs_effect_program_create(const void* data, u64 size, const char* source) {
    cgs_system* s = gs_context();
    gs_effect_container effect;
    if (s == nullptr || !gs_effect_read(data, size, effect, source)) {
        return 0;
    }
    rw_write_guard hold(program_lock(*s));
    if (cgs_effect_program* found = find(*s, effect.name)) {
        found->references.fetch_add(1, std::memory_order_relaxed);
        return found->handle;
    }
    cgs_effect_program* p = allocate(*s, effect.name);
    if (p == nullptr) {
        return 0;
    }
    const u64 handle = build(*s, p, effect);
    if (handle == 0) {
        free_program(*s, p);
    } else {
        // The render core sends a draw's constant blocks and textures by
        // what its program tables say the two stages read.
        gs_register_program(static_cast<u32>(handle));
    }
    return handle;
}

u64 gs_effect_program_load(const char* path) {
    csl_buffer* file = csl_buffer_load_file(path, k_shader_file_flags, nullptr);
    if (file == nullptr) {
        return 0;
    }
    const u64 handle = gs_effect_program_create(file->data(), file->size(), path);
    csl_buffer::release(file);
    return handle;
}

u64 gs_program_create(const HashedName& key, u32 vertex, u32 pixel_word) {
    cgs_system* s = gs_context();
    if (s == nullptr) {
        return 0;
    }
    rw_write_guard hold(program_lock(*s));
    if (cgs_effect_program* found = find(*s, key)) {
        found->references.fetch_add(1, std::memory_order_relaxed);
        return found->handle;
    }
    const u64 v = vertex & 0xFFFF;
    const u64 ps = pixel_word & 0xFFFF0000u;
    cgs_effect_program* p = allocate(*s, key);
    if (p == nullptr) {
        return 0;
    }
    const u32 slot = gs_slot_alloc(program_slots(*s), p);
    u64 handle = 0;
    if (slot != 0) {
        critical_section_guard shaders(s->registry_section);
        // A slot that names no shader would later release another shader's
        // reference: such a pair makes no program.
        if ((v == 0 || gs_stage_lookup(*s, gs_shader_stage::vertex, v) != nullptr) &&
            (ps == 0 || gs_stage_lookup(*s, gs_shader_stage::pixel, ps) != nullptr)) {
            gs_stage_add_ref_unlocked(*s, gs_shader_stage::vertex, v);
            gs_stage_add_ref_unlocked(*s, gs_shader_stage::pixel, ps);
            handle = v | ps | u64{slot} << 32;
            p->handle = handle;
            program_tree::insert(program_root(*s), p);
        } else {
            gs_slot_release(program_slots(*s), slot);
        }
    }
    if (handle == 0) {
        free_program(*s, p);
    }
    return handle;
}

cgs_effect_program* gs_program_find_object(const HashedName& key) {
    cgs_system* s = gs_context();
    if (s == nullptr) {
        return nullptr;
    }
    rw_read_guard hold(program_lock(*s));
    return find(*s, key);
}

cgs_effect_program* gs_program_of_handle(u64 handle) {
    cgs_system* s = gs_context();
    if (s == nullptr) {
        return nullptr;
    }
    rw_read_guard hold(program_lock(*s));
    return of_handle(*s, handle);
}

u64 gs_program_find(const HashedName& key) {
    cgs_system* s = gs_context();
    if (s == nullptr) {
        return 0;
    }
    rw_read_guard hold(program_lock(*s));
    cgs_effect_program* p = find(*s, key);
    if (p == nullptr) {
        return 0;
    }
    p->references.fetch_add(1, std::memory_order_relaxed);
    return p->handle;
}

s32 gs_program_addref(const HashedName& key) {
    cgs_system* s = gs_context();
    if (s == nullptr) {
        return 0;
    }
    rw_read_guard hold(program_lock(*s));
    cgs_effect_program* p = find(*s, key);
    return p != nullptr ? static_cast<s32>(p->references.fetch_add(1) + 1) : 0;
}

s32 gs_program_addref(u64 handle) {
    cgs_system* s = gs_context();
    if (s == nullptr) {
        return 0;
    }
    rw_read_guard hold(program_lock(*s));
    cgs_effect_program* p = of_handle(*s, handle);
    return p != nullptr ? static_cast<s32>(p->references.fetch_add(1) + 1) : 0;
}

s32 gs_program_release(u64 handle) {
    cgs_system* s = gs_context();
    if (s == nullptr) {
        return 0;
    }
    rw_write_guard hold(program_lock(*s));
    cgs_effect_program* p = of_handle(*s, handle);
    return p != nullptr ? release_locked(*s, p) : 0;
}

s32 gs_program_release(const HashedName& key) {
    cgs_system* s = gs_context();
    if (s == nullptr) {
        return 0;
    }
    rw_write_guard hold(program_lock(*s));
    cgs_effect_program* p = find(*s, key);
    return p != nullptr ? release_locked(*s, p) : 0;
}

s32 gs_program_release(cgs_effect_program* program) {
    cgs_system* s = gs_context();
    if (s == nullptr || program == nullptr) {
        return 0;
    }
    rw_write_guard hold(program_lock(*s));
    // Only a registered program is released: a stale pointer is not touched.
    if (of_handle(*s, program->handle) != program) {
        return 0;
    }
    return release_locked(*s, program);
}

void gs_program_cache_clear(cgs_system& system) {
    rw_write_guard hold(program_lock(system));
    while (avl_hook* root = program_root(system)) {
        destroy(system, program_tree::object_of(root));
    }
}

}  // namespace vmk
