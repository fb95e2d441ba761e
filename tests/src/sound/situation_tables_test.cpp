#include "src/sound/situation_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/sound/scene_choice.h"
#include "src/sound/sound_scene.h"
#include "tests/src/sound/sound_test_support.h"

namespace {

namespace ct = fixtures::column_table;
namespace sd = fixtures::sound_def;
using fixtures::byte_order;
using vmk::s32;
using vmk::u32;

// One row of a situation table: the thirteen situation cells (column 2, the
// condition list, given apart) and the table's own cells.
struct row {
    std::vector<std::string> cells;  // columns 0-12 (2 and 5 unused here)
    std::string stage;               // column 5
    std::vector<u32> condition;      // column 2
    std::vector<std::string> own;    // columns 13...
};

row any(std::vector<std::string> own) {
    return {std::vector<std::string>(13), "", {}, std::move(own)};
}

row with(std::vector<std::pair<u32, std::string>> set, std::vector<std::string> own) {
    row r = any(std::move(own));
    for (auto& [c, text] : set) {
        r.cells[c] = text;
    }
    return r;
}

fixtures::bytes situation_table(const std::vector<row>& rows, byte_order order,
                                u32 condition_type = ct::conditions) {
    std::vector<ct::column> columns;
    const u32 n = static_cast<u32>(rows.size());
    for (u32 c = 0; c < 13; ++c) {
        std::vector<std::string> texts;
        for (const row& r : rows) {
            texts.push_back(c == 5 ? r.stage : r.cells[c]);
        }
        if (c == 2) {
            if (condition_type == ct::conditions) {
                std::vector<std::vector<u32>> lists;
                for (const row& r : rows) {
                    lists.push_back(r.condition);
                }
                columns.push_back(ct::condition_lists(lists));
            } else {
                columns.push_back(ct::dense(texts));
            }
        } else {
            columns.push_back(ct::dense(texts, c == 5 ? ct::stage : ct::dense_text));
        }
    }
    std::size_t own = 0;
    for (const row& r : rows) {
        own = std::max(own, r.own.size());
    }
    for (std::size_t c = 0; c < own; ++c) {
        std::vector<std::string> texts;
        for (const row& r : rows) {
            texts.push_back(c < r.own.size() ? r.own[c] : "");
        }
        columns.push_back(ct::dense(texts));
    }
    ct::options o;
    o.order = order;
    return ct::build(columns, n, o);
}

constexpr byte_order k_orders[] = {byte_order::little, byte_order::big};

class SituationTables : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(def.parsed());
        fakes.story.stage_names = {{3, "STID_CITY"}, {7, "STID_ARENA"}};
        fakes.story.model = "Torva_Suit";
    }

    // Loads `t` from the rows, as the file manager would.
    template <class Table>
    void load(Table& t, const std::vector<row>& rows, byte_order order,
              u32 condition_type = ct::conditions) {
        blocks.push_back(
            std::make_unique<csvtest::block>(situation_table(rows, order, condition_type)));
        csvtest::feed(t, *blocks.back());
        ASSERT_NE(t.table, nullptr);
    }

    sndtest::installed_fakes fakes;
    sndtest::run_table def{sd::sample()};
    std::vector<std::unique_ptr<csvtest::block>> blocks;
};

// The first matching row wins, in both byte orders; rows that can never
// match keep their index.
TEST_F(SituationTables, FirstMatchingRowWins) {
    const std::vector<row> rows = {
        with({{0, "adventure"}}, {"talk"}),  // lower case: never matches
        with({{8, "PLAZA"}}, {"talk"}),      // unlisted area word: never matches
        with({{0, "BATTLE"}}, {"pause"}),    // another category
        with({{0, "ADVENTURE"}, {9, "main"}}, {"talk"}),
        with({{0, "ADVENTURE"}}, {"pause"}),  // also matches, later
        any({"default"}),
    };
    for (const byte_order order : k_orders) {
        CFileSoundVolumePreset t("data/boot/test_preset.bin");
        load(t, rows, order);
        EXPECT_EQ(t.keys.size(), rows.size());
        EXPECT_EQ(t.keys[0].valid, 0);
        EXPECT_EQ(t.keys[1].valid, 0);
        EXPECT_EQ(t.FindRowCurrent(), 3);
        s32 scene = -2;
        ASSERT_TRUE(t.Get(&scene));
        EXPECT_EQ(scene, 1);  // "talk"

        fakes.inputs.level = 2;  // screen kind "pause": row 3 no longer fits
        EXPECT_EQ(t.FindRowCurrent(), 4);
        fakes.story.category = 1;
        fakes.story.type = 401;
        EXPECT_EQ(t.FindRowCurrent(), 2);
        fakes.story.category = 4;
        EXPECT_EQ(t.FindRowCurrent(), 5);
        fakes.story.category = 0;
        fakes.story.type = 300;
        fakes.inputs.level = 6;
    }
}

// Each key column: a row naming it matches only the situation it names.
TEST_F(SituationTables, KeyColumnsMatchTheirSituation) {
    struct key_case {
        const char* name;
        row r;
        std::function<void(sndtest::installed_fakes&)> miss;  // makes the row not fit
    };
    auto cell = [](u32 c, const char* text) { return with({{c, text}}, {"talk"}); };
    row staged = any({"talk"});
    staged.stage = "STID_CITY";
    const key_case cases[] = {
        {"sequence type", cell(1, "ADVENTURE"), [](auto& f) { f.story.type = 401; }},
        {"character", cell(3, "TORVA"), [](auto& f) { f.story.chara = 2; }},
        {"model key (case does not matter)", cell(4, "TORVA_SUIT"),
         [](auto& f) { f.story.model = "Torva_Casual"; }},
        {"stage", staged, [](auto& f) { f.story.stage = 7; }},
        {"time of day", cell(6, "DAY"), [](auto& f) { f.inputs.time = 0; }},
        {"area kind", cell(8, "CITY"), [](auto& f) { f.inputs.area = 2; }},
        {"screen kind", cell(9, "main"), [](auto& f) { f.inputs.level = 1; }},
        {"BGM override", cell(10, "0"), [](auto& f) { f.inputs.overridden = true; }},
        {"stage counter", cell(12, "0"), [](auto& f) { f.inputs.counter = 4; }},
        {"mode", cell(7, "random"), [](auto& f) { f.story.attrs.clear(); }},
    };
    for (const key_case& c : cases) {
        SCOPED_TRACE(c.name);
        sndtest::installed_fakes local;
        local.story.stage_names = {{3, "STID_CITY"}, {7, "STID_ARENA"}};
        local.story.model = "Torva_Suit";
        local.story.attrs[{300, 24}] = 1;  // mode 0 ("random")
        CFileSoundVolumePreset t("data/boot/test_preset.bin");
        load(t, {c.r}, byte_order::little);
        EXPECT_EQ(t.FindRowCurrent(), 0);
        c.miss(local);
        EXPECT_EQ(t.FindRowCurrent(), -1);
    }
}

TEST_F(SituationTables, ConditionListsGateRows) {
    const u32 flag = ct::condition(2, 9, true);
    row gated = any({"pause"});
    gated.condition = {flag};
    for (const byte_order order : k_orders) {
        CFileSoundVolumePreset t("data/boot/test_preset.bin");
        load(t, {gated, any({"talk"})}, order);
        EXPECT_EQ(t.FindRowCurrent(), 1);
        fakes.story.flags[{2, 9}] = true;
        EXPECT_EQ(t.FindRowCurrent(), 0);
        fakes.story.flags.clear();
    }
    // Column 2 of another type: no row matches at all.
    CFileSoundVolumePreset plain("data/boot/test_preset.bin");
    load(plain, {any({"talk"})}, byte_order::little, ct::dense_text);
    EXPECT_EQ(plain.FindRowCurrent(), -1);
    s32 scene = -2;
    EXPECT_FALSE(plain.Get(&scene));
    EXPECT_EQ(scene, -2);
}

TEST_F(SituationTables, ResultsResolveNamesAgainstTheDefinitionTable) {
    for (const byte_order order : k_orders) {
        SCOPED_TRACE(order == byte_order::big ? "BE" : "LE");
        CFileSoundBgm bgm("data/boot/test_bgm.bin");
        load(bgm,
             {any({"bgm_title", "", "amb_city", "battle"}), any({"bgm_title.hca"}),
              any({"", "", "", "nothing"}), any({})},
             order);
        ASSERT_EQ(bgm.results.size(), 4u);
        EXPECT_EQ(bgm.results[0].streams[0], 0);
        EXPECT_EQ(bgm.results[0].streams[1], -1);
        EXPECT_EQ(bgm.results[0].streams[2], 1);
        EXPECT_EQ(bgm.results[0].bgm_set, 1);
        EXPECT_EQ(bgm.results[1].streams[0], -1);  // a name with its extension is not found
        EXPECT_EQ(bgm.results[2].bgm_set, -1);
        EXPECT_EQ(bgm.results[3].streams[0], -1);

        CFileSoundSePortSet ports("data/boot/test_ports.bin");
        load(ports, {any({"battle_merrik"}), any({"Battle"}), any({""})}, order);
        EXPECT_EQ(ports.results, (std::vector<s32>{61, -1, -1}));

        fakes.inputs.kinds = {{"geta", 12}};
        CFileSoundStep step("data/boot/test_step.bin");
        load(step, {any({"geta"}), any({"zori"}), any({})}, order);
        EXPECT_EQ(step.results, (std::vector<s32>{12, 0x7fffffff, 0x7fffffff}));

        CFileSoundDramaScanner scanner("data/boot/test_scanner.bin");
        load(scanner, {any({"42"}), any({"7"})}, order);
        EXPECT_EQ(scanner.results, (std::vector<u32>{42, 7}));

        CFileSoundVolumePreset preset("data/boot/test_preset.bin");
        load(preset, {any({"pause"}), any({"quiet"}), any({})}, order);
        EXPECT_EQ(preset.results, (std::vector<s32>{2, -1, -1}));
    }
}

TEST_F(SituationTables, FailedLoadMatchesNothing) {
    CFileSoundVolumePreset t("data/boot/test_preset.bin");
    csvtest::block b(situation_table({any({"talk"})}, byte_order::little));
    csvtest::feed(t, b, FILE_STATUS_FAILED);
    EXPECT_EQ(t.FindRowCurrent(), -1);
    s32 scene = -2;
    EXPECT_FALSE(t.Get(&scene));
}

// The place flag and the mode of the current situation.
TEST_F(SituationTables, CurrentSituationReadsPlaceAndMode) {
    struct place_case {
        const char* name;
        s32 attr25, drive, place, arena, outside;
        s32 expect;
    };
    const place_case cases[] = {
        {"nothing live", 0, -1, -1, -1, -1, -1},
        {"drive camera set", 1, 1, 0, 2, 0, 1},
        {"drive camera clear", 0, 0, 1, -1, -1, 0},
        {"place action in adventure", 0, -1, 1, -1, -1, 1},
        {"arena state 2", 1, -1, 1, 2, 0, 2},
        {"arena state 3, player outside", 1, -1, -1, 3, 1, 1},
        {"attribute 25 clear ignores the arena", 0, -1, -1, 2, 1, -1},
    };
    for (const place_case& c : cases) {
        SCOPED_TRACE(c.name);
        fakes.story.attrs[{300, 25}] = c.attr25;
        fakes.inputs.drive = c.drive;
        fakes.inputs.place = c.place;
        fakes.inputs.arena = c.arena;
        fakes.inputs.outside = c.outside;
        EXPECT_EQ(snd::current_situation().place, c.expect);
    }

    EXPECT_EQ(snd::current_situation().mode, snd::k_any_mode);
    fakes.story.attrs[{300, 24}] = 1;
    EXPECT_EQ(snd::current_situation().mode, 0);
    fakes.inputs.tournament = 6;
    fakes.inputs.road = 0;
    EXPECT_EQ(snd::current_situation().mode, 1);
    fakes.inputs.road = 2;
    EXPECT_EQ(snd::current_situation().mode, 0);
    fakes.inputs.road = 1;
    EXPECT_EQ(snd::current_situation().mode, 0);
}

// The scene follows the preset table, once per change, unless an override
// scene is set.
TEST_F(SituationTables, SceneUpdateFollowsThePresetOrTheOverride) {
    CFileSoundVolumePreset preset("data/boot/test_preset.bin");
    load(preset, {with({{9, "pause"}}, {"pause"}), any({"talk"})}, byte_order::little);
    g_sound_volume_preset = &preset;
    CSoundSceneState& state = *def.file().scene_state;
    int applies = 0;
    state.SetApplyHook([](void* n, bool, u32, float) { ++*static_cast<int*>(n); }, &applies);

    snd_scene_update(true);
    EXPECT_EQ(state.Top(), 1);
    const int once = applies;
    EXPECT_GT(once, 0);
    snd_scene_update(true);
    EXPECT_EQ(applies, once);  // the same scene is already on top

    fakes.inputs.level = 2;
    snd_scene_update(false);
    EXPECT_EQ(state.Top(), 2);

    state.override_scene = 0;
    fakes.inputs.level = 6;
    snd_scene_update(true);
    EXPECT_EQ(state.Top(), 0);
    EXPECT_FLOAT_EQ(state.Layer(0)->remaining, 10.0f);  // scene 0's fade-in

    state.override_scene = k_scene_none;
    g_sound_volume_preset = nullptr;
    snd_scene_update(true);  // no table: the scene stays
    EXPECT_EQ(state.Top(), 0);
}

}  // namespace
