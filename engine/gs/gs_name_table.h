// Shared name tables: the 32-byte names of a model's nodes or a motion's
// rows, interned so that every resource listing the same names in the same
// order shares one table, with a look-up that answers a name's position in
// the caller's list.
//
// A table is one allocation from the graphics allocator: the header below,
// the records in the caller's order (room for one even when there are none),
// then the sorted index: one 32-bit self-relative offset per record (record
// address = slot address + value), in name order (the 16-bit sum first, then
// the 32 bytes in byte order).
//
// The interned set is an AVL tree in the graphics context keyed by {record
// count in the low 32 bits, CRC-32C of the records' sums in the high 32}, then
// the records in order; its reader/writer lock word sits in the context too.
// A table is fixed once it is in the set, so finds take no lock: the caller
// holds a reference to the table it searches. Counts rise with an atomic
// increment under the shared lock and fall under the exclusive one, so a
// table found under the shared lock cannot be freed before its increment.
#pragma once

#include <atomic>

#include "engine/core/avl.h"
#include "engine/core/hashed_name.h"
#include "engine/core/types.h"

namespace vmk {

struct gs_name_table {
    std::atomic<u32> references{1};
    u32 count = 0;
    avl_hook node{};
    // The table's address in the low 48 bits, the low 16 bits of the CRC in
    // the top 16.
    u64 self = 0;
    u64 key = 0;  // count in the low 32 bits, CRC in the high 32
    HashedName* records = nullptr;
    s32* index = nullptr;

    u32 crc() const { return static_cast<u32>(key >> 32); }
};
static_assert(sizeof(gs_name_table) == 56);

// The look-up key of a record list: {count, CRC} and the records.
struct gs_name_table_lookup {
    u64 key = 0;
    const HashedName* records = nullptr;
};

// A table holding exactly these records in this order, with one reference
// for the caller (the records are copied). Null only when memory fails.
gs_name_table* gs_name_table_acquire(const HashedName* records, u32 count);
// The position of `key` in the caller's list (0 … count-1), or -1 when no
// record matches or the table is null or empty.
s32 gs_name_table_find(const gs_name_table* table, const HashedName& key);
// The new reference count.
u32 gs_name_table_add_ref(gs_name_table* table);
// The new reference count; at 0 the table has left the set and is freed.
// Null answers 0.
u32 gs_name_table_release(gs_name_table* table);
// The bytes a table takes: 56 + 32 x max(count, 1) + 4 x count.
u32 gs_name_table_size(const gs_name_table* table);

// ---- building blocks ----

// Compares the record an index slot designates with `key`: the record's sum
// minus the key's when the sums differ, else -1, 0 or +1 by the 32 bytes.
s32 gs_name_compare(const s32* slot, const HashedName& key);
// The CRC-32C of the records' 16-bit sums in order (initial 0xFFFFFFFF,
// complemented).
u32 gs_name_table_crc(const HashedName* records, u32 count);
// Fills a look-up key without searching.
void gs_name_table_build_key(gs_name_table_lookup* out, const HashedName* records, u32 count);
// Copies `count` records into a table laid out for them, builds its index and
// inserts it into the set (the caller holds the set's lock exclusively);
// false, with nothing inserted, when the sort's work memory cannot be had.
bool gs_name_table_fill(gs_name_table* table, const HashedName* records, u32 count, u32 crc);
// Builds the sorted index of a table whose records are in place (lists of
// more than 256 records sort in work memory from the graphics allocator:
// false when it cannot be had).
bool gs_name_table_sort(gs_name_table* table);
// Removes a table from the set by its key without freeing it (the caller
// holds the set's lock exclusively).
void gs_name_table_unlink(gs_name_table* table);
// A stable bottom-up merge sort of `count` record addresses in name order;
// `scratch` holds as many.
void gs_name_sort(const HashedName** records, const HashedName** scratch, u32 count);
// Binary search over `count` 4-byte entries with a comparator (<0: the entry
// is below the key); the matching entry or null.
const s32* gs_bsearch(const s32* entries, u32 count, const HashedName& key,
                      s32 (*compare)(const s32* entry, const HashedName& key));

}  // namespace vmk
