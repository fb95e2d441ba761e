// The objects and tables that exist before the program's entry point, and the
// list of exit routines that tears objects down after it returns.
//
// Rules for anything built before main: it reads only literal data, data fixed
// at load time and globals of its own unit defined before it; it allocates
// nothing from the engine heaps (they do not exist yet), starts no thread,
// waits on nothing and reads no file. Objects with a specified layout are
// constant-initialised (constinit/constexpr), so they hold their starting state
// from load on and do not depend on the order in which units are initialised.
//
// The engine's central objects are the engine's own statics, each already in
// its starting state at load:
//
//   heap allocator (heap 14, mode 0)   g_heap_allocator            src/memory/heap_allocator.h
//   memory manager                     mem_global_context()        src/memory/alloc.h
//   engine system object ("LBsl")      vmk::builtin_context()      engine/core/system.h
//   job-system context                 vmk::csl_job_context()      engine/core/job.h
//   allocator adapter (target null)    the adapter of vmk::ct_set_allocator
//                                                                  engine/core/allocator.h
//   collision system record and word   vmk::ct_system_static()     engine/ct/ct.h
//   unnamed handle-type name           the handle table's names    engine/core/handle.h
//
// The graphics-system context, the render-context blocks and the render-thread
// state belong to the render core; what that core needs from here (the
// packet slot bitmap, the unique resource name, the constant tables) is below.
//
// At exit the C++ run time destroys these objects in reverse order of their
// construction; routines registered with core::register_exit_routine are run
// in the same reverse order, interleaved with those destructors.
#pragma once

#include <cstdio>
#include <type_traits>

#include "engine/core/handle.h"
#include "engine/core/hashed_name.h"
#include "engine/core/lock.h"
#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "engine/file/file_slots.h"
#include "src/core/startup_constants.h"

namespace core {

// ---- Exit routines ----------------------------------------------------------

using exit_routine = void (*)(void* argument);

// A fixed list of exit routines run newest first, each once. It never
// allocates, so it can be used before the heaps exist.
class exit_routine_list {
public:
    static constexpr vmk::u32 k_capacity = 512;

    constexpr exit_routine_list() = default;
    exit_routine_list(const exit_routine_list&) = delete;
    exit_routine_list& operator=(const exit_routine_list&) = delete;

    // Appends a routine; false (nothing added) for a null routine or a full list.
    bool add(exit_routine routine, void* argument);
    // Removes the newest routine and runs it; false when the list is empty. A
    // routine may add further routines; they are the next to run.
    bool run_newest();
    // Runs every routine, newest first, until the list is empty.
    void run_all();
    // Removes the newest routine without running it; false when empty.
    bool drop_newest();
    vmk::u32 count() const;

private:
    struct entry {
        exit_routine routine = nullptr;
        void* argument = nullptr;
    };
    mutable vmk::lock_word lock_{0};
    entry entries_[k_capacity]{};
    vmk::u32 count_ = 0;
};

// Registers `routine(argument)` to run when the program ends (after main has
// returned, or at std::exit): routines run in reverse order of registration,
// and relative to the destructors of static objects they run as if they were
// such a destructor registered at this moment. False when it cannot be
// registered (a null routine, or the list is full).
bool register_exit_routine(exit_routine routine, void* argument);

// ---- Locks ------------------------------------------------------------------

}  // namespace core

// Guards the shell's modal message dialog.
extern constinit vmk::critical_section g_message_dialog_lock;
// The lock of the system utilities' event-flag words. The words themselves are
// single atomic values, so reading or writing one needs no lock.
extern constinit vmk::critical_section g_system_flags_lock;

namespace core {

// The run time's standard input, output and error streams, in this order.
std::FILE* const* std_streams();

// ---- Name constants -----------------------------------------------------------

// A handle type's name: at most 15 characters, zero-padded to 16 bytes.
struct handle_type_name {
    char text[16] = {};
    friend constexpr bool operator==(const handle_type_name&, const handle_type_name&) = default;
};

// Copies characters of `literal` until its end or until 15 are copied; the
// rest of the 16 bytes are zero.
constexpr handle_type_name make_handle_type_name(const char* literal) {
    handle_type_name out{};
    // (No null test while constant-evaluated: a literal is never null, and some
    // sanitizer builds cannot fold the comparison.)
    if (!std::is_constant_evaluated() && literal == nullptr) {
        return out;
    }
    for (vmk::u32 i = 0; i < 15 && literal[i] != '\0'; ++i) {
        out.text[i] = literal[i];
    }
    return out;
}

}  // namespace core

// The name of every handle type that has none of its own.
inline constexpr core::handle_type_name kUnknownHandleTypeName =
    core::make_handle_type_name(vmk::k_handle_default_type_name);

// The name key a new graphics resource record starts with.
inline constexpr vmk::HashedName kUniqueResourceName{"<unique>"};

// ---- Constant tables ------------------------------------------------------------

namespace core {

// Four 32-bit lanes.
struct alignas(16) lanes4u {
    vmk::u32 lane[4] = {};
};

inline constexpr vmk::u32 k_quat_field_masks[3] = {0x3ff00000u, 0x000ffc00u, 0x000003ffu};
inline constexpr vmk::u32 k_quat_field_scales[3] = {0x30800000u, 0x35800000u, 0x3a800000u};

// Group k of the rotation-unpack table: the mask, scale and select vectors.
constexpr lanes4u quat_unpack_vector(vmk::u32 group, vmk::u32 which) {
    lanes4u v{};
    vmk::u32 field = 0;
    for (vmk::u32 lane = 0; lane < 4; ++lane) {
        if (which == 2) {
            v.lane[lane] = lane == group ? 0xffffffffu : 0u;
        } else if (lane != group) {
            v.lane[lane] = which == 0 ? k_quat_field_masks[field] : k_quat_field_scales[field];
            ++field;
        }
    }
    return v;
}

struct quat_unpack_table {
    lanes4u vector[12];
};

constexpr quat_unpack_table make_quat_unpack_table() {
    quat_unpack_table t{};
    for (vmk::u32 group = 0; group < 4; ++group) {
        for (vmk::u32 which = 0; which < 3; ++which) {
            t.vector[group * 3 + which] = quat_unpack_vector(group, which);
        }
    }
    return t;
}

// Spreads the three 10-bit fields of `packed` (masks 0x3ff00000, 0x000ffc00,
// 0x000003ff, each scaled to [0, 1)) over the three lanes other than `index`
// (0-3, higher bits ignored) and fills lane `index` with
// sqrt(max(0, 1 - sum of the squares of the others)).
vmk::vec4 quat_unpack_lanes(vmk::u32 packed, vmk::u32 index);

}  // namespace core

// Four groups (one per 2-bit index k) of three vectors: mask, scale, select.
inline constexpr core::quat_unpack_table kQuatUnpackTable = core::make_quat_unpack_table();

// The colours (red, green, blue, alpha) of the dummy textures 0-11.
inline constexpr vmk::vec4 kDummyTextureColours[12] = {
    {0, 0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1, 1},          {1, 1, 1, 0},
    {1, 0, 0, 0}, {1, 0, 0, 1}, {0, 1, 0, 0},          {0, 1, 0, 1},
    {0, 0, 1, 0}, {0, 0, 1, 1}, {0.5f, 0.5f, 0.5f, 0}, {0.5f, 0.5f, 0.5f, 1},
};

inline constexpr vmk::mat4 kIdentityMatrix = vmk::mat4::identity();

// ---- File-access packet slots ----------------------------------------------------

namespace core {

inline constexpr vmk::u32 k_fspc_slot_count = vmk::k_file_slot_count;
inline constexpr vmk::u32 k_fspc_magic = vmk::k_file_slot_tag;  // "FSPC" in memory order

// Slot bitmap: a lock word, then one bit per slot, 1 = free. The engine's
// file slots (engine/file/file_slots.h) are this table.
using fspc_slot_map = vmk::file_slot_map;

// Takes the lowest free slot: its number, or -1 when every slot is taken.
vmk::s32 fspc_slot_take(fspc_slot_map& map);
// Gives a slot back; numbers outside 0-127 are ignored.
void fspc_slot_release(fspc_slot_map& map, vmk::s32 slot);

// The mark a file-access packet carries while it holds a slot.
struct fspc_mark {
    vmk::u32 magic = 0;
    vmk::u32 slot = 0;
};

// A packet without the mark takes the lowest free slot and is marked; a marked
// packet keeps its slot. False (packet unmarked) when no slot is free.
bool fspc_mark_acquire(fspc_slot_map& map, fspc_mark& mark);
// Gives a marked packet's slot back and clears the mark; an unmarked packet is
// left alone.
void fspc_mark_release(fspc_slot_map& map, fspc_mark& mark);

}  // namespace core

// The process's packet slot bitmap: all 128 slots free at load; the engine's
// file slot table.
inline constinit core::fspc_slot_map& g_fspc_slots = vmk::g_file_slots;
