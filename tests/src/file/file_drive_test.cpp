#include "src/file/file_drive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/motion/motion_service.h"
#include "src/stage/stage_service.h"
#include "tests/src/file/column_table_support.h"

namespace {

using namespace csvtest;
using vmk::s32;
using vmk::u32;

const char* const k_mark = "\xE2\x97\x8B";

ct::column blanks(u32 rows) { return ct::dense(std::vector<std::string>(rows, "")); }

// Mission table of `rows` rows: column c from `cells` (missing columns blank).
fixtures::bytes missions(u32 rows,
                         const std::vector<std::pair<u32, std::vector<std::string>>>& cells) {
    std::vector<ct::column> cols;
    for (u32 c = 0; c < 35; ++c) {
        ct::column col = blanks(rows);
        for (const auto& [column, texts] : cells) {
            if (column == c) {
                col = ct::dense(texts);
            }
        }
        cols.push_back(c == 33 ? ct::values(ct::int10, std::vector<u32>(rows, 33)) : col);
    }
    return ct::build(cols, rows);
}

class motion_names final : public motion::service {
public:
    s32 find_motion_property_id(const char* name) override { return std::string(name).size(); }
};

class story final : public seq::service {
public:
    const char* get_chara_costume_model(s32 chara) override {
        return chara == 2 ? "costume" : nullptr;
    }
    const char* get_player_model(s32) override { return "c_player_model"; }
    s32 get_chara() override { return chara; }
    s32 chara = 0;
};

using Drive = TableTest;

TEST_F(Drive, MissionKindsCategoriesAndTimes) {
    block image(missions(
        10, {{0, {"CITY", "RACE_MAIN", "RACE", "TALK", "", "odd", "CITY", "CITY", "RACE", "TALK"}},
             {1, {"1", "2", "2", "3", "", "", "", "", "", ""}},
             {17, {"1:05", "2:30", "45", "", "", "", "", "", "", ""}},
             {20, {"120", "1:05", "2:30", "", "", "", "", "", "", ""}},
             {21, {"", "45", "", "", "", "", "", "", "", ""}},
             {16, {k_mark, "o", "", "", "", "", "", "", "", ""}},
             {32, {"\xE9\x80\x83\xE4\xBA\xA1", "x", "", "", "", "", "", "", "", ""}}}));
    CFileDriveMission t;
    feed(t, image);
    EXPECT_EQ(t.FindRow(2, 2), 1u) << "RACE_MAIN counts as a race";
    EXPECT_EQ(t.FindRow(1, 1), 0u);
    EXPECT_EQ(t.FindRow(3, 3), 3u);
    EXPECT_EQ(t.FindRow(3, 9), 0u);
    EXPECT_EQ(t.FindRow(7, 1), 0u);
    const s32 kinds[] = {1, 2, 2, 3, 0, 0};
    const s32 categories[] = {1, 0, 1, 1, 4, 4, 1, 2, 3, 3};
    for (u32 r = 0; r < 10; ++r) {
        if (r < 6) {
            EXPECT_EQ(t.GetKind(r), kinds[r]) << r;
        }
        EXPECT_EQ(t.GetCategory(r), categories[r]) << r;
    }
    EXPECT_EQ(t.GetLimit(0, 0), 120) << "a city limit is a number";
    EXPECT_EQ(t.GetLimit(1, 0), 3900);
    EXPECT_EQ(t.GetLimit(2, 0), 9000);
    EXPECT_EQ(t.GetLimit(1, 1), 2700);
    EXPECT_EQ(t.GetStartTime(1), 9000);
    u32 first = 7, second = 7;
    t.SplitStartTime(3, &first, &second);
    EXPECT_EQ(first, 7u) << "an empty time leaves the outputs";
    t.SplitStartTime(0, &first, &second);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 5u);
    EXPECT_EQ(t.IsMarked16(0), 1u);
    EXPECT_EQ(t.IsMarked16(1), 0u);
    EXPECT_EQ(t.GetChaseKind(0), 1);
    EXPECT_EQ(t.GetChaseKind(1), 4);
    EXPECT_EQ(t.GetChaseKind(2), 4);
    EXPECT_EQ(t.GetValue33(4), 33);

    // Tables of fewer than three rows do not wrap.
    block small(missions(2, {{0, {"CITY", "CITY"}}}));
    CFileDriveMission two;
    feed(two, small);
    EXPECT_EQ(two.GetCategory(0), 3);
    EXPECT_EQ(two.GetCategory(1), 3);
}

TEST_F(Drive, CastFieldsModelsAndMotions) {
    const std::string long_cell(300, 'k');
    block image(missions(
        2, {{14, {"Player,c_guest,,x", long_cell + ",tail"}}, {15, {"SS1_F_OBA_walk,plain", ""}}}));
    CFileDriveMission t;
    feed(t, image);
    story s;
    seq::service* previous = seq::install_seam(&s);
    motion_names motions;
    motion::service* previous_motion = motion::install_seam(&motions);

    char out[64];
    const char* fields[] = {"Player", "c_guest", "", "x", ""};
    for (u32 i = 0; i < 5; ++i) {
        t.GetField(out, sizeof out, 14, 0, i);
        EXPECT_EQ(std::string(out), fields[i]) << i;
    }
    t.GetField(out, sizeof out, 14, 1, 0);
    EXPECT_EQ(std::string(out).size(), 63u) << "cut to the caller's buffer";
    t.GetField(out, sizeof out, 14, 1, 1);
    EXPECT_EQ(std::string(out), "") << "a cell is read as its first 255 bytes";

    t.GetCastModel(out, sizeof out, 0, 1);
    EXPECT_EQ(std::string(out), "c_guest");
    t.GetCastModel(out, sizeof out, 0, 0);
    EXPECT_EQ(std::string(out), "c_cm_torva_TX_on");
    s.chara = 2;
    t.GetCastModel(out, sizeof out, 0, 0);
    EXPECT_EQ(std::string(out), "c_player_model");

    s32 voice = -1;
    EXPECT_EQ(t.GetCastMotion(&voice, 0, 0), 14);
    EXPECT_EQ(voice, 4);
    EXPECT_EQ(t.GetCastMotion(&voice, 0, 1), 5);
    EXPECT_EQ(voice, 7);
    EXPECT_EQ(t.GetCastMotion(&voice, 1, 0), 0);
    EXPECT_EQ(voice, 7);
    motion::install_seam(previous_motion);
    seq::install_seam(previous);
}

TEST_F(Drive, PartsRivalsTrafficCameraAndTutorial) {
    block parts_image(ct::build(
        {ct::dense({"Tire", "Default", "Sticker", "Bogus"}), ct::values(ct::int10, {3, 3, 1, 5})},
        4));
    CFileDriveParts parts;
    feed(parts, parts_image);
    EXPECT_EQ(parts.default_row, -1) << "the only Default row has id 3";
    EXPECT_EQ(parts.FindRow(1, 3), 0);
    EXPECT_EQ(parts.FindRow(8, 3), 1);
    EXPECT_EQ(parts.FindRow(10, 5), 3);
    EXPECT_EQ(parts.FindRow(6, 2), -1);
    block parts2_image(
        ct::build({ct::dense({"Tire", "Default"}), ct::values(ct::int10, {0, 0})}, 2));
    CFileDriveParts parts2;
    feed(parts2, parts2_image);
    EXPECT_EQ(parts2.default_row, 1);

    std::vector<ct::column> rival(26, blanks(3));
    rival[18] = ct::dense({"\xE3\x83\x9C\xE3\x82\xB9", "unknown", ""});
    rival[16] =
        ct::dense({"\xE3\x83\xA4\xE3\x83\xB3\xE3\x82\xAD\xE3\x83\xBC\xE8\xBB\x8A", "car", ""});
    rival[19] = ct::dense({"Boss", "", ""});
    rival[13] = ct::dense({k_mark, "", ""});
    rival[21] = ct::values(ct::int10, {21, 0, 0});
    block rival_image(ct::build(rival, 3));
    CFileDriveRival rivals;
    feed(rivals, rival_image);
    EXPECT_EQ(rivals.GetClassValue(0), 12);
    EXPECT_EQ(rivals.GetClassValue(1), 3);
    EXPECT_EQ(rivals.GetClassValue(2), 3);
    EXPECT_EQ(rivals.IsYankeeCar(0), 1u);
    EXPECT_EQ(rivals.IsYankeeCar(1), 0u);
    EXPECT_EQ(std::string(rivals.GetName(0)), "Boss");
    EXPECT_EQ(rivals.IsMarked13(0), 1u);
    EXPECT_EQ(rivals.IsMarked13(1), 0u);
    EXPECT_EQ(rivals.GetValue21(0), 21);

    class stage_at final : public stage::service {
    public:
        s32 current_stage_index() override { return index; }
        s32 index = -1;
    } stage_action;
    stage::service* previous = stage::install_seam(&stage_action);
    CFileDriveWanderer wanderer;
    const s32 sets[][2] = {{70, 5}, {6, 7}, {0, 0}, {4, 4}, {-1, 7}, {118, 7}};
    for (const auto& s : sets) {
        stage_action.index = s[0];
        EXPECT_EQ(wanderer.GetSetIndex(), s[1]) << s[0];
    }
    stage::install_seam(previous);

    std::vector<ct::column> cam(12, ct::dense({"1.5"}));
    cam[8] = ct::dense({k_mark});
    cam[10] = ct::dense({"x"});
    block cam_image(ct::build(cam, 1));
    CFileDriveCamera camera;
    feed(camera, cam_image);
    drive_vector v{};
    EXPECT_EQ(camera.GetVectorB(&v, 0), &v);
    EXPECT_FLOAT_EQ(v.z, 1.5f);
    EXPECT_FLOAT_EQ(v.w, 0.0f);
    EXPECT_EQ(camera.IsMarked8(0), 1u);
    EXPECT_EQ(camera.IsMarked10(0), 0u);

    block tut_image(
        ct::build({blanks(3), blanks(3), blanks(3), blanks(3), ct::dense({"", "b", "b"})}, 3));
    CFileDriveTutorial tutorial;
    feed(tutorial, tut_image);
    EXPECT_EQ(tutorial.FindRow("b"), 1);
    EXPECT_EQ(tutorial.FindRow(""), -1);
    EXPECT_EQ(tutorial.FindRow(nullptr), -1);
}

}  // namespace
