// Voice sheets: which cue sheet holds a kind's voices, room made from lower
// voices, sharing within a kind group, the city kind, the banks named like
// voice sheets, and the encounter voice preload of the sequence hooks.
#include <gtest/gtest.h>

#include "src/sequence/sequence_service.h"
#include "src/sound/cue_sheets.h"
#include "src/sound/situation_inputs.h"
#include "src/sound/voice_ids.h"
#include "tests/src/sound/se_port_support.h"

namespace {

using namespace sndtest;
namespace sd = fixtures::sound_def;

constexpr int k_talk = 17;  // voice sheet "talk"
constexpr int k_enc = 19;   // voice sheet "enc02_dec"
constexpr int k_kinds = 184;

// Row 3 is named "talk" and has one entry in group 0, row 4 "enc02_dec" one.
// Kinds 0 (priority 5, group 1), 1 (priority 9, group 2) and 2 (priority 1,
// group 2) speak "talk" from sheets 100, 101 and 101; the city kind 159 from
// sheet 102, the default kind 183 from 103; kind 69's encounter line is in
// sheet 104.
sd::content voice_table() {
    sd::content c = voice_rows();
    c.rows[3].name = "talk";
    c.rows[4].name = "enc02_dec";
    for (std::uint16_t s = 100; s <= 103; ++s) {
        c.sheets.push_back({s, 3, 0});
    }
    c.sheets.push_back({104, 4, 0});
    c.groups = {{{3, 1, -1, 0}, {4, 1, -1, 0}}};
    c.voice_kinds.resize(k_kinds);
    c.voice_kinds[0] = {5, 1};
    c.voice_kinds[1] = {9, 2};
    c.voice_kinds[2] = {1, 2};
    c.cue_tables.resize(k_enc + 1, sd::cue_table{});
    sd::cue_table& talk = *c.cue_tables[k_talk];
    talk.cues.resize(2);
    talk.maps.resize(k_kinds);
    // Kind 0's first cue has nothing to play: its second names the sheet.
    talk.maps[0] = std::vector<std::uint32_t>{0xFFFFFFFFu, cue_id(100, 0)};
    talk.maps[1] = std::vector<std::uint32_t>{cue_id(101, 0), cue_id(101, 1)};
    talk.maps[2] = std::vector<std::uint32_t>{cue_id(101, 1), cue_id(101, 0)};
    talk.maps[159] = std::vector<std::uint32_t>{cue_id(102, 0), cue_id(102, 1)};
    talk.maps[183] = std::vector<std::uint32_t>{cue_id(103, 0), cue_id(103, 1)};
    sd::cue_table& enc = *c.cue_tables[k_enc];
    enc.cues.resize(2);
    enc.maps.resize(k_kinds);
    enc.maps[69] = std::vector<std::uint32_t>{cue_id(104, 1), cue_id(104, 0)};
    return c;
}

class fake_sequence final : public seq::service {
public:
    vmk::s32 stage_id() override { return stage; }
    vmk::s32 sequence_type_attr(vmk::s32, vmk::s32 attr) override { return attr == attr_on; }
    vmk::s32 stage = seq::k_stage_none;
    vmk::s32 attr_on = -1;
};

class fake_inputs final : public snd::situation_inputs {
public:
    vmk::s32 encounter_fighter_voice_kind() override { return kind; }
    void encounter_voice_preload(int) override { ++encounter_preloads; }
    vmk::s32 kind = 0x7fffffff;
    int encounter_preloads = 0;
};

class VoiceSheetsTest : public ::testing::Test {
public:
    VoiceSheetsTest() : table(voice_table()) {
        g_world = &world;
        seq::install_seam(&sequence);
        snd::install_situation_inputs(&inputs);
        manager =
            std::make_unique<snd::audio_port_manager>(std::make_unique<fake_impl>(), &open_fake);
        EXPECT_TRUE(table.parsed());
        EXPECT_TRUE(manager->load_cue_sheet_group(0));
    }
    ~VoiceSheetsTest() override {
        manager.reset();
        snd::sheet_files_shutdown();
        snd::install_situation_inputs(nullptr);
        seq::install_seam(nullptr);
        g_world = nullptr;
    }
    const snd::cue_sheet* entry(vmk::s32 h) { return manager->entry_of(h); }

    fake_world world;
    fake_sequence sequence;
    fake_inputs inputs;
    run_table table;
    std::unique_ptr<snd::audio_port_manager> manager;
};

TEST_F(VoiceSheetsTest, BanksMakeRoomByPriorityAndShareByGroup) {
    EXPECT_EQ(snd::voice_sheet_bank(k_talk), 3);
    EXPECT_EQ(snd::voice_sheet_bank(0), -1);  // no row "step_walk"
    EXPECT_EQ(snd::voice_sheet_name(64), std::string("step"));
    EXPECT_EQ(snd::voice_sheet_name(65), nullptr);
    EXPECT_TRUE(cuesheet_voice_bank_free(k_talk));

    const vmk::s32 a = cuesheet_load_group(0, k_talk);
    ASSERT_NE(a, -1);
    EXPECT_EQ(entry(a)->sheet, 100);
    EXPECT_EQ(entry(a)->voice_kind, 0);
    EXPECT_FALSE(cuesheet_voice_bank_free(k_talk));
    EXPECT_TRUE(cuesheet_voice_bank_used(k_talk));

    // Kind 1 ranks above kind 0: kind 0's sheet gives way.
    const vmk::s32 b = cuesheet_load_group(1, k_talk);
    ASSERT_NE(b, -1);
    EXPECT_EQ(entry(b)->sheet, 101);
    EXPECT_EQ(entry(a), nullptr);  // a is stale

    // Kind 2 ranks below kind 1 but shares its group: it shares the sheet.
    const vmk::s32 c = cuesheet_load_group(2, k_talk);
    EXPECT_EQ(c, b);
    EXPECT_EQ(entry(c)->references, 2);
    EXPECT_EQ(entry(c)->voice_kind, 2);
    cuesheet_unload_group(2, k_talk);
    ASSERT_NE(entry(b), nullptr);
    EXPECT_EQ(entry(b)->references, 1);
    // Kind 0 ranks above kind 2, whose tag the entry carries now: the sheet
    // gives way.
    const vmk::s32 d = cuesheet_load_group(0, k_talk);
    ASSERT_NE(d, -1);
    EXPECT_EQ(entry(d)->sheet, 100);
    EXPECT_EQ(entry(b), nullptr);
    // Kind 2 ranks below kind 0 and is of another group: the bank stays full.
    EXPECT_EQ(cuesheet_load_group(2, k_talk), -1);
    EXPECT_FALSE(cuesheet_voice_bank_free(k_talk));
    cuesheet_unload_group(0, k_talk);
    EXPECT_TRUE(cuesheet_voice_bank_free(k_talk));

    EXPECT_EQ(cuesheet_load_group(5, k_talk), -1);  // a kind with no voices here
    EXPECT_EQ(cuesheet_load_group(0, 65), -1);      // not a voice sheet
}

TEST_F(VoiceSheetsTest, CityVoicesTryTheCityKindThenTheDefault) {
    struct case_ {
        vmk::s32 stage;
        int sheet;
    };
    for (const case_ c : {case_{2, 102}, case_{7, 103}, case_{seq::k_stage_none, 103}}) {
        sequence.stage = c.stage;
        const vmk::s32 h = cuesheet_load_city_voice_sheet(k_talk);
        ASSERT_NE(h, -1) << c.stage;
        EXPECT_EQ(entry(h)->sheet, c.sheet) << c.stage;
        manager->release_handle(h);
    }
}

TEST_F(VoiceSheetsTest, EncounterVoicePreload) {
    // A fighter of a kind without an encounter line preloads nothing.
    inputs.kind = 0;
    seq_voice_preload(0);
    EXPECT_EQ(manager->load_set().voice_preload_handle, -1);
    EXPECT_TRUE(seq_voice_is_ready());

    inputs.kind = 69;
    seq_voice_preload(0);
    const vmk::s32 h = manager->load_set().voice_preload_handle;
    ASSERT_NE(h, -1);
    EXPECT_EQ(entry(h)->sheet, 104);
    EXPECT_EQ(manager->load_set().voice_preload_cue, static_cast<vmk::s32>(cue_id(104, 1)));
    EXPECT_FALSE(seq_voice_is_ready());
    manager->update();
    world.file("data/sound/0068.acb", 16, true);
    manager->update();
    EXPECT_TRUE(seq_voice_is_ready());
    seq_voice_release();
    EXPECT_EQ(manager->load_set().voice_preload_handle, -1);
    EXPECT_EQ(entry(h), nullptr);

    // Sequences that leave it to the encounter system, or want no voice.
    sequence.attr_on = 24;
    seq_voice_preload(0);
    seq_voice_preload(2);
    EXPECT_EQ(inputs.encounter_preloads, 1);
    EXPECT_EQ(manager->load_set().voice_preload_handle, -1);
    sequence.attr_on = 26;
    seq_voice_preload(0);
    EXPECT_EQ(manager->load_set().voice_preload_handle, -1);
}

}  // namespace
