// The caches the model instances share: material states and
// texture-coordinate animation states.
//
// Each cache is a short list of reference-counted entries keyed by a CRC-32C
// of what they hold; identical contents share one entry. A spin lock per
// cache guards its list; counts change under it, so the release that frees
// cannot race a look-up that would revive the entry.
#include <algorithm>
#include <cstring>
#include <new>

#include "engine/core/lock.h"
#include "engine/core/services/crc32c.h"
#include "engine/gs/gs_model.h"
#include "engine/gs/gs_system.h"

namespace vmk {

namespace {

isl_allocator* allocator() {
    cgs_system* s = gs_context();
    return s != nullptr ? s->gs_allocator : nullptr;
}

// One cache: a singly linked list of entries of T, each {next, count, crc}.
template <typename T>
struct shared_cache {
    lock_word lock{0};
    T* head = nullptr;

    template <typename Same, typename Make>
    T* get(u32 crc, Same same, Make make) {
        spin_lock(lock);
        for (T* e = head; e != nullptr; e = e->next) {
            if (e->crc == crc && same(*e)) {
                ++e->references;
                spin_unlock(lock);
                return e;
            }
        }
        T* e = make();
        if (e != nullptr) {
            e->crc = crc;
            e->next = head;
            head = e;
        }
        spin_unlock(lock);
        return e;
    }

    // The count left; at 0 the entry leaves the list and is freed.
    u32 release(T* entry) {
        if (entry == nullptr) {
            return 0;
        }
        spin_lock(lock);
        const u32 left = --entry->references;
        if (left == 0) {
            for (T** at = &head; *at != nullptr; at = &(*at)->next) {
                if (*at == entry) {
                    *at = entry->next;
                    break;
                }
            }
        }
        spin_unlock(lock);
        if (left == 0) {
            isl_allocator* a = allocator();
            entry->~T();
            if (a != nullptr) {
                a->free(entry);
            }
        }
        return left;
    }
};

template <typename T>
T* make_entry(u64 bytes) {
    isl_allocator* a = allocator();
    void* memory = a != nullptr ? a->allocate(bytes, alignof(T)) : nullptr;
    return memory != nullptr ? new (memory) T{} : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- material states

struct cgs_material_state {
    cgs_material_state* next = nullptr;
    u32 references = 1;
    u32 crc = 0;
    u32 flags = 0;
    gs_material_desc desc{};
};

struct cgs_anim_state {
    cgs_anim_state* next = nullptr;
    u32 references = 1;
    u32 crc = 0;
    gs_anim_desc desc{};
};

namespace {
shared_cache<cgs_material_state> g_material_states;
shared_cache<cgs_anim_state> g_anim_states;
}  // namespace

cgs_material_state* gs_material_state_get(const gs_material_desc& desc, u32 flags) {
    const u32 crc = crc32c(&desc, sizeof desc);
    return g_material_states.get(
        crc,
        [&](const cgs_material_state& s) {
            return s.flags == flags && std::memcmp(&s.desc, &desc, sizeof desc) == 0;
        },
        [&]() {
            cgs_material_state* s = make_entry<cgs_material_state>(sizeof(cgs_material_state));
            if (s != nullptr) {
                s->desc = desc;
                s->flags = flags;
            }
            return s;
        });
}

u32 gs_material_state_release(cgs_material_state* state) {
    return g_material_states.release(state);
}

const gs_material_desc* gs_material_state_desc(const cgs_material_state* state) {
    return state != nullptr ? &state->desc : nullptr;
}

cgs_anim_state* gs_anim_state_get(const gs_anim_desc& desc) {
    const u32 crc = crc32c(&desc, sizeof desc);
    return g_anim_states.get(
        crc, [&](const cgs_anim_state& s) { return std::memcmp(&s.desc, &desc, sizeof desc) == 0; },
        [&]() {
            cgs_anim_state* s = make_entry<cgs_anim_state>(sizeof(cgs_anim_state));
            if (s != nullptr) {
                s->desc = desc;
            }
            return s;
        });
}

u32 gs_anim_state_release(cgs_anim_state* state) { return g_anim_states.release(state); }

const gs_anim_desc* gs_anim_state_desc(const cgs_anim_state* state) {
    return state != nullptr ? &state->desc : nullptr;
}

}  // namespace vmk
