#include "engine/gs/gs_motion_set.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/core/bytes.h"
#include "engine/gs/gs_name_table.h"
#include "tests/engine/gs/gs_context_fixture.h"
#include "tools/fixtures/gsgt_writer.h"

namespace {

using namespace vmk;
using namespace fixtures;

class GsMotionSet : public gs_test::context_fixture {
protected:
    void TearDown() override {
        for (cgs_motion_set* s : held_) {
            while (s != nullptr && gs_motion_set_release(s) != 0) {
            }
        }
        context_fixture::TearDown();
    }
    cgs_motion_set* hold(cgs_motion_set* s) {
        if (s != nullptr) {
            held_.push_back(s);
        }
        return s;
    }
    std::vector<cgs_motion_set*> held_;
};

// Two motions over the same bones (one row name table for both), every
// rotation store among their channels.
gsgt_file walk_and_run(bool big_endian) {
    const float h = std::sqrt(0.5f);
    gsgt_file f;
    f.name = "hero_moves";
    f.big_endian = big_endian;
    gsgt_motion walk{3, 20, 0, "walk", {}};
    walk.rows = {
        {"hips",
         {gsgt_floats(0x1, 6, {0, 20}, {0, 0, 0, 2, 4, 6}),
          gsgt_quat_packed(3, {0, 20}, {{0, 0, 0, 1}, {0, 0, h, h}}),
          gsgt_halves(0x40001, 12, {0, 10}, {1, 3})}},
        {"spine",
         {gsgt_quat_ranged(30, {0, 10}, {0, 0, 0, 0}, {32768, 32768, 32768, 32768},
                           {gsgt_pack_ranged(3, 0, 0, 0), gsgt_pack_ranged(0, 0, 0, 0)}),
          gsgt_axis(19, 3, {0, 10}, {{0, 1}, {1, 1}}), gsgt_bytes(0x5, {0, 10}, {0, 255}),
          gsgt_states(1, 28, {0, 10}, {{2, 5}, {5, 5}})}},
    };
    gsgt_motion run{4, 10, 0, "run", {}};
    run.rows = {
        {"hips", {gsgt_quat_short(10, {0, 10}, {{0, 0, 0, 1}, {0, 0, -h, -h}})}},
        {"spine", {gsgt_quat_float(9, {0, 4, 8}, {{0, 0, 0, 1}, {h, 0, 0, h}, {1, 0, 0, 0}})}},
    };
    f.motions = {walk, run};
    return f;
}

// Every row of every motion at a few times, as bytes.
std::vector<u8> sample_all(const cgs_motion_set* set) {
    std::vector<u8> out;
    for (u32 m = 0; m < set->motion_count; ++m) {
        const gs_anim_clip* clip = gs_motion_set_clip(set, m);
        for (u32 row = 0; row < clip->row_count; ++row) {
            for (float time : {0.0f, 2.5f, 5.0f, 13.0f, 40.0f}) {
                gs_anim_values v;
                gs_anim_evaluate(clip, &v, row, time, ~0u);
                const u8* b = reinterpret_cast<const u8*>(&v);
                out.insert(out.end(), b, b + k_anim_values_cleared);
            }
        }
    }
    return out;
}

float f32_at(const gs_anim_values& v, u32 offset) {
    float f;
    std::memcpy(&f, reinterpret_cast<const u8*>(&v) + offset, 4);
    return f;
}

TEST_F(GsMotionSet, BothByteOrdersGiveTheSameMotions) {
    std::vector<u8> le = write_gsgt(walk_and_run(false));
    std::vector<u8> be = write_gsgt(walk_and_run(true));
    cgs_motion_set* a = hold(gs_motion_set_create(le.data(), le.size()));
    ASSERT_NE(a, nullptr);
    const std::vector<u8> from_le = sample_all(a);
    ASSERT_EQ(gs_motion_set_release(a), 0u);
    held_.clear();
    cgs_motion_set* b = hold(gs_motion_set_create(be.data(), be.size()));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(sample_all(b), from_le);
    EXPECT_EQ(le, be);  // prepared in place to the same block

    // A few hand-computed values of the walk.
    const gs_anim_clip* walk = gs_motion_set_clip(b, 0);
    const s32 spine = gs_motion_find_row(walk, HashedName("spine"));
    ASSERT_EQ(spine, 1);
    gs_anim_values v;
    gs_anim_evaluate(walk, &v, 0, 10, ~0u);
    EXPECT_EQ(v.translation, (vec4{1, 2, 3, 0}));
    EXPECT_NEAR(v.rotation.z, 0.38268f, 1e-3f);
    gs_anim_evaluate(walk, &v, static_cast<u32>(spine), 5, ~0u);
    EXPECT_NEAR(f32_at(v, 96), 0.5f, 1e-6f);  // byte keys 0 and 255, halfway
    EXPECT_EQ(load_u16(v.group4 + 8), 2u);    // states 2, 5 held ...
    EXPECT_EQ(load_u16(v.group4 + 10), 5u);
    EXPECT_EQ(f32_at(v, 76), 0.5f);  // ... with the weight of the change
    gs_anim_evaluate(walk, &v, static_cast<u32>(spine), 10, 1u << 4);
    EXPECT_EQ(f32_at(v, 76), 0.0f);  // 5, 5: no change
}

TEST_F(GsMotionSet, OneSetPerNameFoundByMotionName) {
    std::vector<u8> block = write_gsgt(walk_and_run(false));
    std::vector<u8> again = block;
    cgs_motion_set* a = hold(gs_motion_set_create(block.data(), block.size()));
    cgs_motion_set* b = gs_motion_set_create(again.data(), again.size());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->refs.load(), 2u);
    EXPECT_TRUE(gs_motion_set_is_ready(a));
    EXPECT_TRUE(gs_motion_set_is_settled(a));
    EXPECT_FALSE(gs_motion_set_is_empty(a));
    EXPECT_EQ(gs_motion_set_find_motion(a, HashedName("run")), 1);
    EXPECT_EQ(gs_motion_set_find_motion(a, HashedName("walk")), 0);
    EXPECT_EQ(gs_motion_set_find_motion(a, HashedName("jump")), -1);
    EXPECT_EQ(gs_motion_set_clip(a, 1)->id, 4u);
    EXPECT_EQ(gs_motion_set_clip(a, 2), nullptr);

    // Both motions name the same bones: their row table is shared and
    // counted once.
    const gs_anim_clip* walk = gs_motion_set_clip(a, 0);
    const gs_anim_clip* run = gs_motion_set_clip(a, 1);
    ASSERT_EQ(walk->names, run->names);
    EXPECT_EQ(gs_motion_set_own_size(a),
              sizeof(cgs_motion_set) + 16 + gs_name_table_size(a->names));
    EXPECT_EQ(gs_motion_set_size(a), gs_motion_set_own_size(a) + 2 * sizeof(gs_anim_clip) +
                                         gs_motion_block_size(walk) + gs_motion_block_size(run) +
                                         gs_name_table_size(walk->names));

    EXPECT_EQ(gs_motion_set_find(HashedName("hero_moves")), a);
    EXPECT_EQ(gs_motion_set_add_reference(a), 4u);
    EXPECT_EQ(gs_motion_set_release(a), 3u);
    EXPECT_EQ(gs_motion_set_release(a), 2u);
    EXPECT_EQ(gs_motion_set_release(a), 1u);
    EXPECT_EQ(gs_motion_set_release(a), 0u);
    held_.clear();
    EXPECT_EQ(gs_motion_set_find(HashedName("hero_moves")), nullptr);
}

TEST_F(GsMotionSet, BlocksThatCannotBeMadeGiveNoSet) {
    // 128 bytes are refused; 129 with no tables make an empty set.
    gsgt_file empty;
    std::vector<u8> block = write_gsgt(empty);
    block.resize(129);
    std::vector<u8> exact(block.begin(), block.begin() + 128);
    EXPECT_EQ(gs_motion_set_create(exact.data(), exact.size()), nullptr);
    cgs_motion_set* none = hold(gs_motion_set_create(block.data(), block.size()));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->motion_count, 0u);
    EXPECT_TRUE(gs_motion_set_is_ready(none));

    // A motion of more than 1,024 time tracks: the set is dropped and nothing
    // stays registered.
    gsgt_file big;
    big.name = "too_many";
    big.motions = {{1, 1, 0, "m", {{"b", {}}}}};
    for (u32 i = 0; i < 1025; ++i) {
        big.motions[0].rows[0].channels.push_back(gsgt_floats(0x5, 4, {0}, {1}));
    }
    std::vector<u8> too_many = write_gsgt(big);
    EXPECT_EQ(gs_motion_set_create(too_many.data(), too_many.size()), nullptr);
    EXPECT_EQ(gs_motion_set_find(HashedName("too_many")), nullptr);
}

}  // namespace
