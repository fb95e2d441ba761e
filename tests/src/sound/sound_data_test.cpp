#include "src/sound/sound_data.h"

#include <gtest/gtest.h>

#include "src/sound/sound_scene.h"
#include "tests/src/file/file_manager_fixture.h"
#include "tests/src/sound/sound_test_support.h"

namespace {

namespace ct = fixtures::column_table;
namespace sd = fixtures::sound_def;
using fixtures::byte_order;

// A situation table whose every row matches, with one own column.
fixtures::bytes one_column_table(std::vector<std::string> own, byte_order order) {
    std::vector<ct::column> columns;
    const std::size_t rows = own.size();
    for (int c = 0; c < 13; ++c) {
        if (c == 2) {
            columns.push_back(ct::condition_lists(std::vector<std::vector<std::uint32_t>>(rows)));
        } else {
            columns.push_back(
                ct::dense(std::vector<std::string>(rows), c == 5 ? ct::stage : ct::dense_text));
        }
    }
    columns.push_back(ct::dense(std::move(own)));
    ct::options o;
    o.order = order;
    return ct::build(columns, static_cast<std::uint32_t>(rows), o);
}

class SoundData : public file_testing::FileManagerTest {
protected:
    void TearDown() override {
        snd::sound_data_release();
        FileManagerTest::TearDown();
    }
    sndtest::installed_fakes fakes;
};

// The resident files load through the file manager in either byte order, and
// the situation tables find the definition table's names.
TEST_F(SoundData, ResidentFilesLoadAndResolveNames) {
    for (const byte_order order : {byte_order::little, byte_order::big}) {
        SCOPED_TRACE(order == byte_order::big ? "BE" : "LE");
        put("data/sound/sound_def.bin", sd::build(sd::sample(), order));
        put("data/boot/sound_volume_preset.bin", one_column_table({"pause", "talk"}, order));
        put("data/boot/sound_bgm.bin", one_column_table({"bgm_battle"}, order));
        put("data/boot/sound_se_port_set.bin", one_column_table({"drive_race"}, order));
        put("data/boot/sound_step.bin", one_column_table({"geta"}, order));
        put("data/boot/sound_drama_scanner.bin", one_column_table({"17"}, order));
        snd::sound_data_create();
        manager_->WaitAll();

        ASSERT_NE(snd::g_sound_def, nullptr);
        EXPECT_EQ(snd::g_sound_def->view().row_count(), 50u);
        EXPECT_EQ(snd_scene_find("pause"), 2);
        ASSERT_NE(snd_scene_state(), nullptr);
        vmk::s32 scene = -2;
        ASSERT_TRUE(g_sound_volume_preset->Get(&scene));
        EXPECT_EQ(scene, 2);
        sound_bgm_choice bgm;
        ASSERT_TRUE(g_sound_bgm->Get(&bgm));
        EXPECT_EQ(bgm.streams[0], 2);
        vmk::s32 ports = -2;
        ASSERT_TRUE(g_sound_se_port_set->Get(&ports));
        EXPECT_EQ(ports, 15);
        vmk::s32 step = -2;
        ASSERT_TRUE(g_sound_step->Get(&step));
        EXPECT_EQ(step, 0x7fffffff);
        vmk::u32 scanner = 0;
        ASSERT_TRUE(g_sound_drama_scanner->Get(&scanner));
        EXPECT_EQ(scanner, 17u);
        snd::sound_data_release();
        EXPECT_EQ(snd::g_sound_def, nullptr);
        EXPECT_EQ(g_sound_volume_preset, nullptr);
    }
}

// Without the definition table the tables load, and every name reads as
// absent.
TEST_F(SoundData, MissingDefinitionTableReadsAsEmpty) {
    put("data/boot/sound_volume_preset.bin", one_column_table({"pause"}, byte_order::little));
    snd::sound_data_create();
    manager_->WaitAll();
    ASSERT_NE(snd::g_sound_def, nullptr);
    EXPECT_TRUE(snd::g_sound_def->view().empty());
    EXPECT_EQ(snd_scene_state(), nullptr);
    vmk::s32 scene = -2;
    ASSERT_TRUE(g_sound_volume_preset->Get(&scene));
    EXPECT_EQ(scene, -1);
    sound_bgm_choice bgm;
    EXPECT_FALSE(g_sound_bgm->Get(&bgm));  // no file: no rows
}

}  // namespace
