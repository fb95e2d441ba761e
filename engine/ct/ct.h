// The collision library's process-wide state: one 48-byte record holding the
// allocator all collision memory comes from, the collision lock (an owner
// lock word guarding node reference counts and the GCT registry) and the
// address of the registry's root. A module built with the same library shares
// the host's record through the 16-byte export block.
#pragma once

#include <cstddef>

#include "engine/core/lock.h"
#include "engine/core/types.h"

namespace vmk {

class isl_allocator;
class core_allocator;
struct ct_system;

// {16; the exported record}: what a module attaches to.
struct ct_export_block {
    u64 size;
    ct_system* record;
};

struct ct_system {
    char tag[4];  // "LBct"
    u32 version;  // 0x00040601
    u32 size;     // 48, checked on attach
    lock_word lock;
    ct_export_block exported;
    isl_allocator* allocator;
    void* registry_root;
};
static_assert(sizeof(ct_system) == 48);

inline constexpr u32 k_ct_system_version = 0x00040601u;

// The root cell of the GCT registry; null until a GCT node registers.
extern void* ct_gct_registry_root;

// The record in use; null before set-up and after shutdown.
extern ct_system* ct_system_current;

// The library's own static record.
ct_system& ct_system_static();

// Makes the static record current. 1 (and nothing else changes) when it has an
// allocator already; otherwise stores `allocator`, or the engine's default
// allocator when null, and the registry root's address, and returns 0.
u32 ct_initialize(isl_allocator* allocator);

// Fills the current record's export block and returns it.
ct_export_block* ct_export();

// Makes the record of a host's export block current: 0, or k_fail (nothing
// changes) unless the block's size is 16 and its record's size 48.
result ct_attach(const ct_export_block* block);

// Makes no record current: 0, or k_fail when none was.
result ct_detach();

// Clears the current record's allocator and registry root (when it has an
// allocator) and makes no record current.
void ct_shutdown();

// Makes `target` (through one lasting adapter) the allocator of the collision
// library and initialises it.
void ct_set_allocator(core_allocator* target);

// The collision lock: the current record's, or the static record's when none
// is current (so a late release still serialises).
lock_word& ct_collision_lock();

// Collision memory: from the current record's allocator; null when there is
// none or it refuses.
void* ct_allocate(std::size_t size, std::size_t alignment);
void ct_free(void* pointer);

}  // namespace vmk
