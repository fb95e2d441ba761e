#include "src/ui/sb_slots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/debug_capture.h"
#include "tools/fixtures/sbb_writer.h"

using fixtures::byte_order;
using fixtures::bytes;

namespace {

class SbSlots : public ::testing::Test {
protected:
    void SetUp() override { sb_init(); }
    void TearDown() override { sb_shutdown(); }

    // Marks `slot` loading, as opening it does, and hands it `file`.
    vmk::s32 hand_over(vmk::u32 slot, const bytes& file, const char* archive = nullptr) {
        sb_slot(slot)->flags = k_sb_slot_loading;
        return sb_bind_image(slot, "scene.sbb", archive, file.data(),
                             static_cast<vmk::u32>(file.size()));
    }
};

TEST_F(SbSlots, BindingTakesTheTablesAndTextureHandles) {
    struct row {
        const char* name;
        vmk::u32 flags;
        vmk::u16 textures;
        vmk::u32 handles;
        vmk::u32 slot_flags;
    };
    const row rows[] = {
        {"no archive name", 2 | 8, 2, 2, k_sb_slot_bound | k_sb_slot_widgets},
        {"own textures: none, count 0", 4, 0, 1, k_sb_slot_bound | k_sb_slot_no_archive},
        {"own textures: none, count 3", 4, 3, 3, k_sb_slot_bound | k_sb_slot_no_archive},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fixtures::sbb_scene scene = fixtures::sbb_sample_scene();
        scene.flags = r.flags;
        scene.texture_count = r.textures;
        for (byte_order order : {byte_order::little, byte_order::big}) {
            ASSERT_EQ(0, hand_over(5, fixtures::sbb_write(scene, order),
                                   r.flags == 4 ? "scene" : nullptr));
            const CSbSlot& s = *sb_slot(5);
            EXPECT_EQ(r.slot_flags, s.flags);
            EXPECT_FALSE(sb_slot_archive_requested(5));  // flag bit 2 never asks for it
            ASSERT_EQ(r.handles, s.texture_count);
            for (vmk::u32 i = 0; i < s.texture_count; ++i) {
                EXPECT_EQ(0, s.textures[i]);
            }
            EXPECT_EQ(2u, s.class_count);
            EXPECT_EQ(3u, s.cell_count);
            EXPECT_EQ(9u, s.id_list[2]);
            EXPECT_EQ(0x01020304u, s.kept72);
            ASSERT_NE(nullptr, s.groups[0]);
            EXPECT_EQ(2u, s.groups[0]->class_count);
            EXPECT_EQ(nullptr, s.groups[1]);
            EXPECT_EQ(1u, sb_slots_in_use());
            sb_unload_slot(5);
            EXPECT_EQ(0u, sb_slot(5)->flags);
            EXPECT_EQ(nullptr, sb_slot(5)->image);
            EXPECT_EQ(0u, sb_slots_in_use());
        }
    }
}

TEST_F(SbSlots, ARefusedFileFailsTheSlotSoItsWaiterCanMoveOn) {
    fixtures::sbb_knobs knobs;
    knobs.sibling_cycle = true;
    const bytes bad = fixtures::sbb_write(fixtures::sbb_sample_scene(), byte_order::big, knobs);
    testing_support::debug_capture log;
    EXPECT_EQ(k_sbb_fail, hand_over(3, bad));
    EXPECT_EQ(1u, log.texts().size());
    const CSbSlot& s = *sb_slot(3);
    EXPECT_EQ(k_sb_slot_loading | k_sb_slot_failed, s.flags);  // still busy, never bound
    EXPECT_TRUE(sb_slot_failed(3));
    EXPECT_EQ(nullptr, s.image);
    EXPECT_NE(3, sb_free_slot());
    // No buffer and slots out of range fail the same way, without a log line.
    EXPECT_EQ(k_sbb_fail, sb_bind_image(4, "x.sbb", nullptr, nullptr, 0));
    EXPECT_TRUE(sb_slot_failed(4));
    EXPECT_EQ(k_sbb_fail, sb_bind_image(40, "x.sbb", nullptr, bad.data(), 8));
    EXPECT_EQ(k_sbb_fail, sb_open_slot(40, "x.sbb", nullptr));
    EXPECT_EQ(k_sbb_fail, sb_open_slot(3, "x.sbb", nullptr));  // busy
    EXPECT_EQ(1u, log.texts().size());
    // Unloading clears the failure and frees the slot.
    sb_unload_slot(3);
    EXPECT_FALSE(sb_slot_failed(3));
    EXPECT_EQ(0u, sb_slot(3)->flags);
}

TEST_F(SbSlots, CellsAreLookedUpByTextureAndCellIndex) {
    fixtures::sbb_scene scene = fixtures::sbb_sample_scene();
    scene.flags = 4;
    scene.texture_count = 2;
    ASSERT_EQ(0, hand_over(0, fixtures::sbb_write(scene)));
    CSbSlot& s = *sb_slot(0);
    s.textures[0] = 7;
    s.textures[1] = 9;
    struct row {
        vmk::u32 key;
        vmk::s32 handle;
        float rect[4];
    };
    const row rows[] = {
        {0xFFFFFFFFu, 7, {0, 0, 0, 0}},
        {0x00000001u, 7, {0.5f, 0.0f, 1.0f, 0.5f}},
        {0x00010002u, 9, {0.0f, 0.5f, 1.0f, 1.0f}},
        {0x00000003u, -1, {0, 0, 0, 0}},  // cell past the table
        {0x00020000u, -1, {0, 0, 0, 0}},  // texture past the handles
    };
    for (const row& r : rows) {
        float out[4] = {9, 9, 9, 9};
        EXPECT_EQ(r.handle, s.GetCell(out, r.key)) << std::hex << r.key;
        for (int i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(r.rect[i], out[i]) << std::hex << r.key;
        }
    }
}

TEST_F(SbSlots, CastsComeFromTheLocalPoolWhileItExistsAndAreCountedPerSlot) {
    sb_set_current_slot(2);
    void* a = sb_take_cast();
    void* b = sb_take_cast();
    ASSERT_NE(nullptr, a);
    EXPECT_NE(a, b);
    EXPECT_EQ(2, sb_live_casts(2));
    sb_create_local_pool(1);
    void* c = sb_take_cast();
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(nullptr, sb_take_cast());  // local pool empty; main pool untouched
    EXPECT_EQ(2, sb_live_casts(2));
    sb_return_cast(c);
    sb_release_local_pool();
    sb_return_cast(b);
    EXPECT_EQ(1, sb_live_casts(2));
    // Draining the main pool: the failed attempt counts too.
    std::vector<void*> taken;
    while (void* p = sb_take_cast()) {
        taken.push_back(p);
    }
    EXPECT_EQ(k_sb_cast_count - 1, taken.size());
    EXPECT_EQ(static_cast<vmk::s32>(k_sb_cast_count) + 1, sb_live_casts(2));
    sb_set_current_slot(-1);
}

// A layer that records when the frame pass reaches it.
struct fake_layer : SbLayerBase {
    fake_layer(std::vector<int>* log, int id, vmk::s32 key, vmk::u8 k, vmk::u16 play, bool hid)
        : order(log), name(id), hidden(hid) {
        sort_key = key;
        kind = k;
        play_flags = play;
        slot_index = 1;
    }
    bool IsHidden() const override { return hidden; }
    vmk::u32 FrameUpdate(vmk::u32 counter) override {
        order->push_back(name);
        EXPECT_EQ(1, sb_current_slot());
        return counter + 1;
    }
    void AttachBegin(float sx, float sy) override { scaled = sx * 10 + sy; }
    void AttachEnd() override { restored = true; }
    std::vector<int>* order;
    int name;
    bool hidden;
    float scaled = 0;
    bool restored = false;
};

TEST_F(SbSlots, TheFramePassSortsVisibleLayersStablyByKey) {
    std::vector<int> order;
    std::vector<fake_layer> layers = {
        {&order, 1, 5, 0, 1, false},  {&order, 2, -3, 0, 1, false},
        {&order, 3, 5, 0, 1, false},  {&order, 4, 0, 0, 0, false},     // stopped
        {&order, 5, 0, 0, 1, true},   {&order, 6, 9, 0, 0x401, true},  // hidden, drawn anyway
        {&order, 7, 1, 3, 1, false},  {&order, 8, 2, 2, 1, false},     // manual; attached
        {&order, 9, -3, 0, 1, false},
    };
    // The list is kept newest first: link in reverse to walk 1..9.
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
        sb_layer_link(&*it);
    }
    EXPECT_EQ(9u, sb_layer_count());
    sb_frame(false);
    EXPECT_EQ((std::vector<int>{2, 9, 1, 3, 6}), order);
    EXPECT_EQ(0u, sb_draw_counter());
    order.clear();
    sb_set_attach_scale(2.0f, 3.0f);
    sb_frame(true);
    EXPECT_EQ((std::vector<int>{8}), order);
    EXPECT_FLOAT_EQ(23.0f, layers[7].scaled);
    EXPECT_TRUE(layers[7].restored);

    // A buffer for 2 layers: the rest are skipped, one line per frame.
    sb_resize_sort_buffer(2);
    order.clear();
    testing_support::debug_capture log;
    sb_frame(false);
    EXPECT_EQ((std::vector<int>{2, 1}), order);
    ASSERT_EQ(1u, log.texts().size());
    EXPECT_NE(std::string::npos, log.texts()[0].find("3 visible layers"));
    for (auto& l : layers) {
        sb_layer_unlink(&l);
    }
    EXPECT_EQ(0u, sb_layer_count());
}

}  // namespace
