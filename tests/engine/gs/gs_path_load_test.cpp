// Keyframe path files loaded by path over the started file layer, read at
// once or in the background, and what the waiters hear.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/system.h"
#include "engine/file/completion_event.h"
#include "engine/file/file_object.h"
#include "engine/file/fs_helpers.h"
#include "engine/gs/gs_path.h"
#include "tests/engine/gs/gs_context_fixture.h"
#include "tests/platform/debug_capture.h"
#include "tools/fixtures/cmtp_writer.h"

namespace vmk {
namespace {

struct heard {
    std::atomic<u32> fired{0};
    std::atomic<s64> status{0};
    std::atomic<u64> value{0};
};

void on_complete(handle, u64 a, u64 b, void* user) {
    auto* h = static_cast<heard*>(user);
    h->status.store(static_cast<s64>(a));
    h->value.store(b);
    h->fired.fetch_add(1);
}

class path_files : public gs_test::context_fixture {
protected:
    void SetUp() override {
        context_fixture::SetUp();
        ASSERT_GE(system_init(nullptr), 0);
        ASSERT_EQ(file_initialize(32, nullptr), k_ok);
        char folder[] = "/tmp/vmk_paths_XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        root = folder;
        ASSERT_TRUE(fs_set_data_root(folder));
    }
    void TearDown() override {
        for (handle h : events) {
            completion_event_destroy_handle(h);
        }
        file_terminate();
        system_shutdown();
        fs_set_data_root(nullptr);
        std::filesystem::remove_all(root);
        context_fixture::TearDown();
    }
    std::string write(const std::string& name, const std::vector<u8>& data) {
        const std::string path = root + "/" + name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()),
                   static_cast<std::streamsize>(data.size()));
        return path;
    }
    handle completion(heard* h) {
        events.push_back(completion_event_create(on_complete, h));
        return events.back();
    }
    static bool wait_done(const gs_path* p) {
        for (int i = 0; i < 5000 && !gs_path_is_done(p); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return gs_path_is_done(p);
    }
    static bool wait_fired(const heard& h) {
        for (int i = 0; i < 5000 && h.fired.load() == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return h.fired.load() != 0;
    }

    std::string root;
    std::vector<handle> events;
};

// A big-endian file of one rotation path: eye (1, 2, 3) looking along +z
// from distance 2.
std::vector<u8> camera_file() {
    fixtures::cmtp_plan plan;
    plan.big_endian = true;
    plan.paths.push_back({0, k_cmtp_quat3, {{{1, 2, 3, 0}, {2, 0, 0, 0}, {}}}, {}});
    return fixtures::cmtp_file(plan);
}

void expect_camera(const gs_path* p) {
    ASSERT_TRUE(gs_path_is_ready(p));
    ASSERT_EQ(gs_path_count(p), 1u);
    gs_path_pose pose;
    gs_path_sample(*gs_path_at(p, 0), &pose, 0.0f);
    EXPECT_EQ(pose.eye[2], 3.0f);
    EXPECT_EQ(pose.target[2], 5.0f);
}

TEST_F(path_files, a_file_read_at_once_is_shared_by_its_stem) {
    const std::string path = write("Cam_A.cmtp", camera_file());
    gs_path* p = nullptr;
    ASSERT_EQ(gs_path_load(&p, path.c_str(), 0, nullptr, 0), k_ok);
    expect_camera(p);
    EXPECT_NE(p->file.load(), nullptr) << "the resource owns its file buffer";
    EXPECT_EQ(gs_path_load_ref((root + "/sub/../cam_a.cmtp").c_str(), 0, nullptr), p);
    EXPECT_EQ(gs_path_find(HashedName("cam_a")), p);
    EXPECT_EQ(p->references.load(), 3);
    EXPECT_EQ(gs_path_release(p), 2);
    EXPECT_EQ(gs_path_release(p), 1);
    EXPECT_EQ(gs_path_release(p), 0);
    EXPECT_EQ(gs_path_find(HashedName("cam_a")), nullptr);
}

TEST_F(path_files, a_background_read_tells_its_waiters) {
    const std::string path = write("cam_b.cmtp", camera_file());
    heard first;
    gs_path* p = nullptr;
    ASSERT_EQ(gs_path_load(&p, path.c_str(), k_gs_path_load_async, nullptr, completion(&first)),
              k_ok);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(wait_fired(first));
    ASSERT_TRUE(wait_done(p));
    EXPECT_EQ(first.status.load(), 1);
    EXPECT_EQ(first.value.load(), reinterpret_cast<u64>(p));
    expect_camera(p);

    // Found finished: the waiter hears 1 at once.
    heard second;
    gs_path* again = nullptr;
    ASSERT_EQ(
        gs_path_load(&again, path.c_str(), k_gs_path_load_async, nullptr, completion(&second)),
        k_ok);
    EXPECT_EQ(again, p);
    EXPECT_EQ(second.fired.load(), 1u);
    EXPECT_EQ(second.status.load(), 1);
    gs_path_release(again);
    // The read's own reference went with its completion.
    for (int i = 0; i < 5000 && p->references.load() != 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(gs_path_release(p), 0);
}

TEST_F(path_files, failed_loads_are_done_and_failed) {
    std::vector<u8> spoilt = camera_file();
    spoilt.resize(spoilt.size() - 4);
    const std::string corrupt = write("spoilt.cmtp", spoilt);
    const std::string missing = root + "/missing.cmtp";

    testing_support::debug_capture capture;
    gs_path* p = nullptr;
    EXPECT_EQ(gs_path_load(&p, corrupt.c_str(), 0, nullptr, 0), k_fail);
    EXPECT_EQ(p, nullptr);
    const auto lines = capture.texts();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("keyframe path refused: keys or pairs past the end"), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("spoilt.cmtp"), std::string::npos) << lines[0];
    EXPECT_EQ(gs_path_load_ref(missing.c_str(), 0, nullptr), nullptr);

    for (const std::string& path : {corrupt, missing}) {
        heard h;
        // Both reads start; the open, or the check of what was read, fails later.
        ASSERT_EQ(gs_path_load(&p, path.c_str(), k_gs_path_load_async, nullptr, completion(&h)),
                  k_ok);
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(wait_done(p)) << path;
        EXPECT_TRUE(gs_path_is_failed(p)) << path;
        EXPECT_FALSE(gs_path_is_ready(p)) << path;
        ASSERT_TRUE(wait_fired(h)) << path;
        EXPECT_LT(h.status.load(), 0) << path;
        for (int i = 0; i < 5000 && p->references.load() != 1; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(gs_path_release(p), 0) << path;
    }
}

}  // namespace
}  // namespace vmk
