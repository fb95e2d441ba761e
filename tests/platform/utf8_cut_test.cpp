#include "platform/text/utf8_cut.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace pt = platform::text;

namespace {

// "a" + "é" (2 bytes) + "日" (3 bytes) + "😀" (4 bytes) + "z": 11 bytes.
const std::string k_mixed = "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80z";

TEST(Utf8Cut, CutsBeforeACharacterThatWouldNotFitWhole) {
    struct {
        std::size_t limit;
        std::size_t kept;
    } const cases[] = {
        {0, 0},   {1, 1},   {2, 1},            // inside "é"
        {3, 3},   {4, 3},   {5, 3},            // inside "日"
        {6, 6},   {7, 6},   {8, 6},   {9, 6},  // inside "😀"
        {10, 10}, {11, 11}, {12, 11}, {100, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        EXPECT_EQ(pt::utf8_cut(k_mixed.data(), k_mixed.size(), c.limit), c.kept);
        EXPECT_EQ(pt::utf8_cut_length(k_mixed.c_str(), c.limit), c.kept);

        // A copy into limit + 1 bytes keeps the same bytes and ends them.
        std::string out(c.limit + 1, '#');
        EXPECT_EQ(pt::utf8_copy_cut(out.data(), out.size(), k_mixed.c_str()), c.kept);
        EXPECT_EQ(std::string(out.c_str()), k_mixed.substr(0, c.kept));
        std::string from_length(c.limit + 1, '#');
        EXPECT_EQ(pt::utf8_copy_cut(from_length.data(), from_length.size(), k_mixed.data(),
                                    k_mixed.size()),
                  c.kept);
        EXPECT_EQ(from_length, out);
    }
}

TEST(Utf8Cut, TextThatIsNotUtf8LosesAtMostThreeBytes) {
    // Continuation bytes alone (Latin-1 or half-width Shift-JIS look so): the
    // cut steps back over three of them and no further.
    const std::string runs(20, '\xB1');
    EXPECT_EQ(pt::utf8_cut(runs.data(), runs.size(), 10), 7u);
    EXPECT_EQ(pt::utf8_cut(runs.data(), runs.size(), 2), 0u);
    EXPECT_EQ(pt::utf8_cut_length(runs.c_str(), 10), 7u);
    // A lead byte at the cut is kept out; the text before it stays.
    EXPECT_EQ(pt::utf8_cut_length("abc\xE6\x97", 4), 3u);
}

TEST(Utf8Cut, EdgeBuffersAndTexts) {
    char out[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(pt::utf8_copy_cut(out, 0, "abc"), 0u);
    EXPECT_EQ(out[0], '#');  // no room: nothing written
    EXPECT_EQ(pt::utf8_copy_cut(out, 1, "abc"), 0u);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(pt::utf8_copy_cut(out, sizeof out, nullptr), 0u);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(pt::utf8_cut_length(nullptr, 5), 0u);
    EXPECT_EQ(pt::utf8_copy_cut(out, sizeof out, ""), 0u);
    EXPECT_STREQ(out, "");

    // A text cut in its own buffer.
    char text[] = "ab\xC3\xA9";
    EXPECT_EQ(pt::utf8_copy_cut(text, 4, text), 2u);
    EXPECT_STREQ(text, "ab");
}

TEST(Utf8Cut, ReadsNoFurtherThanOneBytePastTheLimit) {
    // Exactly limit + 1 bytes and no terminator: the sanitizer presets see any
    // read beyond them.
    constexpr std::size_t k_limit = 6;
    const std::unique_ptr<char[]> text(new char[k_limit + 1]);
    std::memcpy(text.get(), "abcde\xC3\xA9", k_limit + 1);
    EXPECT_EQ(pt::utf8_cut_length(text.get(), k_limit), 5u);
    char out[k_limit + 1];
    EXPECT_EQ(pt::utf8_copy_cut(out, sizeof out, text.get()), 5u);
    EXPECT_STREQ(out, "abcde");
}

}  // namespace
