#include "engine/core/packed_string.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(PackedString, LayoutAndRelease) {
    struct Case {
        std::string text;
        vmk::u64 block_size;
    };
    const Case cases[] = {{"", 16},
                          {"abcdefghijk", 16},
                          {"abcdefghijkl", 32},
                          {std::string(27, 'x'), 32},
                          {std::string(28, 'x'), 48}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size());
        vmk::packed_string s = 0;
        EXPECT_EQ(glyph_key_make(&s, c.text.c_str()), &s);
        EXPECT_EQ(s >> 44, c.block_size / 16);
        const char* text = vmk::packed_string_text(s);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(text - 4) % 16, 0u);
        EXPECT_EQ(std::string(text), c.text);
        EXPECT_EQ(vmk::packed_string_length(s), c.text.size());
        packed_string_free(&s);
        EXPECT_EQ(s, 0u);
    }
    vmk::packed_string empty = 0;
    EXPECT_STREQ(vmk::packed_string_text(empty), "");
    EXPECT_EQ(vmk::packed_string_length(empty), 0u);
    packed_string_free(&empty);  // nothing to release
    packed_string_free(nullptr);
}
}  // namespace
