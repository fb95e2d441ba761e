// Keyframe paths made from memory: sampling every key layout, both byte
// orders, the cache, and corrupt images refused with one line each.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/gs/gs_path.h"
#include "tests/engine/gs/gs_context_fixture.h"
#include "tests/platform/debug_capture.h"
#include "tools/fixtures/cmtp_writer.h"

namespace {

using namespace vmk;
using fixtures::cmtp_key;
using fixtures::cmtp_path;
using fixtures::cmtp_plan;

constexpr float k_s45 = 0.70710678f;
constexpr float k_pi = 3.14159265f;

struct keyframe_path : gs_test::context_fixture {
    // A resource over a copy of the file kept by the fixture; released at the end.
    gs_path* make(const std::vector<u8>& file, const HashedName& key = {}) {
        images_.push_back(file);
        gs_path* p = gs_path_create(images_.back().data(), file.size(), key);
        if (p != nullptr) {
            made_.push_back(p);
        }
        return p;
    }
    gs_path_pose sample(const std::vector<u8>& file, float x, u32 path = 0) {
        gs_path* p = make(file);
        gs_path_pose pose;
        std::memset(&pose, 0x7F, sizeof pose);  // every field must be written
        EXPECT_NE(p, nullptr);
        if (p != nullptr && gs_path_at(p, path) != nullptr) {
            gs_path_sample(*gs_path_at(p, path), &pose, x);
        }
        return pose;
    }
    void TearDown() override {
        for (gs_path* p : made_) {
            gs_path_release(p);
        }
        context_fixture::TearDown();
    }

    std::vector<gs_path*> made_;
    std::vector<std::vector<u8>> images_{};

    keyframe_path() { images_.reserve(64); }
};

std::vector<u8> one_path(u32 flags, std::vector<cmtp_key> keys, bool big = false,
                         u32 version = 0x20000, std::vector<std::array<float, 2>> pairs = {}) {
    cmtp_plan plan;
    plan.big_endian = big;
    plan.version = version;
    plan.paths.push_back({7, flags, std::move(keys), std::move(pairs)});
    return fixtures::cmtp_file(plan);
}

struct vec3 {
    float x, y, z;
};

void expect_near3(const float* got, vec3 want, const std::string& what, float eps = 1e-4f) {
    EXPECT_NEAR(got[0], want.x, eps) << what;
    EXPECT_NEAR(got[1], want.y, eps) << what;
    EXPECT_NEAR(got[2], want.z, eps) << what;
}

// Keys of every layout describing the same two poses: at key 0 the eye at
// the origin looking along +z from distance 4, at key 1 the eye at
// (10, 0, 0) turned 90 degrees about +y (looking along +x).
cmtp_key key_of(u32 layout, bool turned) {
    const float px = turned ? 10.0f : 0.0f;
    const float w = turned ? 7.0f : 5.0f;
    const float qy = turned ? k_s45 : 0.0f;
    const float qw = turned ? k_s45 : 1.0f;
    switch (layout) {
        case k_cmtp_look_at:
            return {{px, 0, 0, w}, {turned ? px + 4 : 0, 0, turned ? 0.0f : 4.0f, 0}, {}};
        case k_cmtp_quat3:
            return {{px, 0, 0, w}, {4, 0, qy, 0}, {}};
        case k_cmtp_quat16:
            return {{px, 0, 0, w},
                    {4, 0, 0, 0},
                    {0, static_cast<s16>(turned ? 11585 : 0), 0,
                     static_cast<s16>(turned ? 11585 : 16384)}};
        default:
            return {{px, 0, 0, w}, {0, qy, 0, qw}, {}};
    }
}

TEST_F(keyframe_path, every_layout_samples_its_keys_and_clamps_outside_them) {
    struct sample_case {
        float x;
        vec3 eye;
        vec3 forward;  // target - eye, over the distance
        float eye_w;
    };
    const sample_case cases[] = {
        {-3.0f, {0, 0, 0}, {0, 0, 1}, 5}, {0.0f, {0, 0, 0}, {0, 0, 1}, 5},
        {1.0f, {10, 0, 0}, {1, 0, 0}, 7}, {25.0f, {10, 0, 0}, {1, 0, 0}, 7},
        {NAN, {0, 0, 0}, {0, 0, 1}, 5},
    };
    for (u32 layout : {k_cmtp_look_at, k_cmtp_quat3, k_cmtp_quat16, 0u}) {
        const std::vector<u8> file =
            one_path(layout, {key_of(layout, false), key_of(layout, true)});
        const float distance = layout == 0 ? 1.0f : 4.0f;
        for (const sample_case& c : cases) {
            const std::string what =
                "layout " + std::to_string(layout) + " x " + std::to_string(c.x);
            const gs_path_pose pose = sample(file, c.x);
            expect_near3(pose.eye, c.eye, what + " eye");
            const float f[3] = {(pose.target[0] - pose.eye[0]) / distance,
                                (pose.target[1] - pose.eye[1]) / distance,
                                (pose.target[2] - pose.eye[2]) / distance};
            expect_near3(f, c.forward, what + " forward", 2e-3f);
            expect_near3(pose.up, {0, 1, 0}, what + " up", 2e-3f);
            EXPECT_EQ(pose.eye_w, c.eye_w) << what;
            EXPECT_EQ(pose.eye[3] + pose.target[3] + pose.up[3], 0.0f) << what;
        }
    }
}

TEST_F(keyframe_path, rotations_take_the_short_arc_and_a_single_key_holds) {
    // Half-way between no turn and 90 degrees about +y is 45 degrees, also
    // when the second key is stored as the opposite quaternion.
    for (float sign : {1.0f, -1.0f}) {
        cmtp_key a = key_of(0, false);
        cmtp_key b = key_of(0, true);
        for (float& c : b.tail) {
            c *= sign;
        }
        const gs_path_pose pose = sample(one_path(0, {a, b}), 0.5f);
        expect_near3(pose.eye, {5, 0, 0}, "eye");
        expect_near3(pose.target, {5 + k_s45, 0, k_s45}, "target");
        EXPECT_FLOAT_EQ(pose.eye_w, 6.0f);
    }
    const std::vector<u8> single = one_path(k_cmtp_quat3, {key_of(k_cmtp_quat3, true)});
    for (float x : {-1.0f, 0.0f, 0.25f, 3.5f}) {
        const gs_path_pose pose = sample(single, x);
        expect_near3(pose.eye, {10, 0, 0}, "one key");
        expect_near3(pose.target, {14, 0, 0}, "one key");
    }
}

TEST_F(keyframe_path, look_at_up_follows_roll_and_the_view_direction) {
    struct look_case {
        vec3 eye;
        vec3 target;
        float roll;
        vec3 up;
    };
    // Eye on the target looks along +z: a quarter roll turns up to +x.
    const look_case cases[] = {
        {{1, 2, 3}, {1, 2, 3}, 0.0f, {0, 1, 0}},
        {{1, 2, 3}, {1, 2, 3}, k_pi / 2, {1, 0, 0}},
        {{0, 0, 0}, {0, 0, 5}, k_pi, {0, -1, 0}},
        {{0, 0, 0}, {0, 5, 5}, 0.0f, {0, k_s45, -k_s45}},
    };
    for (const look_case& c : cases) {
        const cmtp_key k{
            {c.eye.x, c.eye.y, c.eye.z, 0}, {c.target.x, c.target.y, c.target.z, c.roll}, {}};
        const gs_path_pose pose = sample(one_path(k_cmtp_look_at, {k}), 0.0f);
        expect_near3(pose.up, c.up, "roll " + std::to_string(c.roll), 2e-3f);
    }
    // Without roll, up is perpendicular to the view and never points down.
    const float targets[][3] = {{1, 2, 3}, {-4, -7, 0.5f}, {0.1f, -9, -0.2f}, {3, 0, -3}};
    for (const auto& t : targets) {
        const cmtp_key k{{0, 0, 0, 0}, {t[0], t[1], t[2], 0}, {}};
        const gs_path_pose pose = sample(one_path(k_cmtp_look_at, {k}), 0.0f);
        const float len = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
        const float dot = (pose.up[0] * t[0] + pose.up[1] * t[1] + pose.up[2] * t[2]) / len;
        EXPECT_NEAR(dot, 0.0f, 2e-3f);
        EXPECT_GE(pose.up[1], 0.0f);
        EXPECT_NEAR(pose.up[0] * pose.up[0] + pose.up[1] * pose.up[1] + pose.up[2] * pose.up[2],
                    1.0f, 4e-3f);
    }
}

TEST_F(keyframe_path, pairs_interpolate_and_empty_paths_sample_to_zero) {
    const std::vector<u8> file = one_path(k_cmtp_quat3 | k_cmtp_pairs,
                                          {key_of(k_cmtp_quat3, false), key_of(k_cmtp_quat3, true)},
                                          false, 0x20000, {{{2, -4}}, {{6, 8}}});
    const gs_path_pose pose = sample(file, 0.25f);
    EXPECT_FLOAT_EQ(pose.pair[0], 3.0f);
    EXPECT_FLOAT_EQ(pose.pair[1], -1.0f);
    EXPECT_EQ(sample(one_path(0, {key_of(0, true)}), 0.25f).pair[0], 0.0f) << "no pairs";

    const gs_path_pose empty = sample(one_path(k_cmtp_pairs, {}), 2.0f);
    const gs_path_pose zero{};
    EXPECT_EQ(std::memcmp(&empty, &zero, sizeof zero), 0);
}

// Every layout with pairs, two paths, at positions between and past keys.
std::vector<gs_path_pose> poses_of(keyframe_path& f, const std::vector<u8>& file) {
    std::vector<gs_path_pose> out;
    gs_path* p = f.make(file);
    EXPECT_NE(p, nullptr);
    if (p == nullptr) {
        return out;
    }
    for (u32 i = 0; i < gs_path_count(p); ++i) {
        for (float x : {0.0f, 0.3f, 1.0f, 1.7f, 9.0f}) {
            gs_path_pose pose;
            gs_path_sample(*gs_path_at(p, i), &pose, x);
            out.push_back(pose);
        }
    }
    return out;
}

cmtp_plan mixed_plan(u32 layout, bool big, u32 version) {
    cmtp_plan plan;
    plan.big_endian = big;
    plan.version = version;
    cmtp_key odd{{1.5f, -2, 3, 4}, {0.2f, 0.3f, -0.1f, 0.9f}, {1000, -2000, 3000, 15000}};
    plan.paths.push_back({1,
                          layout | k_cmtp_pairs,
                          {key_of(layout, false), odd, key_of(layout, true)},
                          {{{1, 2}}, {{3, -4}}, {{5, 6}}}});
    plan.paths.push_back({2, layout, {odd, key_of(layout, true)}, {}});
    return plan;
}

bool same_poses(const std::vector<gs_path_pose>& a, const std::vector<gs_path_pose>& b) {
    return a.size() == b.size() && !a.empty() &&
           std::memcmp(a.data(), b.data(), a.size() * sizeof(gs_path_pose)) == 0;
}

TEST_F(keyframe_path, both_byte_orders_sample_alike) {
    for (u32 layout : {k_cmtp_look_at, k_cmtp_quat3, k_cmtp_quat16, 0u}) {
        const std::string what = "layout " + std::to_string(layout);
        const auto native =
            poses_of(*this, fixtures::cmtp_file(mixed_plan(layout, false, 0x20001)));
        EXPECT_TRUE(same_poses(
            native, poses_of(*this, fixtures::cmtp_file(mixed_plan(layout, true, 0x20001)))))
            << what;
        // A native file keeps its layout whatever its version.
        EXPECT_TRUE(same_poses(
            native, poses_of(*this, fixtures::cmtp_file(mixed_plan(layout, false, 0x10000)))))
            << what;
        // An old big-endian file is read with four-float rotations and no pairs.
        cmtp_plan flat = mixed_plan(layout, false, 0x10000);
        for (cmtp_path& p : flat.paths) {
            p.flags = 0;
            if (layout == k_cmtp_quat16) {
                for (cmtp_key& k : p.keys) {
                    std::memcpy(&k.tail[2], k.quat16.data(), 8);
                }
            }
        }
        EXPECT_TRUE(
            same_poses(poses_of(*this, fixtures::cmtp_file(flat)),
                       poses_of(*this, fixtures::cmtp_file(mixed_plan(layout, true, 0x10000)))))
            << what;
    }
}

TEST_F(keyframe_path, a_big_endian_image_is_swapped_once) {
    std::vector<u8> image = fixtures::cmtp_file(mixed_plan(k_cmtp_quat16, true, 0x20000));
    const std::vector<u8> native = fixtures::cmtp_file(mixed_plan(k_cmtp_quat16, false, 0x20000));
    EXPECT_EQ(gs_path_swap(image.data(), image.size(), nullptr), 0);
    EXPECT_EQ(image, native);
    EXPECT_EQ(gs_path_swap(image.data(), image.size(), nullptr), 1);
    EXPECT_EQ(image, native);

    // Two resources over one big-endian image read the same values.
    images_.push_back(fixtures::cmtp_file(mixed_plan(k_cmtp_look_at, true, 0x20000)));
    std::vector<u8>& shared = images_.back();
    gs_path* first = gs_path_create(shared.data(), shared.size(), {});
    gs_path* second = gs_path_create(shared.data(), shared.size(), {});
    ASSERT_TRUE(first != nullptr && second != nullptr);
    gs_path_pose a;
    gs_path_pose b;
    gs_path_sample(*gs_path_at(first, 0), &a, 1.4f);
    gs_path_sample(*gs_path_at(second, 0), &b, 1.4f);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    gs_path_release(first);
    gs_path_release(second);
}

TEST_F(keyframe_path, named_resources_are_shared_and_unnamed_ones_are_not) {
    images_.push_back(one_path(0, {key_of(0, false)}));
    std::vector<u8>& file = images_.back();
    const HashedName name("camera_a");
    gs_path* a = gs_path_create(file.data(), file.size(), name);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(gs_path_create(file.data(), file.size(), name), a);
    EXPECT_EQ(a->references.load(), 2);
    EXPECT_TRUE(gs_path_is_ready(a) && gs_path_is_done(a) && !gs_path_is_failed(a));
    EXPECT_EQ(gs_path_find(HashedName("CAMERA_A")), a);
    EXPECT_EQ(gs_path_add_ref(a), 4);
    EXPECT_EQ(gs_path_find(HashedName("camera_b")), nullptr);

    gs_path* c = gs_path_create(file.data(), file.size(), {});
    gs_path* d = gs_path_create(file.data(), file.size(), {});
    ASSERT_TRUE(c != nullptr && d != nullptr);
    EXPECT_NE(c, d);
    EXPECT_EQ(gs_path_find(HashedName{}), nullptr) << "the empty key is never cached";
    EXPECT_EQ(gs_path_release(c), 0);
    EXPECT_EQ(gs_path_release(d), 0);

    for (s32 left : {3, 2, 1, 0}) {
        EXPECT_EQ(gs_path_release(a), left);
    }
    EXPECT_EQ(gs_path_find(name), nullptr) << "the last release leaves the cache";
}

// ---- corrupt images

struct corrupt_case {
    const char* name;
    const char* check;
    void (*spoil)(std::vector<u8>& file);
};

constexpr std::size_t k_entry1 = fixtures::k_cmtp_entries_offset + 16;

const corrupt_case k_corrupt[] = {
    {"empty", "shorter than the header", [](std::vector<u8>& f) { f.clear(); }},
    {"header cut", "shorter than the header", [](std::vector<u8>& f) { f.resize(31); }},
    {"magic", "magic is not CMTP", [](std::vector<u8>& f) { f[3] = 'Q'; }},
    {"entries cut", "path entries past the end", [](std::vector<u8>& f) { f.resize(40); }},
    {"path count overflow", "path entries past the end",
     [](std::vector<u8>& f) {
         fixtures::cmtp_put32(f, fixtures::k_cmtp_count_offset, 0xFFFFFFFFu);
     }},
    {"keys cut", "keys or pairs past the end",
     [](std::vector<u8>& f) { f.resize(f.size() - 8 * 3 - 1); }},
    {"pairs cut", "keys or pairs past the end", [](std::vector<u8>& f) { f.resize(f.size() - 1); }},
    {"key count overflow", "keys or pairs past the end",
     [](std::vector<u8>& f) {
         fixtures::cmtp_put32(f, k_entry1 + fixtures::k_cmtp_entry_count, 0x08000000u);
     }},
    {"key count past the end", "keys or pairs past the end",
     [](std::vector<u8>& f) {
         fixtures::cmtp_put32(f, k_entry1 + fixtures::k_cmtp_entry_count, 4);
     }},
    {"offset past the end", "key offset past the end",
     [](std::vector<u8>& f) {
         fixtures::cmtp_put32(f, k_entry1 + fixtures::k_cmtp_entry_offset, 0xFFFFFFF0u);
     }},
    {"offset into the entries", "keys overlap the header or the path entries",
     [](std::vector<u8>& f) {
         fixtures::cmtp_put32(f, k_entry1 + fixtures::k_cmtp_entry_offset, 40);
     }},
};

// Two paths: a look-at path of two keys, then a 16-bit rotation path of
// three keys with pairs, last in the file.
std::vector<u8> corrupt_base(bool big) {
    cmtp_plan plan;
    plan.big_endian = big;
    plan.paths.push_back(
        {1, k_cmtp_look_at, {key_of(k_cmtp_look_at, false), key_of(k_cmtp_look_at, true)}, {}});
    plan.paths.push_back(
        {2,
         k_cmtp_quat16 | k_cmtp_pairs,
         {key_of(k_cmtp_quat16, false), key_of(k_cmtp_quat16, true), key_of(k_cmtp_quat16, true)},
         {{{1, 2}}, {{3, 4}}, {{5, 6}}}});
    return fixtures::cmtp_file(plan);
}

TEST_F(keyframe_path, corrupt_images_are_refused_untouched_with_one_line) {
    for (bool big : {false, true}) {
        {
            std::vector<u8> intact = corrupt_base(big);
            ASSERT_NE(make(intact), nullptr) << "the base file loads";
        }
        for (const corrupt_case& c : k_corrupt) {
            std::vector<u8> file = corrupt_base(big);
            c.spoil(file);
            // Exactly the file's bytes, so that a read past them is caught.
            std::vector<u8> exact(file);
            exact.shrink_to_fit();
            testing_support::debug_capture capture;
            EXPECT_EQ(gs_path_create(exact.empty() ? nullptr : exact.data(), exact.size(),
                                     HashedName("spoilt")),
                      nullptr)
                << c.name;
            EXPECT_EQ(exact, file) << c.name << ": nothing is swapped";
            EXPECT_EQ(gs_path_find(HashedName("spoilt")), nullptr) << c.name;
            const auto lines = capture.texts();
            ASSERT_EQ(lines.size(), 1u) << c.name;
            EXPECT_NE(lines[0].find(std::string("gs: keyframe path refused: ") + c.check),
                      std::string::npos)
                << c.name << ": " << lines[0];
        }
    }
}

}  // namespace
