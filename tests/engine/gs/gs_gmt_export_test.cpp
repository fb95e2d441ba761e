// Motion clips cut out of prepared motion blocks: the cut time tracks, the
// interpolated boundary keys, the file's layout, and the clip played back
// against its source; the quaternion packers.
#include "engine/gs/gs_gmt_export.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/allocator.h"
#include "engine/core/bytes.h"
#include "engine/gs/gs_gmt.h"
#include "engine/gs/gs_motion.h"
#include "tests/engine/gs/gs_context_fixture.h"
#include "tools/fixtures/gsgt_writer.h"

namespace {

using namespace vmk;
using bytes = std::vector<u8>;

vec4 normalised_for_test(const vec4& q) {
    const float d = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    return q * (1.0f / d);
}

bytes prepared(const fixtures::gsgt_file& file) {
    bytes b = fixtures::write_gsgt(file);
    EXPECT_EQ(gs_gmt_relocate(b.data(), static_cast<u32>(b.size()), "source"), k_ok);
    return b;
}

// The clip as written, and a prepared copy of it.
struct clip {
    bytes file;
    bytes block;
};

clip cut_clip(const bytes& source, u32 motion, s32 a, s32 b, const char* name = "clips/Cut_A.gmt") {
    u8* image = nullptr;
    u32 size = 0;
    clip c;
    if (gs_gmt_build_clip(source.data(), name, motion, a, b, &image, &size) != k_ok) {
        ADD_FAILURE() << "no clip of " << a << "-" << b;
        return c;
    }
    c.file.assign(image, image + size);
    system_free(image);
    c.block = c.file;
    EXPECT_EQ(gs_gmt_relocate(c.block.data(), static_cast<u32>(c.block.size()), "clip"), k_ok)
        << a << "-" << b;
    return c;
}

// The frames of a prepared block's time track.
std::vector<u16> frames_of(const bytes& block, u32 track) {
    const u16* t = gmt_header_of(block.data())->time_track(track);
    return std::vector<u16>(t + 1, t + 1 + t[0]);
}

template <class T>
std::vector<T> keys_of(const bytes& block, u32 channel, u32 count) {
    const gmt_channel& ch = gmt_header_of(block.data())->channels()[channel];
    std::vector<T> out(count);
    std::memcpy(out.data(), ch.key_values(), count * sizeof(T));
    return out;
}

TEST(MotionClip, time_tracks_keep_the_range_and_interpolate_at_the_cuts) {
    struct cut_case {
        std::vector<u16> frames;
        s32 a;
        s32 b;
        std::vector<u16> want_frames;
        std::vector<float> want_values;  // the source's values are 2 x frame
    };
    const cut_case cases[] = {
        {{0, 15, 30}, 10, 20, {0, 5, 10}, {20, 30, 40}},
        {{0, 15, 30}, 0, 30, {0, 15, 30}, {0, 30, 60}},
        {{0, 15, 30}, 5, 15, {0, 10}, {10, 30}},
        {{0, 15, 30}, 15, 22, {0, 7}, {30, 44}},
        {{0, 15, 30}, 15, 15, {0}, {30}},
        {{0, 15, 30}, 3, 7, {0, 4}, {6, 14}},  // between two keys: both, cut at both ends
        {{0, 15, 30}, 3, 3, {0}, {6}},
        {{0, 15, 30}, 40, 50, {0}, {60}},                 // after the last key
        {{10, 20, 30}, 0, 5, {0}, {20}},                  // before the first key
        {{10, 10, 20}, 5, 15, {5, 5, 10}, {20, 20, 30}},  // held before the first key
        {{7}, 0, 100, {7}, {14}},
    };
    for (const cut_case& c : cases) {
        std::vector<float> values;
        for (u16 f : c.frames) {
            values.push_back(2.0f * f);
        }
        fixtures::gsgt_file file;
        file.motions.push_back(
            {3, 30, 0, "m", {{"bone", {fixtures::gsgt_floats(5, 4, c.frames, values)}}}});
        const clip out = cut_clip(prepared(file), 0, c.a, c.b);
        if (out.block.empty()) {
            continue;
        }
        const std::string what = std::to_string(c.a) + "-" + std::to_string(c.b);
        EXPECT_EQ(frames_of(out.block, 0), c.want_frames) << what;
        EXPECT_EQ(keys_of<float>(out.block, 0, static_cast<u32>(c.want_values.size())),
                  c.want_values)
            << what;
    }
}

TEST(MotionClip, state_keys_keep_their_own_values) {
    fixtures::gsgt_file file;
    file.motions.push_back(
        {3,
         30,
         0,
         "m",
         {{"bone", {fixtures::gsgt_states(1, 28, {0, 15, 30}, {{{1, 1}}, {{2, 5}}, {{3, 3}}})}}}});
    const clip out = cut_clip(prepared(file), 0, 10, 20);
    ASSERT_FALSE(out.block.empty());
    EXPECT_EQ(frames_of(out.block, 0), (std::vector<u16>{0, 5, 10}));
    EXPECT_EQ(keys_of<u16>(out.block, 0, 6), (std::vector<u16>{1, 1, 2, 5, 3, 3}));
}

TEST(MotionClip, file_layout) {
    const bytes source = prepared(fixtures::gsgt_sample(true));
    const clip out = cut_clip(source, 0, 10, 20, "C:\\Work\\Walk_Cut.Part.gmt");
    ASSERT_FALSE(out.file.empty());
    const u8* f = out.file.data();
    EXPECT_EQ(std::memcmp(f, "GSGT", 4), 0);
    EXPECT_EQ(f[4], 33);
    EXPECT_EQ(f[5], 0);
    EXPECT_EQ(f[7], 0) << "written unprepared";
    EXPECT_EQ(load_le32(f + 0x08), 0x20002u);
    EXPECT_EQ(out.file.size() % 2048, 0u);
    const u32 data_size = load_le32(f + 0x0C);
    EXPECT_LE(data_size, out.file.size());
    EXPECT_GT(data_size + 2048, out.file.size()) << "only the padding follows the data";
    EXPECT_EQ(data_size, load_le32(f + 0x6C) + ((load_le32(f + 0x68) + 127) / 128 * 128));
    // The name record: the path's stem, lower-cased, its sum little-endian.
    const HashedName name("walk_cut");
    EXPECT_EQ(load_le16(f + 0x10), name.sum);
    EXPECT_EQ(std::memcmp(f + 0x12, name.name, 30), 0);
    // One motion; the rows and tables of the source's first motion.
    EXPECT_EQ(load_le32(f + 0x30), 1u);
    EXPECT_EQ(load_le32(f + 0x34), 128u);
    EXPECT_EQ(load_le32(f + 0x3C), 192u);
    const u8* m = f + 128;
    EXPECT_EQ(load_le32(m + 0), 7u) << "the source's motion number";
    EXPECT_EQ(load_le32(m + 4), 10u);
    EXPECT_EQ(load_le32(m + 12), 5u);
    EXPECT_EQ(load_le32(m + 28), 3u);
    EXPECT_EQ(load_le32(m + 40), load_le32(f + 0x38));

    const gmt_header& h = *gmt_header_of(out.block.data());
    const gmt_motion& clip_motion = h.motions()[0];
    EXPECT_EQ(h.names()[clip_motion.name], HashedName("walk"));
    EXPECT_EQ(h.bone_names(clip_motion)[2], HashedName("hand"));
}

// Every row of the clip evaluates as its source at the same time, within
// the step of packed, half and byte keys.
void expect_plays_like(const gs_motion* source, const gs_motion* clip, s32 a, s32 b) {
    ASSERT_EQ(source->row_count, clip->row_count);
    EXPECT_EQ(clip->frame_count, b - a);
    for (u32 r = 0; r < source->row_count; ++r) {
        for (float x = 0.0f; x <= static_cast<float>(b - a); x += 0.25f) {
            const std::string what = std::to_string(a) + "-" + std::to_string(b) + " row " +
                                     std::to_string(r) + " at " + std::to_string(x);
            // Evaluation leaves the group-6 slots as they were: both start at zero.
            gs_anim_values want{};
            gs_anim_values got{};
            gs_anim_evaluate(source, &want, r, static_cast<float>(a) + x, ~0u);
            gs_anim_evaluate(clip, &got, r, x, ~0u);
            EXPECT_EQ(got.groups, want.groups) << what;
            for (u32 i = 0; i < 3; ++i) {
                EXPECT_NEAR(got.translation[i], want.translation[i], 5e-3f) << what;
            }
            const float sign = got.rotation.x * want.rotation.x + got.rotation.y * want.rotation.y +
                                           got.rotation.z * want.rotation.z +
                                           got.rotation.w * want.rotation.w <
                                       0.0f
                                   ? -1.0f
                                   : 1.0f;
            // At the cuts the clip's keys are the source's values; between
            // keys a linear rotation step does not keep its speed, so from a
            // cut key on it runs the same arc at another pace (most on the
            // sample's quarter-turn steps).
            const bool at_cut = x == 0.0f || x == static_cast<float>(b - a);
            for (u32 i = 0; i < 4; ++i) {
                EXPECT_NEAR(got.rotation[i] * sign, want.rotation[i], at_cut ? 4e-3f : 4e-2f)
                    << what;
            }
            for (u32 i = 0; i < 8; ++i) {
                float p;
                float q;
                std::memcpy(&p, got.group5 + 4 * i, 4);
                std::memcpy(&q, want.group5 + 4 * i, 4);
                EXPECT_NEAR(p, q, 4e-3f) << what << " group 5";
                std::memcpy(&p, got.group6_slots + 4 * i, 4);
                std::memcpy(&q, want.group6_slots + 4 * i, 4);
                EXPECT_NEAR(p, q, 4e-3f) << what << " group 6";
            }
            // State keys hold their own values: equal up to the clip's last frame.
            if (x < static_cast<float>(b - a)) {
                EXPECT_EQ(std::memcmp(got.group4, want.group4 + 0, 4), 0) << what;
            }
        }
    }
}

struct MotionClipPlayback : gs_test::context_fixture {
    void TearDown() override {
        gs_track_interp_select(1);
        context_fixture::TearDown();
    }
};

// The sample motions with every channel in a row of its own, so that no
// channel's value hides another's. Ranged keys only pack what lies inside
// their track's box: the sample's ranged channels become turns of 0, 20 and
// 40 degrees about y, inside x, z in [-1/16, 1/16], y in [0, 3/8] and w
// left out.
fixtures::gsgt_file one_channel_a_row() {
    fixtures::gsgt_file file = fixtures::gsgt_sample(false);
    for (fixtures::gsgt_motion& m : file.motions) {
        std::vector<fixtures::gsgt_row> rows;
        for (const fixtures::gsgt_row& r : m.rows) {
            for (std::size_t i = 0; i < r.channels.size(); ++i) {
                fixtures::gsgt_channel c = r.channels[i];
                if (c.kind == 30 || c.kind == 31) {
                    c = fixtures::gsgt_quat_ranged(c.kind, {0, 15, 30}, {-2048, 0, -2048, 29491},
                                                   {4096, 12288, 4096, 3277},
                                                   {fixtures::gsgt_pack_ranged(3, 512, 0, 512),
                                                    fixtures::gsgt_pack_ranged(3, 512, 474, 512),
                                                    fixtures::gsgt_pack_ranged(3, 512, 934, 512)});
                }
                rows.push_back({r.name + std::to_string(i), {c}});
            }
        }
        m.rows = rows;
    }
    return file;
}

TEST_F(MotionClipPlayback, clips_play_like_their_source) {
    // Each rotation kind interpolated as authored, as the cut keys are.
    gs_track_interp_select(0);
    const bytes source = prepared(one_channel_a_row());
    gs_motion* from = gs_motion_create(source.data(), source.size(), 0);
    ASSERT_NE(from, nullptr);
    const s32 ranges[][2] = {{10, 20}, {0, 30}, {3, 7}, {12, 12}, {1, 29}, {25, 40}};
    for (const auto& r : ranges) {
        const clip out = cut_clip(source, 0, r[0], r[1]);
        ASSERT_FALSE(out.block.empty());
        gs_motion* to = gs_motion_create(out.block.data(), out.block.size(), 0);
        ASSERT_NE(to, nullptr) << r[0] << "-" << r[1];
        expect_plays_like(from, to, r[0], r[1]);
        gs_resource_release(to);
    }
    gs_resource_release(from);
}

TEST(MotionClip, bad_arguments_fail_without_a_clip) {
    const bytes source = prepared(fixtures::gsgt_sample(false));
    bytes unprepared = fixtures::write_gsgt(fixtures::gsgt_sample(false));
    struct bad_case {
        const char* name;
        const void* block;
        u32 motion;
        s32 a;
        s32 b;
    };
    const bad_case cases[] = {
        {"no block", nullptr, 0, 0, 10},
        {"unprepared", unprepared.data(), 0, 0, 10},
        {"motion past the table", source.data(), 2, 0, 10},
        {"start after end", source.data(), 0, 11, 10},
        {"negative start", source.data(), 0, -1, 10},
        {"end past 16 bits", source.data(), 0, 0, 0x10000},
    };
    for (const bad_case& c : cases) {
        u8* image = reinterpret_cast<u8*>(1);
        u32 size = 7;
        EXPECT_EQ(gs_gmt_build_clip(c.block, "x.gmt", c.motion, c.a, c.b, &image, &size), k_fail)
            << c.name;
        EXPECT_EQ(image, nullptr) << c.name;
        EXPECT_EQ(size, 0u) << c.name;
    }
}

TEST(MotionClip, quaternion_packers) {
    const float h = 0.70710678f;
    // Fixed scale: round trips within a step; the largest lane is left out,
    // the first of equals, and a negative largest lane negates all.
    struct fixed_case {
        vec4 q;
        u32 missing;
        vec4 back;
    };
    const fixed_case fixed[] = {
        {{0, 0, 0, 1}, 3, {0, 0, 0, 1}},
        {{0, 0, 0, -1}, 3, {0, 0, 0, 1}},
        {{h, 0, -h, 0}, 0, {h, 0, -h, 0}},
        {{0.5f, -0.5f, 0.5f, -0.5f}, 0, {0.5f, -0.5f, 0.5f, -0.5f}},
        {{0.1f, -0.9f, 0.3f, 0.3f}, 1, {-0.1f, 0.9f, -0.3f, -0.3f}},
    };
    for (const fixed_case& c : fixed) {
        const vec4 q = normalised_for_test(c.q);
        const u32 word = gs_quat_pack32(q);
        EXPECT_EQ(word & 3u, c.missing);
        const vec4 back = gs_quat_unpack32(word);
        const vec4 want = normalised_for_test(c.back);
        for (u32 i = 0; i < 4; ++i) {
            EXPECT_NEAR(back[i], want[i], 2e-3f) << i;
        }
    }

    // Ranged: base 0 with three zero fields and index 0 is (1, 0, 0, 0).
    const float zero[4] = {};
    const float one[4] = {1, 1, 1, 1};
    EXPECT_EQ(gs_quat_pack_ranged({1, 0, 0, 0}, zero, one), 0u);
    const vec4 unit = gs_quat_unpack_ranged(0, zero, one);
    EXPECT_EQ(unit, (vec4{1, 0, 0, 0}));
    // Every choice rebuilds equally badly with empty ranges: the highest wins.
    EXPECT_EQ(gs_quat_pack_ranged({0.5f, 0.5f, 0.5f, 0.5f}, zero, zero), 3u);
    // A quaternion inside the ranges comes back within a step.
    const float base[4] = {-0.5f, -0.5f, -0.5f, 0.0f};
    const vec4 q{0.1f, -0.3f, 0.2f, 0.92736185f};
    const vec4 back = gs_quat_unpack_ranged(gs_quat_pack_ranged(q, base, one), base, one);
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_NEAR(back[i], q[i], 2e-3f) << i;
    }
}

}  // namespace
