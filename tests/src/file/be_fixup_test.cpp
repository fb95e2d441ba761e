// The fix-up plan's text check over the bytes as they will be: a text whose
// only terminator sits in a word the fix-up swaps or rewrites is refused when
// the fix-up would leave it without one, and kept when the NUL survives.
#include "src/file/be_fixup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/bytes.h"

namespace {

using vmk::u32;
using vmk::u8;

// Word 0: the text's offset (4). Bytes 4-7: "ab" then two bytes of `tail`.
// Word 2: `last`, claimed as `op` (0: left alone, 1: swapped, 2: resolved).
struct text_case {
    const char* name;
    u8 tail[2];
    u32 last;
    int op;
    bool ok;
};

bool plan_case(const text_case& c) {
    std::vector<u8> file(12, 0);
    vmk::store_be32(file.data(), 4);
    file[4] = 'a';
    file[5] = 'b';
    file[6] = c.tail[0];
    file[7] = c.tail[1];
    vmk::store_be32(file.data() + 8, c.last);
    be_fixup_plan plan(file.data(), static_cast<u32>(file.size()));
    plan.text(0, "name past the end");
    plan.swap(4, 1, "text words");
    u32 target = 0;
    if (c.op == 1) {
        plan.swap(8, 1, "last word");
    } else if (c.op == 2) {
        plan.offset(8, 0, 1, "last offset", &target);
    }
    const bool ok = plan.ok();
    if (ok) {
        plan.apply(file.data());
        const char* text = be_fixup_target<const char>(reinterpret_cast<const u32*>(file.data()));
        EXPECT_NE(
            std::memchr(text, 0, file.data() + file.size() - reinterpret_cast<const u8*>(text)),
            nullptr)
            << c.name;
    } else {
        EXPECT_STREQ(plan.why.check, "name past the end") << c.name;
        EXPECT_EQ(plan.why.offset, 0u) << c.name;
    }
    return ok;
}

TEST(BeFixupPlan, TextsMustStillEndInsideTheFileOnceFixedUp) {
    const text_case cases[] = {
        // The text's own word is swapped: "ab\0c" becomes "c\0ba", still ended.
        {"terminator in the text's word", {0, 'c'}, 0x41424344, 0, true},
        // Its only NUL is the last byte of the file as loaded; swapped, the
        // word "ABC\0" becomes "\0CBA" and the text still ends there.
        {"terminator in a swapped word", {'c', 'd'}, 0x41424300, 1, true},
        // The word as an offset back to byte 4: loaded as 00 00 00 04, it
        // becomes the distance -4 (FC FF FF FF) and the text loses its NUL,
        // so the plan is refused before a byte changes.
        {"terminator lost to a rewritten offset", {'c', 'd'}, 4, 2, false},
        // With no NUL anywhere after the text the first check refuses it.
        {"no terminator at all", {'c', 'd'}, 0x41424344, 0, false},
    };
    for (const text_case& c : cases) {
        EXPECT_EQ(plan_case(c), c.ok) << c.name;
    }
}

}  // namespace
