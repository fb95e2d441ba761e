#include "engine/core/handle.h"

#include <cstring>
#include <iterator>
#include <new>

#include "engine/core/assert.h"
#include "engine/core/page.h"
#include "engine/core/system.h"

namespace vmk {
namespace {

using slot_word = std::atomic<u64>;

constexpr u32 k_index_mask = 0xFFFFFu;
constexpr u32 k_generation_shift = 20;
constexpr u64 k_slot_generation_mask = 0xFFFu;
constexpr u32 k_slot_address_shift = 12;
constexpr u64 k_slot_address_mask = (u64{1} << 44) - 1;  // bits 12-55
constexpr u32 k_slot_type_shift = 56;

// Names the table gives the built-in types.
constexpr const char* k_builtin_type_names[] = {
    "Unknown",  "Thread",           "Semaphore", "Event",  "RWLock", "File",   "Archive",
    "FindFile", "ArchiveDirectory", "Module",    "Notify", "CTNode", "Buffer",
};

handle_table_state& table() { return context().handles; }

void set_type_name(handle_table_state& t, u32 type, const char* name) {
    char* out = t.type_names[type];
    std::memset(out, 0, k_handle_type_name_bytes);
    std::strncpy(out, name, k_handle_type_name_bytes - 1);
}

bool is_default_name(const char* name) {
    return std::strncmp(name, k_handle_default_type_name, k_handle_type_name_bytes) == 0;
}

// Under the free-list lock: the first free slot, or null.
slot_word* take_free_slot(handle_table_state& t) {
    spin_guard guard(t.free_lock);
    slot_word* slot = t.free_first;
    if (slot == nullptr) {
        return nullptr;
    }
    if (slot == t.free_last) {
        t.free_first = nullptr;
        t.free_last = nullptr;
    } else {
        t.free_first = reinterpret_cast<slot_word*>(slot->load(std::memory_order_relaxed));
    }
    --t.free_count;
    slot->store(0, std::memory_order_relaxed);
    return slot;
}

// Under the free-list lock: `slot` goes to the end of the free list, so freed
// slots come back first-in, first-out.
void append_free_slot(handle_table_state& t, slot_word* slot) {
    spin_guard guard(t.free_lock);
    slot->store(0, std::memory_order_release);
    if (t.free_last != nullptr) {
        t.free_last->store(reinterpret_cast<u64>(slot), std::memory_order_release);
    } else {
        t.free_first = slot;
    }
    t.free_last = slot;
    ++t.free_count;
}

}  // namespace

result handle_table_init(u32 capacity) {
    handle_table_state& t = table();
    if (capacity == 0 || capacity > k_handle_max_capacity) {
        return k_fail;
    }
    handle_table_release();
    auto* slots = static_cast<slot_word*>(page_alloc(std::size_t{capacity} * sizeof(slot_word)));
    if (slots == nullptr) {
        return k_fail;
    }
    // Every slot on the free list in index order, each naming the next.
    for (u32 i = 0; i < capacity; ++i) {
        const u64 next = i + 1 < capacity ? reinterpret_cast<u64>(&slots[i + 1]) : 0;
        new (&slots[i]) slot_word(next);
    }
    {
        spin_guard guard(t.free_lock);
        t.free_first = &slots[0];
        t.free_last = &slots[capacity - 1];
        t.free_count = capacity;
    }
    for (u32 type = 0; type < std::size(k_builtin_type_names); ++type) {
        set_type_name(t, type, k_builtin_type_names[type]);
    }
    t.capacity = capacity;
    t.slots = slots;
    return k_ok;
}

void handle_table_release() {
    handle_table_state& t = table();
    slot_word* slots = t.slots;
    if (slots == nullptr) {
        return;
    }
    // Forget the array before it goes, so later lookups find nothing instead
    // of reading released pages.
    t.slots = nullptr;
    t.capacity = 0;
    {
        spin_guard guard(t.free_lock);
        t.free_first = nullptr;
        t.free_last = nullptr;
        t.free_count = 0;
    }
    page_free(slots);
}

u32 handle_type_register(const char* name) {
    if (name == nullptr || name[0] == '\0' || is_default_name(name)) {
        return 0;
    }
    handle_table_state& t = table();
    spin_guard guard(t.free_lock);
    // Names are kept cut to 15 characters, so compare that much.
    for (u32 type = k_handle_first_user_type; type < k_handle_type_count; ++type) {
        if (std::strncmp(t.type_names[type], name, k_handle_type_name_bytes - 1) == 0) {
            return type;
        }
    }
    for (u32 type = k_handle_first_user_type; type < k_handle_type_count; ++type) {
        if (is_default_name(t.type_names[type])) {
            set_type_name(t, type, name);
            return type;
        }
    }
    return 0;
}

const char* handle_type_name(u32 type) {
    return type < k_handle_type_count ? table().type_names[type] : "";
}

handle handle_register(void* object, u32 type) {
    const u64 address = reinterpret_cast<u64>(object);
    VMK_ASSERT((address & 15) == 0, "handle objects are 16-byte aligned");
    VMK_ASSERT(type < k_handle_type_count, "handle type past 255");
    if ((address & 15) != 0 || type >= k_handle_type_count ||
        (address >> 4) > k_slot_address_mask) {
        return 0;
    }
    handle_table_state& t = table();
    slot_word* slot = take_free_slot(t);
    if (slot == nullptr) {
        return 0;
    }
    const u32 g = t.generations[type].fetch_add(1, std::memory_order_relaxed);
    const u64 generation = (2 * u64{g} + 1) & k_slot_generation_mask;
    slot->store(
        generation | (address >> 4) << k_slot_address_shift | u64{type} << k_slot_type_shift,
        std::memory_order_release);
    const u32 index = static_cast<u32>(slot - t.slots);
    return index | static_cast<u32>(generation) << k_generation_shift;
}

void* handle_get(handle h, u32 type) {
    const handle_table_state& t = table();
    const u32 index = h & k_index_mask;
    if (t.slots == nullptr || index >= t.capacity) {
        return nullptr;
    }
    const u64 word = t.slots[index].load(std::memory_order_acquire);
    if ((word & k_slot_generation_mask) != (h >> k_generation_shift) ||
        (word >> k_slot_type_shift) != type) {
        return nullptr;
    }
    return reinterpret_cast<void*>(((word >> k_slot_address_shift) & k_slot_address_mask) << 4);
}

result handle_unregister(handle h) {
    if (h == 0) {
        return 1;
    }
    handle_table_state& t = table();
    const u32 index = h & k_index_mask;
    if (t.slots == nullptr || index >= t.capacity) {
        return k_fail;
    }
    slot_word& slot = t.slots[index];
    const u64 generation = h >> k_generation_shift;
    if ((slot.load(std::memory_order_acquire) & k_slot_generation_mask) != generation) {
        return k_fail;
    }
    spin_guard guard(t.stripes[index % k_handle_stripes]);
    if ((slot.load(std::memory_order_acquire) & k_slot_generation_mask) != generation) {
        return 1;
    }
    append_free_slot(t, &slot);
    return k_ok;
}

u32 handle_free_count() {
    handle_table_state& t = table();
    spin_guard guard(t.free_lock);
    return t.free_count;
}

}  // namespace vmk
