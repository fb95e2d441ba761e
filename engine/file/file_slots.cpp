#include "engine/file/file_slots.h"

#include <bit>
#include <cstdint>

#include "engine/file/file_object.h"

namespace vmk {

constinit file_slot_map g_file_slots;

namespace {

// Under the table's lock: the lowest free slot, taken, or -1.
s32 take_locked(file_slot_map& map) {
    for (u32 word = 0; word < 2; ++word) {
        const u64 bits = map.free_bits[word];
        if (bits != 0) {
            const int bit = std::countr_zero(bits);
            map.free_bits[word] = bits & ~(u64{1} << bit);
            return static_cast<s32>(word * 64 + static_cast<u32>(bit));
        }
    }
    return -1;
}

void give_locked(file_slot_map& map, s32 slot) {
    if (slot >= 0 && slot < static_cast<s32>(k_file_slot_count)) {
        const u32 s = static_cast<u32>(slot);
        map.free_bits[s / 64] |= u64{1} << (s % 64);
    }
}

}  // namespace

s32 file_slot_map_take(file_slot_map& map) {
    spin_guard hold(map.lock);
    return take_locked(map);
}

void file_slot_map_give(file_slot_map& map, s32 slot) {
    spin_guard hold(map.lock);
    give_locked(map, slot);
}

// The mark is written while the table's lock is held, so the unlock
// publishes the table and the mark together.
u32 file_slot_take(file_object* object) {
    if (object == nullptr) {
        return k_file_slot_none;
    }
    spin_guard hold(g_file_slots.lock);
    const s32 slot = take_locked(g_file_slots);
    if (slot < 0) {
        return k_file_slot_none;
    }
    object->slot_index = static_cast<u32>(slot);
    object->slot_tag = k_file_slot_tag;
    return static_cast<u32>(slot);
}

u32 file_slot_acquire(file_object* object) {
    if (object != nullptr && object->slot_tag == k_file_slot_tag) {
        return object->slot_index;
    }
    return file_slot_take(object);
}

void file_slot_release(file_object* object) {
    if (object == nullptr || object->slot_tag != k_file_slot_tag) {
        return;
    }
    spin_guard hold(g_file_slots.lock);
    give_locked(g_file_slots, static_cast<s32>(object->slot_index));
    object->slot_tag = 0;
    object->slot_index = 0;
}

void file_slot_release_handle(handle h) { file_slot_release(file_object_of(h)); }

file_object* file_object_of(handle h) { return file_object_get(h); }

void* file_object_native(const file_object* object) {
    return reinterpret_cast<void*>(
        static_cast<std::intptr_t>(object->system_handle.load(std::memory_order_acquire)));
}

void file_object_set_native(file_object* object, void* native) {
    object->system_handle.store(static_cast<s64>(reinterpret_cast<std::intptr_t>(native)),
                                std::memory_order_release);
}

u64 file_object_position(const file_object* object) {
    return static_cast<u64>(object->position.load(std::memory_order_acquire));
}

void file_object_set_position(file_object* object, u64 position) {
    object->position.store(static_cast<s64>(position), std::memory_order_release);
}

const char* file_object_path(const file_object* object) { return object->path; }

const char* file_object_set_path_text(file_object* object, const char* path) {
    file_object_set_path(object, path);
    return object->path;
}

}  // namespace vmk
