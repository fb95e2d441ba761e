#include "src/fighter/hit_collision_sets.h"

#include <cstdlib>

#include "src/core/startup_globals.h"

constinit HitCollisionSets g_hit_collision_sets;

namespace {
const bool g_storage_teardown_registered = core::register_exit_routine(
    [](void* table) { static_cast<HitCollisionSets*>(table)->FreeStorage(); },
    &g_hit_collision_sets);
}  // namespace

bool HitCollisionSets::Add(CHitCollisionSet* set) {
    if (set == nullptr) {
        return false;
    }
    if (count == capacity) {
        if (capacity > 0x3fffffffu) {
            return false;
        }
        const vmk::u32 grown = capacity == 0 ? 8 : capacity * 2;
        void* const block = std::realloc(data, sizeof(CHitCollisionSet*) * grown);
        if (block == nullptr) {
            return false;
        }
        data = static_cast<CHitCollisionSet**>(block);
        capacity = grown;
    }
    data[count++] = set;
    return true;
}

void HitCollisionSets::ReleaseAll() {
    for (vmk::u32 i = 0; i < count; ++i) {
        delete data[i];
        data[i] = nullptr;
    }
    std::free(data);
    data = nullptr;
    capacity = 0;
    count = 0;
}

void HitCollisionSets::FreeStorage() {
    std::free(data);
    data = nullptr;
    capacity = 0;
    count = 0;
}
