// The minigame module bridge: the host table, the engine blocks, and the life
// of a module (load, restart, end, shutdown) with the fake module and without
// any module.
#include "pc/module_bridge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "engine/core/allocator.h"
#include "engine/core/handle.h"
#include "engine/core/page.h"
#include "engine/core/services/keyboard_state.h"
#include "engine/core/system.h"
#include "engine/core/thread_record.h"
#include "engine/ct/ct.h"
#include "engine/gs/gs_module.h"
#include "engine/gs/render_core.h"
#include "pc/module_calls.h"
#include "platform/modules/modules.h"
#include "src/action/action_manager.h"
#include "src/file/file_archive_tex.h"
#include "src/file/file_par.h"
#include "src/file/file_small_tables.h"
#include "src/file/file_texture_simple.h"
#include "src/memory/alloc.h"
#include "src/memory/startup.h"
#include "src/util/number_format.h"
#include "tests/pc/fake_mg_module.h"

namespace {

using mgdll::ModuleHostTable;
using vmk::s32;
using vmk::u32;
using vmk::u64;

template <class F>
u64 word_of(F* f) {
    return reinterpret_cast<u64>(f);
}

// ---- the host half ----

TEST(ModuleHostLayout, CoversTheHostWordsWithTheSubsystemCounts) {
    const std::map<std::string, u32> expected = {
        {"Stage parts", 142},
        {"2D and UI framework", 110},
        {"Claw crane, table and gambling games", 106},
        {"Batting center", 90},
        {"Scene rendering", 68},
        {"Action framework, entities and cameras", 44},
        {"Stage", 44},
        {"UI screens", 71},
        {"File system and data files", 42},
        {"Virtual-call thunks", 40},
        {"Characters and animation", 31},
        {"Story progress and saves", 29},
        {"HUD actions", 27},
        {"Sound and movie", 25},
        {"Enemy AI and finishing moves", 23},
        {"Input", 22},
        {"Common screen actions", 18},
        {"Messages, talk and shops", 17},
        {"Stage objects and items", 17},
        {"Application shell and frame loop", 15},
        {"Physics props and cloth", 15},
        {"Bowling, drum game and arcade host", 14},
        {"Fighters", 13},
        {"Environment effects and particles", 13},
        {"Engine core library", 11},
        {"Menu and game-flow actions", 9},
        {"other subsystems", 14},
    };
    std::map<std::string, u32> counts;
    u32 next = mgdll::k_host_first_word;
    u32 entries = 0;
    u32 members = 0;
    for (const mgdll::host_range& r : mgdll::host_layout()) {
        EXPECT_EQ(r.first, next) << r.subsystem << " " << r.name;
        ASSERT_GT(r.count, 0u);
        const u32 words = r.form == mgdll::host_form::member ? 2u * r.count : r.count;
        next += words;
        entries += r.count;
        members += r.form == mgdll::host_form::member ? r.count : 0;
        counts[r.subsystem] += r.count;
    }
    EXPECT_EQ(next, mgdll::k_host_last_word + 1);
    EXPECT_EQ(entries, mgdll::k_host_entries);
    EXPECT_EQ(members, mgdll::k_host_member_entries);
    EXPECT_EQ(counts, expected);

    // The getters sit at their words, in the shell's group.
    for (u32 word : {23u, 34u, 46u, 48u, 114u, 145u}) {
        bool found = false;
        for (const mgdll::host_range& r : mgdll::host_layout()) {
            if (r.first == word) {
                EXPECT_EQ(r.count, 1u);
                EXPECT_STREQ(r.subsystem, "Application shell and frame loop");
                found = true;
            }
        }
        EXPECT_TRUE(found) << word;
    }
}

TEST(ModuleHostLayout, ModuleWordForms) {
    using mgdll::word_form;
    struct row {
        u32 word;
        word_form form;
    };
    const row rows[] = {
        {0, word_form::none},           {1, word_form::host},
        {1102, word_form::host},        {1103, word_form::plain},
        {1196, word_form::plain},       {1197, word_form::member2},
        {1198, word_form::member_tail}, {1207, word_form::member2},
        {1208, word_form::member_tail}, {1209, word_form::plain},
        {1226, word_form::plain},       {1227, word_form::member3},
        {1229, word_form::member_tail}, {1245, word_form::member3},
        {1247, word_form::member_tail}, {1248, word_form::plain},
        {1251, word_form::plain},       {1252, word_form::member3},
        {1261, word_form::member3},     {1263, word_form::member_tail},
        {1264, word_form::plain},       {1266, word_form::plain},
        {1267, word_form::member3},     {1269, word_form::member_tail},
        {1270, word_form::none},
    };
    for (const row& r : rows) {
        EXPECT_EQ(mgdll::module_word_form(r.word), r.form) << r.word;
    }
    // 94 + 18 + 4 + 3 plain entries, 6 two-word and 12 three-word member entries.
    int plain = 0, member2 = 0, member3 = 0;
    for (u32 w = mgdll::k_module_first_word; w <= mgdll::k_module_last_word; ++w) {
        plain += mgdll::module_word_form(w) == word_form::plain;
        member2 += mgdll::module_word_form(w) == word_form::member2;
        member3 += mgdll::module_word_form(w) == word_form::member3;
    }
    EXPECT_EQ(plain, 119);
    EXPECT_EQ(member2, 6);
    EXPECT_EQ(member3, 12);
}

TEST(ModuleHostTable, InitWritesTheHostWordsAndClearsTheModuleWords) {
    auto* table = new ModuleHostTable;
    std::memset(table, 0xAB, sizeof(*table));
    table->Init();
    const u64 placeholder = reinterpret_cast<u64>(mgdll::placeholder());
    EXPECT_EQ(table->words[0], 0u);
    EXPECT_EQ(table->words[1], word_of(&mem_alloc));
    EXPECT_EQ(table->words[2], word_of(&mem_alloc_aligned));
    EXPECT_EQ(table->words[3], word_of(&mem_alloc_high));
    EXPECT_EQ(table->words[4], word_of(&mem_alloc_high_aligned));
    EXPECT_EQ(table->words[5], word_of(&mem_free));
    EXPECT_EQ(table->words[6], word_of(&mem_pop_heap));
    EXPECT_EQ(table->words[7], word_of(&mem_push_heap));
    EXPECT_EQ(table->words[8], word_of(&mem_heap_name));
    EXPECT_EQ(table->words[mgdll::k_word_par_ex_create], word_of(&CFileParEx::Create));
    EXPECT_EQ(table->words[mgdll::k_word_par_ex_delete], word_of(&CFileParEx::Delete));
    EXPECT_EQ(table->words[mgdll::k_word_archive_tex_create], word_of(&CFileArchiveTex::Create));
    EXPECT_EQ(table->words[mgdll::k_word_texture_simple_create],
              word_of(&CFileTextureSimple::Create));
    EXPECT_EQ(table->words[mgdll::k_word_mg_csv_create], word_of(&CFileMgCsv::Create));
    EXPECT_EQ(table->words[mgdll::k_word_mg_csv_destroy], word_of(&CFileMgCsv::Destroy));
    EXPECT_EQ(table->words[mgdll::k_word_format_number], word_of(&util::format_number));
    EXPECT_EQ(table->words[95], placeholder);
    EXPECT_EQ(table->words[mgdll::k_word_shadow_map_manager], placeholder);
    EXPECT_EQ(table->words[1102], placeholder);
    // A host member entry: {placeholder thunk, adjustment 0}.
    EXPECT_EQ(table->words[396], placeholder);
    EXPECT_EQ(table->words[397], 0u);
    EXPECT_EQ(table->words[427], 0u);
    EXPECT_EQ(table->words[428], placeholder);
    for (u32 w = mgdll::k_host_first_word; w <= mgdll::k_host_last_word; ++w) {
        ASSERT_NE(table->words[w], 0xABABABABABABABABull) << w;
    }
    for (u32 w = mgdll::k_module_first_word; w <= mgdll::k_module_last_word; ++w) {
        ASSERT_EQ(table->words[w], 0u) << w;
    }
    delete table;
}

// The placeholder answers 0 in whatever form the caller reads its result.
TEST(ModuleHostTable, PlaceholderAnswersZero) {
    const mgdll::host_function p = mgdll::placeholder();
    volatile double d = 3.5;
    EXPECT_EQ(reinterpret_cast<u64 (*)(u64, u64, u64)>(p)(1, 2, 3), 0u);
    EXPECT_EQ(reinterpret_cast<void* (*)(const volatile void*)>(p)(&d), nullptr);
    EXPECT_FALSE(reinterpret_cast<bool (*)(int)>(p)(1));
    EXPECT_EQ(reinterpret_cast<double (*)(double)>(p)(d), 0.0);
    EXPECT_EQ(reinterpret_cast<float (*)(float, float)>(p)(1.5f, 2.5f), 0.0f);
}

TEST(ModuleHostTable, ShellGetters) {
    ModuleHostTable table;
    table.Init();
    auto allocator = reinterpret_cast<vmk::isl_allocator* (*)()>(table.words[46]);
    EXPECT_EQ(allocator(), vmk::context().default_allocator);
    auto manager = reinterpret_cast<CActionManager* (*)()>(table.words[23]);
    EXPECT_EQ(manager(), CActionManager::Get());
    CInputKeyboard keyboard;
    CInputKeyboard* const previous = g_input_keyboard;
    g_input_keyboard = &keyboard;
    EXPECT_EQ(reinterpret_cast<CInputKeyboard* (*)()>(table.words[34])(), &keyboard);
    g_input_keyboard = previous;
    auto thread_value = reinterpret_cast<u32 (*)()>(table.words[145]);
    vmk::this_thread().engine_thread_number = 77;
    EXPECT_EQ(thread_value(), 77u);
    vmk::this_thread().engine_thread_number = 0;
}

// Words 8-11 as the module calls them: the heap table's names, its own block
// (reserved once, the same address on every call) and two queries answering 1.
TEST(ModuleHostTable, MemoryEntriesForTheModule) {
    ModuleHostTable table;
    table.Init();
    auto heap_name =
        reinterpret_cast<const char* (*)(int)>(table.words[mgdll::k_word_mem_heap_name]);
    EXPECT_STREQ(heap_name(k_heap_chara), "CHARA");
    EXPECT_STREQ(heap_name(17), "UNKNOWN");
    auto reserve =
        reinterpret_cast<void* (*)()>(table.words[mgdll::k_word_mem_reserve_module_block]);
    void* block = reserve();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block, mem_module_block());
    EXPECT_EQ(vmk::page_size(block), k_mem_module_block_size);
    EXPECT_EQ(reserve(), block);
    for (const u32 word : {mgdll::k_word_mem_query_a, mgdll::k_word_mem_query_b}) {
        EXPECT_EQ(reinterpret_cast<s32 (*)()>(table.words[word])(), 1) << word;
    }
    EXPECT_NE(table.words[mgdll::k_word_mem_query_a], table.words[mgdll::k_word_mem_query_b]);
}

TEST(ModuleEngineBlocks, BlocksCarryTheEngineInterfaces) {
    mgdll::module_system_block* system = mgdll::system_block();
    EXPECT_EQ(system->system, vmk::system_get_context());
    EXPECT_EQ(system->context, &vmk::g_context);
    mgdll::module_collision_block* collision = mgdll::collision_block();
    EXPECT_EQ(collision->collision, vmk::ct_export());
    EXPECT_EQ(collision->collision->size, 16u);
    EXPECT_EQ(mgdll::collision_block(), collision);  // one static block, filled again
    EXPECT_NE(mgdll::graphics_block(), nullptr);
    // The graphics block hands over the records a module imports.
    const auto* contexts = static_cast<vmk::gs_module_contexts*>(mgdll::graphics_block()->graphics);
    ASSERT_NE(contexts, nullptr);
    EXPECT_EQ(contexts->core, vmk::g_render_system);
    EXPECT_EQ(contexts->blocks, vmk::g_render_contexts);
    mgdll::release_system_block(system);
    mgdll::release_collision_block(collision);
    EXPECT_EQ(system->system, vmk::system_get_context());

    char name[mgdll::k_module_name_bytes];
    mgdll::module_name(name);
    EXPECT_STREQ(name, "mg_w64.so");  // a bare name: never a path
}

// ---- life of a module ----

class ModuleBridge : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mem_startup(), vmk::k_ok);
        ASSERT_EQ(vmk::handle_table_init(16), vmk::k_ok);
        fake_mg::install();
        mgdll::install_seam(&mgdll::bridge_provider());  // as the program does
    }
    void TearDown() override {
        mgdll::install_seam(nullptr);
        mgdll::unload_now();
        EXPECT_EQ(mgdll::engine_blocks(), nullptr);
        EXPECT_EQ(mgdll::module_table(), nullptr);
        fake_mg::uninstall();
        platform::modules::allow_shared_libraries(false);
        EXPECT_EQ(vmk::handle_free_count(), 16u);  // no module handle left behind
        vmk::handle_table_release();
        mem_teardown();
    }

    // Start-up as the entry point does it: through the shell's seam, in heap 2.
    static void start_up() {
        mem_push_heap(k_heap_instance, 0, 0);
        mgdll::make_engine_blocks();
        mem_pop_heap();
    }

    fake_mg::state& fake() { return fake_mg::get(); }
};

TEST_F(ModuleBridge, GameEntryStartsTheModuleWithItsArguments) {
    start_up();
    mgdll::ModuleEngineBlocks* blocks = mgdll::engine_blocks();
    ASSERT_NE(blocks, nullptr);
    EXPECT_EQ(blocks->module, 0u);
    EXPECT_EQ(blocks->system, mgdll::system_block());
    EXPECT_FALSE(mgdll::is_loaded());

    mgdll::enter_play(1);
    ModuleHostTable* table = mgdll::module_table();
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(mgdll::is_loaded());
    EXPECT_NE(blocks->module, 0u);
    EXPECT_EQ(fake().starts, 1);
    EXPECT_EQ(fake().start_size, 32u);
    EXPECT_EQ(fake().args.system, blocks->system);
    EXPECT_EQ(fake().args.collision, blocks->collision);
    EXPECT_EQ(fake().args.graphics, blocks->graphics);
    EXPECT_EQ(fake().args.table, table);
    // The module reached the host through the table: in heap 2, the engine's
    // allocator, a placeholder answering 0, and the heap allocator.
    EXPECT_EQ(fake().heap_at_start, k_heap_instance);
    EXPECT_EQ(fake().allocator_at_start, vmk::context().default_allocator);
    EXPECT_EQ(fake().placeholder_answer, 0u);
    EXPECT_TRUE(fake().host_alloc_worked);
    EXPECT_NE(table->words[1109], 0u);
    EXPECT_EQ(table->words[1104], 0u);

    // A second entry while the module runs changes nothing.
    mgdll::enter_play(1);
    EXPECT_EQ(mgdll::module_table(), table);
    EXPECT_EQ(fake().starts, 1);
}

TEST_F(ModuleBridge, LiveBattleEntryLoadsNoModule) {
    start_up();
    mgdll::enter_play(mgdll::k_sequence_live_battle);
    EXPECT_EQ(mgdll::module_table(), nullptr);
    EXPECT_FALSE(mgdll::is_loaded());
    EXPECT_EQ(fake().starts, 0);
}

TEST_F(ModuleBridge, RestartCommandStartsOnlyWhenNoModuleRuns) {
    start_up();
    fake().start_result = -1;  // the first start is refused
    mgdll::enter_play(1);
    ModuleHostTable* table = mgdll::module_table();
    ASSERT_NE(table, nullptr);
    EXPECT_FALSE(mgdll::is_loaded());
    EXPECT_EQ(fake().starts, 1);
    EXPECT_EQ(table->words[1109], 0u);

    EXPECT_EQ(mgdll::restart_command(mgdll::k_sequence_live_battle), 0);
    EXPECT_EQ(fake().starts, 1);

    fake().start_result = 0;
    EXPECT_EQ(mgdll::restart_command(1), 1);
    EXPECT_TRUE(mgdll::is_loaded());
    EXPECT_EQ(fake().starts, 2);
    EXPECT_EQ(fake().args.table, table);  // the same table
    EXPECT_NE(table->words[1109], 0u);

    // Loaded: handed on, not loaded twice.
    EXPECT_EQ(mgdll::restart_command(1), 0);
    EXPECT_EQ(fake().starts, 2);
    EXPECT_EQ(fake().stops, 0);
}

TEST_F(ModuleBridge, EndCommandStopsOnceAndShutdownFreesOnlyTheBlocks) {
    start_up();
    mgdll::enter_play(1);
    ASSERT_TRUE(mgdll::is_loaded());

    mgdll::end_command();
    EXPECT_FALSE(mgdll::is_loaded());
    EXPECT_EQ(mgdll::module_table(), nullptr);
    EXPECT_EQ(fake().stops, 1);
    EXPECT_EQ(fake().stop_value, 0u);
    EXPECT_EQ(fake().stop_context, nullptr);
    EXPECT_EQ((mgcall::call<1109, int>(2, 3)), 0);  // the stub calls nothing now

    mgdll::end_command();
    // With no table kept the restart starts nothing (it has no table to hand on).
    EXPECT_EQ(mgdll::restart_command(1), 1);
    EXPECT_FALSE(mgdll::is_loaded());
    EXPECT_EQ(fake().starts, 1);

    mgdll::unload();  // through the shell's seam
    EXPECT_EQ(fake().stops, 1);
    EXPECT_EQ(mgdll::engine_blocks(), nullptr);
}

TEST_F(ModuleBridge, ShutdownStopsARunningModule) {
    start_up();
    mgdll::enter_play(1);
    ASSERT_TRUE(mgdll::is_loaded());
    mgdll::unload_now();
    EXPECT_EQ(fake().stops, 1);
    EXPECT_FALSE(mgdll::is_loaded());
    EXPECT_EQ(mgdll::module_table(), nullptr);
    EXPECT_EQ(mgdll::engine_blocks(), nullptr);
    mgdll::unload_now();  // again: nothing left
    EXPECT_EQ(fake().stops, 1);
}

TEST_F(ModuleBridge, MissingModuleLeavesEveryCallANoOp) {
    fake_mg::uninstall();
    platform::modules::allow_shared_libraries(true);  // nothing of that name beside the tests
    start_up();
    mgdll::enter_play(1);
    EXPECT_NE(mgdll::module_table(), nullptr);
    EXPECT_FALSE(mgdll::is_loaded());
    EXPECT_EQ(mgdll::engine_blocks()->module, 0u);
    EXPECT_EQ(mgdll::restart_command(1), 1);
    EXPECT_FALSE(mgdll::is_loaded());
    EXPECT_EQ(fake().starts, 0);
    EXPECT_EQ((mgcall::call<1109, int>(2, 3)), 0);
    mgdll::end_command();
    EXPECT_EQ(mgdll::module_table(), nullptr);
    EXPECT_EQ(fake().stops, 0);
}

TEST_F(ModuleBridge, NoModuleStartsWithoutBlocks) {
    // The entry point never made the blocks: the table is kept, nothing loads.
    mgdll::enter_play(1);
    EXPECT_NE(mgdll::module_table(), nullptr);
    EXPECT_FALSE(mgdll::is_loaded());
    EXPECT_EQ(fake().starts, 0);
}

TEST_F(ModuleBridge, BlocksAreMadeOnce) {
    start_up();
    mgdll::ModuleEngineBlocks* first = mgdll::engine_blocks();
    start_up();
    EXPECT_EQ(mgdll::engine_blocks(), first);
}

TEST_F(ModuleBridge, StopOfTheKeptTableClearsTheGlobal) {
    start_up();
    mgdll::enter_play(1);
    mgdll::stop(mgdll::module_table());
    EXPECT_EQ(mgdll::module_table(), nullptr);  // never left pointing at freed memory
    EXPECT_EQ(fake().stops, 1);
    EXPECT_FALSE(mgdll::is_loaded());
}

// Without heaps nothing can be allocated: every bridge call is a no-op.
TEST(ModuleBridgeWithoutHeaps, EveryCallIsSafe) {
    mgdll::install_seam(&mgdll::bridge_provider());
    mgdll::make_engine_blocks();
    EXPECT_EQ(mgdll::engine_blocks(), nullptr);
    EXPECT_EQ(mgdll::load(), nullptr);
    mgdll::enter_play(1);
    EXPECT_EQ(mgdll::module_table(), nullptr);
    EXPECT_FALSE(mgdll::is_loaded());
    EXPECT_EQ(mgdll::restart_command(1), 1);
    mgdll::restart(nullptr);
    mgdll::start(nullptr, nullptr);
    mgdll::end_command();
    mgdll::stop(nullptr);
    mgdll::unload();
    EXPECT_FALSE(mgdll::is_loaded());
    mgdll::install_seam(nullptr);
}

}  // namespace
