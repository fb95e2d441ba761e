#include "engine/core/hashed_name.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/core/rand15.h"

namespace {

TEST(HashedName, FromPathStemKeysTheFileStem) {
    const struct {
        const char* path;
        const char* key;
    } cases[] = {
        {"data/a/B.tar.gz", "b"},
        {"Smoke.DDS", "smoke"},
        {"c:\\tex\\Glow.dds", "glow"},
        {"dev:Name", "name"},
        {"data/folder.x/", ""},
        {".hidden", ""},
        {nullptr, ""},
        {"a/abcdefghijklmnopqrstuvwxyz0123456789.dds", "abcdefghijklmnopqrstuvwxyz0123"},
    };
    for (const auto& c : cases) {
        const vmk::HashedName key = vmk::HashedName::FromPathStem(c.path);
        EXPECT_EQ(key, vmk::HashedName(c.key)) << (c.path != nullptr ? c.path : "null");
    }
    static_assert(vmk::HashedName::FromPathStem("x/AB.c") == vmk::HashedName("ab"));
    EXPECT_EQ(vmk::HashedName::FromPathStem("Ab").sum, 'a' + 'b');
}

TEST(Rand15, SharedSequenceFromItsStartValue) {
    const vmk::u32 saved = vmk::rand15_state();
    vmk::rand15_set_state(vmk::k_rand15_start);
    EXPECT_EQ(vmk::quick_rand(), 13911u);
    EXPECT_EQ(vmk::quick_rand(), 2914u);
    EXPECT_EQ(vmk::quick_rand(), 18441u);
    vmk::rand15_set_state(0);
    EXPECT_EQ(vmk::quick_rand(), 127u);
    vmk::rand15_set_state(saved);
}

}  // namespace
