#include "src/core/startup_globals.h"

#include <bit>
#include <cmath>
#include <cstdlib>

namespace core {

// ---- Exit routines ----------------------------------------------------------

bool exit_routine_list::add(exit_routine routine, void* argument) {
    if (routine == nullptr) {
        return false;
    }
    vmk::spin_lock(lock_);
    const bool fits = count_ < k_capacity;
    if (fits) {
        entries_[count_] = {routine, argument};
        ++count_;
    }
    vmk::spin_unlock(lock_);
    return fits;
}

bool exit_routine_list::run_newest() {
    vmk::spin_lock(lock_);
    if (count_ == 0) {
        vmk::spin_unlock(lock_);
        return false;
    }
    --count_;
    const entry e = entries_[count_];
    entries_[count_] = {};
    vmk::spin_unlock(lock_);
    // Run outside the lock: the routine may register further routines.
    e.routine(e.argument);
    return true;
}

void exit_routine_list::run_all() {
    while (run_newest()) {
    }
}

bool exit_routine_list::drop_newest() {
    vmk::spin_lock(lock_);
    const bool any = count_ != 0;
    if (any) {
        --count_;
        entries_[count_] = {};
    }
    vmk::spin_unlock(lock_);
    return any;
}

vmk::u32 exit_routine_list::count() const {
    vmk::spin_lock(lock_);
    const vmk::u32 n = count_;
    vmk::spin_unlock(lock_);
    return n;
}

namespace {

constinit exit_routine_list g_exit_routines;

// One run-time exit handler per registration: the run time calls them in
// reverse order, and each runs the newest routine still listed, so routine k
// runs exactly where a destructor registered with it would.
void run_one_exit_routine() { g_exit_routines.run_newest(); }

}  // namespace

bool register_exit_routine(exit_routine routine, void* argument) {
    if (!g_exit_routines.add(routine, argument)) {
        return false;
    }
    if (std::atexit(run_one_exit_routine) != 0) {
        g_exit_routines.drop_newest();
        return false;
    }
    return true;
}

// ---- Streams ----------------------------------------------------------------

std::FILE* const* std_streams() {
    static std::FILE* const streams[3] = {stdin, stdout, stderr};
    return streams;
}

// ---- Rotation unpacking --------------------------------------------------------

vmk::vec4 quat_unpack_lanes(vmk::u32 packed, vmk::u32 index) {
    const vmk::u32 group = index & 3u;
    const lanes4u& mask = kQuatUnpackTable.vector[group * 3];
    const lanes4u& scale = kQuatUnpackTable.vector[group * 3 + 1];
    const lanes4u& select = kQuatUnpackTable.vector[group * 3 + 2];
    float lane[4];
    float squares = 0.0f;
    for (vmk::u32 i = 0; i < 4; ++i) {
        lane[i] = static_cast<float>(packed & mask.lane[i]) * std::bit_cast<float>(scale.lane[i]);
        squares += lane[i] * lane[i];
    }
    const float rest = 1.0f - squares;
    const float rebuilt = std::sqrt(rest > 0.0f ? rest : 0.0f);
    for (vmk::u32 i = 0; i < 4; ++i) {
        if (select.lane[i] != 0) {
            lane[i] = rebuilt;
        }
    }
    return {lane[0], lane[1], lane[2], lane[3]};
}

// ---- File-access packet slots ----------------------------------------------------

vmk::s32 fspc_slot_take(fspc_slot_map& map) { return vmk::file_slot_map_take(map); }

void fspc_slot_release(fspc_slot_map& map, vmk::s32 slot) { vmk::file_slot_map_give(map, slot); }

bool fspc_mark_acquire(fspc_slot_map& map, fspc_mark& mark) {
    if (mark.magic == k_fspc_magic) {
        return true;
    }
    const vmk::s32 slot = fspc_slot_take(map);
    if (slot < 0) {
        return false;
    }
    mark.magic = k_fspc_magic;
    mark.slot = static_cast<vmk::u32>(slot);
    return true;
}

void fspc_mark_release(fspc_slot_map& map, fspc_mark& mark) {
    if (mark.magic != k_fspc_magic) {
        return;
    }
    fspc_slot_release(map, static_cast<vmk::s32>(mark.slot));
    mark = {};
}

}  // namespace core

// ---- The objects themselves -------------------------------------------------------

constinit vmk::critical_section g_message_dialog_lock;
constinit vmk::critical_section g_system_flags_lock;
