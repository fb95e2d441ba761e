// Screen projection against the current camera, the near-plane clip, the
// distance fade and the debug boxes and rectangle.
#include "src/camera/camera_screen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "engine/gs/gs_prim.h"
#include "engine/gs/render_core.h"
#include "src/ui/ui_service.h"
#include "tests/src/camera/camera_fixture.h"

namespace camera_test {
namespace {

using util::line_vertex;

// A camera at the origin looking along +z, current and built.
class screen_fixture : public camera_fixture {
protected:
    void SetUp() override {
        camera_fixture::SetUp();
        vec4 e{0, 0, 0, 0};
        vec4 t{0, 0, 10, 0};
        cam.SetEye(e);
        cam.SetTarget(t);
        manager.current = &cam;
        cam.BuildView(16.0f / 9.0f);
    }
    plain_camera cam;
};

TEST_F(screen_fixture, points_project_onto_the_virtual_screen) {
    struct row {
        vec4 point;
        bool in_front;
        float x, y;  // NaN: not checked
    };
    const float any = NAN;
    const row rows[] = {
        {{0, 0, 10, 0}, true, 640.0f, 360.0f},
        {{0, 0, 0.2f, 0}, true, 640.0f, 360.0f},
        {{0, 0, 0.1f, 0}, false, 640.0f, 360.0f},
        {{0, 0, -5, 0}, false, any, any},
    };
    for (const row& r : rows) {
        vec4 out{-1, -1, -1, -1};
        EXPECT_EQ(util::project_to_screen(&out, r.point), r.in_front) << r.point.z;
        EXPECT_NE(out.x, -1.0f) << "written in every case";
        if (!std::isnan(r.x)) {
            EXPECT_NEAR(out.x, r.x, 1e-3f) << r.point.z;
            EXPECT_NEAR(out.y, r.y, 1e-3f) << r.point.z;
        }
    }
    // Up and to the side: y grows downward, x to the camera's right.
    vec4 up_right;
    ASSERT_TRUE(util::project_to_screen(&up_right, {-1, 1, 10, 0}));
    EXPECT_LT(up_right.y, 360.0f);
    EXPECT_GT(up_right.x, 640.0f);
}

TEST_F(screen_fixture, lines_clip_at_the_plane_in_front_of_the_eye) {
    expect_vec_near(util::clip_to_near_plane({0, 0, -5, 0}, {0, 0, 5, 0}), {0, 0, 0.11f, 0}, 1e-5f,
                    "straight through");
    expect_vec_near(util::clip_to_near_plane({2, 1, -1, 0}, {2, 1, 1, 0}), {2, 1, 0.11f, 0}, 1e-5f,
                    "off axis");
    const vec4 parallel = util::clip_to_near_plane({-1, 0, 5, 0}, {1, 0, 5, 0});
    EXPECT_FALSE(std::isfinite(parallel.x + parallel.y + parallel.z)) << "no crossing";
}

TEST_F(screen_fixture, fade_by_distance_from_the_eye) {
    struct row {
        float distance;
        vmk::s32 fade;
    };
    const row rows[] = {{0.0f, 170}, {3.0f, 170}, {10.0f, 85}, {15.0f, 0}, {20.0f, 0}};
    for (const row& r : rows) {
        EXPECT_EQ(util::distance_fade({0, 0, r.distance, 0}, 15.0f, 5.0f), r.fade) << r.distance;
    }
}

// A render context with a small arena so that primitives record.
class box_fixture : public screen_fixture {
protected:
    static constexpr vmk::u32 k_arena = 1u << 16;
    void SetUp() override {
        screen_fixture::SetUp();
        arena_ = static_cast<vmk::u8*>(std::aligned_alloc(64, k_arena));
        saved_ = {context->arena_base,      context->packet_chunk, context->write,
                  context->scratch_chunk,   context->scratch,      context->packet_capacity,
                  context->scratch_capacity};
        context->arena_base = arena_;
        context->packet_chunk = context->write = arena_;
        context->packet_capacity = k_arena / 2;
        context->scratch_chunk = context->scratch = arena_ + k_arena / 2;
        context->scratch_capacity = k_arena / 2;
    }
    void TearDown() override {
        context->arena_base = saved_.arena_base;
        context->packet_chunk = saved_.packet_chunk;
        context->write = saved_.write;
        context->packet_capacity = saved_.packet_capacity;
        context->scratch_chunk = saved_.scratch_chunk;
        context->scratch = saved_.scratch;
        context->scratch_capacity = saved_.scratch_capacity;
        std::free(arena_);
        screen_fixture::TearDown();
    }
    // The line list recorded first.
    std::vector<line_vertex> recorded() const {
        const auto* p = reinterpret_cast<const vmk::cpacket_draw_up*>(arena_);
        EXPECT_EQ(p->topology, vmk::k_prim_lines);
        EXPECT_EQ(p->stride, sizeof(line_vertex));
        const auto* v = reinterpret_cast<const line_vertex*>(arena_ + p->vertex_offset);
        return {v, v + p->vertex_count};
    }

private:
    vmk::u8* arena_ = nullptr;
    struct {
        vmk::u8* arena_base;
        vmk::u8* packet_chunk;
        vmk::u8* write;
        vmk::u8* scratch_chunk;
        vmk::u8* scratch;
        vmk::u32 packet_capacity;
        vmk::u32 scratch_capacity;
    } saved_{};
};

TEST_F(box_fixture, a_box_draws_its_twelve_edges) {
    util::draw_box_lines({{1, 2, 3, 0}, {1, 2, 3, 0}}, 0xFF00FF00u);
    const std::vector<line_vertex> v = recorded();
    ASSERT_EQ(v.size(), 24u);
    for (vmk::u32 i = 0; i < 24; i += 2) {
        // Each edge runs along one axis across the whole box.
        const float dx = v[i + 1].x - v[i].x;
        const float dy = v[i + 1].y - v[i].y;
        const float dz = v[i + 1].z - v[i].z;
        EXPECT_FLOAT_EQ(std::fabs(dx) + std::fabs(dy) + std::fabs(dz),
                        dx != 0 ? 2.0f : (dy != 0 ? 4.0f : 6.0f))
            << i;
        EXPECT_EQ(v[i].colour, 0xFF00FF00u);
    }
    EXPECT_EQ(v[0].x, 0.0f);  // corner 0: every half extent subtracted
    EXPECT_EQ(v[0].y, 0.0f);
    EXPECT_EQ(v[0].z, 0.0f);
}

TEST_F(box_fixture, a_flat_box_draws_twelve_lines_at_its_centre) {
    util::draw_oriented_box_lines({{5, 6, 7, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}}, 1);
    const std::vector<line_vertex> v = recorded();
    ASSERT_EQ(v.size(), 24u);
    for (const line_vertex& p : v) {
        EXPECT_EQ(p.x, 5.0f);
        EXPECT_EQ(p.y, 6.0f);
        EXPECT_EQ(p.z, 7.0f);
    }
}

TEST(camera_screen, oriented_corners_turn_with_the_box) {
    const float s = util::k_sqrt_half;
    vec4 corners[8];
    util::box_corners(corners, util::oriented_box{{0, 0, 0, 0}, {1, 0, 2, 0}, {0, s, 0, s}});
    // Corner 1 (+x, -z) turned a quarter about +y: +z toward +x.
    expect_vec_near(corners[1], {-2, 0, -1, 0}, 1e-5f, "corner 1");
}

TEST(camera_screen, the_rectangle_goes_to_the_sprite_layer) {
    struct sprite_log final : ui::service {
        void draw_sprite(const ui::sprite_2d& s) override { drawn.push_back(s); }
        std::vector<ui::sprite_2d> drawn;
    } log;
    ui::service* previous = ui::install_seam(&log);
    util::draw_rect_2d(100, 50, 20, 10, 0x80FF0000u);
    ui::install_seam(previous);
    ui::sprite_2d expected;
    expected.x = 100;
    expected.y = 50;
    expected.width = 20;
    expected.height = 10;
    expected.priority = 0xFFFF;
    expected.anchor = 5;  // centred on (x, y)
    expected.argb = 0x80FF0000u;
    ASSERT_EQ(log.drawn.size(), 1u);
    EXPECT_EQ(log.drawn[0], expected);
}

}  // namespace
}  // namespace camera_test
