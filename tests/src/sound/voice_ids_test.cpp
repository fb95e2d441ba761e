// Voice names and kinds: the name forms, sheet prefixes in table order, the
// cue count limit, kind names and prefixes, variations and their candidates,
// the kind's target sheet, the readiness of voice cue sheets, sound-effect
// names that carry a kind, and interjections looked up by action-set name.
#include "src/sound/voice_ids.h"

#include <gtest/gtest.h>

#include <string>

#include "src/file/file_ability.h"
#include "src/sound/se_functions.h"
#include "tests/src/sound/se_port_support.h"

namespace {

using namespace sndtest;
namespace sd = fixtures::sound_def;
namespace ct = fixtures::column_table;

constexpr int k_talk = 17;
constexpr int k_tsukkomi = 36;
constexpr int k_arena = 40;

// Every voice sheet has a cue table as long as its compiled names, except
// talk (only five cues). Talk variations: kind 5 plays a plain cue of sheet
// 256, kind 6 a list of three cues, kind 7 an empty list, kind 8 nothing; the
// default kind plays sheet 257. The tsukkomi sheet's cue 0 for kind 69 is a
// list of a cue of sheet 5 and one of sheet 6. Row 2 is named like the talk
// sheet, row 3 like the tsukkomi sheet.
sd::content voice_table() {
    sd::content c = voice_rows();
    c.rows[2].name = "talk";
    c.rows[3].name = "tsukkomi_voice";
    c.sheets = {{256, 2, 0}, {257, 2, 0}};
    c.groups = {{{2, 1, -1, 0}}};
    c.voice_kinds.resize(snd::k_voice_kinds);
    c.random_lists = {
        {cue_id(256, 1), cue_id(256, 2), cue_id(256, 3)}, {}, {cue_id(5, 0), cue_id(6, 0)}};
    c.cue_tables.resize(snd::k_voice_sheets);
    for (int s = 0; s < snd::k_voice_sheets; ++s) {
        sd::cue_table t;
        t.cues.resize(s == k_talk ? 5 : static_cast<std::size_t>(snd::voice_sheet_cue_names(s)));
        c.cue_tables[static_cast<std::size_t>(s)] = t;
    }
    sd::cue_table& talk = *c.cue_tables[k_talk];
    talk.maps.resize(snd::k_voice_kinds);
    talk.maps[5] = std::vector<std::uint32_t>(5, cue_id(256, 0));
    talk.maps[6] = std::vector<std::uint32_t>(5, 0xFFFE0000u);
    talk.maps[7] = std::vector<std::uint32_t>(5, 0xFFFE0001u);
    talk.maps[8] = std::vector<std::uint32_t>(5, 0xFFFF0000u);
    talk.maps[183] = std::vector<std::uint32_t>(5, cue_id(257, 4));
    talk.maps[159] = std::vector<std::uint32_t>(5, cue_id(256, 2));
    sd::cue_table& tsukkomi = *c.cue_tables[k_tsukkomi];
    tsukkomi.maps.resize(snd::k_voice_kinds);
    tsukkomi.maps[69] = std::vector<std::uint32_t>(22, 0xFFFE0002u);
    return c;
}

class VoiceIds : public ::testing::Test {
protected:
    VoiceIds() : table(voice_table()) { EXPECT_TRUE(table.parsed()); }
    run_table table;
};

TEST_F(VoiceIds, NameFormsParseIntoSheetAndCue) {
    const std::string long_name = "#talk_nod1" + std::string(300, 'x');
    const struct {
        const char* name;
        vmk::s32 id;
    } rows[] = {
        {"voice::eID_step_walk_floor_tile", 0x00000001},
        {"#step_walk_floor_tile", 0x00000001},
        {"VOICE::EID_STEP_WALK_FLOOR_TILE", 0x00000001},
        {"#step_floor_tile", static_cast<vmk::s32>(cue_id(64, 1))},
        {"#step_walk", -1},  // sheet "step", cue "walk": no such cue
        {"#talk_nod5", static_cast<vmk::s32>(cue_id(k_talk, 4))},
        {"#talk_negate1", -1},  // past talk's five cues in the table
        {"#arena_rank_fighter05", static_cast<vmk::s32>(cue_id(k_arena, 120))},
        {"#arena_seize_miss", static_cast<vmk::s32>(cue_id(k_arena, 297))},
        {"#sidest_yukiyama_struck", static_cast<vmk::s32>(cue_id(62, 5))},
        {"#tsukkomi_voice_s022", static_cast<vmk::s32>(cue_id(k_tsukkomi, 21))},
        {"talk_nod1", -1},
        {"voice::talk_nod1", -1},
        {"#nosuchsheet_nod1", -1},
        {"#", -1},
        {"", -1},
        {nullptr, -1},
        {long_name.c_str(), -1},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(snd::voice_id_from_name(r.name), r.id) << (r.name ? r.name : "(null)");
    }
    // A name of 255 characters is read whole; 256 or more are refused.
    const std::string at_limit = "#talk_" + std::string(249, 'n');
    ASSERT_EQ(at_limit.size(), 255u);
    EXPECT_EQ(snd::voice_id_from_name(at_limit.c_str()), -1);
    EXPECT_EQ(snd::voice_sheet_from_prefix("step_walk_x"), 0);
    EXPECT_EQ(snd::voice_sheet_from_prefix("step_walkx"), 64);
    EXPECT_EQ(snd::voice_sheet_from_prefix("stepwalk"), -1);

    vmk::s32 field = 0;
    EXPECT_EQ(snd::voice_set_ref(&field, "#talk_nod2"), static_cast<vmk::s32>(cue_id(k_talk, 1)));
    EXPECT_EQ(static_cast<vmk::u32>(field), cue_id(k_talk, 1) | 0xF0000000u);
}

TEST_F(VoiceIds, EveryCompiledCueNameParsesBackToItsFirstIndex) {
    for (int s = 0; s < snd::k_voice_sheets; ++s) {
        const int n = s == k_talk ? 5 : snd::voice_sheet_cue_names(s);
        for (int i = 0; i < n; ++i) {
            const std::string name =
                std::string("#") + snd::voice_sheet_name(s) + "_" + snd::voice_sheet_cue_name(s, i);
            int first = 0;
            while (std::string(snd::voice_sheet_cue_name(s, first)) !=
                   snd::voice_sheet_cue_name(s, i)) {
                ++first;
            }
            EXPECT_EQ(snd::voice_id_from_name(name.c_str()) & 0xFFFF, first) << name;
            EXPECT_EQ(snd::voice_id_from_name(name.c_str()) >> 16, s) << name;
        }
    }
    EXPECT_EQ(snd::voice_sheet_cue_names(k_arena), 298);
    EXPECT_EQ(snd::voice_sheet_cue_names(65), 0);
    EXPECT_EQ(snd::voice_sheet_cue_name(0, 62), nullptr);
}

TEST(VoiceKinds, NamesMatchExactlyAndPrefixesInIndexOrder) {
    const struct {
        const char* name;
        vmk::s32 kind;
    } names[] = {
        {"voice_kind::eID_default", 183},
        {"default", 183},
        {"Default", 0x7FFFFFFF},
        {"voice_kind::eid_default", 0x7FFFFFFF},
        {"fennor", 118},
        {"barefoot", 317},
        {"pellid", 157},
        {"torva", 0},
        {"", 0x7FFFFFFF},
        {nullptr, 0x7FFFFFFF},
    };
    for (const auto& n : names) {
        EXPECT_EQ(snd::voice_kind_from_name(n.name), n.kind) << (n.name ? n.name : "(null)");
    }
    for (vmk::s32 k = 0; k < snd::k_voice_kinds; ++k) {
        EXPECT_EQ(snd::voice_kind_from_name(snd::voice_kind_name(k)), k);
    }
    EXPECT_EQ(snd::voice_kind_from_prefix("live_nrm_s001"), 176);
    EXPECT_EQ(snd::voice_kind_from_prefix("default_more"), 183);
    EXPECT_EQ(snd::voice_kind_from_prefix("zzz"), 0x7FFFFFFF);
    EXPECT_EQ(snd::voice_kind_name(318), nullptr);
}

TEST_F(VoiceIds, VariationsCandidatesAndTargetSheets) {
    const vmk::s32 nod = static_cast<vmk::s32>(cue_id(k_talk, 0));
    const struct {
        vmk::s32 kind;
        vmk::s32 at0, at2, list;
        bool has;
        int target;
    } rows[] = {
        {5, static_cast<vmk::s32>(cue_id(256, 0)), -1, -1, true, 256},
        {6, static_cast<vmk::s32>(cue_id(256, 1)), static_cast<vmk::s32>(cue_id(256, 3)), 0, true,
         256},
        {7, -1, -1, 1, false, -1},   // an empty list
        {8, -1, -1, -1, false, -1},  // nothing to play
        {9, -1, -1, -1, false, -1},  // no map
        {0x7FFFFFFF, -1, -1, -1, false, -1},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(snd::voice_variation_at(r.kind, k_talk, 0, 0), r.at0) << r.kind;
        EXPECT_EQ(snd::voice_variation_at(r.kind, k_talk, 0, 2), r.at2) << r.kind;
        EXPECT_EQ(snd::voice_random_list_of(r.kind, k_talk, 0), r.list) << r.kind;
        EXPECT_EQ(snd::voice_has_cue(r.kind, nod), r.has) << r.kind;
        EXPECT_EQ(snd::voice_target_sheet(r.kind, k_talk), r.target) << r.kind;
    }
    EXPECT_EQ(snd::voice_random_list_length(0), 3u);
    EXPECT_EQ(snd::voice_random_list_length(-1), 0u);
    EXPECT_EQ(snd::voice_random_list_length(9), 0u);
    EXPECT_FALSE(snd::voice_has_cue(5, static_cast<vmk::s32>(cue_id(k_talk, 0xFFFF))));
    EXPECT_FALSE(snd::voice_has_cue(5, -1));
    EXPECT_EQ(snd::voice_variation(5, k_talk, 5), -1);  // past the cue count
    EXPECT_EQ(snd::voice_target_sheet(5, 65), -1);
    // Only the playable characters keep their kind.
    EXPECT_EQ(snd::voice_target_sheet_for(5, k_talk), -1);
}

TEST_F(VoiceIds, SpeakersWithoutTheVoiceFallBackToTheDefaultKind) {
    installed_fakes fakes;
    const auto nod = static_cast<vmk::s32>(cue_id(k_talk, 0));
    const struct {
        vmk::s32 stage, city, speaker;
    } rows[] = {
        {2, 159, 159},         // the city kind has the voice
        {3, 160, 183},         // this city's kind has none
        {7, 0x7FFFFFFF, 183},  // no city at all
    };
    for (const auto& r : rows) {
        fakes.story.stage = r.stage;
        EXPECT_EQ(snd::voice_city_kind(), r.city) << r.stage;
        EXPECT_EQ(snd::voice_speaker_kind(snd::voice_city_kind(), nod), r.speaker) << r.stage;
    }
    fakes.story.chara = 3;
    EXPECT_EQ(snd::voice_chara_kind(), 3);
    fakes.story.chara = 5;
    EXPECT_EQ(snd::voice_chara_kind(), 0x7FFFFFFF);
    EXPECT_EQ(snd::voice_speaker_kind(5, nod), 5);
}

TEST_F(VoiceIds, SoundEffectNamesCarryTheKindAndEndWithTheCue) {
    const std::string text = "tsukkomi_voice_chara069_s002_tsukkomi_voice_chara069_s002";
    const struct {
        int target;
        std::string name;
        vmk::s32 id;
    } rows[] = {
        // The list's candidate in the wanted sheet, else its first.
        {6, text, static_cast<vmk::s32>(cue_id(6, 0))},
        {6, "se::eID_" + text, static_cast<vmk::s32>(cue_id(6, 0))},
        {9, text, static_cast<vmk::s32>(cue_id(5, 0))},
        {6, "tsukkomi_voice_nokind_s002", -1},
        {6, "tsukkomi_voice_chara069_s099", -1},
        {6, "talkative_chara069_s002", -1},
        {6, "talk_chara069_nod1", -1},  // a row, but kind 69 has no talk map
    };
    for (const auto& r : rows) {
        EXPECT_EQ(se_id_from_name(r.target, r.name.c_str()), r.id) << r.name;
    }
    EXPECT_EQ(se_id_from_name(6, nullptr), -1);
}

TEST_F(VoiceIds, InterjectionsResolveTheirVoiceNameForTheKind) {
    csvtest::block sounds(ct::build(
        {ct::dense({"greet", "shrug", "missing"}), ct::dense({"#talk_nod3", "talk_nod3", "#x_y"})},
        3));
    CFileActionSetSound file("data/boot/action_set_sound.bin", 2, FILE_MODE_READ_HIGH);
    csvtest::feed(file, sounds);
    EXPECT_EQ(snd::voice_cue_from_text(5, "greet"), -1);  // no table installed yet
    snd::voice_install_action_sounds(&file);
    EXPECT_EQ(snd::voice_cue_from_text(5, "greet"), static_cast<vmk::s32>(cue_id(256, 0)));
    EXPECT_EQ(snd::voice_cue_from_text(183, "greet"), static_cast<vmk::s32>(cue_id(257, 4)));
    EXPECT_EQ(snd::voice_cue_from_text(5, "shrug"), -1);    // no "#"
    EXPECT_EQ(snd::voice_cue_from_text(5, "missing"), -1);  // no such voice
    EXPECT_EQ(snd::voice_cue_from_text(5, "absent"), -1);
    snd::voice_install_action_sounds(nullptr);
}

class VoiceSheetReadiness : public VoiceIds {
protected:
    VoiceSheetReadiness() {
        g_world = &world;
        manager =
            std::make_unique<snd::audio_port_manager>(std::make_unique<fake_impl>(), &open_fake);
        EXPECT_TRUE(manager->load_cue_sheet_group(0));
    }
    ~VoiceSheetReadiness() override {
        manager.reset();
        snd::sheet_files_shutdown();
        g_world = nullptr;
    }
    fake_world world;
    std::unique_ptr<snd::audio_port_manager> manager;
};

TEST_F(VoiceSheetReadiness, FollowsTheEntryLoadedForTheKind) {
    EXPECT_TRUE(snd::voice_sheet_loaded_for_kind(5, k_talk, true));  // no entry: the fallback
    EXPECT_FALSE(snd::voice_sheet_loaded_for_kind(5, k_talk, false));
    // The talk bank has a free entry for sheet 256.
    EXPECT_TRUE(snd::voice_sheet_ready(5, k_talk));
    const vmk::s32 h = cuesheet_load_group(5, k_talk);
    ASSERT_NE(h, -1);
    EXPECT_EQ(manager->entry_of(h)->sheet, 256);
    EXPECT_FALSE(snd::voice_sheet_loaded_for_kind(5, k_talk, true));  // still loading
    // Kind 6's voices are in the same sheet: that entry answers for it too.
    EXPECT_FALSE(snd::voice_sheet_loaded_for_kind(6, k_talk, true));
    // The bank's only entry is busy with sheet 256: the default kind's 257
    // cannot load, the city falls back to it (stage 3 has no talk map).
    EXPECT_FALSE(snd::voice_sheet_ready(183, k_talk));
    manager->update();
    world.file("data/sound/0100.acb", 16, true);
    manager->update();
    EXPECT_TRUE(snd::voice_sheet_loaded_for_kind(5, k_talk, false));
    EXPECT_TRUE(snd::voice_sheet_ready(5, k_talk));
    snd::voice_sheet_release(5, k_talk);
    EXPECT_EQ(manager->entry_of(h), nullptr);
}

}  // namespace
