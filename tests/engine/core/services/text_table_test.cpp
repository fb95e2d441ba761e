#include "engine/core/services/text_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/allocator.h"
#include "tests/engine/core/services/text_files_fixture.h"
#include "tools/fixtures/text_table_writer.h"

namespace vmk {
namespace {

using fixtures::table_encoding;
using fixtures::table_format;
using fixtures::table_rows;
using fixtures::text_table_bytes;

// Releases a table at the end of a scope.
struct table_ref {
    explicit table_ref(text_table* t) : table(t) {}
    ~table_ref() {
        if (table != nullptr) {
            table->release();
        }
    }
    table_ref(const table_ref&) = delete;
    table_ref& operator=(const table_ref&) = delete;
    text_table* operator->() const { return table; }
    text_table* table;
};

// Parses an exact-size heap copy, so a read past the end is caught under ASan.
result parse_exact(text_table* table, const std::string& bytes, u32 flags) {
    std::vector<char> exact(bytes.begin(), bytes.end());
    return table->parse(exact.empty() ? nullptr : exact.data(), exact.size(), flags);
}

std::u16string text_at(const text_table* table, u32 column, u32 row) {
    return table->get_text(column, row);
}

// The cells of a table as rows of UTF-16 texts ("<none>" where no cell is).
std::vector<std::vector<std::u16string>> cells_of(const text_table* table) {
    std::vector<std::vector<std::u16string>> rows(table->row_count());
    for (u32 r = 0; r < rows.size(); ++r) {
        for (u32 c = 0; c < table->column_count(); ++c) {
            if (table->find_cell(c, r) != nullptr) {
                rows[r].resize(c + 1, u"<none>");
                rows[r][c] = text_at(table, c, r);
            }
        }
    }
    return rows;
}

using TextTableFiles = testing::TextFiles;

// ---- encodings and grammar ---------------------------------------------------

TEST_F(TextTableFiles, EncodingsAreDetectedAndEveryGrammarRuleHolds) {
    // Cells as UTF-8; the Shift-JIS file carries the same text in Shift-JIS.
    const table_rows utf8_rows = {
        {"id", "\xE6\x97\xA5\xE6\x9C\xAC", "say \"hi\""},  // 日本
        {"1", "line one\nline two", ""},
        {"2", "\xE3\x81\x82", "last"},  // あ
    };
    const table_rows sjis_rows = {
        {"id", "\x93\xFA\x96\x7B", "say \"hi\""},
        {"1", "line one\nline two", ""},
        {"2", "\x82\xA0", "last"},
    };
    const std::vector<std::vector<std::u16string>> expected = {
        {u"id", u"\u65E5\u672C", u"say \"hi\""},
        {u"1", u"line one\nline two", u""},
        {u"2", u"\u3042", u"last"},
    };
    struct file_case {
        table_encoding encoding;
        u32 detected;
    };
    for (const file_case fc : {file_case{table_encoding::sjis, k_text_table_sjis},
                               file_case{table_encoding::utf8_bom, k_text_table_utf8},
                               file_case{table_encoding::utf16le_bom, k_text_table_utf16}}) {
        for (const bool csv : {false, true}) {
            for (const bool crlf : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "encoding " << static_cast<int>(fc.encoding)
                                                  << " csv " << csv << " crlf " << crlf);
                table_format format;
                format.encoding = fc.encoding;
                format.csv = csv;
                format.crlf = crlf;
                const table_rows& rows =
                    fc.encoding == table_encoding::sjis ? sjis_rows : utf8_rows;
                put("table.txt", text_table_bytes(rows, format));
                table_ref table(text_table::create_from_file(at("table.txt").c_str(),
                                                             csv ? k_text_table_csv : 0, nullptr));
                ASSERT_NE(table.table, nullptr);
                EXPECT_EQ(table->flags(), (csv ? k_text_table_csv : 0) | fc.detected);
                EXPECT_EQ(cells_of(table.table), expected);
                EXPECT_EQ(table->row_count(), 3u);
                EXPECT_EQ(table->column_count(), 3u);
            }
        }
    }
}

TEST(TextTable, GrammarCases) {
    struct grammar_case {
        const char* name;
        std::string text;
        u32 flags;
        std::vector<std::vector<std::u16string>> cells;
    };
    const std::vector<grammar_case> cases = {
        {"empty middle field", "a\t\tb\n", 0, {{u"a", u"", u"b"}}},
        {"comma field with quotes", "\"x,y\"\"z\"\n", k_text_table_csv, {{u"x,y\"z"}}},
        {"tab inside quotes still splits", "\"a\tb\"\tc\n", 0, {{u"a", u"b", u"c"}}},
        {"line feed inside quotes stays", "\"a\nb\"\tc\n", 0, {{u"a\nb", u"c"}}},
        {"carriage returns dropped inside quotes", "\"a\r\nb\"\r\n", 0, {{u"a\nb"}}},
        {"tabs dropped in the comma grammar", "a\tb,c\n", k_text_table_csv, {{u"ab", u"c"}}},
        {"quotes may start mid-field", "ab\"c,d\"e,f\n", k_text_table_csv, {{u"abc,de", u"f"}}},
        {"empty line is an empty cell", "a\n\nb\n", 0, {{u"a"}, {u""}, {u"b"}}},
        {"last line without a line end loses its last cell",
         "a\tb\nc\td",
         0,
         {{u"a", u"b"}, {u"c"}}},
        {"unterminated quote swallows the rest", "a\n\"b\nc\td\n", 0, {{u"a"}, {u"b\nc"}}},
        {"a zero byte ends the text", std::string("a\tb\n\0c\n", 7), 0, {{u"a", u"b"}}},
        {"latin-1 bytes", "\xE9t\xE9\n", k_text_table_latin1, {{u"\u00E9t\u00E9"}}},
        {"unknown code combinations read Shift-JIS", "\x82\xA0\n", 0x300, {{u"\u3042"}}},
    };
    for (const grammar_case& c : cases) {
        SCOPED_TRACE(c.name);
        table_ref table(text_table::create(nullptr));
        ASSERT_NE(table.table, nullptr);
        EXPECT_EQ(parse_exact(table.table, c.text, c.flags), k_ok);
        EXPECT_EQ(cells_of(table.table), c.cells);
    }
}

TEST(TextTable, ByteOrderMarksAreRequiredWhenTheCallerNamesTheEncoding) {
    table_ref table(text_table::create(nullptr));
    EXPECT_EQ(parse_exact(table.table, "a\n", k_text_table_utf8), k_fail);
    EXPECT_EQ(table->flags(), k_text_table_utf8);
    EXPECT_EQ(parse_exact(table.table, "a\n", k_text_table_utf16), k_fail);
    EXPECT_EQ(parse_exact(table.table, "\xFF", k_text_table_utf16), k_fail);
    EXPECT_EQ(table->parse_tab_utf8("a\n"), k_fail);
    EXPECT_EQ(table->parse_csv_utf16(u"a\n"), k_fail);
    EXPECT_EQ(table->cell_count(), 0u);

    // A mark too short to count falls back to Shift-JIS.
    EXPECT_EQ(parse_exact(table.table, "\xFF\xFE", 0), k_ok);
    EXPECT_EQ(table->flags(), k_text_table_sjis);

    // The direct parsers.
    EXPECT_EQ(table->parse_tab_utf8("\xEF\xBB\xBF"
                                    "a\xC3\xA9\tb\n"),
              k_ok);
    EXPECT_EQ(text_at(table.table, 0, 0), u"a\u00E9");
    EXPECT_EQ(table->parse_csv_utf16(u"\uFEFFx,\"y,z\"\n"), k_ok);
    EXPECT_EQ(text_at(table.table, 1, 0), u"y,z");
    EXPECT_EQ(text_at(table.table, 0, 0), u"x");
    EXPECT_EQ(table->parse_csv_sjis("\x93\xFA,q\n"), k_ok);
    EXPECT_EQ(text_at(table.table, 0, 0), u"\u65E5");
    EXPECT_EQ(table->parse_tab_latin1("\xFF\n"), k_ok);
    EXPECT_EQ(text_at(table.table, 0, 0), u"\u00FF");
    EXPECT_EQ(table->parse_tab_sjis(nullptr), k_ok);
}

TEST(TextTable, ParsingAgainOverwritesFilledPositionsAndKeepsTheRest) {
    table_ref table(text_table::create(nullptr));
    ASSERT_EQ(parse_exact(table.table, "a\tb\tc\nd\n", 0), k_ok);
    ASSERT_EQ(parse_exact(table.table, "x\n", 0), k_ok);
    EXPECT_EQ(cells_of(table.table),
              (std::vector<std::vector<std::u16string>>{{u"x", u"b", u"c"}, {u"d"}}));
    EXPECT_EQ(table->cell_count(), 4u);
}

// ---- reading and writing cells ---------------------------------------------------

TEST(TextTable, CellsReadAsNumbersAndTextsWithDefaultsForMissingOnes) {
    table_ref table(text_table::create(nullptr));
    ASSERT_EQ(parse_exact(table.table, "12\t-3.5\t\x93\xFA\x96\x7B\n", 0), k_ok);
    EXPECT_EQ(table->get_int(0, 0), 12);
    EXPECT_FLOAT_EQ(table->get_float(1, 0), -3.5f);
    EXPECT_EQ(table->get_int(5, 5), 0);
    EXPECT_EQ(table->get_float(5, 5), 0.0f);
    EXPECT_EQ(text_at(table.table, 5, 5), u"");

    char narrow[16];
    EXPECT_EQ(table->get_utf8(narrow, sizeof narrow, 2, 0), 6u);
    EXPECT_STREQ(narrow, "\xE6\x97\xA5\xE6\x9C\xAC");
    EXPECT_EQ(table->get_sjis(narrow, sizeof narrow, 2, 0), 4u);
    EXPECT_STREQ(narrow, "\x93\xFA\x96\x7B");
    EXPECT_EQ(table->get_utf8(narrow, 4, 2, 0), 3u);  // only whole characters
    EXPECT_STREQ(narrow, "\xE6\x97\xA5");
    EXPECT_EQ(table->get_utf8(nullptr, 0, 2, 0), 6u);
    std::strcpy(narrow, "junk");
    EXPECT_EQ(table->get_latin1(narrow, sizeof narrow, 9, 9), 0u);
    EXPECT_STREQ(narrow, "");

    char16_t wide[3] = {u'q', u'q', u'q'};
    EXPECT_EQ(table->copy_text(wide, sizeof wide, 0, 0), 2u);
    EXPECT_EQ(std::u16string(wide), u"12");
    EXPECT_EQ(table->copy_text(wide, 4, 1, 0), 1u);  // 4 bytes: one unit and a terminator
    EXPECT_EQ(std::u16string(wide), u"-");
    EXPECT_EQ(table->copy_text(wide, sizeof wide, 7, 7), 0u);
    EXPECT_EQ(wide[0], 0);
}

TEST(TextTable, SettersConvertAndNullRemoves) {
    table_ref table(text_table::create(nullptr));
    EXPECT_TRUE(table->set_utf8("\xE3\x81\x82", 1, 9));
    EXPECT_EQ(table->row_count(), 10u);
    EXPECT_EQ(table->column_count(), 2u);
    EXPECT_TRUE(table->set_sjis("\x82\xA0z", 0, 0));
    EXPECT_TRUE(table->set_latin1("\xE9", 3, 0));
    EXPECT_TRUE(table->set_text(u"wide", 0, 1));
    EXPECT_EQ(text_at(table.table, 1, 9), u"\u3042");
    EXPECT_EQ(text_at(table.table, 0, 0), u"\u3042z");
    EXPECT_EQ(text_at(table.table, 3, 0), u"\u00E9");
    EXPECT_EQ(text_at(table.table, 0, 1), u"wide");
    EXPECT_EQ(table->column_count(), 4u);

    EXPECT_TRUE(table->set_text(nullptr, 3, 0));
    EXPECT_EQ(table->find_cell(3, 0), nullptr);
    EXPECT_EQ(table->column_count(), 2u);
    EXPECT_TRUE(table->remove_cell(1, 9));
    EXPECT_FALSE(table->remove_cell(1, 9));
    EXPECT_EQ(table->row_count(), 2u);
    EXPECT_EQ(table->add_cell(0, 0), nullptr);  // already there

    text_table_cell* cell = table->get_cell(8, 8);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->text, nullptr);
    EXPECT_EQ(std::u16string(cell->get_text()), u"");
    EXPECT_TRUE(cell->set_utf8("7"));
    EXPECT_EQ(cell->get_int(), 7);
    EXPECT_EQ(table->cell_count(), 3u);
}

TEST(TextTable, SearchesWalkOneRowOrColumnFromTheStart) {
    table_ref table(text_table::create(nullptr));
    ASSERT_EQ(parse_exact(table.table,
                          "key\tapple\tpear\tapple pie\n"
                          "x\ty\n"
                          "apple\n",
                          0),
              k_ok);
    EXPECT_EQ(table->find_in_row(u"apple", 0, false, 0), 1);
    EXPECT_EQ(table->find_in_row(u"apple", 0, false, 2), -1);
    EXPECT_EQ(table->find_in_row(u"pie", 0, true, 0), 3);
    EXPECT_EQ(table->find_in_row(u"pie", 0, false, 0), -1);
    EXPECT_EQ(table->find_in_row(u"y", 0, false, 0), -1);  // row 1 is not searched
    EXPECT_EQ(table->find_in_row(u"y", 1, false, 0), 1);
    EXPECT_EQ(table->find_in_row(u"a", 7, true, 0), -1);
    EXPECT_EQ(table->find_in_column(u"apple", 0, false, 0), 2);
    EXPECT_EQ(table->find_in_column(u"apple", 1, false, 1), -1);
    EXPECT_EQ(table->find_in_column(u"", 2, false, 0), -1);
    EXPECT_TRUE(table->set_text(u"", 2, 4));
    EXPECT_EQ(table->find_in_column(u"", 2, false, 1), 4);
}

TEST(TextTable, CellNames) {
    struct name_case {
        u32 column;
        u32 row;
        const char* name;
    };
    for (const name_case c :
         {name_case{0, 0, "A1"}, name_case{24, 0, "Y1"}, name_case{25, 4, "BA5"},
          name_case{49, 0, "BY1"}, name_case{286, 0, "LL1"}, name_case{287, 0, "ERR"},
          name_case{300, 9, "ERR"}, name_case{1, 0xFFFFFFFFu, "B4294967296"}}) {
        char narrow[16];
        char16_t wide[16];
        EXPECT_EQ(text_table::cell_name(narrow, sizeof narrow, c.column, c.row),
                  std::strlen(c.name));
        EXPECT_STREQ(narrow, c.name);
        text_table::cell_name(wide, 16, c.column, c.row);
        EXPECT_EQ(std::u16string(wide), std::u16string(c.name, c.name + std::strlen(c.name)));
    }
    char cut[3];
    EXPECT_EQ(text_table::cell_name(cut, sizeof cut, 25, 4), 2u);
    EXPECT_STREQ(cut, "BA");
    EXPECT_EQ(text_table::cell_name(static_cast<char*>(nullptr), 8, 0, 0), 0u);
}

TEST(TextTable, ReferencesKeepTheTableUntilTheLastRelease) {
    text_table* table = text_table::create(nullptr);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->ref_count(), 1u);
    EXPECT_EQ(table->add_ref(), 2u);
    table->set_text(u"x", 0, 0);
    EXPECT_EQ(table->release(), 1u);
    EXPECT_EQ(text_at(table, 0, 0), u"x");
    EXPECT_EQ(table->release(), 0u);
}

// ---- size and outside input ------------------------------------------------------

TEST(TextTable, ManyCellsStayWithinThePathStackInEveryWalk) {
    // 150,000 cells, added in key order (the order that deepens a plain tree
    // most), then walked in both orders, searched at the far end and released.
    table_ref table(text_table::create(nullptr));
    constexpr u32 k_rows = 500;
    constexpr u32 k_columns = 300;
    for (u32 r = 0; r < k_rows; ++r) {
        for (u32 c = 0; c < k_columns; ++c) {
            ASSERT_NE(table->add_cell(c, r), nullptr);
        }
    }
    table->set_text(u"needle", k_columns - 1, k_rows - 1);
    EXPECT_EQ(table->cell_count(), static_cast<std::size_t>(k_rows) * k_columns);

    avl_hook* rows = table->row_root();
    u64 previous = 0;
    std::size_t seen = 0;
    for (auto it = text_table_row_tree::first(rows); it; text_table_row_tree::next(it)) {
        const u64 key = text_table_row_key(*it);
        ASSERT_TRUE(seen == 0 || key > previous);
        previous = key;
        ++seen;
    }
    EXPECT_EQ(seen, table->cell_count());
    avl_hook* columns = table->column_root();
    seen = 0;
    for (auto it = text_table_column_tree::first(columns); it; text_table_column_tree::next(it)) {
        ++seen;
    }
    EXPECT_EQ(seen, table->cell_count());
    EXPECT_EQ(table->find_in_row(u"needle", k_rows - 1, false, 0), k_columns - 1);
    EXPECT_EQ(table->find_in_column(u"needle", k_columns - 1, false, 0), k_rows - 1);
    for (u32 r = 0; r < k_rows; r += 2) {
        for (u32 c = 0; c < k_columns; ++c) {
            ASSERT_TRUE(table->remove_cell(c, r));
        }
    }
    EXPECT_EQ(table->cell_count(), static_cast<std::size_t>(k_rows / 2) * k_columns);
}

TEST(TextTable, LongFieldsAreKeptWhole) {
    const std::string big(100000, 'w');
    table_ref table(text_table::create(nullptr));
    ASSERT_EQ(parse_exact(table.table, "a\t" + big + "\tb\n", 0), k_ok);
    EXPECT_EQ(text_at(table.table, 1, 0).size(), big.size());
    EXPECT_EQ(text_at(table.table, 2, 0), u"b");
    const std::string wide = fixtures::utf8_to_utf16le(big + "\t\xE3\x81\x82\n");
    ASSERT_EQ(parse_exact(table.table, "\xFF\xFE" + wide, 0), k_ok);
    EXPECT_EQ(text_at(table.table, 0, 0).size(), big.size());
    EXPECT_EQ(text_at(table.table, 1, 0), u"\u3042");
}

TEST(TextTable, CorruptTextNeverReadsOutOfBounds) {
    const std::vector<std::string> cases = {
        "\xFF\xFE"
        "a\0",  // UTF-16 cut in the middle of a unit
        std::string("\xFF\xFE"
                    "a\0\t\0b\0\n\0c",
                    11),  // odd size: the last byte is ignored
        "\xEF\xBB\xBF"
        "\xE3\x81",  // UTF-8 sequence cut by the end
        "\xEF\xBB\xBF"
        "\xE3\x81\t\xF0\x9F\n",  // cut sequences before separators
        "\x82\t\x82\n\x82",      // Shift-JIS lead bytes without trails
        "\"",
        "\"\"",
        "\"\"\"",
        "\r",
        "\n\n\n",
        "\t\t\t",
        std::string(5000, '"') + "\n",
    };
    for (const std::string& text : cases) {
        for (const u32 flags : {0u, k_text_table_csv, k_text_table_latin1, k_text_table_utf8,
                                k_text_table_utf16, k_text_table_csv | k_text_table_utf16}) {
            table_ref table(text_table::create(nullptr));
            parse_exact(table.table, text, flags);
            // Every cell that was stored is readable in every form.
            for (u32 r = 0; r < table->row_count(); ++r) {
                for (u32 c = 0; c < table->column_count(); ++c) {
                    char narrow[64];
                    table->get_utf8(narrow, sizeof narrow, c, r);
                    table->get_sjis(narrow, sizeof narrow, c, r);
                }
            }
        }
    }
    // The cut UTF-16 unit and the odd byte: what whole units say is read.
    table_ref table(text_table::create(nullptr));
    ASSERT_EQ(parse_exact(table.table,
                          std::string("\xFF\xFE"
                                      "a\0\t\0b\0\n\0c",
                                      11),
                          0),
              k_ok);
    EXPECT_EQ(cells_of(table.table), (std::vector<std::vector<std::u16string>>{{u"a", u"b"}}));
    // An unaligned UTF-16 buffer reads the same.
    const std::string bytes = std::string(
        "\x00\xFF\xFE"
        "x\0\n\0",
        7);
    std::vector<char> exact(bytes.begin(), bytes.end());
    table_ref shifted(text_table::create(nullptr));
    ASSERT_EQ(shifted->parse(exact.data() + 1, exact.size() - 1, 0), k_ok);
    EXPECT_EQ(text_at(shifted.table, 0, 0), u"x");
}

TEST(TextTable, RandomBytesInEveryEncodingAndGrammar) {
    static const char alphabet[] = {'"',    '\t',   ',',    '\n',   '\r',   'a',    '\0',   '\x82',
                                    '\xA0', '\xE3', '\x81', '\xFF', '\xFE', '\xEF', '\xBB', '\xBF'};
    u32 seed = 777;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int round = 0; round < 2000; ++round) {
        std::string text(next() % 120, ' ');
        for (char& c : text) {
            c = alphabet[next() % sizeof alphabet];
        }
        const u32 flags = (next() % 2) | (0x100u << (next() % 5)) % 0x1000u;
        table_ref table(text_table::create(nullptr));
        const result r = parse_exact(table.table, text, flags);
        ASSERT_TRUE(r == k_ok || r == k_fail);
        std::size_t walked = 0;
        avl_hook* root = table->column_root();
        for (auto it = text_table_column_tree::first(root); it; text_table_column_tree::next(it)) {
            ++walked;
        }
        ASSERT_EQ(walked, table->cell_count());
    }
}

// An allocator that fails after a number of allocations and counts live blocks.
class limited_allocator final : public isl_allocator {
public:
    explicit limited_allocator(long limit) : limit_(limit) {}
    void* allocate(std::size_t size, std::size_t alignment) override {
        if (made_ >= limit_) {
            return nullptr;
        }
        ++made_;
        ++live_;
        return system_alloc(size, alignment);
    }
    void* reallocate(void*, std::size_t, std::size_t) override { return nullptr; }
    void free(void* pointer) override {
        if (pointer != nullptr) {
            --live_;
            system_free(pointer);
        }
    }
    long live() const { return live_; }

private:
    long limit_;
    long made_ = 0;
    long live_ = 0;
};

TEST(TextTable, RunningOutOfMemoryFailsTheParseAndLeaksNothing) {
    // Nine blocks in all: the old cell and its text, a replacing text, two
    // new cells, the field buffer grown twice, two more new cells.
    const std::string text = "a\t\x93\xFA\tc\n" + std::string(20000, 'x') + "\td\n";
    for (long limit = 0; limit < 12; ++limit) {
        limited_allocator allocator(limit);
        text_table* table = text_table::create(&allocator);
        ASSERT_NE(table, nullptr);
        table->set_text(u"old", 0, 0);
        const result r = parse_exact(table, text, 0);
        if (r == k_ok) {
            EXPECT_EQ(text_at(table, 1, 0), u"\u65E5");
            EXPECT_EQ(text_at(table, 0, 1).size(), 20000u);
        }
        EXPECT_EQ(r == k_ok, limit >= 9) << "limit " << limit;
        table->release();
        EXPECT_EQ(allocator.live(), 0) << "limit " << limit;
    }
}

TEST_F(TextTableFiles, MissingFilesGiveNoTable) {
    EXPECT_EQ(text_table::create_from_file(at("none.txt").c_str(), 0, nullptr), nullptr);
    table_ref table(text_table::create(nullptr));
    EXPECT_EQ(table->load(at("none.txt").c_str(), 0), k_fail);
    put("utf8.txt", "no mark\n");
    EXPECT_EQ(text_table::create_from_file(at("utf8.txt").c_str(), k_text_table_utf8, nullptr),
              nullptr);
    put("empty.txt", "");
    table_ref empty(text_table::create_from_file(at("empty.txt").c_str(), 0, nullptr));
    ASSERT_NE(empty.table, nullptr);
    EXPECT_EQ(empty->row_count(), 0u);
}

}  // namespace
}  // namespace vmk
