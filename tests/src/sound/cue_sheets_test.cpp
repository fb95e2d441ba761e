#include "src/sound/cue_sheets.h"

#include <gtest/gtest.h>

#include "src/memory/alloc.h"
#include "src/memory/startup.h"
#include "src/sound/sound_driver.h"
#include "tests/src/sound/se_port_support.h"

namespace {

using namespace sndtest;

class CueSheetsTest : public ::testing::Test {
public:
    CueSheetsTest() : table(port_table()) {
        g_world = &world;
        manager =
            std::make_unique<snd::audio_port_manager>(std::make_unique<fake_impl>(), &open_fake);
    }
    ~CueSheetsTest() override {
        manager.reset();
        snd::sheet_files_shutdown();
        g_world = nullptr;
    }

    // Lets the sheet's file end (`size` bytes) and runs updates.
    void finish(const char* name, std::size_t size) {
        world.file(std::string("data/sound/") + name + ".acb", size, true);
        manager->update();
    }
    int state_of(vmk::s32 handle) {
        snd::cue_sheet* e = manager->entry_of(handle);
        return e != nullptr ? e->state : -1;
    }

    fake_world world;
    run_table table;
    std::unique_ptr<snd::audio_port_manager> manager;
};

// A bank sheet walks 0 -> 1 -> 2 -> 4; loading it again shares the handle;
// the last release leaves it loaded in the engine (3), and a new load of the
// same sheet is loaded at once with a new handle while the old one is stale.
TEST_F(CueSheetsTest, BankSheetStatesAndSharing) {
    ASSERT_TRUE(table.parsed());
    ASSERT_TRUE(manager->load_cue_sheet_group(1));
    ASSERT_EQ(manager->count(), 1);
    EXPECT_EQ(manager->at(0)->state, snd::k_sheet_state_empty);

    const vmk::s32 h = cuesheet_load(10, -1);
    ASSERT_NE(h, -1);
    EXPECT_EQ(state_of(h), snd::k_sheet_state_requested);
    EXPECT_FALSE(cuesheet_is_ready(10, -1));
    manager->update();
    EXPECT_EQ(state_of(h), snd::k_sheet_state_loading);
    manager->update();  // the file has not ended
    EXPECT_EQ(state_of(h), snd::k_sheet_state_loading);
    finish("000a", 100);
    EXPECT_EQ(state_of(h), snd::k_sheet_state_loaded);
    EXPECT_TRUE(cuesheet_is_loaded_handle(h));
    EXPECT_TRUE(cuesheet_cue_is_loaded(10 << 16 | 3));
    ASSERT_EQ(world.loads.size(), 1u);
    EXPECT_EQ(world.loads[0], "100");

    EXPECT_EQ(cuesheet_load(10, -1), h);
    cuesheet_unload_handle(h);
    EXPECT_EQ(state_of(h), snd::k_sheet_state_loaded);
    cuesheet_unload_handle(h);
    EXPECT_EQ(manager->at(0)->state, snd::k_sheet_state_released);
    EXPECT_TRUE(cuesheet_is_loaded_handle(h));  // stale counts as finished

    const vmk::s32 again = cuesheet_load(10, -1);
    EXPECT_NE(again, h);
    EXPECT_TRUE(cuesheet_is_loaded_handle(again));
    EXPECT_EQ(world.loads.size(), 1u);  // not read again
    cuesheet_unload_handle(h);          // stale: nothing
    EXPECT_EQ(state_of(again), snd::k_sheet_state_loaded);

    EXPECT_TRUE(cuesheet_is_ready(0, 5));
    EXPECT_EQ(cuesheet_load(0x7777, -1), -1);  // not in the index
}

// A full bank refuses; a sheet whose bank has no entry at all may load into
// a dynamic entry of bank 47, which empties on its last release.
TEST_F(CueSheetsTest, FullBankAndDynamicEntries) {
    ASSERT_TRUE(manager->load_cue_sheet_group(1));
    ASSERT_NE(cuesheet_load(10, -1), -1);
    EXPECT_EQ(cuesheet_load(11, -1), -1);
    EXPECT_FALSE(cuesheet_can_load(11, -1));

    const vmk::s32 d = cuesheet_load(20, -1);
    ASSERT_NE(d, -1);
    snd::cue_sheet* e = manager->entry_of(d);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->bank, 47);
    EXPECT_EQ(e->mode, snd::k_sheet_mode_streamed);
    manager->update();
    finish("0014", 200);
    EXPECT_EQ(e->state, snd::k_sheet_state_loaded);
    EXPECT_EQ(e->capacity, 256u);
    cuesheet_unload_handle(d);
    EXPECT_EQ(e->state, snd::k_sheet_state_empty);
    EXPECT_EQ(e->capacity, 0u);
}

// A sheet larger than its bank's buffer is dropped, except the sheets that
// may grow.
TEST_F(CueSheetsTest, OnlyListedSheetsOutgrowTheirBuffer) {
    ASSERT_TRUE(manager->load_cue_sheet_group(0));
    const vmk::s32 small = cuesheet_load(12, -1);
    ASSERT_NE(small, -1);
    manager->update();
    finish("000c", 300);
    EXPECT_EQ(state_of(small), snd::k_sheet_state_empty);
    cuesheet_unload_handle(small);

    const vmk::s32 big = cuesheet_load(653, -1);
    ASSERT_NE(big, -1);
    manager->update();
    finish("028d", 300);
    EXPECT_EQ(state_of(big), snd::k_sheet_state_loaded);
    EXPECT_EQ(manager->entry_of(big)->capacity, 300u);
}

// A group keeps the entries that already match it; the resident sheet of a
// bank-47 sub-record is taken at once and keeps its reference.
TEST_F(CueSheetsTest, GroupsKeepTheMatchingPrefix) {
    ASSERT_TRUE(manager->load_cue_sheet_group(0));
    ASSERT_EQ(manager->count(), 4);
    EXPECT_EQ(manager->at(3)->sheet, 30);
    EXPECT_EQ(manager->at(3)->references, 1);
    const vmk::s32 h = cuesheet_load(10, -1);
    manager->update();
    finish("000a", 10);
    snd::cue_sheet* first = manager->at(0);
    ASSERT_TRUE(manager->load_cue_sheet_group(0));
    EXPECT_EQ(manager->at(0), first);
    EXPECT_EQ(state_of(h), snd::k_sheet_state_loaded);
    EXPECT_FALSE(manager->load_cue_sheet_group(9));
    EXPECT_EQ(manager->current_group(), 0);
    ASSERT_TRUE(manager->load_cue_sheet_group(1));
    EXPECT_EQ(manager->count(), 1);
}

// The handle keeps one byte of the position: the 257th entry is refused.
TEST_F(CueSheetsTest, PositionsStopAt256) {
    for (int s = 1000; s < 1000 + snd::k_sheet_positions; ++s) {
        ASSERT_NE(cuesheet_load_default(s), -1) << s;
    }
    EXPECT_EQ(cuesheet_load_default(1000 + snd::k_sheet_positions), -1);
    EXPECT_EQ(manager->count(), snd::k_sheet_positions);
}

// A file still being read is kept until its read ends.
TEST_F(CueSheetsTest, DroppedFilesWaitForTheirRead) {
    ASSERT_TRUE(manager->load_cue_sheet_group(1));
    const vmk::s32 h = cuesheet_load(10, -1);
    manager->update();
    EXPECT_TRUE(snd::seq_sound_data_idle());
    cuesheet_unload_handle(h);  // still loading: the data drops
    EXPECT_FALSE(snd::seq_sound_data_idle());
    manager->update();
    EXPECT_FALSE(snd::seq_sound_data_idle());
    world.files["data/sound/000a.acb"]->finished = true;
    manager->update();
    EXPECT_TRUE(snd::seq_sound_data_idle());
}

// With the heaps up, a bank sheet's buffer comes from the high end of the
// sound heap's bank area and a streamed one from the high end of its main
// area; releasing the manager gives both back.
TEST(CueSheetsInTheSoundHeap, BuffersTakeTheHighEnd) {
    ASSERT_EQ(mem_startup(), vmk::k_ok);
    constexpr int bank_area = snd::sound_driver_impl_adx2::k_bank_area;
    ASSERT_EQ(mem_create_area(k_heap_sound, bank_area, 1u << 20, 128, 0), vmk::k_ok);
    {
        fake_world world;
        g_world = &world;
        run_table table(port_table());
        snd::audio_port_manager manager(std::make_unique<fake_impl>(), &open_fake);
        ASSERT_TRUE(manager.load_cue_sheet_group(0));
        const vmk::s32 bank = cuesheet_load(10, -1);
        const vmk::s32 streamed = manager.load_cue_sheet(20, snd::k_sheet_mode_streamed, -1);
        ASSERT_NE(bank, -1);
        ASSERT_NE(streamed, -1);
        manager.update();
        world.file("data/sound/000a.acb", 16, true);
        world.file("data/sound/0014.acb", 16, true);
        manager.update();
        struct case_ {
            vmk::s32 handle;
            int area;
        };
        for (const case_ c : {case_{bank, bank_area}, case_{streamed, 0}}) {
            const snd::cue_sheet* e = manager.entry_of(c.handle);
            ASSERT_NE(e, nullptr);
            ASSERT_NE(e->buffer, nullptr) << c.area;
            mem_area_info info{};
            ASSERT_TRUE(mem_get_area_info(k_heap_sound, c.area, info));
            const auto* p = e->buffer.get();
            const auto* start = static_cast<const vmk::u8*>(info.start);
            const auto* end = static_cast<const vmk::u8*>(info.end);
            EXPECT_TRUE(p >= start && p + e->capacity <= end) << c.area;
            EXPECT_GT(p - start, end - (p + e->capacity)) << c.area;  // nearer the top
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u);
        }
        snd::sheet_files_shutdown();
        g_world = nullptr;
    }
    EXPECT_EQ(mem_check_area(k_heap_sound, bank_area), 1);  // one free block again
    mem_destroy_area(k_heap_sound, bank_area);
    mem_teardown();
}

TEST(CueSheetsWithoutManager, AnswerNone) {
    EXPECT_EQ(cuesheet_load(10, -1), -1);
    EXPECT_FALSE(cuesheet_is_ready(10, -1));
    EXPECT_FALSE(cuesheet_is_loaded_handle(5));
    EXPECT_FALSE(cuesheet_cue_is_loaded(10 << 16));
    vmk::s32 a = 1, b = 7;
    cuesheet_handle_assign(&a, &b);
    EXPECT_EQ(a, 7);
}

}  // namespace
