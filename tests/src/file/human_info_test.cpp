// The human-info and edit-colour files: tables built from both byte orders,
// the refusal of images whose counts reach past their end, the entry objects
// given back on destruction, and the colour picks with their random state.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/rand15.h"
#include "src/file/dedit_color.h"
#include "src/file/human_info.h"
#include "tests/platform/debug_capture.h"
#include "tests/src/file/file_manager_fixture.h"
#include "tests/src/file/resident_character_fake.h"
#include "tools/fixtures/human_info_writer.h"

namespace {

using file_testing::FileManagerTest;
using file_testing::resident_character_fake;
using fixtures::byte_order;
using fixtures::bytes;
using vmk::u32;
using vmk::u8;

fixtures::human_info_plan sample_plan() {
    fixtures::human_info_plan plan;
    for (std::uint16_t e = 0; e < 3; ++e) {
        fixtures::human_info_entry entry;
        entry.words = {static_cast<std::uint16_t>(0x0100 + e), 0x0203, 0x0405, 0x0607, 0x8009};
        entry.rest.fill(static_cast<std::uint8_t>(0x30 + e));
        plan.entries.push_back(entry);
    }
    plan.groups = {{0x1234, "hair", {0x01020304u, 0xA0B0C0D0u}},
                   {0x0005, "empty", {}},
                   {0xBEEF, "skin", {7u, 8u, 9u}}};
    return plan;
}

// Captures the debug output, where refused files are named.
// Everything the debug output received while `log` lived.
std::string written(testing_support::debug_capture& log) {
    std::string all;
    for (const std::string& t : log.texts()) {
        all += t;
    }
    return all;
}

class HumanInfoTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(mem_startup(), vmk::k_ok); }
    void TearDown() override { mem_teardown(); }
};

TEST_F(HumanInfoTest, BigAndLittleEndianTwinsGiveTheSameTables) {
    std::vector<resident_character_fake::group_view> seen[2];
    std::vector<std::vector<vmk::u16>> words[2];
    bytes fixed[2];
    const byte_order orders[2] = {byte_order::little, byte_order::big};
    for (int i = 0; i < 2; ++i) {
        resident_character_fake characters;
        bytes image = fixtures::human_info_write(sample_plan(), orders[i]);
        human_info_tables t;
        ASSERT_EQ(human_info_fix(image.data(), static_cast<u32>(image.size()), &t), image.data());
        ASSERT_EQ(t.entry_count, 3u);
        ASSERT_EQ(t.group_count, 3u);
        EXPECT_EQ(characters.live_entries, 3);
        for (u32 e = 0; e < t.entry_count; ++e) {
            words[i].push_back(*static_cast<std::vector<vmk::u16>*>(t.entry_objects[e]));
        }
        seen[i] = characters.groups;
        // The run-time words point into the image: group records, value counts.
        EXPECT_EQ(image.data() + 24 + static_cast<vmk::s32>(vmk::load_u32(image.data() + 24)),
                  t.groups);
        EXPECT_EQ(image.data() + 32 + static_cast<vmk::s32>(vmk::load_u32(image.data() + 32)),
                  t.counts);
        EXPECT_EQ(t.values[1], nullptr);
        human_info_release(t);
        EXPECT_EQ(characters.live_entries, 0);
        EXPECT_TRUE(characters.groups.empty());  // withdrawn
        fixed[i] = image;
    }
    EXPECT_EQ(seen[0], seen[1]);
    ASSERT_EQ(seen[0].size(), 3u);
    EXPECT_EQ(seen[0][0].word, 0x1234);
    EXPECT_EQ(seen[0][0].name, "hair");
    EXPECT_EQ(seen[0][0].values, (std::vector<u32>{0x01020304u, 0xA0B0C0D0u}));
    EXPECT_EQ(seen[0][2].values, (std::vector<u32>{7u, 8u, 9u}));
    EXPECT_EQ(words[0], words[1]);
    EXPECT_EQ(words[0][2], (std::vector<vmk::u16>{0x0102, 0x0203, 0x0405, 0x0607, 0x8009}));
    // Swapped exactly once: the images differ only in the byte-order flag.
    ASSERT_EQ(fixed[0].size(), fixed[1].size());
    fixed[1][5] = 0;
    EXPECT_EQ(fixed[0], fixed[1]);
}

TEST_F(HumanInfoTest, CountsAndRangesPastTheEndAreRefusedWithNothingWritten) {
    struct corruption {
        const char* name;
        void (*apply)(bytes&, byte_order);
        const char* check;
    };
    const corruption cases[] = {
        {"short header", [](bytes& b, byte_order) { b.resize(39); }, "header"},
        {"no byte-order flag", [](bytes& b, byte_order) { b.resize(5); }, "header"},
        {"entry count", [](bytes& b, byte_order o) { vmk::store_u32(b.data() + 16, 1000, o); },
         "entry records"},
        {"huge entry count",
         [](bytes& b, byte_order o) { vmk::store_u32(b.data() + 16, 0xFFFFFFFFu, o); },
         "entry records"},
        {"group count", [](bytes& b, byte_order o) { vmk::store_u32(b.data() + 20, 100, o); },
         "group records"},
        {"value counts cut", [](bytes& b, byte_order) { b.resize(40 + 3 * 40 + 3 * 32 + 2); },
         "value counts"},
        {"values cut", [](bytes& b, byte_order) { b.pop_back(); }, "group values"},
        {"value count raised", [](bytes& b, byte_order) { b[40 + 3 * 40 + 3 * 32 + 1] = 255; },
         "group values"},
    };
    for (byte_order order : {byte_order::little, byte_order::big}) {
        for (const corruption& c : cases) {
            SCOPED_TRACE(c.name);
            resident_character_fake characters;
            bytes image = fixtures::human_info_write(sample_plan(), order);
            c.apply(image, order);
            const bytes before = image;
            human_info_tables t;
            testing_support::debug_capture log;
            EXPECT_EQ(human_info_fix(image.data(), static_cast<u32>(image.size()), &t, "info.bin"),
                      nullptr);
            EXPECT_EQ(image, before);
            EXPECT_EQ(t.values, nullptr);
            EXPECT_EQ(characters.group_registrations, 0);
            EXPECT_EQ(characters.live_entries, 0);
            EXPECT_NE(written(log).find(c.check), std::string::npos) << written(log);
            EXPECT_NE(written(log).find("info.bin"), std::string::npos);
            human_info_release(t);  // nothing to give back
        }
    }
    human_info_tables t;
    EXPECT_EQ(human_info_fix(nullptr, 64, &t), nullptr);
}

// ---- the files over the request manager ----

class ResidentFilesTest : public FileManagerTest {};

TEST_F(ResidentFilesTest, InfoFileBuildsOnLoadAndGivesBackOnDestruction) {
    resident_character_fake characters;
    put(k_human_info_path, fixtures::human_info_write(sample_plan(), byte_order::big));
    {
        CFileHumanInfo info;
        info.Wait();
        ASSERT_TRUE(info.Succeeded());
        EXPECT_EQ(info.tables.entry_count, 3u);
        EXPECT_EQ(characters.live_entries, 3);
        EXPECT_EQ(characters.groups.size(), 3u);
    }
    EXPECT_EQ(characters.live_entries, 0);
    EXPECT_TRUE(characters.groups.empty());

    put("data/chara_common/bad.bin", bytes(30, 0));
    testing_support::debug_capture log;
    CFileHumanInfo bad("data/chara_common/bad.bin");
    bad.Wait();
    EXPECT_EQ(bad.tables.entry_objects, nullptr);
    EXPECT_NE(written(log).find("human info refused"), std::string::npos) << written(log);
}

fixtures::dedit_record record(u8 seed) {
    return {{{seed, u8(seed + 1), u8(seed + 2)},
             {u8(seed + 3), u8(seed + 4), u8(seed + 5)},
             {u8(seed + 6), u8(seed + 7), u8(seed + 8)}}};
}

u32 colour(u8 b0) { return 0xFF000000u | u32(b0 + 2) << 16 | u32(b0 + 1) << 8 | b0; }

TEST_F(ResidentFilesTest, EditColourPicksRepeatForASeedAndStepTheSharedStateOnlyWhenAsked) {
    std::vector<fixtures::dedit_record> big_group;
    for (u8 i = 0; i < 7; ++i) {
        big_group.push_back(record(static_cast<u8>(i * 9)));
    }
    put(k_dedit_color_path, fixtures::dedit_color_write({big_group, {}, {record(200)}}));
    CFileDeditColor colours;
    colours.Wait();
    ASSERT_EQ(colours.group_count, 3u);

    vmk::rand15_set_state(0x1234);
    u32 a[3] = {};
    u32 b[3] = {};
    EXPECT_EQ(colours.GetColors(0, 255, &a[0], &a[1], &a[2], 77), 0x1234u);
    EXPECT_EQ(colours.GetColors(0, 255, &b[0], &b[1], &b[2], 77), 0x1234u);
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(a[2], b[2]);
    const u32 picked = vmk::rand15_step(77) % 7;
    EXPECT_EQ(a[0], colour(static_cast<u8>(picked * 9)));
    EXPECT_EQ(a[1], colour(static_cast<u8>(picked * 9 + 3)));

    // The shared seed: one step for a random pick, none for an index.
    EXPECT_EQ(colours.GetColors(0, 255, &a[0], nullptr, nullptr, 0xFFFFFF),
              vmk::rand15_step(0x1234));
    EXPECT_EQ(vmk::rand15_state(), vmk::rand15_step(0x1234));
    const u32 after = vmk::rand15_state();
    EXPECT_EQ(colours.GetColors(0, 3, &a[0], &a[1], &a[2], 0xFFFFFF), after);
    EXPECT_EQ(a[0], colour(27));
    EXPECT_EQ(a[2], colour(33));

    // Group 3 (= G) is group 0; group 2 has one record.
    EXPECT_EQ((colours.GetColors(3, 1, &a[0], nullptr, nullptr, 5), a[0]), colour(9));
    EXPECT_EQ((colours.GetColors(2, 0, &a[0], nullptr, nullptr, 5), a[0]), colour(200));

    // An empty group or an index past the count: nothing written, no step.
    for (auto [group, index] : {std::pair<u8, u8>{1, 255}, {1, 0}, {2, 1}, {0, 7}}) {
        u32 out[3] = {1, 2, 3};
        EXPECT_EQ(colours.GetColors(group, index, &out[0], &out[1], &out[2], 0xFFFFFF), after);
        EXPECT_EQ(out[0], 1u);
        EXPECT_EQ(out[2], 3u);
        EXPECT_EQ(vmk::rand15_state(), after);
    }
    vmk::rand15_set_state(vmk::k_rand15_start);
}

TEST_F(ResidentFilesTest, EditColourFilesThatDoNotFitHoldNoTable) {
    const bytes good = fixtures::dedit_color_write({{record(1), record(2)}, {record(3)}});
    struct corruption {
        const char* name;
        bytes image;
        const char* check;
    };
    bytes counts_cut(good.begin(), good.begin() + 2);
    bytes records_cut(good.begin(), good.end() - 1);
    bytes count_raised = good;
    count_raised[2] = 200;
    const corruption cases[] = {{"empty", {}, "group count"},
                                {"counts cut", counts_cut, "colour counts"},
                                {"records cut", records_cut, "colour records"},
                                {"count raised", count_raised, "colour records"}};
    for (const corruption& c : cases) {
        SCOPED_TRACE(c.name);
        put("data/chara_common/bad_colour.bin", c.image);
        testing_support::debug_capture log;
        CFileDeditColor colours("data/chara_common/bad_colour.bin");
        colours.Wait();
        EXPECT_EQ(colours.groups, nullptr);
        u32 out = 9;
        vmk::rand15_set_state(44);
        EXPECT_EQ(colours.GetColors(0, 255, &out, nullptr, nullptr, 0xFFFFFF), 44u);
        EXPECT_EQ(out, 9u);
        if (!c.image.empty()) {  // an empty file fails its load before any check
            EXPECT_NE(written(log).find(c.check), std::string::npos) << written(log);
        }
    }
    vmk::rand15_set_state(vmk::k_rand15_start);
}

}  // namespace
