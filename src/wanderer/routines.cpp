#include "src/wanderer/routines.h"

#include "engine/core/services/debug_output.h"
#include "src/core/startup_globals.h"

namespace wanderer {

namespace {

constexpr const char* k_routine_names[k_routines] = {
    "Idle",
    "Wandering",
    "Talk",
    "TalkSmoking",
    "SetScenarioState",
    "WalkOnPath",
    "MoveEntity",
    "EncountIdle",
    "EncountWalk",
    "Drive",
    "Move",
    "IdleReaction",
    "EncountEvent",
    "Navi",
    "Trace",
    "TraceEntity",
    "Stalk",
    "MoveOffset",
    "DriveAcdtRunout",
    "DriveAcdtWalkProcession",
    "DriveAcdtDriveway",
    "Vividi",
    "Arowana",
    "Zenryokumichi",
    "Fukubiki",
    "SUB_B14_Slip",
    "MelisuSpecial",
};

// C-string order with bytes taken unsigned.
constexpr int compare(const char* a, const char* b) {
    vmk::u32 i = 0;
    while (a[i] != '\0' && a[i] == b[i]) {
        ++i;
    }
    return static_cast<int>(static_cast<unsigned char>(a[i])) -
           static_cast<int>(static_cast<unsigned char>(b[i]));
}

struct registry_row {
    const char* name;
    vmk::s32 number;
};

struct registry {
    registry_row row[k_routines];
};

constexpr registry make_registry() {
    registry r{};
    for (vmk::u32 n = 0; n < k_routines; ++n) {
        r.row[n] = {k_routine_names[n], static_cast<vmk::s32>(n)};
    }
    // Insertion sort: unique keys, so the order is total.
    for (vmk::u32 i = 1; i < k_routines; ++i) {
        const registry_row key = r.row[i];
        vmk::u32 j = i;
        while (j > 0 && compare(r.row[j - 1].name, key.name) > 0) {
            r.row[j] = r.row[j - 1];
            --j;
        }
        r.row[j] = key;
    }
    return r;
}

constexpr registry k_registry = make_registry();

constexpr bool sorted_and_unique() {
    for (vmk::u32 i = 1; i < k_routines; ++i) {
        if (compare(k_registry.row[i - 1].name, k_registry.row[i].name) >= 0) {
            return false;
        }
    }
    return true;
}
static_assert(sorted_and_unique());

}  // namespace

const char* routine_name(vmk::s32 n) {
    return n >= 0 && n < static_cast<vmk::s32>(k_routines) ? k_routine_names[n] : nullptr;
}

vmk::s32 find_routine(const char* name) {
    if (name != nullptr) {
        vmk::u32 low = 0;
        vmk::u32 high = k_routines;
        while (low < high) {
            const vmk::u32 mid = (low + high) / 2;
            const int order = compare(name, k_registry.row[mid].name);
            if (order == 0) {
                return k_registry.row[mid].number;
            }
            if (order < 0) {
                high = mid;
            } else {
                low = mid + 1;
            }
        }
    }
    vmk::debug_print_utf8("wanderer: no routine named \"%.64s\"\n",
                          name != nullptr ? name : "(null)");
    return k_no_routine;
}

constinit core::slot_pool_u8 g_slot_pools[2] = {core::slot_pool_u8{core::slot_pool_u8::full_t{}},
                                                core::slot_pool_u8{core::slot_pool_u8::full_t{}}};

constinit working_arrays g_working_arrays;

void working_arrays::teardown() {
    edge_pointers.teardown();
    for (vmk::u64 i = 0; i < edge_pending.count; ++i) {
        edge_pending.data[i] = nullptr;
    }
    edge_pending.teardown();
    edges.teardown();
    for (auto& a : behaviours) {
        a.teardown();
    }
    nodes.teardown();
    links.teardown();
    for (auto& a : network) {
        a.teardown();
    }
}

namespace {
const bool g_arrays_registered = core::register_teardown(g_working_arrays);
}  // namespace

}  // namespace wanderer
