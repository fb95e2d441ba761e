// Programs made from several threads at once, and a shader archive destroyed
// while its asynchronous read is held in flight.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/file/file_object.h"
#include "engine/file/file_request.h"
#include "engine/gs/gs_program.h"
#include "engine/gs/gs_shader_archive.h"
#include "tests/engine/file/forwarding_access.h"
#include "tests/engine/gs/gs_archive_fixture.h"

namespace {

using namespace vmk;

// Holds every read until released, and says which file it holds.
class held_access final : public forwarding_access {
public:
    explicit held_access(isl_file_access* inner) : forwarding_access(inner) {}

    s64 read(handle h, void* buffer, u32 count) override {
        hold(h);
        return inner_->read(h, buffer, count);
    }
    s64 read_at(handle h, void* buffer, u32 count, s64 position) override {
        hold(h);
        return inner_->read_at(h, buffer, count, position);
    }
    handle wait_held() {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [&] { return held_ != 0; });
        return held_;
    }
    void release() {
        {
            std::lock_guard<std::mutex> g(m_);
            open_ = true;
        }
        cv_.notify_all();
    }

private:
    void hold(handle h) {
        std::unique_lock<std::mutex> g(m_);
        held_ = h;
        cv_.notify_all();
        cv_.wait(g, [&] { return open_; });
    }
    std::mutex m_;
    std::condition_variable cv_;
    handle held_ = 0;
    bool open_ = false;
};

using gs_test::archive_fixture;
using gs_test::program_fixture;

TEST_F(program_fixture, one_program_per_name_from_many_threads) {
    const fixtures::bytes effect = fixtures::write_effect(gs_test::simple("fx_shared", 1));
    constexpr int k_threads = 4;
    u64 handles[k_threads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([&, t] {
            handles[t] = gs_effect_program_create(effect.data(), effect.size(), "shared.fxo");
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (const u64 h : handles) {
        EXPECT_EQ(h, handles[0]);
    }
    ASSERT_NE(handles[0], 0u);
    EXPECT_EQ(gs_program_find_object(HashedName("fx_shared"))->references.load(),
              static_cast<u32>(k_threads));
    threads.clear();
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([&] { gs_program_release(handles[0]); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(gs_program_find_object(HashedName("fx_shared")), nullptr);
}

TEST_F(archive_fixture, destroy_cancels_a_held_read_and_creates_nothing) {
    const std::string path = put("held.par", {effect("a.fxo", "fx_a", 1)});
    held_access held(file_get_access());
    isl_file_access* previous = file_set_access(&held);
    cgs_shader_archive* a =
        gs_shader_archive_open(path.c_str(), k_shader_archive_read_async, nullptr);
    ASSERT_NE(a, nullptr);
    const handle file = held.wait_held();
    EXPECT_FALSE(gs_shader_archive_is_done(a));
    std::thread destroyer([&] { gs_shader_archive_destroy(a); });
    // The held read is let go only once the destroy has cancelled it.
    for (int i = 0; i < 10000 && file_is_cancelled(file) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_NE(file_is_cancelled(file), 0u);
    held.release();
    destroyer.join();
    EXPECT_EQ(gs_program_find_object(HashedName("fx_a")), nullptr);
    file_set_access(previous);
}

}  // namespace
