#include "src/util/number_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "src/core/language.h"

namespace util {
namespace {

// Runs a test body in one text language and puts Japanese back.
class language_scope {
public:
    explicit language_scope(s32 language) { core::set_language(language); }
    ~language_scope() { core::set_language(core::k_language_japanese); }
};

using formatter = std::size_t (*)(char*, std::size_t, s32, s32, s32);

std::size_t grouped(char* out, std::size_t size, s32 value, s32 kind, s32) {
    return format_amount_grouped(out, size, value, kind);
}

std::string run(formatter f, s32 value, s32 kind, s32 omit_zero) {
    char out[64];
    std::memset(out, 0x7E, sizeof out);
    const std::size_t n = f(out, sizeof out, value, kind, omit_zero);
    EXPECT_EQ(n, std::strlen(out));
    return out;
}

struct amount_case {
    s32 language;
    formatter f;
    s32 value;
    s32 kind;
    s32 omit_zero;
    const char* text;
};

TEST(NumberFormat, AmountsInEveryLanguage) {
    const amount_case cases[] = {
        // Japanese money, in groups of four digits.
        {0, format_amount, 1234, 0, 0, "1234円"},
        {0, format_amount, 10000, 0, 0, "1万0000円"},
        {0, format_amount, 10000, 0, 1, "1万円"},
        {0, format_amount, 123456789, 0, 0, "1億2345万6789円"},
        {0, format_amount, 100000000, 0, 1, "1億円"},
        {0, format_amount, 120000000, 0, 1, "1億2000万円"},
        {0, format_amount, 120000001, 0, 1, "1億2000万0001円"},
        {2, format_amount, 5, 5, 0, "5円"},
        // The value is unsigned in languages 0-2.
        {0, format_amount, -1, 0, 0, "42億9496万7295円"},
        // Counts with their unit words.
        {0, format_amount, 5, 1, 0, "5枚"},
        {0, format_amount, 12345, 11, 0, "1万2345発"},
        {0, format_amount, 3, 7, 0, "3点"},
        {0, format_amount, 7, 13, 0, "7Ｐ"},
        {1, format_amount, 123456789, 2, 0, "12345万6789点"},
        // Without leading zeros in the lower groups.
        {0, format_amount_plain, 10500, 0, 0, "1万500円"},
        {0, format_amount_plain, 100050007, 0, 0, "1億5万7円"},
        // Thousands grouping with unit words.
        {0, grouped, 1234567, 0, 0, "1,234,567円"},
        {0, grouped, -1000, 19, 0, "-1,000枚"},
        {0, grouped, 999, 18, 0, "999Ｐ"},
        {0, grouped, 42, 7, 0, "42"},
        // Language 3: commas, a backslash for money, a space before words.
        {3, format_amount, 1234567, 0, 0, "\\1,234,567"},
        {3, format_amount, -500, 5, 0, "-\\500"},
        {3, format_amount, 42, 7, 0, "42"},
        {3, format_amount, 2, 1, 0, "2 枚"},
        {3, format_amount, -2147483647 - 1, 11, 0, "-2,147,483,648 発"},
        {3, format_amount_plain, 10500, 0, 1, "\\10,500"},
        {3, grouped, 10500, 0, 1, "\\10,500"},
    };
    for (const amount_case& c : cases) {
        language_scope scope(c.language);
        EXPECT_EQ(run(c.f, c.value, c.kind, c.omit_zero), c.text)
            << "language " << c.language << " value " << c.value << " kind " << c.kind;
    }
}

TEST(NumberFormat, FormatNumberGroupsOnlyInLanguage3) {
    struct row {
        s32 language;
        s32 value;
        const char* text;
    };
    const row rows[] = {
        {3, 1000, "1,000"},
        {3, -1000, "-1,000"},
        {3, 0, "0"},
        {3, 999, "999"},
        {3, -2147483647 - 1, "-2,147,483,648"},
        {0, -1000, "-1000"},
        {2, 1234567, "1234567"},
    };
    for (const row& r : rows) {
        language_scope scope(r.language);
        EXPECT_STREQ(format_number(r.value), r.text) << r.value;
    }
}

TEST(NumberFormat, UnitWordsFromTheTableAreCutAtACharacterBoundary) {
    const unit_word_table saved = g_unit_words;
    g_unit_words.sheets = "";
    g_unit_words.yen = nullptr;
    {
        language_scope scope(3);
        EXPECT_EQ(run(format_amount, 2, 1, 0), "2");  // an empty word writes no space
    }
    EXPECT_EQ(run(format_amount, 2, 0, 0), "2");  // a missing word reads as empty
    g_unit_words = saved;

    // 1万0000円 is 1 + 3 + 4 + 3 bytes: every size cuts before a whole character.
    const std::string full = "1万0000円";
    for (std::size_t size = 0; size <= full.size() + 1; ++size) {
        char out[16];
        std::memset(out, 0x7E, sizeof out);
        const std::size_t n = format_amount(out, size, 10000, 0, 0);
        if (size == 0) {
            EXPECT_EQ(out[0], 0x7E);
            EXPECT_EQ(n, 0u);
            continue;
        }
        const std::string got(out);
        EXPECT_EQ(got.size(), n);
        EXPECT_LT(n, size);
        EXPECT_EQ(full.compare(0, n, got), 0) << size;
        // Bytes kept for room for 0 ... 11 bytes of text.
        constexpr std::size_t kept[] = {0, 1, 1, 1, 4, 5, 6, 7, 8, 8, 8, 11};
        const std::size_t expect = kept[std::min(size - 1, full.size())];
        EXPECT_EQ(n, expect) << size;
        EXPECT_EQ(out[size], 0x7E) << size;  // nothing written past the buffer
    }
}

TEST(NumberFormat, ParseHex) {
    struct row {
        const char* text;
        u32 value;
    };
    const row rows[] = {{"0x1F", 31},
                        {"1f", 31},
                        {"0x", 0},
                        {"G1", 1},
                        {"", 0},
                        {"0X1F", 0x01F},
                        {"DEADbeef", 0xDEADBEEF},
                        {"123456789", 0x23456789},
                        {nullptr, 0}};
    for (const row& r : rows) {
        EXPECT_EQ(parse_hex(r.text), r.value) << (r.text ? r.text : "null");
    }
}

TEST(NumberFormat, ParseHexList) {
    u32 values[8] = {};
    EXPECT_EQ(parse_hex_list(values, 8, ",,a,0x10,"), 2u);
    EXPECT_EQ(values[0], 10u);
    EXPECT_EQ(values[1], 16u);
    EXPECT_EQ(parse_hex_list(values, 8, nullptr), 0u);
    EXPECT_EQ(parse_hex_list(nullptr, 8, "1"), 0u);
    EXPECT_EQ(parse_hex_list(values, 8, ",,,"), 0u);

    // 300 pieces into room for 8: 8 written, nothing past them.
    std::string many;
    for (int i = 0; i < 300; ++i) {
        many += std::to_string(i % 10) + ",";
    }
    u32 guarded[10];
    std::fill(std::begin(guarded), std::end(guarded), 0xCAFEu);
    EXPECT_EQ(parse_hex_list(guarded + 1, 8, many.c_str()), 8u);
    EXPECT_EQ(guarded[0], 0xCAFEu);
    EXPECT_EQ(guarded[8], 7u);
    EXPECT_EQ(guarded[9], 0xCAFEu);

    // Only the first 511 characters count: a piece across the cut is cut too.
    std::string long_text(509, ',');
    long_text += "123";
    u32 one[2] = {};
    EXPECT_EQ(parse_hex_list(one, 2, long_text.c_str()), 1u);
    EXPECT_EQ(one[0], 0x12u);
}

TEST(NumberFormat, UpperAsciiSjisSkipsDoubleByteCharacters) {
    struct row {
        const char* in;
        const char* out;
    };
    const row rows[] = {
        {"abc-xyz", "ABC-XYZ"},
        // 0x82 0x61 is a double-byte character whose second byte is 'a'.
        {"a\x82\x61z", "A\x82\x61Z"},
        {"\x81", "\x81"},  // a lead byte at the end
        {"", ""},
    };
    for (const row& r : rows) {
        std::string text = r.in;
        EXPECT_EQ(upper_ascii_sjis(text.data()), 0);
        EXPECT_EQ(text, r.out);
    }
    // A NUL after a lead byte ends the text: what follows is not touched.
    char buffer[] = {'a', '\x82', '\0', 'b', '\0'};
    upper_ascii_sjis(buffer);
    EXPECT_EQ(buffer[0], 'A');
    EXPECT_EQ(buffer[3], 'b');
    EXPECT_EQ(upper_ascii_sjis(nullptr), 0);
}

}  // namespace
}  // namespace util
