#include "engine/file/file_slots.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/file/file_object.h"
#include "tests/engine/file/file_layer_fixture.h"

namespace vmk {
namespace {

// Every slot back, and the table as at load, after each test.
class FileSlots : public testing::FileLayer {
protected:
    void TearDown() override {
        g_file_slots.free_bits[0] = g_file_slots.free_bits[1] = ~u64{0};
        FileLayer::TearDown();
    }
};

TEST_F(FileSlots, LowestFreeFirstAndTheMarkKeepsItsSlot) {
    file_object a{};
    file_object b{};
    EXPECT_EQ(file_slot_acquire(&a), 0u);
    EXPECT_EQ(a.slot_tag, k_file_slot_tag);
    EXPECT_EQ(file_slot_acquire(&a), 0u);  // marked: the same slot, none taken
    EXPECT_EQ(file_slot_acquire(&b), 1u);
    file_slot_release(&a);
    EXPECT_EQ(a.slot_tag, 0u);
    EXPECT_EQ(a.slot_index, 0u);
    file_object c{};
    EXPECT_EQ(file_slot_acquire(&c), 0u);  // reused lowest first
    // take looks at no mark: a marked object gets a second slot.
    EXPECT_EQ(file_slot_take(&c), 2u);
    EXPECT_EQ(c.slot_index, 2u);
    file_slot_release(&b);
    file_slot_release(&c);
    file_slot_release(&c);  // unmarked now: nothing
    // Slot 0, c's first, was left behind when take marked c again: taken still.
    EXPECT_EQ(g_file_slots.free_bits[0], ~u64{1});
    EXPECT_EQ(file_slot_acquire(nullptr), k_file_slot_none);
}

TEST_F(FileSlots, The129thFindsNone) {
    std::vector<file_object> objects(129);
    for (u32 i = 0; i < 128; ++i) {
        ASSERT_EQ(file_slot_acquire(&objects[i]), i);
    }
    EXPECT_EQ(file_slot_acquire(&objects[128]), k_file_slot_none);
    EXPECT_EQ(objects[128].slot_tag, 0u);
    file_slot_release(&objects[100]);
    EXPECT_EQ(file_slot_acquire(&objects[128]), 100u);
}

TEST_F(FileSlots, HandlesAndTheObjectsReturnToThePool) {
    file_object* o = file_object_alloc("a/b.bin");
    ASSERT_NE(o, nullptr);
    const handle h = o->own_handle.load();
    EXPECT_EQ(file_object_of(h), o);
    EXPECT_STREQ(file_object_path(o), "a/b.bin");
    EXPECT_STREQ(file_object_set_path_text(o, "c.bin"), "c.bin");
    file_object_set_position(o, 1234);
    EXPECT_EQ(file_object_position(o), 1234u);
    int record = 0;
    file_object_set_native(o, &record);
    EXPECT_EQ(file_object_native(o), &record);

    EXPECT_EQ(file_slot_acquire(o), 0u);
    file_slot_release_handle(0);  // no object: nothing
    EXPECT_EQ(o->slot_tag, k_file_slot_tag);
    file_slot_release_handle(h);
    EXPECT_EQ(o->slot_tag, 0u);

    // An object that goes back to the pool marked gives its slot back.
    EXPECT_EQ(file_slot_acquire(o), 0u);
    file_object_free(o);
    EXPECT_EQ(file_object_of(h), nullptr);
    file_slot_release_handle(h);  // stale: nothing
    EXPECT_EQ(g_file_slots.free_bits[0], ~u64{0});
}

}  // namespace
}  // namespace vmk
