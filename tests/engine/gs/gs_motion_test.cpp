#include "engine/gs/gs_motion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "engine/core/fast_math.h"
#include "engine/core/quat.h"
#include "engine/gs/gs_model.h"
#include "tests/engine/gs/gs_context_fixture.h"
#include "tests/engine/gs/gs_motion_fixture.h"

namespace {

using namespace vmk;
using gs_test::gmt_bone;
using gs_test::gmt_motion;
using gs_test::gmt_track;
using gs_test::key_bytes;

// A time track held in an array of u16.
struct track_words {
    std::vector<u16> words;
    explicit track_words(std::initializer_list<u16> frames) {
        words.push_back(static_cast<u16>(frames.size()));
        words.insert(words.end(), frames);
    }
    const gs_time_track* get() const {
        return reinterpret_cast<const gs_time_track*>(words.data());
    }
};

TEST(GsMotionKeys, SearchBeforeOnBetweenAndAfterKeys) {
    const track_words three{10, 20, 40};
    const track_words one{7};
    struct {
        const track_words* track;
        float x;
        u32 key;
        float t;
    } const cases[] = {
        {&three, 0.0f, 0, 0.0f},    {&three, 9.9f, 0, 0.0f},  {&three, 10.0f, 0, 0.0f},
        {&three, 15.0f, 0, 0.5f},   {&three, 20.0f, 1, 0.0f}, {&three, 30.0f, 1, 0.5f},
        {&three, 39.5f, 1, 0.975f}, {&three, 40.0f, 2, 0.0f}, {&three, 1000.0f, 2, 0.0f},
        {&one, 0.0f, 0, 0.0f},      {&one, 7.0f, 0, 0.0f},    {&one, 9.5f, 0, 0.0f},
    };
    for (const auto& c : cases) {
        const gs_key_pos k = gs_track_find_key(c.track->get(), c.x);
        EXPECT_EQ(k.key, c.key) << "x " << c.x;
        EXPECT_FLOAT_EQ(k.t, c.t) << "x " << c.x;
    }
}

void expect_quat(const vec4& q, const vec4& want, float tolerance, const char* what) {
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_NEAR(q[i], want[i], tolerance) << what << " lane " << i;
    }
}

TEST(GsMotionKeys, PackedQuaternionDecoders) {
    // Fixed scale: three fields of 512 are zeros; the rebuilt lane is 1.
    const u32 zeros = (512u << 2) | (512u << 12) | (512u << 22);
    expect_quat(gs_decode_packed_quat(zeros | 0), {1, 0, 0, 0}, 0, "fixed index 0");
    expect_quat(gs_decode_packed_quat(zeros | 3), {0, 0, 0, 1}, 0, "fixed index 3");
    // Field 0 (lowest bits) is the first stored lane: index 1 stores x, z, w.
    const float step = 0.00171006401f;
    expect_quat(gs_decode_packed_quat(((512u + 100) << 2) | (512u << 12) | (512u << 22) | 1),
                {100 * step, std::sqrt(1 - 100 * step * 100 * step), 0, 0}, 1e-6f, "fixed index 1");

    // Per-track base and range: index 0 with three zero fields and base 0.
    u8 header[16] = {};
    expect_quat(gs_decode_ranged_quat(header, 0), {1, 0, 0, 0}, 0, "ranged zero");
    // Base -0.5 and range 1.0 on every lane; the first stored lane (y when x is
    // rebuilt) sits in the highest bits.
    for (u32 lane = 0; lane < 4; ++lane) {
        store_u16(header + 2 * lane, static_cast<u16>(-16384));
        store_u16(header + 8 + 2 * lane, 32768);
    }
    const u32 key = (768u << 22) | (512u << 12) | (256u << 2) | 0;  // y .25, z 0, w -.25
    expect_quat(gs_decode_ranged_quat(header, key), {std::sqrt(1 - 0.125f), 0.25f, 0, -0.25f},
                1e-6f, "ranged index 0");
}

TEST(GsMotionKeys, SlerpFollowsTheShorterArc) {
    const float h = std::sqrt(0.5f);
    struct {
        vec4 q0, q1;
        float t;
        vec4 want;
    } const cases[] = {
        {{0, 0, 0, 1}, {0, 0, h, h}, 0.5f, {0, 0, 0.38268343f, 0.92387953f}},
        {{0, 0, 0, 1}, {0, 0, -h, -h}, 0.5f, {0, 0, 0.38268343f, 0.92387953f}},
        {{0, 0, 0, 1}, {0, 0, h, h}, 0.25f, {0, 0, 0.19509032f, 0.98078528f}},
        {{0, 0, 0, 1}, {0, 0, 0, 1}, 0.3f, {0, 0, 0, 1}},  // linear weights
        {{1, 0, 0, 0}, {0, 1, 0, 0}, 0.5f, {h, h, 0, 0}},  // dot 0
    };
    for (const auto& c : cases) {
        expect_quat(math::quat_slerp(c.q0, c.q1, c.t), c.want, 2e-5f, "slerp");
    }
    // Linear then normalised, across hemispheres too.
    expect_quat(gs_quat_nlerp({0, 0, 0, 1}, {0, 0, -h, -h}, 0.5f), {0, 0, 0.38268343f, 0.92387953f},
                1e-6f, "nlerp across");
    expect_quat(gs_quat_nlerp({0, 0, 0, 1}, {0, 0, h, h}, 0.25f), {0, 0, 0.18736555f, 0.98229026f},
                1e-6f, "nlerp");
}

class GsMotion : public gs_test::context_fixture {
protected:
    void TearDown() override {
        for (gs_motion* m : made_) {
            gs_resource_release(m);
        }
        gs_track_interp_select(1);
        context_fixture::TearDown();
    }
    gs_motion* make(const std::vector<gmt_motion>& motions, u32 index = 0) {
        block_ = gs_test::make_gmt_block(motions);
        gs_motion* m = gs_motion_create(block_.data(), block_.size(), index);
        if (m != nullptr) {
            made_.push_back(m);
        }
        return m;
    }
    // One bone with one track over keys at frames 0 and 10.
    gs_motion* one_track(u32 type, u32 format, std::vector<u8> keys) {
        gmt_motion m;
        m.lists = {{0, 10}};
        m.bones = {{"bone", {{type, format, 0, std::move(keys)}}}};
        return make({m});
    }
    std::vector<u8> block_;
    std::vector<gs_motion*> made_;
};

std::vector<u8> i16s(std::initializer_list<float> v) {
    std::vector<u8> out;
    for (float f : v) {
        const s16 s = static_cast<s16>(std::lround(f * 16384));
        out.push_back(static_cast<u8>(s));
        out.push_back(static_cast<u8>(s >> 8));
    }
    return out;
}
std::vector<u8> f32s(std::initializer_list<float> v) { return key_bytes<float>(v); }
std::vector<u8> cat(std::vector<u8> a, const std::vector<u8>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
std::vector<u8> halves(std::initializer_list<float> v) {
    std::vector<u8> out;
    for (float f : v) {
        const u16 h = float_to_half(f);
        out.push_back(static_cast<u8>(h));
        out.push_back(static_cast<u8>(h >> 8));
    }
    return out;
}

float f32_at(const gs_anim_values& v, u32 offset) {
    float f;
    std::memcpy(&f, reinterpret_cast<const u8*>(&v) + offset, 4);
    return f;
}

// Every key format, at the key (t 0), halfway and a quarter of the way, with
// the spherical set active (the default).
TEST_F(GsMotion, EveryKeyFormatInterpolates) {
    const float h = std::sqrt(0.5f);
    const float s22 = 0.38268343f, c22 = 0.92387953f;  // sin, cos of 22.5 degrees
    const float s11 = 0.19509032f, c11 = 0.98078528f;  // of 11.25 degrees
    const u32 zeros = (512u << 2) | (512u << 12) | (512u << 22);
    // (0, 0, h, h) packed with w rebuilt: fields x, y, z = 0, 0, h.
    const u32 z45 = (512u << 2) | (512u << 12) |
                    (static_cast<u32>(std::lround(h * 584.202393f + 512)) << 22) | 3;
    u8 ranged_header[16] = {};
    for (u32 lane = 0; lane < 4; ++lane) {
        store_u16(ranged_header + 8 + 2 * lane, 32768);  // base 0, range 1
    }
    const std::vector<u8> rh(ranged_header, ranged_header + 16);
    // Ranged: zero fields rebuild the lane of the index: 3 is the identity.
    const u32 r_id = 3;
    struct {
        const char* what;
        u32 type, format;
        std::vector<u8> keys;
        float time;
        u32 offset;  // where the value lands
        vec4 want;
        u32 lanes;
    } const cases[] = {
        {"1 xyz float, spherical set",
         0x0,
         1,
         f32s({0, 0, 0, 0, 0, h}),
         2.5f,
         32,
         {0, 0, s11, c11},
         4},
        {"9 xyz float slerp .25", 0x0, 9, f32s({0, 0, 0, 0, 0, h}), 2.5f, 32, {0, 0, s11, c11}, 4},
        {"2 i16 across hemispheres",
         0x0,
         2,
         i16s({0, 0, 0, 1, 0, 0, -1, -1}),
         5,
         32,
         {0, 0, s22, c22},
         4},
        {"10 i16 slerp .25",
         0x0,
         10,
         i16s({0, 0, 0, 1, 0, 0, -1, -1}),
         2.5f,
         32,
         {0, 0, s11, c11},
         4},
        {"2 i16 normalised at key",
         0x0,
         2,
         i16s({0, 0, 0, 0.5f, 0, 0, 0, 1}),
         0,
         32,
         {0, 0, 0, 1},
         4},
        {"3 packed at key", 0x0, 3, key_bytes<u32>({zeros | 0, zeros | 3}), 0, 32, {1, 0, 0, 0}, 4},
        {"3 packed halfway", 0x0, 3, key_bytes<u32>({zeros | 3, z45}), 5, 32, {0, 0, s22, c22}, 4},
        {"11 packed halfway",
         0x0,
         11,
         key_bytes<u32>({zeros | 3, z45}),
         5,
         32,
         {0, 0, s22, c22},
         4},
        {"30 ranged zero", 0x0, 30, cat(rh, key_bytes<u32>({0, 0})), 0, 32, {1, 0, 0, 0}, 4},
        {"31 ranged halfway", 0x0, 31, cat(rh, key_bytes<u32>({r_id, 0})), 5, 32, {h, 0, 0, h}, 4},
        {"16 x axis", 0x10000, 16, f32s({0, 1, h, h}), 5, 32, {s22, 0, 0, c22}, 4},
        {"17 y axis at key", 0x20000, 17, f32s({0.6f, 0.8f, 0, 1}), 0, 32, {0, 0.6f, 0, 0.8f}, 4},
        {"18 z axis", 0x30000, 18, f32s({0, 1, h, h}), 5, 32, {0, 0, s22, c22}, 4},
        {"19 x axis i16", 0x10000, 19, i16s({0, 1, 1, 1}), 5, 32, {s22, 0, 0, c22}, 4},
        {"20 y axis i16", 0x20000, 20, i16s({0, 1, 1, 1}), 5, 32, {0, s22, 0, c22}, 4},
        {"21 z axis i16", 0x30000, 21, i16s({0, 1, 1, 1}), 5, 32, {0, 0, s22, c22}, 4},
        {"22 x axis slerp", 0x10000, 22, f32s({0, 1, h, h}), 2.5f, 32, {s11, 0, 0, c11}, 4},
        {"23 y axis slerp", 0x20000, 23, f32s({0, 1, h, h}), 2.5f, 32, {0, s11, 0, c11}, 4},
        {"24 z axis slerp", 0x30000, 24, f32s({0, 1, h, h}), 2.5f, 32, {0, 0, s11, c11}, 4},
        {"25 x axis i16 slerp", 0x10000, 25, i16s({0, 1, 1, 1}), 2.5f, 32, {s11, 0, 0, c11}, 4},
        {"26 y axis i16 slerp", 0x20000, 26, i16s({0, 1, 1, 1}), 2.5f, 32, {0, s11, 0, c11}, 4},
        {"27 z axis i16 slerp", 0x30000, 27, i16s({0, 1, 1, 1}), 2.5f, 32, {0, 0, s11, c11}, 4},
        {"6 position", 0x1, 6, f32s({1, 2, 3, 3, 6, -1}), 2.5f, 16, {1.5f, 3, 2, 0}, 3},
        {"14 half position", 0x1, 14, halves({1, 2, 3, 3, 6, -1}), 2.5f, 16, {1.5f, 3, 2, 0}, 3},
        {"4 x alone", 0x10001, 4, f32s({2, 4}), 5, 16, {3, 0, 0, 0}, 1},
        {"4 y alone", 0x20001, 4, f32s({2, 4}), 5, 20, {3, 0, 0, 0}, 1},
        {"12 z half", 0x40001, 12, halves({2, 4}), 5, 24, {3, 0, 0, 0}, 1},
        {"kind 5 float", 0x5, 4, f32s({-1, 1}), 7.5f, 96, {0.5f, 0, 0, 0}, 1},
        {"kind 5 half", 0x5, 12, halves({-1, 1}), 7.5f, 96, {0.5f, 0, 0, 0}, 1},
        {"kind 6 byte", 0x6, 29, key_bytes<u8>({0, 255}), 2.5f, 128, {0.25f, 0, 0, 0}, 1},
        {"8 hermite halfway",
         0x4,
         8,
         f32s({1, 2, -2, 3, 99, 9, 9, 9, 9, 99}),
         5,
         64,
         {2.5f, 0, 0, 0},
         1},
        {"8 hermite at key",
         0x4,
         8,
         f32s({1, 2, -2, 3, 99, 9, 9, 9, 9, 99}),
         10,
         64,
         {9, 0, 0, 0},
         1},
        {"5 two floats", 0x4, 5, f32s({0, 0, 4, 8}), 2.5f, 64, {1, 2, 0, 0}, 2},
        {"7 four floats", 0x10004, 7, f32s({0, 0, 0, 0, 4, 8, 12, 16}), 2.5f, 72, {1, 2, 3, 4}, 4},
        {"13 two halves", 0x20004, 13, halves({0, 0, 4, 8}), 2.5f, 80, {1, 2, 0, 0}, 2},
        {"15 four halves",
         0x30004,
         15,
         halves({0, 0, 0, 0, 4, 8, 12, 16}),
         2.5f,
         88,
         {1, 2, 3, 4},
         4},
    };
    for (const auto& c : cases) {
        gs_motion* m = one_track(c.type, c.format, c.keys);
        ASSERT_NE(m, nullptr) << c.what;
        gs_anim_values v;
        gs_anim_evaluate(m, &v, 0, c.time, ~0u);
        EXPECT_NE(v.groups, 0u) << c.what;
        for (u32 i = 0; i < c.lanes; ++i) {
            // (Packed keys hold about three decimals.)
            EXPECT_NEAR(f32_at(v, c.offset + 4 * i), c.want[i], 1e-3f) << c.what << " lane " << i;
        }
    }
}

TEST_F(GsMotion, AuthoredSetInterpolatesRotationsLinearly) {
    const float h = std::sqrt(0.5f);
    gs_motion* m = one_track(0x0, 1, f32s({0, 0, 0, 0, 0, h}));
    ASSERT_NE(m, nullptr);
    gs_anim_values spherical, authored;
    gs_anim_evaluate(m, &spherical, 0, 2.5f, ~0u);
    gs_track_interp_select(0);
    gs_anim_evaluate(m, &authored, 0, 2.5f, ~0u);
    gs_track_interp_select(7);  // changes nothing
    gs_anim_values again;
    gs_anim_evaluate(m, &again, 0, 2.5f, ~0u);
    EXPECT_NEAR(spherical.rotation.z, 0.19509032f, 2e-5f);
    EXPECT_NEAR(authored.rotation.z, 0.18736555f, 2e-5f);
    EXPECT_EQ(again.rotation, authored.rotation);
}

TEST_F(GsMotion, ColoursRoundToNearestWithinByteRange) {
    gs_motion* m = one_track(0x4, 0, key_bytes<u8>({0, 255, 100, 255, 255, 0, 200, 255}));
    ASSERT_NE(m, nullptr);
    struct {
        float time;
        u8 want[4];
    } const cases[] = {
        {0.0f, {0, 255, 100, 255}},
        {2.5f, {64, 191, 125, 255}},
        {9.99f, {255, 0, 200, 255}},
        {10.0f, {255, 0, 200, 255}},
    };
    for (const auto& c : cases) {
        gs_anim_values v;
        gs_anim_evaluate(m, &v, 0, c.time, ~0u);
        for (u32 i = 0; i < 4; ++i) {
            EXPECT_EQ(v.group4[i], c.want[i]) << "time " << c.time << " lane " << i;
        }
    }
}

TEST_F(GsMotion, StateKeysWeighOnlyAChange) {
    struct {
        u16 a, b;
        float time, weight;
    } const cases[] = {{3, 3, 5, 0}, {3, 4, 5, 0.5f}, {3, 4, 0, 0}};
    for (const auto& c : cases) {
        gs_motion* m = one_track(0x4, 28, key_bytes<u16>({c.a, c.b, 9, 9}));
        ASSERT_NE(m, nullptr);
        gs_anim_values v;
        gs_anim_evaluate(m, &v, 0, c.time, ~0u);
        EXPECT_EQ(load_u16(v.group4), c.a);
        EXPECT_EQ(load_u16(v.group4 + 2), c.b);
        EXPECT_EQ(f32_at(v, 68), c.weight);
    }
}

// Rotation and translation on one key list, a scale on another.
gmt_motion two_bones() {
    gmt_motion m;
    m.lists = {{0, 10, 20}, {5, 15}};
    m.bones = {
        {"root",
         {{0x1, 6, 0, f32s({0, 0, 0, 10, 0, 0, 10, 10, 0})},
          {0x0, 1, 0, f32s({0, 0, 0, 0, 0, 0, 0, 0, 1})}}},
        {"arm",
         {{0x5, 4, 1, f32s({1, 3})},
          {0x6, 4, 0, f32s({0, 1, 2})},
          {0x1, 6, 1, f32s({1, 1, 1, 2, 2, 2})}}},
    };
    return m;
}

TEST_F(GsMotion, EvaluationTimesMasksAndRows) {
    gs_motion* m = make({two_bones()});
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->id, 7u);
    EXPECT_EQ(m->frame_count, 30);
    EXPECT_EQ(m->track_count, 2u);
    EXPECT_EQ(m->row_count, 2u);
    EXPECT_EQ(gs_motion_find_row(m, HashedName("arm")), 1);
    EXPECT_EQ(gs_motion_find_row(m, HashedName("leg")), -1);

    gs_anim_values v;
    struct {
        float time;
        vec4 translation;
    } const times[] = {{-3, {0, 0, 0, 0}},
                       {5, {5, 0, 0, 0}},
                       {10, {10, 0, 0, 0}},
                       {15, {10, 5, 0, 0}},
                       {400, {10, 10, 0, 0}}};
    for (const auto& c : times) {
        gs_anim_evaluate(m, &v, 0, c.time, ~0u);
        EXPECT_EQ(v.translation, c.translation) << "time " << c.time;
        EXPECT_EQ(v.groups, 3u);
    }
    // Masks pick groups; a mask of 0 and a row past the last leave all clear.
    gs_anim_evaluate(m, &v, 1, 10, 1u << 5);
    EXPECT_EQ(v.groups, 1u << 5);
    EXPECT_EQ(f32_at(v, 96), 2.0f);
    EXPECT_EQ(v.translation, vec4{});
    gs_anim_evaluate(m, &v, 1, 10, ~0u);
    EXPECT_EQ(v.groups, (1u << 1) | (1u << 5) | (1u << 6));
    EXPECT_EQ(v.group6, 1u);
    EXPECT_EQ(f32_at(v, 128), 1.0f);
    EXPECT_EQ(v.translation, (vec4{1.5f, 1.5f, 1.5f, 0}));
    const u8 zero[k_anim_values_cleared] = {};
    for (const auto& [row, mask] : {std::pair{1u, 0u}, std::pair{2u, ~0u}, std::pair{99u, ~0u}}) {
        gs_anim_evaluate(m, &v, row, 10, mask);
        EXPECT_EQ(std::memcmp(&v, zero, sizeof zero), 0) << "row " << row << " mask " << mask;
    }

    // The search cache gives what the plain evaluation gives, over rows.
    gs_anim_cache cache;
    for (float time : {0.0f, 7.5f, 12.0f, 30.0f}) {
        gs_anim_cache_reset(cache, m, time);
        for (u32 row = 0; row < 2; ++row) {
            gs_anim_values plain, cached;
            gs_anim_evaluate(m, &plain, row, time, ~0u);
            gs_anim_evaluate_cached(&cached, row, cache, ~0u);
            EXPECT_EQ(std::memcmp(&plain, &cached, k_anim_values_cleared), 0) << time;
        }
    }
    gs_key_pos keys[2];
    gs_motion_find_keys(m, keys, 12.5f);
    EXPECT_EQ(keys[0].key, 1u);
    EXPECT_FLOAT_EQ(keys[0].t, 0.25f);
    EXPECT_EQ(keys[1].key, 0u);
    EXPECT_FLOAT_EQ(keys[1].t, 0.75f);
}

// Rows of a three-float translation and rotation are marked when built and
// evaluate, in either order, on their own key lists or one, in both sets,
// exactly as the channel-by-channel evaluation of the search cache does.
TEST_F(GsMotion, TranslationRotationRowsMatchTheChannelEvaluation) {
    gmt_motion m;
    // Eleven keys on the second list (a repeated frame among them) span
    // more than one group of eight frames.
    m.lists = {{0, 4, 9, 20}, {2, 3, 5, 5, 6, 8, 11, 12, 14, 15, 17}};
    const std::vector<u8> rotations =
        f32s({0.1f, -0.2f, 0.3f, -0.5f, 0.4f, 0.1f, 0.6f, 0.2f, -0.3f, 0.0f, 0.7f, 0.1f});
    const std::vector<u8> positions = f32s({1, -2, 3, 4, 5, -6, -7, 8, 9, 0.5f, 0.25f, 2});
    std::vector<u8> eleven;
    for (u32 i = 0; i < 33; ++i) {
        const float f = 0.05f * static_cast<float>((i * 7) % 13) - 0.3f;
        eleven = cat(eleven, f32s({f}));
    }
    m.bones = {
        {"rt", {{0x0, 1, 0, rotations}, {0x1, 6, 1, eleven}}},
        {"tr", {{0x1, 6, 0, positions}, {0x0, 9, 1, eleven}}},
        {"shared", {{0x1, 6, 0, positions}, {0x0, 1, 0, rotations}}},
        {"axis", {{0x20001, 4, 0, f32s({1, 2, 3, 4})}, {0x0, 1, 0, rotations}}},
    };
    gs_motion* motion = make({m});
    ASSERT_NE(motion, nullptr);
    EXPECT_EQ(motion->row(0)->shape, k_anim_row_rotation_translation);
    EXPECT_EQ(motion->row(1)->shape, k_anim_row_translation_rotation);
    EXPECT_EQ(motion->row(2)->shape, k_anim_row_translation_rotation);
    EXPECT_EQ(motion->row(3)->shape, k_anim_row_general);
    gs_anim_cache cache;
    for (u32 set : {0u, 1u}) {
        gs_track_interp_select(set);
        for (float time : {-1.0f, 0.0f, 1.0f, 2.5f, 3.0f, 5.0f, 5.5f, 6.75f, 10.0f, 11.0f, 16.9f,
                           19.5f, 25.0f}) {
            gs_anim_cache_reset(cache, motion, time);
            for (u32 row = 0; row < 4; ++row) {
                gs_anim_values plain, cached;
                gs_anim_evaluate(motion, &plain, row, time, 3);
                gs_anim_evaluate_cached(&cached, row, cache, 3);
                EXPECT_EQ(std::memcmp(&plain, &cached, k_anim_values_cleared), 0)
                    << "set " << set << " row " << row << " time " << time;
                EXPECT_EQ(plain.groups, 3u);
            }
        }
    }
}

TEST_F(GsMotion, ChannelsPastTheRecordOrWithoutKeySizeAreLeftOut) {
    gmt_motion m;
    m.lists = {{0, 10}, {}};
    m.bones = {{"b",
                {{0x6 | (63u << 16), 4, 0, f32s({1, 2})},      // the last group-6 slot: kept
                 {0x6 | (64u << 16), 4, 0, f32s({1, 2})},      // past the record
                 {0x5 | (90u << 16), 4, 0, f32s({1, 2})},      // past the record
                 {0x1, 7, 0, f32s({1, 2, 3, 4, 5, 6, 7, 8})},  // no key size
                 {0x2, 4, 0, f32s({1, 2})},                    // no key size
                 {0x5, 4, 1, {}}}}};                           // a key list of no keys
    gs_motion* motion = make({m});
    ASSERT_NE(motion, nullptr);
    ASSERT_EQ(motion->row(0)->channel_count, 1u);
    gs_anim_values v;
    std::memset(static_cast<void*>(&v), 0xCD, sizeof v);
    gs_anim_evaluate(motion, &v, 0, 10, ~0u);
    EXPECT_EQ(v.group6, u64{1} << 63);
    EXPECT_EQ(f32_at(v, 380), 2.0f);
}

TEST_F(GsMotion, ReferencesAndRebuild) {
    gs_motion* m = make({two_bones()});
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(gs_motion_add_ref(m), 2u);
    EXPECT_EQ(gs_resource_release(m), 1);
    // Rebuilding from another motion replaces the parts; a failed rebuild
    // keeps the old ones.
    gmt_motion other = two_bones();
    other.bones.pop_back();
    other.number = 9;
    const std::vector<u8> block = gs_test::make_gmt_block({two_bones(), other});
    ASSERT_EQ(gs_motion_rebuild(m, block.data(), block.size(), 1), k_ok);
    EXPECT_EQ(m->id, 9u);
    EXPECT_EQ(m->row_count, 1u);
    EXPECT_NE(gs_motion_rebuild(m, block.data(), block.size(), 2), k_ok);
    EXPECT_EQ(m->id, 9u);
    gs_anim_values before, after;
    gs_anim_evaluate(m, &before, 0, 15, ~0u);
    // A copy of the block at another address, rebased, evaluates alike.
    const u64 bytes = gs_motion_block_size(m);
    ASSERT_GT(bytes, 0u);
    void* moved = system->gs_allocator->allocate(bytes, 16);
    std::memcpy(moved, m->block, bytes);
    system->gs_allocator->free(m->block);
    gs_motion_rebase(m, moved);
    gs_anim_evaluate(m, &after, 0, 15, ~0u);
    EXPECT_EQ(std::memcmp(&before, &after, k_anim_values_cleared), 0);
}

// Corrupt blocks: each named corruption of a good block is refused.
TEST_F(GsMotion, CorruptBlocksAreRefused) {
    gs_test::gmt_layout l;
    const std::vector<u8> good = gs_test::make_gmt_block({two_bones()}, &l);
    {
        gs_motion* m = gs_motion_create(good.data(), good.size(), 0);
        ASSERT_NE(m, nullptr);
        gs_resource_release(m);
    }
    const u64 rec = l.motions;
    const auto put32 = [](u64 at, u32 v) {
        return [=](std::vector<u8>& b) { store_u32(b.data() + at, v); };
    };
    const auto put16 = [](u64 at, u16 v) {
        return [=](std::vector<u8>& b) { store_u16(b.data() + at, v); };
    };
    struct corruption {
        const char* what;
        std::function<void(std::vector<u8>&)> apply;
        u32 index = 0;
    };
    const corruption cases[] = {
        {"not prepared", [](auto& b) { b[7] = 0; }},
        {"wrong magic", [](auto& b) { b[0] = 'X'; }},
        {"truncated to 128 bytes", [](auto& b) { b.resize(128); }},
        {"truncated before the key data", [&](auto& b) { b.resize(l.track_data + 8); }},
        {"motion index past the table", [](auto&) {}, 1},
        {"motion count overflow", put32(0x30, 0x08000000)},
        {"motion table offset past the end", put32(0x34, 0x7FFFFFF0)},
        {"motion table offset before the start", put32(0x34, 0x80000000)},
        {"key-list count overflow", put32(0x38, 0xFFFFFFFF)},
        {"track count overflow", put32(0x60, 0x40000000)},
        {"motion key lists past the table", put32(rec + 36, 1)},
        {"more than 1,024 key lists", put32(rec + 40, 1025)},
        {"bones past the bone table", put32(rec + 28, 3)},
        {"bone set past its table", put32(rec + 20, 1)},
        {"bone names past the name table", put16(l.sets + 2, 200)},
        {"bone tracks past the track table", put16(l.bones + 6, 60)},
        {"key list outside the key data", put32(l.lists, 0x100000)},
        {"key list count past the key data", put16(l.key_frames, 500)},
        {"key list descending", put16(l.key_frames + 4, 30)},
        {"track key list past the motion", put32(l.tracks, 2)},
        {"track keys past the block", put32(l.tracks + 4, 0x7FFFFF00)},
        {"track keys past the motion data", put32(rec + 44, 8)},
        {"motion key-frame data past the block", put32(rec + 52, 0x10000000)},
    };
    for (const corruption& c : cases) {
        std::vector<u8> b = good;
        c.apply(b);
        EXPECT_EQ(gs_motion_create(b.data(), b.size(), c.index), nullptr) << c.what;
    }
}

TEST_F(GsMotion, RowsOfMoreThan128KeyListsAreRefused) {
    for (u32 lists : {128u, 129u}) {
        gmt_motion m;
        m.bones = {{"b", {}}};
        for (u32 i = 0; i < lists; ++i) {
            m.lists.push_back({0, 1});
            m.bones[0].tracks.push_back({0x5, 4, i, f32s({0, 1})});
        }
        const std::vector<u8> b = gs_test::make_gmt_block({m});
        gs_motion* motion = gs_motion_create(b.data(), b.size(), 0);
        EXPECT_EQ(motion != nullptr, lists == 128) << lists;
        gs_resource_release(motion);
    }
}

}  // namespace
