#include "src/sound/cue_player.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/file/fs_helpers.h"
#include "src/sound/cpk_mount.h"
#include "tests/src/sound/sound_fixture.h"

namespace {

using namespace sound_test;

TEST(CuePlayer, WaveBankIdsFromPaths) {
    struct row {
        const char* path;
        int id;
    };
    for (const row r : {row{"se:2c68.awb", 0x2C68}, row{"se:0x2c.awb", 0x2C}, row{"se:7.awb", 7},
                        row{"se:2C68ffff.awb", 0x2C68}, row{"se:.awb", -1}, row{"se:", -1},
                        row{"2c68.awb", -1}, row{"sp:2c68.awb", -1}, row{nullptr, -1}}) {
        EXPECT_EQ(snd::awb_id_from_path(r.path), r.id) << (r.path != nullptr ? r.path : "null");
    }
}

TEST_F(SoundSystemTest, SheetsLoadWithTheirBankFromTheSeArchive) {
    fixtures::cue_plan banked;
    banked.wave.in_bank = true;
    const auto files = fixtures::make_cue_sheet({banked}, 0x2C68);
    write_file("se/2c68.awb", files.bank);
    snd::cpk_mount mount("se", (folder / "se.cpk").string().c_str());
    mount.update();
    EXPECT_TRUE(mount.ready());
    EXPECT_EQ(mount.content_files(), 1);

    snd::acb_holder_impl_adx2 holder;
    holder.load(files.sheet.data(), vmk::u32(files.sheet.size()), "se:2c68.awb");
    ASSERT_NE(holder.sheet(), nullptr);
    EXPECT_EQ(holder.bank_id(), 0x2C68);
    EXPECT_TRUE(holder.has_cue(0));

    // Without "se:" the sheet loads alone, and its banked wave is missing.
    holder.load(files.sheet.data(), vmk::u32(files.sheet.size()), "2c68.awb");
    EXPECT_EQ(holder.bank_id(), -1);
    EXPECT_EQ(holder.sheet(), nullptr);

    // Corrupt sheets leave the holder empty.
    fixtures::bytes cut = files.sheet;
    cut.resize(cut.size() / 3);
    holder.load(cut.data(), vmk::u32(cut.size()), "se:2c68.awb");
    EXPECT_EQ(holder.sheet(), nullptr);
    EXPECT_FALSE(holder.has_cue(0));
    EXPECT_EQ(holder.cue_length(0), -1);
}

TEST_F(SoundSystemTest, CuePlayersBorrowFromThePoolOfThirtySix) {
    fixtures::cue_plan plain;
    plain.user_data = "voice=3";
    fixtures::cue_plan looping;
    looping.loops = true;
    const auto files = fixtures::make_cue_sheet({plain, looping});
    snd::acb_holder_impl_adx2 holder;
    holder.load(files.sheet.data(), vmk::u32(files.sheet.size()), nullptr);
    EXPECT_FALSE(holder.cue_loops(0));
    EXPECT_TRUE(holder.cue_loops(1));
    EXPECT_EQ(holder.cue_length(0), 100);  // 4,800 frames at 48 kHz
    EXPECT_EQ(holder.cue_length(5), -1);

    std::vector<std::unique_ptr<snd::cue_player>> players;
    for (int i = 0; i < snd::k_cue_players; ++i) {
        players.emplace_back(holder.create_player(i, 1));
        ASSERT_TRUE(players.back()->has_player()) << i;
    }
    EXPECT_FALSE(holder.has_free_player());
    std::unique_ptr<snd::cue_player> extra(holder.create_player(99, 0));
    EXPECT_FALSE(extra->has_player());
    EXPECT_FALSE(extra->start());
    extra->set_volume(0.5f);  // no player: nothing happens
    EXPECT_EQ(extra->played_samples(), -1);

    // A player given back comes out again with default parameters.
    auto* first = static_cast<snd::cue_player_impl_adx2*>(players.front().get());
    se::player* engine_player = first->engine_player();
    engine_player->set_aisac(11, 0.75f);
    players.erase(players.begin());
    EXPECT_TRUE(holder.has_free_player());
    std::unique_ptr<snd::cue_player> again(holder.create_player(0, 0));
    auto* second = static_cast<snd::cue_player_impl_adx2*>(again.get());
    EXPECT_EQ(second->engine_player(), engine_player);
    EXPECT_EQ(engine_player->get_aisac(11), 0.0f);

    EXPECT_STREQ(again->user_data(), "voice=3");
    EXPECT_STREQ(players.front()->user_data(), "");
    ASSERT_TRUE(again->start());
    EXPECT_TRUE(run_until([&] { return again->is_playing(); }));
    EXPECT_EQ(again->sampling_rate(), 48000);
    EXPECT_EQ(again->sample_count(), 4800);
}

TEST_F(SoundSystemTest, AisacControlsNeedTheSettingsAndTheCue) {
    fixtures::cue_plan with_filter;
    with_filter.aisacs.push_back({17, se::aisac_target::volume, {{0.0f, 1.0f}, {1.0f, 0.0f}}});
    const auto files = fixtures::make_cue_sheet({with_filter});
    snd::acb_holder_impl_adx2 holder;
    holder.load(files.sheet.data(), vmk::u32(files.sheet.size()), nullptr);
    std::unique_ptr<snd::cue_player> p(holder.create_player(0, 0));

    EXPECT_FALSE(p->has_aisac(7));  // settings not registered yet
    EXPECT_EQ(p->get_aisac(7), -1.0f);
    register_settings(game_project());
    EXPECT_TRUE(p->has_aisac(7));    // "filter", on the cue
    EXPECT_FALSE(p->has_aisac(1));   // "distance", not on the cue
    EXPECT_FALSE(p->has_aisac(24));  // outside the table
    EXPECT_EQ(p->get_aisac(1), -1.0f);
    p->set_aisac(7, 0.25f);
    EXPECT_EQ(p->get_aisac(7), 0.25f);
    p->set_aisac(-3, 0.5f);  // ignored
    EXPECT_EQ(p->get_aisac(7), 0.25f);
}

TEST_F(SoundSystemTest, CuePlayerPathsStopAtFour) {
    const auto files = fixtures::make_cue_sheet({fixtures::cue_plan{}});
    snd::acb_holder_impl_adx2 holder;
    holder.load(files.sheet.data(), vmk::u32(files.sheet.size()), nullptr);
    std::unique_ptr<snd::cue_player> p(holder.create_player(0, 0));
    const std::string long_path(400, 'x');  // cut to 259 bytes, not overrun
    for (int i = 0; i < 6; ++i) {
        p->add_path(long_path.c_str());
    }
    int state = -1;
    int count = -1;
    ASSERT_TRUE(p->get_state(&state, &count));
    EXPECT_EQ(count, snd::k_cue_player_paths);
    p->clear_paths();
    ASSERT_TRUE(p->get_state(&state, &count));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(state, 0);
}

}  // namespace

namespace {

using namespace sound_test;

TEST_F(SoundSystemTest, ArchivesAreFoldersBelowTheDataRoot) {
    char saved[1024];
    const bool had_root = vmk::fs_get_data_root(saved, sizeof(saved));
    ASSERT_TRUE(vmk::fs_set_data_root(folder.string().c_str()));
    write_file("data/strmen/Speech/V0001.HCA", {1, 2, 3});
    write_file("data/strmen/Speech/v0002.hca", {4});

    snd::cpk_mount speech("speech", "data/strmen/speech.cpk");  // names in any case
    snd::cpk_mount missing("se", "data/strmen/se.cpk");
    EXPECT_FALSE(speech.ready());  // bound at the first update
    speech.update();
    missing.update();
    EXPECT_TRUE(speech.ready());
    EXPECT_EQ(speech.content_files(), 2);
    EXPECT_EQ(speech.binder().file_size("v0001.hca"), 3);
    EXPECT_FALSE(missing.ready());
    EXPECT_EQ(missing.binder().file_size("2c68.awb"), -1);

    // A name longer than the field is cut, never overrun.
    const std::string long_name(400, 'n');
    snd::cpk_mount odd(long_name.c_str(), nullptr);
    EXPECT_EQ(std::string(odd.name()).size(), 259u);
    odd.update();
    EXPECT_FALSE(odd.ready());
    vmk::fs_set_data_root(had_root ? saved : nullptr);
}

}  // namespace
