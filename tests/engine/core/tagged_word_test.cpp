#include "engine/core/tagged_word.h"

#include <gtest/gtest.h>

namespace vmk {
namespace {

TEST(TaggedWord, PointerAndTagAreReplacedIndependently) {
    int object = 0;
    tagged_word w = tagged_word::compose(&object, 0xBEEF);
    EXPECT_EQ(w.pointer(), &object);
    EXPECT_EQ(w.tag(), 0xBEEF);
    EXPECT_EQ(w.signed_tag(), static_cast<s16>(0xBEEF));

    w.set_tag(0xFFF0);
    EXPECT_EQ(w.pointer(), &object);
    EXPECT_EQ(w.signed_tag(), -16);

    int other = 0;
    w.set_pointer(&other);
    EXPECT_EQ(w.as<int>(), &other);
    EXPECT_EQ(w.tag(), 0xFFF0);

    w.set_pointer(nullptr);
    EXPECT_EQ(w.pointer(), nullptr);
    EXPECT_EQ(w.tag(), 0xFFF0);
}

TEST(TaggedWord, PointerComesBackCanonical) {
    // Bit 47 set: the upper 16 bits of the pointer read back as ones, whatever the tag.
    const u64 high = 0xFFFF800000001230ull;
    const tagged_word w = tagged_word::compose(reinterpret_cast<void*>(high), 0x0001);
    EXPECT_EQ(w.bits >> 48, 1u);
    EXPECT_EQ(reinterpret_cast<u64>(w.pointer()), high);

    const u64 low = 0x00007FFFFFFFFFF0ull;
    EXPECT_EQ(
        reinterpret_cast<u64>(tagged_word::compose(reinterpret_cast<void*>(low), 0xFFFF).pointer()),
        low);
}

TEST(TaggedWord, PathEntriesTellTheirDirection) {
    int node = 0;
    EXPECT_FALSE(tagged_word::compose(&node, path_stack::k_left).went_right());
    EXPECT_TRUE(tagged_word::compose(&node, path_stack::k_right).went_right());
    EXPECT_FALSE(tagged_word::compose(nullptr, 0).went_right());
}

TEST(PathStack, CopiesUseTheirOwnRoom) {
    int a = 0;
    int b = 0;
    path_stack s;
    EXPECT_EQ(s.entries, s.room.slot);
    EXPECT_EQ(s.capacity, path_stack::k_room);
    s.push(&a, path_stack::k_left);
    s.push(&b, path_stack::k_right);

    path_stack copy = s;
    EXPECT_EQ(copy.entries, copy.room.slot);
    ASSERT_EQ(copy.count, 2u);
    EXPECT_EQ(copy.pop().as<int>(), &b);
    EXPECT_EQ(copy.top().as<int>(), &a);
    EXPECT_EQ(s.count, 2u);  // the original is untouched
}

TEST(PathStackDeathTest, PushPastTheRoomStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int node = 0;
    path_stack s;
    for (u32 i = 0; i < path_stack::k_room; ++i) {
        s.push(&node, path_stack::k_left);
    }
    EXPECT_DEATH(s.push(&node, path_stack::k_left), "corrupt");
}

}  // namespace
}  // namespace vmk
