// The game units' start-up objects before main, and their teardown at exit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "src/core/startup_globals.h"
#include "src/effect/effect_tables.h"
#include "src/fighter/hit_collision_sets.h"
#include "src/human/body_zones.h"
#include "src/human/character_tables.h"
#include "src/human/model_keys.h"
#include "src/memory/alloc.h"
#include "src/minigame/file_cache.h"
#include "src/phys_app/physics_objects.h"
#include "src/sequence/sequence_objects.h"
#include "src/sound/sound_objects.h"
#include "src/stage/item_state.h"
#include "src/stage/place_tables.h"
#include "src/stage/stage_parts.h"
#include "src/string_tbl/bound_strings.h"
#include "src/string_tbl/text_copies.h"
#include "src/surfboard/slot_free_list.h"
#include "src/ui/ui_objects.h"
#include "src/vehicle_collision/vehicle_collision_list.h"
#include "src/wanderer/routines.h"

namespace {

using vmk::HashedName;

// ---- before main ---------------------------------------------------------------

// Taken by a dynamic initialiser of this unit, in no particular order relative
// to the units that define the objects: only constant initialisation makes
// these hold.
struct before_main_state {
    bool tables = false;
    bool texts = false;
    bool lists_empty = false;
    bool pools_full = false;
    bool objects = false;
    bool no_heap = false;
};

before_main_state take_before_main_state() {
    before_main_state s;
    s.tables =
        CStageParts::KindFromName(HashedName("Door")) == 25 &&
        CStageParts::KindFromName(HashedName("carlight")) == 24 &&
        std::strcmp(stage::place_name(HashedName("st_pellid_cusbuki")), "ワークスヴェロ") == 0 &&
        wanderer::find_routine("MelisuSpecial") == 26 &&
        human::kHostessCostumeModels[19] == HashedName("c_bt_cd_suit_02") &&
        effect::kSeaTextures[6].texture == HashedName("sea_cube_n_always");
    s.texts = std::strcmp(string_tbl::g_chara_latin_name[2], "BORQUEN") == 0 &&
              std::strcmp(string_tbl::g_name_texts[20], string_tbl::g_chara_full_name[2]) == 0 &&
              string_tbl::g_cast_name_extra == nullptr;
    s.lists_empty = stage::g_stage_part_list.count == 0 &&
                    stage::g_stage_part_list.data == stage::g_stage_part_list.storage &&
                    g_vehicle_collision_list.head == nullptr &&
                    g_vehicle_collision_list.count == 0 && g_hit_collision_sets.data == nullptr &&
                    human::g_human_list.first == nullptr && human::g_entity_names.count == 0 &&
                    human::g_entity_names.data == human::g_entity_names.storage;
    s.pools_full = wanderer::g_slot_pools[1].next.count == 254 &&
                   wanderer::g_slot_pools[1].next.data == wanderer::g_slot_pools[1].next.storage &&
                   wanderer::g_slot_pools[1].next.storage[0] == 1 &&
                   wanderer::g_slot_pools[1].tail == 253;
    s.objects = g_file_cache != nullptr && g_file_cache->First() == nullptr &&
                g_hostess_profiles[2].costume == 0xff &&
                g_hostess_profiles[2].model == HashedName("c_ft_vimmet") &&
                human::g_zone_matrix == vmk::mat4::identity();
    s.no_heap = mem_thread_slots_in_use() == 0 && !mem_range_holds(&s);
    return s;
}

const before_main_state g_before_main = take_before_main_state();

TEST(StartupUnits, TablesAndObjectsStandReadyBeforeMain) {
    EXPECT_TRUE(g_before_main.tables);
    EXPECT_TRUE(g_before_main.texts);
    EXPECT_TRUE(g_before_main.lists_empty);
    EXPECT_TRUE(g_before_main.pools_full);
    EXPECT_TRUE(g_before_main.objects);
    EXPECT_TRUE(g_before_main.no_heap);
}

// ---- at exit ---------------------------------------------------------------------

// What the child of the exit test leaves linked at the end of its run.
struct exit_fixture {
    bool armed = false;
    bool later_routine_saw_live_lists = false;
    human::human_node humans[2];
    core::list_link physics_nodes[2];
    core::chain_link aura_node;
    FileCacheEntry* entry = nullptr;  // held here, so it stays reachable
};
exit_fixture g_exit;

// Runs after every exit routine of the units (registered before any of them)
// and ends the child with 0 only when all of them left their objects empty.
void check_units_at_exit() {
    if (!g_exit.armed) {
        return;
    }
    int failures = 0;
    const auto expect = [&failures](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "not torn down at exit: %s\n", what);
            ++failures;
        }
    };
    expect(g_exit.later_routine_saw_live_lists, "a later routine ran after the units'");
    expect(human::g_human_list.first == nullptr && human::g_human_list.count == 0 &&
               g_exit.humans[0].next == nullptr && g_exit.humans[1].prev == nullptr,
           "human list");
    expect(phys::g_physics_lists[0].count == 0 && g_exit.physics_nodes[0].next == nullptr,
           "physics lists");
    expect(human::g_entity_names.count == 0, "entity names");
    expect(stage::g_stage_part_list.count == 0, "stage parts");
    expect(g_vehicle_collision_list.head == nullptr && g_vehicle_collision_list.tail == nullptr &&
               g_vehicle_collision_list.count == 0,
           "vehicle collision list");
    expect(g_hit_collision_sets.data == nullptr && g_hit_collision_sets.count == 0,
           "hit-collision table");
    expect(
        g_file_cache == nullptr && g_exit.entry->next == nullptr && g_exit.entry->prev == nullptr,
        "file cache");
    expect(effect::g_effect_nodes.aura.next == nullptr && g_exit.aura_node.prev == nullptr,
           "effect chain nodes");
    expect(wanderer::g_working_arrays.edge_pointers.count == 0, "pedestrian arrays");
    expect(surfboard::g_slot_free_list.fill == 0, "2D slot list");
    expect(seq::g_sequence_ring.count == 0, "sequence ring");
    expect(ui::g_screens_owned.pointer == nullptr && snd::g_sound_owned.pointer == nullptr &&
               stage::g_stage_objects_owned.pointer == nullptr,
           "owned pointers");
    std::fflush(stderr);
    std::_Exit(failures == 0 ? 0 : 3);
}

struct exit_check_registrar {
    exit_check_registrar() { std::atexit(check_units_at_exit); }
};
// Initialised before the units' default-priority initialisers, so the check is
// registered first and runs last.
__attribute__((init_priority(101))) exit_check_registrar g_exit_check_registrar;

class hit_set final : public CHitCollisionSet {};

void run_and_exit() {
    g_exit.armed = true;
    human::g_human_list.link(g_exit.humans[0]);
    human::g_human_list.link(g_exit.humans[1]);
    phys::g_physics_lists[0].push_back(g_exit.physics_nodes[0]);
    phys::g_physics_lists[0].push_back(g_exit.physics_nodes[1]);
    human::g_entity_names.push_back(HashedName("entity"));
    CStageParts::Append(reinterpret_cast<CStagePart*>(&g_exit));
    g_vehicle_collision_list.Add(&g_exit);
    g_vehicle_collision_list.Add(&g_exit);
    auto* set = new hit_set;
    g_hit_collision_sets.Add(set);
    g_hit_collision_sets.ReleaseAll();  // the fighters' release, before exit
    g_exit.entry = g_file_cache->Acquire("data/minigame/exit.bin", 0, 0);
    g_exit.aura_node.insert_after(effect::g_effect_nodes.aura);
    wanderer::g_working_arrays.edge_pointers.push_back(&g_exit);
    surfboard::g_slot_free_list.take();
    seq::g_sequence_ring.push({1, 2});
    ui::g_screens_owned.pointer = ::operator new(32);
    snd::g_sound_owned.pointer = ::operator new(16);
    // Registered last, so it runs first: the units' lists are still full then.
    core::register_exit_routine(
        [](void*) { g_exit.later_routine_saw_live_lists = human::g_human_list.count == 2; },
        nullptr);
    std::exit(0);
}

TEST(StartupUnitsDeathTest, ExitRoutinesEmptyWhatIsStillLinked) {
    EXPECT_EXIT(run_and_exit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
