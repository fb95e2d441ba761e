#include "src/file/file_fighter_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/bytes.h"
#include "fighter_fake.h"
#include "reloc_support.h"
#include "src/file/file_motion_property.h"
#include "src/memory/alloc.h"
#include "src/memory/startup.h"
#include "tests/platform/debug_capture.h"
#include "tools/fixtures/reloc_table_writer.h"

namespace {

using file_testing::block;
using file_testing::command_values_fake;
using file_testing::feed;
using file_testing::fighter_fake;
using fixtures::byte_order;
using fixtures::bytes;
using vmk::u32;
using vmk::u8;

class RelocatableTables : public file_testing::heap_test {
protected:
    fighter_fake fighters_;
    command_values_fake characters_;
};

const std::vector<fixtures::command_entry> k_entries = {
    {{1, 2}, {{3}, {4, 5}}},
    {{}, {}, 0},
    {{}, {}, 0xFFFFFFFFu},
    {{6}, {}},
};

TEST_F(RelocatableTables, CommandFileTwinsGiveIdenticalTables) {
    std::vector<std::vector<u8>> loaded;
    for (byte_order order : {byte_order::little, byte_order::big}) {
        const bytes image = fixtures::fighter_command_write(k_entries, order);
        block b(image);
        fighters_.records.clear();
        CFileFighterCommand f("data/fighter/command/fighter_command.cfc", 6);
        feed(f, b);
        ASSERT_NE(f.container, nullptr);
        EXPECT_EQ(f.big_endian, order == byte_order::big);
        EXPECT_EQ(f.EntryCount(), 4u);
        // "None" entries stay as they are and are skipped.
        EXPECT_EQ(f.Entry(1), nullptr);
        EXPECT_EQ(f.Entry(2), nullptr);
        EXPECT_EQ(f.Entry(4), nullptr);
        const u8* list = vmk::table_target(f.root + 4);
        EXPECT_EQ(vmk::load_u32(list + 4), 0u);
        EXPECT_EQ(vmk::load_u32(list + 8), 0xFFFFFFFFu);
        // Entry 0: its fields and every record it reaches, resolved in place.
        const u8* e = f.Entry(0);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(vmk::load_u32(vmk::table_target(e + 0)), 0xA10000A1u);
        EXPECT_EQ(vmk::load_u32(vmk::table_target(e + 4)), 0xB10000B1u);
        ASSERT_EQ(vmk::load_u32(e + 8), 2u);
        EXPECT_EQ(vmk::load_u32(vmk::table_target(vmk::table_target(e + 12) + 4)), 2u);
        ASSERT_EQ(vmk::load_u32(e + 16), 2u);
        const u8* sub = vmk::table_target(vmk::table_target(e + 20) + 4);
        EXPECT_EQ(vmk::load_u32(vmk::table_target(sub + 4)), 0xC10101C1u);
        const u8* blk = vmk::table_target(sub);
        EXPECT_EQ(vmk::load_u16(blk), 2u);
        EXPECT_EQ(vmk::load_u16(blk + 2), 0x5A5Au);
        EXPECT_EQ(vmk::load_u32(vmk::table_target(vmk::table_target(blk + 4) + 4)), 5u);
        using kind = fighter::command_record;
        EXPECT_EQ(fighters_.records, (std::vector<std::pair<kind, u32>>{{kind::entry, 1},
                                                                        {kind::entry, 2},
                                                                        {kind::sub_entry, 3},
                                                                        {kind::sub_entry, 4},
                                                                        {kind::sub_entry, 5},
                                                                        {kind::entry, 6}}));
        // A little-endian file is resolved, never swapped.
        if (order == byte_order::little) {
            EXPECT_EQ(vmk::load_u32(b.get() + 8), vmk::load_le32(image.data() + 8));
        }
        loaded.emplace_back(b.get(), b.get() + b.size);
        loaded.back()[vmk::k_table_flag_at] = 0;
    }
    // Every word the pass claims ends in host order at the same place.
    ASSERT_EQ(loaded[0].size(), loaded[1].size());
    EXPECT_EQ(loaded[0], loaded[1]);
    EXPECT_EQ(fighters_.after_loads, 2);
}

TEST_F(RelocatableTables, ValueListsAreUniqueCappedAndFallBackToTheDefaultEntry) {
    std::vector<u32> many;
    for (u32 i = 0; i < FIGHTER_COMMAND_MAX_VALUES + 5; ++i) {
        many.push_back(1000 + i);
    }
    characters_.values = {{0, {5, 7, 5, 9, 7}}, {3, many}};
    block b(fixtures::fighter_command_write(k_entries, byte_order::big));
    CFileFighterCommand f("data/fighter/command/fighter_command.cfc", 6);
    feed(f, b);
    f.BuildValueLists();
    EXPECT_EQ(fighters_.roots_prepared, 1);
    ASSERT_EQ(f.value_lists.size(), 4u);

    const auto values_of = [&](u32 id) {
        const CFileFighterCommand::value_list* l = f.GetValueList(id);
        return l == nullptr ? std::vector<u32>{0xDEAD}
                            : std::vector<u32>(l->values, l->values + l->count);
    };
    EXPECT_EQ(values_of(0), (std::vector<u32>{5, 7, 9}));
    EXPECT_EQ(values_of(0x00070000), (std::vector<u32>{5, 7, 9}));  // the entry is the low half
    EXPECT_EQ(values_of(1), std::vector<u32>{});
    const std::vector<u32> capped = values_of(3);
    ASSERT_EQ(capped.size(), FIGHTER_COMMAND_MAX_VALUES);
    EXPECT_EQ(capped.back(), 1000 + FIGHTER_COMMAND_MAX_VALUES - 1);
    EXPECT_EQ(values_of(4), std::vector<u32>{0xDEAD});  // past the entries

    // 0xFFFF and ids above 0xFFFEFFFF take the default entry.
    EXPECT_EQ(values_of(0xFFFF), std::vector<u32>{0xDEAD});
    fighters_.default_entry = 0;
    EXPECT_EQ(values_of(0xFFFF), (std::vector<u32>{5, 7, 9}));
    EXPECT_EQ(values_of(0xFFFF0003), (std::vector<u32>{5, 7, 9}));
    EXPECT_EQ(values_of(0xFFFE0003).size(), FIGHTER_COMMAND_MAX_VALUES);
}

TEST_F(RelocatableTables, FinishingMovesAreIndexedByName) {
    const std::string thirty(30, 'z');
    const std::vector<fixtures::finishing_group> groups = {
        {"kick", {{1}, {2, 3}}}, {"punch", {{}}}, {"kick", {}}, {thirty, {}}};
    for (byte_order order : {byte_order::little, byte_order::big}) {
        block b(fixtures::finishing_move_write(groups, order));
        fighters_.fixed.clear();
        fighters_.records.clear();
        CFileQormCommand f("data/fighter/qorm.chp", 6);
        feed(f, b);
        ASSERT_NE(f.container, nullptr);
        EXPECT_EQ(fighters_.records.size(), 3u);
        f.BuildIndex();
        f.BuildIndex();  // the fix-ups run once
        EXPECT_EQ(fighters_.fixed, (std::map<u32, int>{{0, 4}, {1, 3}, {2, 3}}));
        EXPECT_EQ(f.FindIndex(vmk::HashedName("kick")), 0);  // the first of equal names
        EXPECT_EQ(f.FindIndex(vmk::HashedName("punch")), 1);
        EXPECT_EQ(f.FindIndex(vmk::HashedName(thirty.c_str())), 3);
        EXPECT_EQ(f.FindIndex(vmk::HashedName("kic")), -1);
        EXPECT_EQ(f.FindEntry(vmk::HashedName("none")), nullptr);
        const u8* punch = f.FindEntry(vmk::HashedName("punch"));
        ASSERT_NE(punch, nullptr);
        EXPECT_EQ(vmk::load_u32(punch + 28), 1u);
        EXPECT_EQ(vmk::load_u32(vmk::table_target(punch + 16)), 0xE10101E1u);
    }
}

TEST(RelocatableNames, NameLessIsUnsignedBytewiseWithPrefixesFirst) {
    struct row {
        const char* a;
        const char* b;
        bool less;
    };
    for (const row& r : {row{"a", "b", true}, row{"b", "a", false}, row{"a", "ab", true},
                         row{"ab", "a", false}, row{"a", "a", false}, row{"", "a", true},
                         row{"a", "\x80", true}, row{"\x80", "a", false}}) {
        EXPECT_EQ(CFileQormCommand::NameLess(r.a, r.b), r.less) << r.a << " / " << r.b;
    }
}

// ---- corrupt input, every relocatable file, both orders ----

enum class file_kind { command, finishing, property };

bytes write(file_kind kind, byte_order order) {
    switch (kind) {
        case file_kind::command:
            return fixtures::fighter_command_write(k_entries, order);
        case file_kind::finishing:
            return fixtures::finishing_move_write({{"a", {{1}}}, {"b", {}}}, order);
        case file_kind::property:
            break;
    }
    fixtures::property_desc d;
    d.sets = {{"none", {0}}, {"s1", {1, 2}, 0, 3, {{1, 1, 2, {1, 2, 3, 4, 5}}}}};
    d.motions = {"m0", "m1", "m2"};
    d.banks = {"Default"};
    return fixtures::motion_property_write(d, order);
}

std::unique_ptr<CFileTableBase> make(file_kind kind) {
    switch (kind) {
        case file_kind::command:
            return std::make_unique<CFileFighterCommand>("data/c.cfc", 6);
        case file_kind::finishing:
            return std::make_unique<CFileQormCommand>("data/q.chp", 6);
        case file_kind::property:
            break;
    }
    return std::make_unique<CFileMotionProperty>("data/p.bin", 6);
}

TEST_F(RelocatableTables, CorruptFilesAreRefusedWithOneLineAndNoTables) {
    struct corruption {
        const char* name;
        const char* check;
        // `records`: the root field naming the first list of records.
        void (*apply)(bytes& b, byte_order order, u32 root_at, u32 records);
    };
    const auto put = [](bytes& b, u32 at, u32 v, byte_order order) {
        vmk::store_u32(b.data() + at, v, order);
    };
    static decltype(put) s_put = put;
    const corruption cases[] = {
        {"shorter than the header", "file shorter than the header",
         [](bytes& b, byte_order, u32, u32) { b.resize(12); }},
        {"root end past the file", "root record outside the file",
         [](bytes& b, byte_order o, u32, u32) { s_put(b, 12, static_cast<u32>(b.size()) + 4, o); }},
        {"root end unaligned", "root record not aligned",
         [](bytes& b, byte_order o, u32, u32) { s_put(b, 12, static_cast<u32>(b.size()) - 2, o); }},
        {"count past the file", "list count larger than the file",
         [](bytes& b, byte_order o, u32 root, u32) { s_put(b, root, 0x40000000u, o); }},
        {"list past the end", "offset past the end of the file",
         [](bytes& b, byte_order o, u32, u32 records) {
             s_put(b, records, static_cast<u32>(b.size()) - 4, o);
         }},
        {"entry past the end", "offset past the end of the file",
         [](bytes& b, byte_order o, u32, u32 records) {
             const u32 list = vmk::load_u32(b.data() + records, o);
             s_put(b, list, static_cast<u32>(b.size()), o);
         }},
        {"record reached twice", "field reached twice",
         [](bytes& b, byte_order o, u32, u32 records) {
             const u32 list = vmk::load_u32(b.data() + records, o);
             s_put(b, list + 4, vmk::load_u32(b.data() + list, o), o);
         }},
        {"entry unaligned", "field not aligned",
         [](bytes& b, byte_order o, u32, u32 records) {
             const u32 list = vmk::load_u32(b.data() + records, o);
             s_put(b, list, vmk::load_u32(b.data() + list, o) + 2, o);
         }},
    };
    for (file_kind kind : {file_kind::command, file_kind::finishing, file_kind::property}) {
        for (byte_order order : {byte_order::little, byte_order::big}) {
            for (const corruption& c : cases) {
                bytes image = write(kind, order);
                const u32 root_bytes = kind == file_kind::property ? 40 : 8;
                const u32 root_at = static_cast<u32>(image.size()) - root_bytes;
                c.apply(image, order, root_at, root_at + (kind == file_kind::property ? 8 : 4));
                block b(image);
                const int after_loads = fighters_.after_loads;
                std::unique_ptr<CFileTableBase> f = make(kind);
                testing_support::debug_capture output;
                feed(*f, b);
                const std::vector<std::string> lines = output.texts();
                SCOPED_TRACE(std::string(c.name) + (order == byte_order::big ? " BE" : " LE") +
                             " kind " + std::to_string(static_cast<int>(kind)));
                ASSERT_EQ(lines.size(), 1u);
                EXPECT_NE(lines[0].find(std::string(" refused: ") + c.check + " (byte "),
                          std::string::npos)
                    << lines[0];
                EXPECT_EQ(f->container, nullptr);
                EXPECT_EQ(f->root, nullptr);
                EXPECT_EQ(fighters_.after_loads, after_loads);
            }
        }
    }
}

TEST_F(RelocatableTables, TextWhoseEndThePassRewritesIsRefused) {
    // A group name placed on the root's list offset: its NUL is there in the
    // file, but the rewritten (negative) self-relative offset has none.
    for (byte_order order : {byte_order::little, byte_order::big}) {
        bytes image = fixtures::finishing_move_write({{"a", {}}}, order);
        const auto root = static_cast<u32>(image.size()) - 8;
        const u32 list = vmk::load_u32(image.data() + root + 4, order);
        const u32 group = vmk::load_u32(image.data() + list, order);
        vmk::store_u32(image.data() + group, root + 4, order);
        block b(image);
        CFileQormCommand f("data/fighter/qorm.chp", 6);
        testing_support::debug_capture output;
        feed(f, b);
        const std::vector<std::string> lines = output.texts();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("refused: text not ended inside the file (byte " +
                                std::to_string(group) + " "),
                  std::string::npos)
            << lines[0];
        EXPECT_EQ(f.container, nullptr);
    }
}

TEST_F(RelocatableTables, RefusedOrFailedFilesAnswerNone) {
    bytes image = fixtures::finishing_move_write({{"a", {{1}}}}, byte_order::big);
    image.resize(image.size() - 1);
    block b(image);
    testing_support::debug_capture output;
    CFileQormCommand q("data/q.chp", 6);
    feed(q, b);
    q.BuildIndex();
    EXPECT_EQ(q.FindEntry(vmk::HashedName("a")), nullptr);
    EXPECT_EQ(q.GroupCount(), 0u);

    CFileFighterCommand c("data/c.cfc", 6);
    c.OnLoaded(0, FILE_STATUS_FAILED, 0);
    c.BuildValueLists();
    EXPECT_EQ(c.GetValueList(0), nullptr);
    EXPECT_EQ(c.Entry(0), nullptr);
}

}  // namespace
