#include "engine/core/str.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Each byte becomes the unit of the same (unsigned) value.
std::u16string widen(const std::string& s) {
    std::u16string w;
    for (char c : s) {
        w.push_back(static_cast<unsigned char>(c));
    }
    return w;
}

// Runs a narrow in-place operation on a copy placed at the very end of a heap
// block, so that a read or write past the NUL is caught by the sanitizer.
template <class Op>
std::string run_tight(const std::string& in, Op op) {
    auto block = std::make_unique<char[]>(in.size() + 1);
    std::memcpy(block.get(), in.c_str(), in.size() + 1);
    char* result = op(block.get());
    EXPECT_EQ(result, block.get());
    return std::string(block.get(), std::strlen(block.get()));
}

template <class Op>
std::u16string run_wide(const std::string& in, Op op) {
    std::u16string w = widen(in);
    std::vector<char16_t> buffer(w.begin(), w.end());
    buffer.push_back(0);
    EXPECT_EQ(op(buffer.data()), buffer.data());
    return std::u16string(buffer.data());
}

TEST(StrCase, UpperAndLowerChangeOnlyAsciiLetters) {
    struct Case {
        std::string in, upper, lower;
    };
    const Case cases[] = {
        {"data/Stage_01.par", "DATA/STAGE_01.PAR", "data/stage_01.par"},
        {"ABC123xyz", "ABC123XYZ", "abc123xyz"},
        {"", "", ""},
        {"@[`{", "@[`{", "@[`{"},  // the neighbours of the letter ranges
        {"abcdefghijklmnop", "ABCDEFGHIJKLMNOP", "abcdefghijklmnop"},     // 16
        {"abcdefghijklmnopQ", "ABCDEFGHIJKLMNOPQ", "abcdefghijklmnopq"},  // 17
        {std::string(33, 'm') + "Z", std::string(33, 'M') + "Z", std::string(33, 'm') + "z"},
        {"\x81"
         "a\xE9Z",
         "\x81"
         "A\xE9Z",
         "\x81"
         "a\xE9z"},  // bytes >= 0x80 stay
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(run_tight(c.in, vmk::str_upper), c.upper);
        EXPECT_EQ(run_tight(c.in, vmk::str_lower), c.lower);
        EXPECT_EQ(run_wide(c.in, vmk::wstr_upper), widen(c.upper));
        EXPECT_EQ(run_wide(c.in, vmk::wstr_lower), widen(c.lower));
    }
}

TEST(StrCase, NulStaysAndBytesAfterItAreUntouched) {
    for (size_t len : {0u, 5u, 15u, 16u, 17u, 31u, 32u}) {
        std::vector<char> buffer(len + 8, 'q');
        std::memset(buffer.data(), 'a', len);
        buffer[len] = '\0';
        vmk::str_upper(buffer.data());
        EXPECT_EQ(std::string(buffer.data()), std::string(len, 'A'));
        EXPECT_EQ(buffer[len], '\0');
        for (size_t i = len + 1; i < buffer.size(); ++i) {
            EXPECT_EQ(buffer[i], 'q') << "len " << len << " byte " << i;
        }
    }
}

TEST(StrCase, WideLeavesNonAsciiUnits) {
    std::u16string w = u"\u00e4a\uff41Z";
    vmk::wstr_upper(w.data());
    EXPECT_EQ(w, u"\u00e4A\uff41Z");
    vmk::wstr_lower(w.data());
    EXPECT_EQ(w, u"\u00e4a\uff41z");
}

TEST(StrReplace, ReplacesEveryMatchAndIgnoresNulFrom) {
    struct Case {
        std::string in;
        char from, to;
        std::string out;
    };
    const Case cases[] = {
        {"a\\b\\c", '\\', '/', "a/b/c"},
        {"a\\b\\c", '\0', '/', "a\\b\\c"},
        {"", '\\', '/', ""},
        {std::string(20, '\\'), '\\', '/', std::string(20, '/')},
        {"xxxxxxxxxxxxxxxx.x", 'x', 'y', "yyyyyyyyyyyyyyyy.y"},
        {"ab\xA0"
         "c",
         '\xA0', '_', "ab_c"},
        {"abcab", 'b', '\0', "a"},  // a NUL `to` ends the string at the first match
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(run_tight(c.in, [&](char* s) { return vmk::str_replace_char(s, c.from, c.to); }),
                  c.out);
        EXPECT_EQ(run_wide(c.in,
                           [&](char16_t* s) {
                               return vmk::wstr_replace_char(s, static_cast<unsigned char>(c.from),
                                                             static_cast<unsigned char>(c.to));
                           }),
                  widen(c.out));
    }
}

TEST(StrReverse, ReversesInPlace) {
    const std::pair<std::string, std::string> cases[] = {
        {"abc", "cba"}, {"", ""}, {"a", "a"}, {"ab", "ba"}, {"abcd", "dcba"}};
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(run_tight(in, vmk::str_reverse), out);
        EXPECT_EQ(run_wide(in, vmk::wstr_reverse), widen(out));
    }
}

enum class expect { match, differ, refused };

struct compare_case {
    std::string text, pattern;
    expect want;
};

void check(int r, expect want) {
    switch (want) {
        case expect::match:
            EXPECT_EQ(r, 0);
            break;
        case expect::differ:
            EXPECT_NE(r, 0);
            break;
        case expect::refused:
            EXPECT_EQ(r, -1);
            break;
    }
}

TEST(StrWildcard, MatchesTable) {
    const std::string long259(259, 'a');
    const std::string long260(260, 'a');
    const compare_case cases[] = {
        {"Readme.TXT", "*.txt", expect::match},
        {"abc", "a?c", expect::match},
        {"abc", "abc?", expect::match},  // "?" matches nothing at the end
        {"abc", "ab", expect::differ},
        {"ab", "abc", expect::differ},
        {"", "", expect::match},
        {"a", "", expect::differ},
        {"", "*", expect::match},
        {"anything", "*", expect::match},
        {"aab", "*a*ab", expect::differ},  // no backtracking
        {"aXbYbZd", "a*b?d", expect::match},
        {"data/stage/a.bin", "DATA/*/A.BIN", expect::match},
        {"abcabc", "*bc", expect::match},
        {"abcabd", "*bc", expect::differ},  // the last "b" is followed by "d"
        {"abc", "*x", expect::differ},
        {"*b", "*x", expect::differ},        // a literal "*" in the text is no match
        {"a.txt", "**.txt", expect::match},  // a run of "*" acts as one
        {"abcdef", "a*?", expect::match},    // trailing wildcards take the rest
        {"abcdef", "a*??*", expect::match},
        {"abc", "*?c", expect::match},  // "?" after "*" take characters before the run
        {"c", "*?c", expect::differ},
        {"abc", "*??c", expect::match},
        {"abc", "*???c", expect::differ},
        {"abcd", "a*?*d", expect::match},
        {"ad", "a*??*d", expect::differ},
        {long259, long259, expect::match},
        {long259, "*", expect::match},
        {long260, "*", expect::refused},
        {"a", long260, expect::refused},
    };
    for (const compare_case& c : cases) {
        SCOPED_TRACE(c.text + " | " + c.pattern);
        check(vmk::str_wildcard_compare(c.text.c_str(), c.pattern.c_str()), c.want);
        check(vmk::wstr_wildcard_compare(widen(c.text).c_str(), widen(c.pattern).c_str()), c.want);
    }
}

TEST(StrWildcard, ResultIsTheDifferenceAtTheStop) {
    EXPECT_EQ(vmk::str_wildcard_compare("abd", "abc"), 'd' - 'c');
    EXPECT_EQ(vmk::str_wildcard_compare("ab", "abc"), -'c');
    // Narrow text compares as signed bytes, wide text as unsigned units.
    EXPECT_EQ(vmk::str_wildcard_compare("\xE0", "a"), static_cast<signed char>('\xE0') - 'a');
    EXPECT_EQ(vmk::wstr_wildcard_compare(u"\u00e0", u"a"), 0xE0 - 'a');
}

TEST(StrWildcard, OverLongTextIsNotWalkedPastTheLimit) {
    // An unterminated text longer than the limit: only the first 260 units are read.
    auto block = std::make_unique<char[]>(260);
    std::memset(block.get(), 'x', 260);
    EXPECT_EQ(vmk::str_wildcard_compare(block.get(), "*"), -1);
    EXPECT_EQ(vmk::str_filename_compare(block.get(), "*.*"), -1);
    auto wide = std::make_unique<char16_t[]>(260);
    std::fill(wide.get(), wide.get() + 260, u'x');
    EXPECT_EQ(vmk::wstr_filename_compare(u"a", wide.get()), -1);
}

TEST(StrFilename, MatchesTable) {
    const compare_case cases[] = {
        {"readme", "*.*", expect::match},
        {"a.txt", "*", expect::differ},
        {"archive.tar.gz", "*.gz", expect::match},
        {"archive.tar.gz", "*.tar", expect::differ},
        {"archive.tar.gz", "*.tar.*", expect::match},
        {"a.txt", ".txt", expect::differ},  // whole-name compare
        {".txt", ".txt", expect::match},
        {".", ".", expect::match},
        {"Save01.DAT", "save??.dat", expect::match},
        {"save1.dat", "save??.dat", expect::match},  // "?" matches nothing at the end
        {"save1.dat", "save?.da", expect::differ},
        {"save1.dat", "save*.bin", expect::differ},
        {"name", "name.", expect::match},  // no extension against an empty one
        {"", "", expect::differ},
        {std::string(260, 'a'), "*.*", expect::refused},
    };
    for (const compare_case& c : cases) {
        SCOPED_TRACE(c.text + " | " + c.pattern);
        check(vmk::str_filename_compare(c.text.c_str(), c.pattern.c_str()), c.want);
        check(vmk::wstr_filename_compare(widen(c.text).c_str(), widen(c.pattern).c_str()), c.want);
    }
    EXPECT_EQ(vmk::str_filename_compare("a.txt", "*"), 1);
    EXPECT_EQ(vmk::wstr_filename_compare(u"a.txt", u"*"), 1);
}

}  // namespace
