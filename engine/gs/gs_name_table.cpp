#include "engine/gs/gs_name_table.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "engine/core/allocator.h"
#include "engine/core/lock.h"
#include "engine/core/services/crc32c.h"
#include "engine/gs/gs_keys.h"
#include "engine/gs/gs_system.h"

namespace vmk {

namespace {

cgs_system& context() {
    cgs_system* s = gs_context();
    return s != nullptr ? *s : gs_builtin_context();
}

avl_hook*& set_root() { return context().resource_trees[k_tree_name_tables]; }
lock_word& set_lock() { return context().registry_lock(k_lock_name_tables); }

gs_name_table_key key_of(const gs_name_table& t) { return {t.key, t.records}; }

using name_set = gs_name_table_tree<gs_name_table, offsetof(gs_name_table, node), &key_of>;

constexpr u64 k_low48 = (u64{1} << 48) - 1;

u64 table_bytes(u32 count) {
    return sizeof(gs_name_table) + u64{count == 0 ? 1u : count} * sizeof(HashedName) +
           u64{count} * sizeof(s32);
}

gs_name_table* find_in_set(const gs_name_table_lookup& look) {
    return name_set::find(set_root(), {look.key, look.records});
}

}  // namespace

u32 gs_name_table_crc(const HashedName* records, u32 count) {
    u32 crc = 0;
    for (u32 i = 0; i < count; ++i) {
        crc = crc32c_update(crc, &records[i].sum, sizeof records[i].sum);
    }
    return crc;
}

void gs_name_table_build_key(gs_name_table_lookup* out, const HashedName* records, u32 count) {
    out->key = u64{gs_name_table_crc(records, count)} << 32 | count;
    out->records = records;
}

s32 gs_name_compare(const s32* slot, const HashedName& key) {
    const auto* record = reinterpret_cast<const HashedName*>(reinterpret_cast<std::intptr_t>(slot) +
                                                             static_cast<std::intptr_t>(*slot));
    if (record->sum != key.sum) {
        return static_cast<s32>(record->sum) - static_cast<s32>(key.sum);
    }
    const int c = gs_compare_name(*record, key);
    return c;
}

void gs_name_sort(const HashedName** records, const HashedName** scratch, u32 count) {
    for (u32 width = 1; width < count; width *= 2) {
        for (u32 lo = 0; lo < count; lo += 2 * width) {
            const u32 mid = lo + width < count ? lo + width : count;
            const u32 hi = lo + 2 * width < count ? lo + 2 * width : count;
            u32 a = lo;
            u32 b = mid;
            u32 out = lo;
            while (a < mid && b < hi) {
                // Equal records: the left run's first keeps the sort stable.
                scratch[out++] =
                    gs_compare_name(*records[b], *records[a]) < 0 ? records[b++] : records[a++];
            }
            while (a < mid) {
                scratch[out++] = records[a++];
            }
            while (b < hi) {
                scratch[out++] = records[b++];
            }
        }
        std::memcpy(static_cast<void*>(records), scratch, sizeof *records * count);
    }
}

bool gs_name_table_sort(gs_name_table* table) {
    const u32 count = table->count;
    if (count == 0) {
        return true;
    }
    // Two address arrays; small lists stay on the stack.
    constexpr u32 k_stack = 256;
    const HashedName* stack_room[2 * k_stack];
    const HashedName** order = stack_room;
    isl_allocator* heap = nullptr;
    if (count > k_stack) {
        heap = context().gs_allocator;
        order = static_cast<const HashedName**>(
            heap->allocate(2 * sizeof(HashedName*) * std::size_t{count}, 16));
        if (order == nullptr) {
            return false;
        }
    }
    const HashedName** scratch = order + count;
    for (u32 i = 0; i < count; ++i) {
        order[i] = &table->records[i];
    }
    gs_name_sort(order, scratch, count);
    for (u32 j = 0; j < count; ++j) {
        table->index[j] = static_cast<s32>(reinterpret_cast<std::intptr_t>(order[j]) -
                                           reinterpret_cast<std::intptr_t>(&table->index[j]));
    }
    if (heap != nullptr) {
        heap->free(order);
    }
    return true;
}

const s32* gs_bsearch(const s32* entries, u32 count, const HashedName& key,
                      s32 (*compare)(const s32* entry, const HashedName& key)) {
    u32 lo = 0;
    u32 hi = count;
    while (lo < hi) {
        const u32 mid = (lo + hi) >> 1;
        const s32 c = compare(&entries[mid], key);
        if (c == 0) {
            return &entries[mid];
        }
        if (c > 0) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return nullptr;
}

bool gs_name_table_fill(gs_name_table* table, const HashedName* records, u32 count, u32 crc) {
    table->references.store(1, std::memory_order_relaxed);
    table->count = count;
    table->node = avl_hook{};
    table->key = u64{crc} << 32 | count;
    table->self = (reinterpret_cast<u64>(table) & k_low48) | u64{crc & 0xFFFFu} << 48;
    table->records = reinterpret_cast<HashedName*>(table + 1);
    table->index = reinterpret_cast<s32*>(table->records + (count == 0 ? 1 : count));
    std::memset(static_cast<void*>(table->records), 0, sizeof(HashedName));
    if (count != 0) {
        std::memcpy(static_cast<void*>(table->records), records, sizeof(HashedName) * count);
    }
    if (!gs_name_table_sort(table)) {
        return false;
    }
    name_set::insert(set_root(), table);
    return true;
}

void gs_name_table_unlink(gs_name_table* table) {
    const gs_name_table_lookup look{table->key, table->records};
    if (find_in_set(look) == table) {
        name_set::remove(set_root(), table);
    }
}

gs_name_table* gs_name_table_acquire(const HashedName* records, u32 count) {
    if (records == nullptr) {
        count = 0;
    }
    gs_name_table_lookup look;
    gs_name_table_build_key(&look, records, count);
    lock_word& lock = set_lock();
    rw_lock_shared(lock);
    if (gs_name_table* hit = find_in_set(look)) {
        hit->references.fetch_add(1, std::memory_order_relaxed);
        rw_unlock_shared(lock);
        return hit;
    }
    rw_unlock_shared(lock);
    rw_lock_exclusive(lock);
    gs_name_table* table = find_in_set(look);
    if (table != nullptr) {
        table->references.fetch_add(1, std::memory_order_relaxed);
    } else {
        isl_allocator* a = context().gs_allocator;
        void* memory = a != nullptr ? a->allocate(table_bytes(count), 16) : nullptr;
        if (memory != nullptr) {
            table = new (memory) gs_name_table;
            if (!gs_name_table_fill(table, records, count, static_cast<u32>(look.key >> 32))) {
                table->~gs_name_table();
                a->free(memory);
                table = nullptr;
            }
        }
    }
    rw_unlock_exclusive(lock);
    return table;
}

s32 gs_name_table_find(const gs_name_table* table, const HashedName& key) {
    if (table == nullptr || table->count == 0) {
        return -1;
    }
    const s32* slot = gs_bsearch(table->index, table->count, key, &gs_name_compare);
    if (slot == nullptr) {
        return -1;
    }
    const std::intptr_t record = reinterpret_cast<std::intptr_t>(slot) + *slot;
    return static_cast<s32>((record - reinterpret_cast<std::intptr_t>(table->records)) /
                            static_cast<std::intptr_t>(sizeof(HashedName)));
}

u32 gs_name_table_add_ref(gs_name_table* table) {
    lock_word& lock = set_lock();
    rw_lock_shared(lock);
    const u32 count = table->references.fetch_add(1, std::memory_order_relaxed) + 1;
    rw_unlock_shared(lock);
    return count;
}

u32 gs_name_table_release(gs_name_table* table) {
    if (table == nullptr) {
        return 0;
    }
    lock_word& lock = set_lock();
    rw_lock_exclusive(lock);
    const u32 left = table->references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        name_set::remove(set_root(), table);
    }
    rw_unlock_exclusive(lock);
    if (left == 0) {
        isl_allocator* a = context().gs_allocator;
        table->~gs_name_table();
        a->free(table);
    }
    return left;
}

u32 gs_name_table_size(const gs_name_table* table) {
    return static_cast<u32>(table_bytes(table == nullptr ? 0 : table->count));
}

}  // namespace vmk
