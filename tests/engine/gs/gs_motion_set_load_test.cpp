// Motion sets read by path: a file read twice gives one set, a file that
// cannot be read or prepared gives none; read in the background, a set tells
// its completions once and ends ready or empty.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/file/completion_event.h"
#include "engine/gs/gs_model.h"
#include "engine/gs/gs_motion_set.h"
#include "engine/gs/gs_system.h"
#include "tests/engine/file/file_layer_fixture.h"
#include "tools/fixtures/gsgt_writer.h"

namespace vmk {
namespace {

class GsMotionSetLoad : public testing::FileLayer {
protected:
    void SetUp() override {
        FileLayer::SetUp();
        previous_ = g_cgs_system.exchange(system_.get());
    }
    void TearDown() override {
        for (handle h : events_) {
            completion_event_destroy_handle(h);
        }
        g_cgs_system.store(previous_);
        FileLayer::TearDown();
    }

    struct heard {
        std::atomic<u32> fired{0};
        std::atomic<s64> status{0};
        std::atomic<u64> set{0};
    };
    handle completion(heard* h) {
        events_.push_back(completion_event_create(
            [](handle, u64 a, u64 b, void* user) {
                auto* w = static_cast<heard*>(user);
                w->status.store(static_cast<s64>(a));
                w->set.store(b);
                w->fired.fetch_add(1);
            },
            h));
        return events_.back();
    }
    static bool wait_fired(const heard& h) {
        for (int i = 0; i < 5000 && h.fired.load() == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return h.fired.load() != 0;
    }
    static bool wait_settled(const cgs_motion_set* set) {
        for (int i = 0; i < 5000 && !gs_motion_set_is_settled(set); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return gs_motion_set_is_settled(set);
    }

private:
    std::vector<handle> events_;
    std::unique_ptr<cgs_system> system_ = std::make_unique<cgs_system>();
    cgs_system* previous_ = nullptr;
};

std::vector<u8> walk_file() {
    fixtures::gsgt_file file;
    file.name = "walk";
    file.big_endian = true;
    file.motions = {{1,
                     10,
                     0,
                     "step",
                     {{"hips", {fixtures::gsgt_floats(0x1, 6, {0, 10}, {0, 0, 0, 1, 2, 3})}}}}};
    return fixtures::write_gsgt(file);
}

TEST_F(GsMotionSetLoad, AFileReadTwiceGivesOneSet) {
    fixtures::gsgt_file file;
    file.name = "walk";  // the name record matches the file's stem
    file.big_endian = true;
    file.motions = {{1,
                     10,
                     0,
                     "step",
                     {{"hips", {fixtures::gsgt_floats(0x1, 6, {0, 10}, {0, 0, 0, 1, 2, 3})}}}}};
    const std::vector<u8> bytes = fixtures::write_gsgt(file);
    put("motion/walk.gmt", std::string(bytes.begin(), bytes.end()));
    put("motion/broken.gmt", std::string(bytes.begin(), bytes.begin() + 128));

    cgs_motion_set* first = gs_motion_set_load(at("motion/walk.gmt").c_str(), 0, nullptr);
    ASSERT_NE(first, nullptr);
    cgs_motion_set* second = gs_motion_set_load(at("motion/WALK.gmt").c_str(), 0, nullptr);
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->refs.load(), 2u);
    gs_anim_values v;
    gs_anim_evaluate(gs_motion_set_clip(first, 0), &v, 0, 5, ~0u);
    EXPECT_EQ(v.translation, (vec4{0.5f, 1, 1.5f, 0}));
    EXPECT_EQ(gs_motion_set_load(at("motion/broken.gmt").c_str(), 0, nullptr), nullptr);
    EXPECT_EQ(gs_motion_set_load(at("motion/missing.gmt").c_str(), 0, nullptr), nullptr);
    EXPECT_EQ(gs_motion_set_release(second), 1u);
    EXPECT_EQ(gs_motion_set_release(first), 0u);
}

TEST_F(GsMotionSetLoad, ABackgroundSetFillsAndTellsItsCompletionsOnce) {
    const std::vector<u8> bytes = walk_file();
    put("motion/walk.gmt", std::string(bytes.begin(), bytes.end()));
    heard first, second, late;
    cgs_motion_set* set = nullptr;
    ASSERT_EQ(gs_motion_set_load_into(&set, at("motion/walk.gmt").c_str(), k_motion_set_async,
                                      nullptr, completion(&first)),
              k_ok);
    ASSERT_NE(set, nullptr);
    // Asked again while it may still be loading: the same set, which tells
    // this completion too (at once, if it has finished meanwhile).
    cgs_motion_set* again = nullptr;
    ASSERT_EQ(gs_motion_set_load_into(&again, at("motion/WALK.gmt").c_str(), k_motion_set_async,
                                      nullptr, completion(&second)),
              k_ok);
    EXPECT_EQ(again, set);
    ASSERT_TRUE(wait_fired(first));
    ASSERT_TRUE(wait_fired(second));
    ASSERT_TRUE(wait_settled(set));
    EXPECT_EQ(first.status.load(), 1);
    EXPECT_EQ(second.status.load(), 1);
    EXPECT_EQ(first.set.load(), reinterpret_cast<u64>(set));
    EXPECT_TRUE(gs_motion_set_is_ready(set));
    EXPECT_FALSE(gs_motion_set_is_empty(set));
    EXPECT_EQ(gs_motion_set_find_motion(set, HashedName("step")), 0);
    gs_anim_values v;
    gs_anim_evaluate(gs_motion_set_clip(set, 0), &v, 0, 5, ~0u);
    EXPECT_EQ(v.translation, (vec4{0.5f, 1, 1.5f, 0}));

    // Found finished: the completion hears 1 at once and nothing is read.
    std::filesystem::remove(at("motion/walk.gmt"));
    cgs_motion_set* third = nullptr;
    ASSERT_EQ(gs_motion_set_load_into(&third, at("motion/walk.gmt").c_str(), k_motion_set_async,
                                      nullptr, completion(&late)),
              k_ok);
    EXPECT_EQ(third, set);
    EXPECT_EQ(late.fired.load(), 1u);
    EXPECT_EQ(late.status.load(), 1);
    EXPECT_EQ(set->refs.load(), 3u);
    EXPECT_EQ(first.fired.load() + second.fired.load(), 2u) << "each completion fires once";
    EXPECT_EQ(gs_motion_set_release(third), 2u);
    EXPECT_EQ(gs_motion_set_release(again), 1u);
    EXPECT_EQ(gs_motion_set_release(set), 0u);
    EXPECT_EQ(gs_motion_set_find(gs_model_path_name(at("motion/walk.gmt").c_str())), nullptr);
}

TEST_F(GsMotionSetLoad, AFailedBackgroundReadLeavesAnEmptySet) {
    const std::vector<u8> bytes = walk_file();
    put("motion/short.gmt", std::string(bytes.begin(), bytes.begin() + 128));
    std::vector<u8> spoilt = bytes;
    spoilt[0x30] = 0xFF;  // a motion count (big-endian) far past the file
    put("motion/spoilt.gmt", std::string(spoilt.begin(), spoilt.end()));
    for (const char* name : {"motion/short.gmt", "motion/spoilt.gmt", "motion/missing.gmt"}) {
        heard h;
        cgs_motion_set* set = nullptr;
        // The read starts; the open, or the check of what was read, fails later.
        ASSERT_EQ(gs_motion_set_load_into(&set, at(name).c_str(), k_motion_set_async, nullptr,
                                          completion(&h)),
                  k_ok)
            << name;
        ASSERT_NE(set, nullptr) << name;
        ASSERT_TRUE(wait_fired(h)) << name;
        ASSERT_TRUE(wait_settled(set)) << name;
        EXPECT_EQ(h.status.load(), -1) << name;
        EXPECT_TRUE(gs_motion_set_is_empty(set)) << name;
        EXPECT_FALSE(gs_motion_set_is_ready(set)) << name;
        EXPECT_EQ(gs_motion_set_clip(set, 0), nullptr) << name;
        EXPECT_EQ(gs_motion_set_release(set), 0u) << name;
    }
    // A load that cannot start at all (no path) reports it at once.
    heard h;
    cgs_motion_set* none = nullptr;
    EXPECT_EQ(gs_motion_set_load_async(&none, HashedName("x"), nullptr, 0, nullptr, completion(&h)),
              k_fail);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(h.status.load(), -1);
}

TEST_F(GsMotionSetLoad, ASetLetGoWhileLoadingIsFreedByItsRead) {
    const std::vector<u8> bytes = walk_file();
    put("motion/walk.gmt", std::string(bytes.begin(), bytes.end()));
    const HashedName name = gs_model_path_name(at("motion/walk.gmt").c_str());
    // Whether the read is still in flight or has just ended, the last
    // release takes the set out of the registry at once; the sanitizers see
    // the rest (no use after free, nothing leaked).
    for (int round = 0; round < 20; ++round) {
        heard h;
        cgs_motion_set* set = nullptr;
        ASSERT_EQ(gs_motion_set_load_into(&set, at("motion/walk.gmt").c_str(), k_motion_set_async,
                                          nullptr, completion(&h)),
                  k_ok);
        EXPECT_EQ(gs_motion_set_release(set), 0u);
        EXPECT_EQ(gs_motion_set_find(name), nullptr);
        EXPECT_LE(h.fired.load(), 1u);
    }
    // A new load after all that is a fresh, complete set; when it has been
    // told, the reads queued before it have ended too.
    heard last;
    cgs_motion_set* set = nullptr;
    ASSERT_EQ(gs_motion_set_load_into(&set, at("motion/walk.gmt").c_str(), k_motion_set_async,
                                      nullptr, completion(&last)),
              k_ok);
    ASSERT_TRUE(wait_fired(last));
    ASSERT_TRUE(wait_settled(set));
    EXPECT_TRUE(gs_motion_set_is_ready(set));
    EXPECT_EQ(gs_motion_set_release(set), 0u);
}

}  // namespace
}  // namespace vmk
