#include "src/render/draw_snapshot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/gs/gs_pass_state.h"
#include "engine/gs/render_core.h"
#include "src/render/render_service.h"
#include "tests/engine/gs/gs_fixture.h"

namespace {

using render::DrawSnapshot;
using vmk::u32;

// The shadow and light sides of the seam: what each call saw, in order,
// with the thread's draw index.
struct snapshot_seam final : render::service {
    std::vector<std::string> calls;
    void note(const char* what) { calls.push_back(what + std::to_string(vmk::gs_draw_index())); }
    void shadow_save_draw_state(void* state) override {
        note("shadow save ");
        auto* s = static_cast<render::shadow_draw_state*>(state);
        s->apply_alpha_test = 1;
        s->screen_normals = 7;
    }
    void shadow_restore_draw_state(const void* state) override {
        note("shadow restore ");
        restored = *static_cast<const render::shadow_draw_state*>(state);
    }
    void light_capture_state(void* state, u32 size) override {
        note("light capture ");
        ASSERT_EQ(size, render::k_snapshot_light_bytes);
        std::memset(state, 0x5A, size);
    }
    void light_restore_state(const void* state, u32 size) override {
        note("light restore ");
        light_byte = static_cast<const vmk::u8*>(state)[size - 1];
    }
    void light_apply_snapshot_fog(const void*, u32) override { note("fog "); }

    render::shadow_draw_state restored;
    vmk::u8 light_byte = 0;
};

class DrawSnapshotTest : public gs_test::core_fixture {
protected:
    void SetUp() override {
        core_fixture::SetUp();
        previous_ = render::install_seam(&seam_);
    }
    void TearDown() override {
        render::install_seam(previous_);
        core_fixture::TearDown();
    }
    snapshot_seam seam_;
    render::service* previous_ = nullptr;
};

TEST_F(DrawSnapshotTest, AWorkerDrawsOnTheLentContextWithTheRecordingThreadsState) {
    const u32 lent_before = vmk::g_render_system->lent.load();
    vmk::gs_set_current_pass(14);
    DrawSnapshot snapshot;
    ASSERT_TRUE(snapshot.Capture());
    EXPECT_FALSE(snapshot.Capture());  // holds a block already
    ASSERT_NE(snapshot.context(), nullptr);
    EXPECT_NE(snapshot.context(), &main());
    EXPECT_EQ(snapshot.pass(), 14);
    EXPECT_EQ(vmk::g_render_system->lent.load(), lent_before + 1);
    vmk::cgs_render_context* const lent = snapshot.context();

    vmk::cgs_render_context* seen = nullptr;
    vmk::s32 worker_pass = 0, worker_pass_after = 0;
    std::thread worker([&] {
        vmk::gs_set_draw_index(3);
        snapshot.Begin();
        seen = vmk::gs_current_context();
        worker_pass = vmk::gs_current_pass();
        snapshot.End();
        worker_pass_after = vmk::gs_current_pass();
        snapshot.End();  // a second end does nothing
    });
    worker.join();
    EXPECT_EQ(seen, lent);
    EXPECT_EQ(worker_pass, 14);
    EXPECT_EQ(worker_pass_after, -1);
    EXPECT_EQ(vmk::gs_current_pass(), 14);  // the recording thread's own
    EXPECT_EQ(snapshot.context(), nullptr);
    EXPECT_EQ(vmk::g_render_system->lent.load(), lent_before);
    EXPECT_EQ(seam_.restored.apply_alpha_test, 1u);
    EXPECT_EQ(seam_.restored.screen_normals, 7u);
    EXPECT_EQ(seam_.light_byte, 0x5A);
    const std::vector<std::string> expected = {"shadow save 0", "light capture 0",
                                               "shadow restore 3", "light restore 3", "fog 3"};
    EXPECT_EQ(seam_.calls, expected);
    vmk::gs_set_current_pass(-1);

    // A snapshot that holds nothing begins and ends nothing.
    DrawSnapshot empty;
    empty.Begin();
    empty.End();
    EXPECT_EQ(seam_.calls.size(), expected.size());
}

}  // namespace
