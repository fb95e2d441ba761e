// The handle table: engine objects handed out as 32-bit handles.
//
// A handle is a slot index (bits 0-19) and an odd generation (bits 20-31), so 0
// is never a valid handle. Each slot word holds the owner's generation (bits
// 0-11), the object address / 16 (bits 12-55) and a type (bits 56-63); a free
// slot holds the address of the next free slot instead, whose bit 0 is clear,
// so it never matches an odd generation. Lookups are lock-free; a stale handle,
// or one of another type, yields nothing.
#pragma once

#include <atomic>

#include "engine/core/lock.h"
#include "engine/core/types.h"

namespace vmk {

using handle = u32;

// Handle types.
inline constexpr u32 k_handle_type_unknown = 0;
inline constexpr u32 k_handle_type_thread = 1;
inline constexpr u32 k_handle_type_semaphore = 2;
inline constexpr u32 k_handle_type_event = 3;
inline constexpr u32 k_handle_type_rwlock = 4;
inline constexpr u32 k_handle_type_file = 5;
inline constexpr u32 k_handle_type_archive = 6;
inline constexpr u32 k_handle_type_find_file = 7;
inline constexpr u32 k_handle_type_archive_directory = 8;
inline constexpr u32 k_handle_type_module = 9;
inline constexpr u32 k_handle_type_notify = 10;
inline constexpr u32 k_handle_type_ct_node = 11;
inline constexpr u32 k_handle_type_buffer = 12;
inline constexpr u32 k_handle_type_count = 256;
inline constexpr u32 k_handle_first_user_type = 64;  // handle_type_register hands out 64 to 255

inline constexpr u32 k_handle_default_capacity = 65536;
inline constexpr u32 k_handle_max_capacity = 1u << 20;  // what the index field holds
inline constexpr u32 k_handle_type_name_bytes = 16;     // 15 characters and a NUL
inline constexpr u32 k_handle_stripes = 64;

// The name every type carries until it is named.
inline constexpr char k_handle_default_type_name[] = "Uknown";

// The table, kept in the system context.
struct handle_table_state {
    constexpr handle_table_state() {
        for (auto& name : type_names) {
            for (u32 i = 0; i < sizeof(k_handle_default_type_name); ++i) {
                name[i] = k_handle_default_type_name[i];
            }
        }
    }
    handle_table_state(const handle_table_state&) = delete;
    handle_table_state& operator=(const handle_table_state&) = delete;

    std::atomic<u64>* slots = nullptr;
    u32 capacity = 0;
    std::atomic<u64>* free_first = nullptr;  // guarded by free_lock
    std::atomic<u64>* free_last = nullptr;
    lock_word free_lock{0};
    u32 free_count = 0;
    std::atomic<u32> generations[k_handle_type_count]{};
    lock_word stripes[k_handle_stripes]{};
    char type_names[k_handle_type_count][k_handle_type_name_bytes]{};
};

// Takes capacity x 8 bytes from the page allocator, puts every slot on the
// free list in index order and names the built-in types. k_fail when the
// memory cannot be had or the capacity is 0 or more than the index field holds.
result handle_table_init(u32 capacity);

// Gives the slot array back. Afterwards every lookup yields nothing and every
// registration 0; a second release does nothing.
void handle_table_release();

// The type for `name` among types 64 to 255: the one already named so, else
// the first still unnamed one (named `name`, cut to 15 characters). 0 when
// none is left, or for an empty name.
u32 handle_type_register(const char* name);

// The name of `type` ("Uknown" when unnamed; "" for types past 255).
const char* handle_type_name(u32 type);

// Registers a 16-byte aligned object under `type`: its handle, or 0 when no
// slot is free (or the object is misaligned, or the type past 255).
handle handle_register(void* object, u32 type);

// The object `h` names when it is live and of `type`; null otherwise.
void* handle_get(handle h, u32 type);

// Frees the slot of `h`: 0 when freed; 1 for handle 0 or when the slot
// changed hands meanwhile; k_fail for an index out of range or a stale
// generation. The type is not checked.
result handle_unregister(handle h);

// Number of free slots (for diagnostics and tests).
u32 handle_free_count();

}  // namespace vmk
