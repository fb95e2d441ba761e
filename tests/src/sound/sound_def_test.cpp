#include "src/sound/sound_def.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "src/sound/sound_scene.h"
#include "tests/platform/debug_capture.h"
#include "tests/src/sound/sound_test_support.h"
#include "tools/fixtures/sound_def_writer.h"

namespace {

namespace sd = fixtures::sound_def;
using fixtures::byte_order;
using sndtest::block;

constexpr byte_order k_orders[] = {byte_order::little, byte_order::big};

// Every lookup of the sample table, as text, so both byte orders can be
// compared whole.
std::string lookups(const snd::sound_def_view& d) {
    std::string s;
    auto add = [&s](const char* what, long long v) {
        s += what;
        s += '=';
        s += std::to_string(v);
        s += ';';
    };
    auto add_text = [&s](const char* what, const char* text) {
        s += what;
        s += '=';
        s += text != nullptr ? text : "(null)";
        s += ';';
    };
    add("rows", d.row_count());
    add("kinds", d.voice_kind_count());
    add("randoms", d.random_list_count());
    add("streams", d.stream_count());
    add("sets", d.bgm_set_count());
    add("scenes", d.scene_count());
    for (vmk::u32 sheet = 0; sheet < 0x300; ++sheet) {
        add("row", d.sheet_row(sheet));
        add("flags", d.sheet_flags(sheet));
    }
    for (int r = -1; r <= 51; ++r) {
        const snd::def_row& row = d.row(r);
        add("mem", row.memory_size);
        add("vl", row.voice_limit);
        add("il", row.instance_limit);
        add("redirect", row.bank_redirect);
        add("near", static_cast<long long>(row.near_dist * 1000));
        add_text("name", d.row_name(r));
    }
    for (int g = -1; g <= 2; ++g) {
        for (int n = -1; n <= 2; ++n) {
            add("bank", d.group_entry(g, n).bank);
            add("resident", d.group_entry(g, n).resident_sheet);
        }
    }
    for (int k = -1; k <= 3; ++k) {
        add("prio", d.voice_kind(k).priority);
        for (vmk::u32 sheet = 0; sheet <= 5; ++sheet) {
            for (vmk::u32 cue = 0; cue <= 3; ++cue) {
                add("var", d.variation(k, sheet, cue));
            }
        }
    }
    for (vmk::u32 sheet = 0; sheet <= 5; ++sheet) {
        add("cues", d.cue_count(sheet));
        for (vmk::u32 cue = 0; cue <= 3; ++cue) {
            add("limit", d.cue(sheet, cue).instance_limit);
            add("rank", d.cue(sheet, cue).priority_rank);
            add("flat", d.flat_cue_index(sheet, cue));
        }
    }
    for (int i = -1; i <= 4; ++i) {
        add("cand0", d.variation_candidate(static_cast<vmk::s32>(0xFFFE0000u | i), 0));
        add("cand2", d.variation_candidate(static_cast<vmk::s32>(0xFFFE0000u | i), 2));
        add("int", d.int_list_item(i, 0));
        add("int1", d.int_list_item(i, 1));
        add_text("stream", d.stream_name(i));
        add("srow", d.stream(i).row);
        add_text("set", d.bgm_set_name(i));
        add("slots", d.bgm_set(i).slot_count);
        add("slot1", d.bgm_set(i).slots[1].list);
        add_text("scene", d.scene_name(i));
        for (int col : {-1, 0, 16, 17, 66, 67}) {
            add("vol", static_cast<long long>(d.scene_cell(i, col).volume * 100000));
            add("in", d.scene_cell(i, col).fade_in);
            add("out", d.scene_cell(i, col).fade_out);
        }
    }
    return s;
}

TEST(SoundDefTable, BothByteOrdersGiveIdenticalLookups) {
    const sd::content c = sd::sample();
    block le(sd::build(c, byte_order::little));
    block be(sd::build(c, byte_order::big));
    ASSERT_NE(std::memcmp(le.get(), be.get(), le.size), 0);
    ASSERT_EQ(snd::sound_def_prepare(le.get(), le.size), vmk::k_ok);
    ASSERT_EQ(snd::sound_def_prepare(be.get(), be.size), vmk::k_ok);
    const snd::sound_def_view a(le.get(), le.size);
    const snd::sound_def_view b(be.get(), be.size);
    EXPECT_EQ(lookups(a), lookups(b));
}

// The sample's contents, read back in each byte order.
TEST(SoundDefTable, LookupsAnswerTheWrittenContents) {
    for (const byte_order order : k_orders) {
        SCOPED_TRACE(order == byte_order::big ? "big-endian" : "little-endian");
        block b(sd::build(sd::sample(), order));
        ASSERT_EQ(snd::sound_def_prepare(b.get(), b.size), vmk::k_ok);
        const snd::sound_def_view d(b.get(), b.size);

        // Sheet index: found, missing row, absent sheet.
        EXPECT_EQ(d.sheet_row(1), 3);
        EXPECT_EQ(d.sheet_row(2), -1);
        EXPECT_EQ(d.sheet_row(4), -1);
        EXPECT_EQ(d.sheet_row(0x2A0), 49);
        EXPECT_EQ(d.sheet_flags(1) >> snd::k_sheet_shared_size_shift, 0x2000u);
        EXPECT_NE(d.sheet_flags(1) & snd::k_sheet_dynamic_ok, 0u);
        EXPECT_EQ(d.sheet_flags(4), 0u);
        EXPECT_EQ(d.find_sheet(4), nullptr);

        // Rows, the bank redirect and the shared bank.
        EXPECT_EQ(d.row(3).bank_redirect, snd::k_def_shared_bank);
        EXPECT_FLOAT_EQ(d.row(3).reverb_level, 0.5f);
        EXPECT_FLOAT_EQ(d.row(3).far_vol, 0.25f);
        EXPECT_LT(d.row(4).near_dist, 0.0f);
        EXPECT_STREQ(d.row_name(47), "shared");
        EXPECT_EQ(d.row_name(10), nullptr);
        EXPECT_EQ(d.row_find("shared"), 47);
        EXPECT_EQ(d.row_find("SHARED"), -1);
        EXPECT_EQ(d.row_find_first("row49"), 49);

        // Groups and voice kinds.
        EXPECT_EQ(d.group_entry(0, 1).bank, 47);
        EXPECT_EQ(d.group_entry(0, 1).resident_sheet, 0x100);
        EXPECT_EQ(d.group(1).count, 0u);
        EXPECT_EQ(d.voice_kind(2).priority, 9);
        EXPECT_EQ(d.voice_kind(2).group, 2);

        // Cues and variations.
        EXPECT_EQ(d.cue_count(0), 3u);
        EXPECT_EQ(d.cue_count(2), 0u);
        EXPECT_EQ(d.cue(0, 1).instance_limit, 2);
        EXPECT_EQ(d.cue(3, 0).priority_rank, 7);
        EXPECT_EQ(d.variation(0, 0, 1), 0x00010001);
        EXPECT_EQ(d.variation(1, 0, 0), -1);  // no map for this kind
        EXPECT_EQ(d.variation(2, 0, 0), static_cast<vmk::s32>(0xFFFE0001u));
        EXPECT_EQ(d.variation(0, 3, 0), -1);  // sheet 3 has no maps at all
        EXPECT_EQ(d.variation(0, 0, 3), -1);  // past the cue count
        EXPECT_EQ(d.variation_candidate(d.variation(2, 0, 0), 1), 0x00010001);
        EXPECT_EQ(d.variation_candidate(0x00010001, 0), 0x00010001);
        EXPECT_EQ(d.variation_candidate(0x00010001, 1), -1);
        EXPECT_EQ(d.variation_candidate(static_cast<vmk::s32>(0xFFFF0000u), 0), -1);
        EXPECT_EQ(d.flat_cue_index(1, 1), 4);
        EXPECT_EQ(d.flat_cue_index(3, 0), 5);
        EXPECT_EQ(d.flat_cue_index(2, 0), -1);
        EXPECT_EQ(d.total_cues(), 6u);

        // Streams, lists, sets and scenes.
        EXPECT_EQ(d.stream_find("bgm_battle"), 2);
        EXPECT_EQ(d.stream_find("bgm_battle.hca"), -1);  // the stored name carries the extension
        EXPECT_EQ(d.stream_find("bgm_bat"), -1);
        EXPECT_EQ(d.stream(1).row, -1);
        EXPECT_EQ(d.int_list_item(0, 1), 2);
        EXPECT_EQ(d.int_list_item(2, 0), -1);
        EXPECT_EQ(d.bgm_set_find("battle"), 1);
        EXPECT_EQ(d.bgm_set(1).flags, 1u);
        EXPECT_EQ(d.bgm_set(1).raw, order == byte_order::little ? 0x12345678u : 0x78563412u);
        EXPECT_EQ(d.scene_find("talk"), 1);
        EXPECT_EQ(d.scene_find("Talk"), -1);
        EXPECT_FLOAT_EQ(d.scene_row_cell(1, 3).volume, 0.2f + 0.001f * 20);
        EXPECT_EQ(d.scene_cell(2, 0).fade_in, 30);
        EXPECT_EQ(d.scene_cell(2, 0).fade_out, 15);
    }
}

TEST(SoundDefTable, OutOfRangeLookupsAnswerTheZeroRecord) {
    block b(sd::build(sd::sample()));
    ASSERT_EQ(snd::sound_def_prepare(b.get(), b.size), vmk::k_ok);
    const snd::sound_def_view full(b.get(), b.size);
    const snd::sound_def_view empty;
    for (const snd::sound_def_view* d : {&full, &empty}) {
        EXPECT_EQ(d->row(-1).memory_size, 0u);
        EXPECT_EQ(d->row(50).voice_limit, 0);
        EXPECT_EQ(d->row(0x7FFFFFFF).name, 0);
        EXPECT_EQ(d->row_name(50), nullptr);
        EXPECT_EQ(d->cue(111, 0).priority_rank, 0);
        EXPECT_EQ(d->cue(0, 99).instance_limit, 0);
        EXPECT_EQ(d->variation(3, 0, 0), -1);
        EXPECT_EQ(d->variation(-1, 0, 0), -1);
        EXPECT_EQ(d->voice_kind(3).priority, 0);
        EXPECT_EQ(d->group_entry(0, 2).bank, 0);
        EXPECT_EQ(d->stream(3).flags, 0u);
        EXPECT_EQ(d->bgm_set(2).slot_count, 0);
        EXPECT_EQ(d->scene_cell(3, 0).fade_in, 0);
        EXPECT_EQ(d->scene_cell(0, 67).fade_in, 0);
        EXPECT_EQ(d->scene_row_cell(0, 50).fade_in, 0);
        EXPECT_EQ(d->random_list(4).count, 0u);
        EXPECT_EQ(d->flat_cue_index(0xFFFF, 0), -1);
        EXPECT_EQ(d->sheet_entry(6), nullptr);
    }
    EXPECT_EQ(empty.row_count(), 0u);
    EXPECT_EQ(empty.scene_find("talk"), -1);
}

// The cue-table list ends at its first 0, or after 111 entries.
TEST(SoundDefTable, CueTableListEndsAtZeroOrAfterEntry111) {
    for (const byte_order order : k_orders) {
        sd::content c = sd::sample();
        c.cue_tables[1].reset();  // 0 at position 1: tables 2 and 3 are not read
        block b(sd::build(c, order));
        ASSERT_EQ(snd::sound_def_prepare(b.get(), b.size), vmk::k_ok);
        const snd::sound_def_view d(b.get(), b.size);
        EXPECT_EQ(d.resolved_cue_tables(), 1u);
        EXPECT_EQ(d.cue_count(0), 3u);
        EXPECT_EQ(d.cue_count(3), 0u);
        EXPECT_EQ(d.cue(3, 0).priority_rank, 0);
        EXPECT_EQ(d.flat_cue_index(3, 0), -1);

        sd::content all;
        all.voice_kinds = {{1, 1}};
        for (int t = 0; t < 111; ++t) {
            sd::cue_table table;
            table.cues = {{t, t}};
            all.cue_tables.push_back(table);
        }
        all.cue_table_count = 200;
        block full(sd::build(all, order));
        ASSERT_EQ(snd::sound_def_prepare(full.get(), full.size), vmk::k_ok);
        const snd::sound_def_view f(full.get(), full.size);
        EXPECT_EQ(f.resolved_cue_tables(), 111u);
        EXPECT_EQ(f.cue(110, 0).priority_rank, 110);
        EXPECT_EQ(f.cue(111, 0).priority_rank, 0);
        EXPECT_EQ(f.cue_count(64), 1u);
        EXPECT_EQ(f.cue_count(65), 0u);  // the count read stops at sheet 64
        EXPECT_EQ(f.flat_cue_index(110, 0), 110);
    }
}

// A variation map offset of 0 reads like -1: the kind has no map.
TEST(SoundDefTable, VariationMapOffsetZeroMeansNoMap) {
    for (const byte_order order : k_orders) {
        fixtures::bytes image = sd::build(sd::sample(), order);
        const vmk::u32 table = sd::get_u32(image, sd::k_cue_tables_at, order);
        const vmk::u32 cues = sd::get_u32(image, table, order);
        const vmk::u32 maps = table + 16 + 8 * cues;
        ASSERT_NE(sd::get_u32(image, maps, order), 0xFFFFFFFFu);
        sd::put_u32(image, maps, 0, order);
        block b(image);
        ASSERT_EQ(snd::sound_def_prepare(b.get(), b.size), vmk::k_ok);
        const snd::sound_def_view d(b.get(), b.size);
        EXPECT_EQ(d.variation(0, 0, 0), -1);
        EXPECT_EQ(d.variation(2, 0, 1), 2);  // the other kinds keep their maps
    }
}

// Named corruptions, in both byte orders: every one reads as the empty table
// and says which check refused it.
TEST(SoundDefTable, CorruptTablesReadAsEmpty) {
    struct corruption {
        const char* name;
        std::function<void(fixtures::bytes&, byte_order)> apply;
        const char* check;  // named by the refusal line
    };
    auto set = [](vmk::u32 at, vmk::u32 v) {
        return [at, v](fixtures::bytes& f, byte_order o) { sd::put_u32(f, at, v, o); };
    };
    auto add = [](vmk::u32 at, vmk::u32 v) {
        return [at, v](fixtures::bytes& f, byte_order o) {
            sd::put_u32(f, at, sd::get_u32(f, at, o) + v, o);
        };
    };
    const corruption cases[] = {
        {"cut inside the header", [](fixtures::bytes& f, byte_order) { f.resize(0x100); },
         "header past the end"},
        {"sheet index past the end", set(sd::k_sheet_count_at, 0x10000000u),
         "sheet index past the end"},
        {"row count past the end", set(sd::k_row_count_at, 0x01000000u), "rows past the end"},
        {"rows offset past the end", set(sd::k_rows_at, 0x7FFFFFF0u), "rows past the end"},
        {"rows offset not aligned", add(sd::k_rows_at, 2), "rows past the end"},
        {"voice kinds past the end", set(sd::k_voice_kind_count_at, 0x00FFFFFFu),
         "voice kinds past the end"},
        {"cue table offset past the end", set(sd::k_cue_tables_at + 4, 0xFFFFFFF0u),
         "cue table past the end"},
        {"cue table offset at the last word",
         [](fixtures::bytes& f, byte_order o) {
             sd::put_u32(f, sd::k_cue_tables_at, static_cast<vmk::u32>(f.size() - 4), o);
         },
         "cue table past the end"},
        {"flag count huge", set(sd::k_flag_count_at, 0xFFFFFFFFu), "flag count past the size"},
        {"random list count huge, no lists",
         [](fixtures::bytes& f, byte_order o) {
             sd::put_u32(f, sd::k_random_count_at, 0x40000000u, o);
             sd::put_u32(f, sd::k_randoms_at, 0, o);
         },
         "random list count past the size"},
        {"random lists past the end", set(sd::k_random_count_at, 0x40000000u),
         "random lists past the end"},
        {"streams past the end", set(sd::k_stream_count_at, 0x0FFFFFFFu), "streams past the end"},
        {"integer lists past the end", set(sd::k_ints_at, 0xFFFFFFFCu),
         "integer lists past the end"},
        {"BGM sets past the end", set(sd::k_bgm_count_at, 0x02000000u), "BGM sets past the end"},
        {"scene matrix past the end", set(sd::k_scene_count_at, 0x00100000u),
         "scene matrix past the end"},
        {"matrix columns overflow", set(sd::k_fixed_layers_at, 0xFFFFFFFFu),
         "scene matrix past the end"},
        {"scene names offset past the end", set(sd::k_scene_names_at, 0x7FFFFFFCu),
         "scene names past the end"},
        {"name without terminator",
         [](fixtures::bytes& f, byte_order) {
             while (f.back() == 0) {
                 f.pop_back();
             }
             while (f.size() % 4 != 0) {
                 f.push_back('x');
             }
         },
         "scene name"},
    };
    for (const byte_order order : k_orders) {
        for (const corruption& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (order == byte_order::big ? " (BE)" : " (LE)"));
            fixtures::bytes image = sd::build(sd::sample(), order);
            c.apply(image, order);
            block b(image);
            snd::CFileSoundDef file("data/sound/test_def.bin");
            testing_support::debug_capture capture;
            EXPECT_FALSE(file.Parse(b.get(), b.size));
            const std::vector<std::string> lines = capture.texts();
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find(std::string("sound: definition table refused: ") + c.check),
                      std::string::npos)
                << lines[0];
            EXPECT_NE(lines[0].find("test_def.bin"), std::string::npos);
            EXPECT_TRUE(file.view().empty());
            EXPECT_EQ(file.view().row_count(), 0u);
            EXPECT_EQ(file.scene_state, nullptr);
            EXPECT_EQ(file.shuffle, nullptr);
            EXPECT_TRUE(file.row_counters.empty());
            EXPECT_FALSE(file.TestFlag(0));
        }
    }
}

// Sections laid over one another (an offset aimed back into a section
// walked before) are checked again as the lookups read them: the table is
// refused, or every name it answers lies whole inside the block.
TEST(SoundDefTable, OverlappingSectionsAreCheckedAgain) {
    const std::uint32_t aims[][2] = {
        {sd::k_streams_at, sd::k_rows_at},         // streams over the rows
        {sd::k_scene_names_at, sd::k_streams_at},  // scene names over the streams
        {sd::k_randoms_at, sd::k_matrix_at},       // random lists over the matrix
        {sd::k_matrix_at, sd::k_rows_at},          // the matrix over the rows
    };
    for (const byte_order order : k_orders) {
        for (const auto& aim : aims) {
            SCOPED_TRACE(testing::Message() << std::hex << aim[0] << " at " << aim[1]
                                            << (order == byte_order::big ? " (BE)" : " (LE)"));
            fixtures::bytes image = sd::build(sd::sample(), order);
            sd::put_u32(image, aim[0], sd::get_u32(image, aim[1], order), order);
            block b(image);
            snd::CFileSoundDef file("data/sound/test_def.bin");
            testing_support::debug_capture capture;
            if (!file.Parse(b.get(), b.size)) {
                EXPECT_EQ(capture.texts().size(), 1u);
                continue;
            }
            const snd::sound_def_view& v = file.view();
            const auto* const first = reinterpret_cast<const char*>(b.get());
            auto inside = [&](const char* name) {
                if (name == nullptr) {
                    return true;
                }
                const std::size_t at = static_cast<std::size_t>(name - first);
                return name >= first && at < b.size && std::memchr(name, 0, b.size - at) != nullptr;
            };
            for (vmk::u32 r = 0; r < v.row_count(); ++r) {
                EXPECT_TRUE(inside(v.row_name(static_cast<vmk::s32>(r)))) << "row " << r;
            }
            for (vmk::u32 i = 0; i < v.stream_count(); ++i) {
                EXPECT_TRUE(inside(v.stream_name(static_cast<vmk::s32>(i)))) << "stream " << i;
            }
            for (vmk::u32 i = 0; i < v.scene_count(); ++i) {
                EXPECT_TRUE(inside(v.scene_name(static_cast<vmk::s32>(i)))) << "scene " << i;
            }
        }
    }
}

// A failed read leaves the table empty without companions; a good table
// builds them all, sized from the table.
TEST(SoundDefTable, CompanionsFollowTheLoad) {
    snd::CFileSoundDef failed("data/sound/none.bin");
    failed.OnLoaded(0, FILE_STATUS_FAILED, 0);
    EXPECT_TRUE(failed.view().empty());
    EXPECT_EQ(failed.cue_counters, nullptr);

    block b(sd::build(sd::sample(), byte_order::big));
    snd::CFileSoundDef file("data/sound/test_def.bin");
    ASSERT_TRUE(file.Parse(b.get(), b.size));
    EXPECT_EQ(file.flag_bits.size(), 40u / 4 + 1);
    file.SetFlag(37);
    EXPECT_TRUE(file.TestFlag(37));
    EXPECT_FALSE(file.TestFlag(36));
    file.ClearFlags();
    EXPECT_FALSE(file.TestFlag(37));
    ASSERT_NE(file.cue_counters, nullptr);
    EXPECT_EQ(file.cue_counters->counts.size(), 6u);
    EXPECT_EQ(file.row_counters.size(), 50u);
    ASSERT_NE(file.scene_state, nullptr);
    EXPECT_EQ(file.scene_state->RowCount(), 50u);
    EXPECT_EQ(file.scene_state->Top(), k_scene_none);
    ASSERT_NE(file.shuffle, nullptr);
    EXPECT_EQ(file.shuffle->states.size(), 4u);
}

// Lists of one length share one shuffled permutation; lengths above 166 get
// none.
TEST(SoundDefTable, ShuffleTableHoldsOnePermutationPerLength) {
    sd::content c = sd::sample();
    c.random_lists.push_back(std::vector<vmk::u32>(200, 1));
    c.random_lists.push_back(std::vector<vmk::u32>(166, 2));
    block b(sd::build(c));
    ASSERT_EQ(snd::sound_def_prepare(b.get(), b.size), vmk::k_ok);
    const snd::sound_def_view d(b.get(), b.size);
    snd::CSoundShuffleTable t;
    t.Build(d, 1234);
    for (const vmk::u32 length : {1u, 2u, 3u, 166u}) {
        const vmk::u8* p = t.Permutation(length);
        ASSERT_NE(p, nullptr) << length;
        std::set<vmk::u8> seen(p, p + length);
        EXPECT_EQ(seen.size(), length);
        EXPECT_EQ(*seen.rbegin(), length - 1);
    }
    EXPECT_EQ(t.Permutation(4), nullptr);
    EXPECT_EQ(t.Permutation(200), nullptr);
    // The same seed gives the same permutations.
    snd::CSoundShuffleTable again;
    again.Build(d, 1234);
    EXPECT_EQ(again.slots[166], t.slots[166]);
}

}  // namespace
