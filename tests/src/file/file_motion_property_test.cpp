#include "src/file/file_motion_property.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/bytes.h"
#include "reloc_support.h"
#include "src/memory/startup.h"
#include "tests/platform/debug_capture.h"
#include "tools/fixtures/reloc_table_writer.h"

namespace {

using file_testing::block;
using file_testing::feed;
using fixtures::byte_order;
using fixtures::bytes;
using vmk::u32;
using vmk::u8;

fixtures::property_desc sample() {
    fixtures::property_desc d;
    fixtures::property_set walk{"Walk", {3, 4}, 1, 0x0A0B, {}};
    walk.events = {
        {0x0001, 1, 0x11223344u, {10, 11, 12, 13, 14}},
        {0xFFFF, 0, 0, {}},  // skipped
        {0x0002, 5, 0x55u, {20, 21}, 0x0C0D, 0xFF},
        {0x0003, 5, 0x66u, {30}, 0x0E0F, 0x00},
        {0x0004, 3, 0x77u, {}},
    };
    d.sets = {{"none", {0}}, walk, {"Run", {5}}, {"WALK", {6}}, {"Walk", {7}}};
    d.motions = {"m0", "m1", "m2", "Walk", "run", "m2"};
    d.third = {"x", "y"};
    d.banks = {"Combat", "Default", "Default"};
    d.pairs_per_bank = 2;
    return d;
}

class MotionProperty : public file_testing::heap_test {
protected:
};

TEST_F(MotionProperty, TwinsGiveIdenticalTablesAndLookUps) {
    std::vector<std::vector<u8>> loaded;
    for (byte_order order : {byte_order::little, byte_order::big}) {
        block b(fixtures::motion_property_write(sample(), order));
        CFileMotionProperty p("data/motion/property.bin", 6);
        feed(p, b);
        ASSERT_NE(p.container, nullptr);
        const u32 n = p.SetCount();
        ASSERT_EQ(n, 5u);
        EXPECT_EQ(p.MotionCount(), 6u);

        EXPECT_EQ(p.FindIdByName("Walk"), 1u);  // the first of equal names
        EXPECT_EQ(p.FindIdByName("WALK"), 3u);
        EXPECT_EQ(p.FindIdByName("walk"), 0u);  // unknown: set 0
        EXPECT_EQ(p.FindIdByLowerName("walk"), 1u);
        EXPECT_EQ(p.FindIdByLowerName("Walk"), MOTION_PROPERTY_NOT_FOUND);
        EXPECT_STREQ(p.set_names[3], "walk");
        EXPECT_EQ(p.FindMotionByName("m2"), 2u);
        EXPECT_EQ(p.FindMotionByName("nope"), MOTION_PROPERTY_NOT_FOUND);
        EXPECT_EQ(p.FindMotionOfSetName("walk"), 3u);  // the stored name "Walk"
        EXPECT_EQ(p.FindMotionOfSetName("run"), MOTION_PROPERTY_NOT_FOUND);  // "Run" is no motion
        EXPECT_EQ(p.FindMotionOfSetName("zzz"), MOTION_PROPERTY_NOT_FOUND);

        EXPECT_EQ(p.default_bank, 1u);
        EXPECT_EQ(p.FindBankByName("Combat"), 0u);
        EXPECT_EQ(p.FindBankByName("combat"), MOTION_PROPERTY_NO_BANK);
        EXPECT_STREQ(p.GetBankName(1), "Default");
        EXPECT_STREQ(p.GetBankName(3), "INVALID");

        EXPECT_EQ(p.GetEntryCode(0), 0xFFFFu);
        EXPECT_EQ(p.GetEntryCode(1), 3u);
        EXPECT_EQ(p.GetEntryCode(2), 5u);
        EXPECT_EQ(p.GetEntryCode(n + 8), 0xFFFFu);
        EXPECT_EQ(p.GetRecord(n + 8), nullptr);
        EXPECT_EQ(p.GetMotionBlock(0), nullptr);
        EXPECT_EQ(p.GetMotionBlock(n), nullptr);

        // The walk set: its bank, blocks and events, resolved in place.
        const u8* walk = p.GetRecord(1);
        ASSERT_NE(walk, nullptr);
        EXPECT_EQ(vmk::load_u32(walk + 4), 1u);
        const u8* block1 = p.GetMotionBlock(1);
        EXPECT_EQ(block1, vmk::table_target(walk));
        EXPECT_EQ(vmk::load_u16(block1), 0x0102u);
        EXPECT_EQ(block1[6], 2u);
        EXPECT_EQ(vmk::load_u32(block1 + 32), 4u);
        EXPECT_EQ(vmk::load_u16(vmk::table_target(walk + 8) + 8), 0x0A0Bu);
        const u8* events = vmk::table_target(walk + 12);
        EXPECT_EQ(vmk::load_u32(events), 5u);
        EXPECT_EQ(vmk::load_u32(events + 12), 0x11223344u);
        EXPECT_EQ(vmk::load_u32(vmk::table_target(events + 16) + 16), 14u);
        const u8* kind5 = vmk::table_target(events + 48);
        EXPECT_EQ(vmk::load_u16(kind5 + 4), 0x0C0Du);
        EXPECT_EQ(vmk::load_u32(kind5 + 12), 21u);
        EXPECT_EQ(vmk::load_u32(vmk::table_target(events + 64)), 30u);
        EXPECT_EQ(vmk::load_u32(events + 80), 0u);  // kind 3 has no payload

        loaded.emplace_back(b.get(), b.get() + b.size);
        loaded.back()[vmk::k_table_flag_at] = 0;
    }
    EXPECT_EQ(loaded[0], loaded[1]);
}

TEST_F(MotionProperty, FreeSets) {
    block b(fixtures::motion_property_write(sample(), byte_order::big));
    CFileMotionProperty p("data/motion/property.bin", 6);
    feed(p, b);
    const u32 n = p.SetCount();
    EXPECT_EQ(p.GetEntryCode(n), 0xFFFFu);  // no motion yet
    EXPECT_EQ(p.InitFreeSet(n, 42, true, false, 7), 38u);
    EXPECT_EQ(p.GetEntryCode(n), 42u);
    const u8* block0 = p.GetFreeSetBlock(n);
    ASSERT_NE(block0, nullptr);
    EXPECT_EQ(vmk::load_u16(block0), 7u);
    EXPECT_EQ(block0[4], 1u);
    EXPECT_EQ(block0[6], 1u);
    // The record's offsets reach its own blocks.
    const u8* rec = p.GetRecord(n);
    EXPECT_EQ(vmk::table_target(rec), block0);
    EXPECT_EQ(vmk::load_u32(rec + 4), 0xFFFFFFFFu);
    EXPECT_EQ(*vmk::table_target(rec + 8), 38u);

    EXPECT_EQ(p.InitFreeSet(n + 7, 9, false, true, 0), 8u);
    const u8* second = vmk::table_target(p.GetRecord(n + 7) + 8);
    EXPECT_EQ(vmk::load_u16(second + 4), 0x0101u);
    EXPECT_EQ(p.GetFreeSetBlock(n + 7)[4], 0u);
    EXPECT_EQ(p.InitFreeSet(n + 8, 1, false, false, 0), 0u);
    EXPECT_EQ(p.GetFreeSetBlock(n - 1), nullptr);
}

TEST_F(MotionProperty, FailedLoadAnswersAbsent) {
    block b(bytes{});
    CFileMotionProperty p("data/motion/property.bin", 6);
    feed(p, b, FILE_STATUS_FAILED);
    EXPECT_EQ(p.FindIdByName("Walk"), 0u);
    EXPECT_EQ(p.FindIdByLowerName("walk"), MOTION_PROPERTY_NOT_FOUND);
    EXPECT_EQ(p.FindMotionByName("m0"), MOTION_PROPERTY_NOT_FOUND);
    EXPECT_EQ(p.default_bank, 0u);
    EXPECT_STREQ(p.GetBankName(0), "INVALID");
    EXPECT_EQ(p.GetMotionBlock(1), nullptr);
}

TEST_F(MotionProperty, BankListWithoutDefault) {
    fixtures::property_desc d = sample();
    d.banks = {"Combat"};
    block b(fixtures::motion_property_write(d, byte_order::little));
    CFileMotionProperty p("data/motion/property.bin", 6);
    feed(p, b);
    ASSERT_NE(p.container, nullptr);
    EXPECT_EQ(p.default_bank, MOTION_PROPERTY_NO_BANK);
}

TEST_F(MotionProperty, EventAndMotionCountsPastTheFileAreRefused) {
    for (int which = 0; which < 2; ++which) {
        fixtures::property_desc d;
        d.sets = {{"s", {1}, 0xFFFFFFFF, 0, {{1, 0, 0, {}}}}};
        bytes image = fixtures::motion_property_write(d, byte_order::big);
        const u32 root = static_cast<u32>(image.size()) - 40;
        const u32 list = vmk::load_be32(image.data() + root + 8);
        const u32 rec = vmk::load_be32(image.data() + list);
        // The set's offsets count from the record's start.
        const u32 block_at = rec + vmk::load_be32(image.data() + rec);
        const u32 events_at = rec + vmk::load_be32(image.data() + rec + 12);
        if (which == 0) {
            image[block_at + 6] = 0xFF;
        } else {
            vmk::store_be32(image.data() + events_at, 0x10000000u);
        }
        block b(image);
        CFileMotionProperty p("data/motion/property.bin", 6);
        testing_support::debug_capture output;
        feed(p, b);
        const std::vector<std::string> lines = output.texts();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(which == 0 ? "refused: motion items past the end of the file"
                                           : "refused: event slots past the end of the file"),
                  std::string::npos)
            << lines[0];
        EXPECT_EQ(p.container, nullptr) << which;
        EXPECT_EQ(p.FindIdByName("s"), 0u);
    }
}

}  // namespace
