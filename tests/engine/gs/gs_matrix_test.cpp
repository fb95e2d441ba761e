// Matrices of a render context: the registers they fill, the projections
// built, the screen conversions and the per-thread stacks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "engine/core/thread_record.h"
#include "engine/gs/gs_matrix.h"

namespace {

using namespace vmk;

class matrix_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = gs_current_context();
        c = &g_render_contexts[2];
        gs_view_of(c) = gs_view_state{};
        std::memset(c->vs_constants, 0, sizeof c->vs_constants);
        std::memset(c->ps_constants, 0, sizeof c->ps_constants);
        c->vs_const_dirty = c->ps_const_dirty = 0;
        gs_set_current_context(c);
    }
    void TearDown() override { gs_set_current_context(previous_); }

    vec4 vs(u32 reg) const {
        vec4 v;
        std::memcpy(&v, c->vs_constants + reg * 16, 16);
        return v;
    }
    vec4 ps(u32 reg) const {
        vec4 v;
        std::memcpy(&v, c->ps_constants + reg * 16, 16);
        return v;
    }

    cgs_render_context* c = nullptr;

private:
    cgs_render_context* previous_ = nullptr;
};

void expect_near(const vec4& a, const vec4& b, float eps, const char* what) {
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_NEAR(a[i], b[i], eps) << what << " lane " << i;
    }
}

TEST_F(matrix_fixture, an_equal_matrix_is_not_set_again) {
    mat4 w = mat4::identity();
    w.row[3] = {1, 2, 3, 1};
    gs_set_world_matrix(w);
    EXPECT_EQ(c->vs_const_dirty, u64{1} << 26);
    expect_near(vs(104), {1, 0, 0, 1}, 0, "W^T row 0 holds the x translation");
    c->vs_const_dirty = 0;
    gs_set_world_matrix(w);
    EXPECT_EQ(c->vs_const_dirty, 0u);

    // The 3x4 form compares only the three rows it is given.
    const vec4 rows[3] = {vs(104), vs(105), vs(106)};
    gs_set_world_matrix_3x4(rows);
    EXPECT_EQ(c->vs_const_dirty, 0u);
}

TEST_F(matrix_fixture, look_at_builds_the_view_and_its_eye) {
    gs_set_look_at({0, 0, 5, 0}, {0, 0, 0, 0}, {0, 1, 0, 0});
    const gs_view_state& s = gs_view_of(c);
    for (u32 r = 0; r < 3; ++r) {
        expect_near(s.view.row[r], mat4::identity().row[r], 1e-6f, "rotation");
    }
    expect_near(s.view.row[3], {0, 0, -5, 1}, 1e-6f, "translation");
    expect_near(vs(56), {0, 0, 5, 0}, 1e-6f, "vertex eye");
    expect_near(ps(56), {0, 0, 5, 0}, 1e-6f, "pixel eye");
    expect_near(ps(59), {0, 0, 1, -5}, 1e-6f, "view z row");
}

TEST_F(matrix_fixture, perspective_maps_near_to_one_and_far_to_zero) {
    gs_set_perspective(0x4000, 1.0f, 100.0f, 1.0f);
    const gs_view_state& s = gs_view_of(c);
    expect_near(s.projection.row[0], {1, 0, 0, 0}, 1e-6f, "row 0");
    expect_near(s.projection.row[2], {0, 0, 1.0f / 99.0f, -1}, 1e-7f, "row 2");
    expect_near(s.projection.row[3], {0, 0, 100.0f / 99.0f, 0}, 1e-6f, "row 3");
    expect_near(s.near_far, {-1, -100, 0, 0}, 0, "near/far pair");
    EXPECT_NEAR(gs_view_to_screen({0, 0, -1, 1}).w, 1.0f, 1e-6f);
    EXPECT_NEAR(gs_view_to_screen({0, 0, -100, 1}).w, 0.0f, 1e-6f);
    // P'^T reaches registers 92-95: column 2 of P is register 94.
    expect_near(vs(94), {0, 0, 1.0f / 99.0f, 100.0f / 99.0f}, 1e-6f, "register 94");

    // Past a half turn the table entry is negated: the cotangent turns negative.
    gs_set_perspective(0x9000, 1.0f, 100.0f, 1.0f);
    EXPECT_LT(s.projection.row[1].y, 0.0f);
    // Aspect 0 takes the viewport's width over its height.
    gs_view_of(c).viewport_size = {1600, 800, 0, 0};
    gs_set_perspective(0x4000, 1.0f, 100.0f, 0.0f);
    EXPECT_NEAR(s.projection.row[0].x, 0.5f, 1e-6f);
    EXPECT_NEAR(s.projection.row[1].y, 1.0f, 1e-6f);
}

TEST_F(matrix_fixture, screen_and_world_convert_both_ways) {
    gs_set_look_at({3, 2, 10, 0}, {1, 0, 0, 0}, {0, 1, 0, 0});
    gs_set_perspective(0x3000, 0.5f, 500.0f, 16.0f / 9.0f);
    const vec4 centre = gs_world_to_screen({1, 0, 0, 0});
    EXPECT_NEAR(centre.x, 0.5f, 1e-5f);
    EXPECT_NEAR(centre.y, 0.5f, 1e-5f);
    EXPECT_LT(centre.z, 0.0f) << "in front of the camera";

    const vec4 points[] = {{1, 0, 0, 0}, {4, -2, 3, 0}, {-6, 5, -20, 0}};
    for (const vec4& p : points) {
        const vec4 sc = gs_world_to_screen(p);
        const vec4 back = gs_screen_to_world(sc.x, sc.y, sc.z);
        expect_near(back, {p.x, p.y, p.z, back.w}, 1e-3f, "round trip");
    }
    // Screen y grows downwards.
    EXPECT_LT(gs_world_to_screen({1, 1, 0, 0}).y, 0.5f);
}

TEST(matrix_stacks, created_bound_shared_and_released) {
    ASSERT_EQ(gs_create_matrix_stacks(4), 0u);
    cmm_matrix_stack* s = gs_current_matrix_stack();
    ASSERT_EQ(s, gs_matrix_stack(0));
    EXPECT_EQ(s->top(), mat4::identity());
    EXPECT_EQ(s->depth(), 1u);

    // A phase worker shares the main stack by a reference of its own.
    cmm_matrix_stack_heap* shared = gs_matrix_stack(0);
    shared->add_ref();
    gs_set_matrix_stack_index(3);
    gs_bind_matrix_stack();
    EXPECT_EQ(gs_current_matrix_stack(), gs_matrix_stack(3));
    gs_set_matrix_stack_index(0);
    gs_destroy_matrix_stacks();
    EXPECT_EQ(gs_current_matrix_stack(), nullptr);
    EXPECT_EQ(shared->top(), mat4::identity()) << "still alive for its other holder";
    shared->release();
}

// A thread that never set its draw index draws with the stack of its job
// worker number; one it set wins, and the same word decides whether a
// released context leaves the thread without one.
TEST(matrix_stacks, a_thread_binds_the_stack_of_its_draw_index) {
    ASSERT_EQ(gs_create_matrix_stacks(4), 0u);
    struct row {
        u32 worker;
        s64 set;  // -1: left unset
        u32 stack;
    };
    const row rows[] = {{0, -1, 0}, {4, -1, 4}, {11, -1, 11}, {40, -1, 0}, {4, 7, 7}, {4, 0, 0}};
    for (const row& r : rows) {
        cmm_matrix_stack* bound = nullptr;
        u32 index = 0;
        std::thread([&] {
            this_thread().job_worker_index = r.worker;
            if (r.set >= 0) {
                gs_set_matrix_stack_index(static_cast<u32>(r.set));
            }
            gs_bind_matrix_stack();
            bound = gs_current_matrix_stack();
            index = gs_draw_index();
        }).join();
        EXPECT_EQ(bound, gs_matrix_stack(r.stack)) << "worker " << r.worker << " set " << r.set;
        EXPECT_EQ(index, r.set >= 0 ? static_cast<u32>(r.set) : r.worker);
    }
    gs_destroy_matrix_stacks();
}

}  // namespace
