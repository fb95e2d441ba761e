// Constants the game units compute at start-up, and their other objects.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "src/effect/effect_constants.h"
#include "src/fighter/fighter_constants.h"
#include "src/phys_app/physics_objects.h"
#include "src/render/render_objects.h"
#include "src/sequence/sequence_objects.h"
#include "src/surfboard/slot_free_list.h"

namespace {

vmk::u32 bits(float f) { return std::bit_cast<vmk::u32>(f); }

TEST(UnitConstants, ComputedValuesHoldTheirBits) {
    EXPECT_EQ(bits(fighter::kSqrtFourFifths), 0x3f64f92eu);
    EXPECT_EQ(effect::kEffectDefaults.half_eight, 0x4800);
    EXPECT_EQ(effect::kEffectDefaults.half_one, 0x3c00);
    EXPECT_EQ(effect::kEffectDefaults.white, 0xffffffffu);
    EXPECT_EQ(effect::kEffectDefaults.blue, 0xff000020u);  // 31.875 rounds up
    EXPECT_EQ(effect::pack_argb(-1, 2, std::nanf(""), 0.5f), 0x8000ff00u);

    const phys::core_constants& c = phys::g_physics_constants;
    EXPECT_FLOAT_EQ(c.inv_twenty_degrees.x, 2.864789f);
    EXPECT_FLOAT_EQ(c.inv_point_eighteen.w, 5.5555553f);
    EXPECT_EQ(c.near_one_copy, c.near_one);
    EXPECT_EQ(c.gravity_b.y, -9.79763f);
    const float expected[10] = {0.0034906f, -0.70710677f, 0.0174524f,   -0.70710677f, -0.70710677f,
                                0.0174524f, 0.0174524f,   -0.70710677f, 0.0174524f,   -0.70710677f};
    for (int i = 0; i < 10; ++i) {
        EXPECT_NEAR(c.cosines[i].x, expected[i], 2e-6) << i;
        EXPECT_EQ(c.cosines[i].x, c.cosines[i].w);
    }
    for (vmk::u32 i = 0; i < phys::k_contact_pairs; ++i) {
        const bool wide = i < 20 || i == 25;
        EXPECT_FLOAT_EQ(phys::g_contact_pairs[i].value[0], wide ? 0.3f : 0.075f) << i;
        EXPECT_EQ(phys::g_contact_pairs[i].value[1], wide ? 0.5f : 0.3f) << i;
    }

    EXPECT_NEAR(render::kLightDirA.x, 0.57735f, 1e-5);
    EXPECT_EQ(render::kLightDirA.y, -render::kLightDirA.x);
    EXPECT_EQ(render::kLightDirB.x, -render::kLightDirA.x);
    EXPECT_EQ(render::kLightDirC, render::kLightDirB);
    EXPECT_EQ(render::kLightDirA.w, 0.0f);
}

TEST(UnitObjects2D, SlotsComeInIndexOrderAndReturnAtTheTail) {
    surfboard::slot_free_list& list = surfboard::g_slot_free_list;
    EXPECT_EQ(list.fill, 512u);
    EXPECT_EQ(list.next[511], 512);
    EXPECT_EQ(list.take(), 0);
    EXPECT_EQ(list.take(), 1);
    EXPECT_EQ(list.next[0], 0xffff);
    EXPECT_TRUE(list.give(0));
    EXPECT_FALSE(list.give(0));  // already free
    EXPECT_FALSE(list.give(600));
    for (vmk::s32 expected = 2; expected < 512; ++expected) {
        ASSERT_EQ(list.take(), expected);
    }
    EXPECT_EQ(list.take(), 0);  // the returned slot comes after all the others
    EXPECT_EQ(list.take(), -1);
    EXPECT_TRUE(list.give(5));
    EXPECT_EQ(list.take(), 5);
}

TEST(UnitObjectsStory, RingEmptiedAtExit) {
    seq::sequence_ring ring;
    for (int i = 0; i < 16; ++i) {
        ASSERT_TRUE(ring.push({i, i}));
    }
    EXPECT_FALSE(ring.push({}));
    seq::sequence_ring::entry e;
    EXPECT_TRUE(ring.pop(&e));
    EXPECT_EQ(e.type, 0);
    ring.teardown();
    EXPECT_EQ(ring.count, 0u);
    EXPECT_EQ(ring.head, 0u);
    EXPECT_FALSE(ring.pop(&e));
}

}  // namespace
