// Shared camera operations: data floats to integers, triangle weights,
// Bezier points, the view-relative projections, the reflection view and the
// camera-stick readers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "src/camera/camera_curve.h"
#include "src/device/input_service.h"
#include "src/fighter/fighter_service.h"
#include "src/render/render_service.h"
#include "src/sequence/sequence_service.h"
#include "tests/src/camera/camera_fixture.h"

namespace camera_test {
namespace {

TEST(camera_shared, data_floats_become_integers_saturating) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct row {
        float in;
        s32 out;
    };
    const row rows[] = {{29.9f, 29},
                        {-29.9f, -29},
                        {nan, 0},
                        {3e9f, 2147483647},
                        {-3e9f, -2147483647 - 1},
                        {inf, 2147483647},
                        {-inf, -2147483647 - 1}};
    for (const row& r : rows) {
        EXPECT_EQ(camera::saturate_to_int(r.in), r.out) << r.in;
    }
}

TEST(camera_shared, triangle_weights) {
    const vec4 a{0, 0, 0, 0};
    const vec4 b{4, 0, 0, 0};
    const vec4 c{0, 0, 4, 0};
    struct row {
        const char* what;
        vec4 p, a, b, c, weights;
    };
    const row rows[] = {
        {"corner a", a, a, b, c, {1, 0, 0, 0}},
        {"middle of b-c", {2, 0, 2, 0}, a, b, c, {0, 0.5f, 0.5f, 0}},
        {"outside", {4, 0, 4, 0}, a, b, c, {-1, 1, 1, 0}},
        {"no area", {1, 0, 0, 0}, a, b, {8, 0, 0, 0}, {-1, -1, 2, 0}},
    };
    for (const row& r : rows) {
        expect_vec_near(camera::triangle_weights(r.p, r.a, r.b, r.c), r.weights, 1e-6f, r.what);
    }
}

TEST(camera_shared, bezier_points_by_hand) {
    const vec4 quad[] = {{0, 0, 0, 0}, {1, 2, 0, 0}, {2, 0, 0, 0}};
    // Cubic at t = 0.25: weights 27/64, 27/64, 9/64, 1/64.
    const vec4 cubic[] = {{0, 0, 0, 0}, {0, 4, 0, 0}, {4, 4, 0, 0}, {4, 0, 8, 0}};
    struct row {
        const char* what;
        const vec4* points;
        vmk::u32 count;
        float t;
        vec4 expected;
    };
    const row rows[] = {
        {"quadratic middle", quad, 3, 0.5f, {1, 1, 0, 0}},
        {"quadratic start", quad, 3, 0.0f, {0, 0, 0, 0}},
        {"quadratic end", quad, 3, 1.0f, {2, 0, 0, 0}},
        {"cubic quarter", cubic, 4, 0.25f, {40.0f / 64, 144.0f / 64, 8.0f / 64, 0}},
        {"one point", cubic + 2, 1, 0.7f, {4, 4, 0, 0}},
        {"no points", cubic, 0, 0.5f, {0, 0, 0, 0}},
    };
    for (const row& r : rows) {
        expect_vec_near(camera::bezier_point(r.points, r.count, r.t), r.expected, 1e-6f, r.what);
    }
    const float fovs[] = {30.0f, 60.0f, 30.0f};
    EXPECT_FLOAT_EQ(camera::bezier_value(fovs, 3, 0.5f), 45.0f);
    vec4 many[40] = {};
    many[39] = {100, 100, 100, 0};
    expect_vec_near(camera::bezier_point(many, 40, 1.0f), {0, 0, 0, 0}, 0, "points past 16 unread");
}

TEST(camera_shared, projections_relative_to_the_view) {
    plain_camera c;
    vec4 e{0, 0, 0, 0};
    vec4 t{0, 0, 4, 0};
    c.SetEye(e);
    c.SetTarget(t);
    EXPECT_FLOAT_EQ(c.GetDistance(), 4.0f);
    expect_vec_near(c.GetRightDir(), {-1, 0, 0, 0}, 0, "view x up");
    expect_vec_near(c.ProjectOnLateral({3, 7, 9, 5}), {3, 7, 4, 5}, 1e-6f,
                    "onto the target's line");
    expect_vec_near(c.ProjectOnView({3, 7, 9, 5}), {0, 7, 9, 0}, 1e-6f, "onto the view axis");
}

using shared_view = camera_fixture;

TEST_F(shared_view, a_reflection_view_mirrors_render_view_1) {
    struct reflection final : render::service {
        vmk::s32 reflection_view(float* eye, float* target, float* up, float* fov) override {
            const float e[4] = {1, 2, 3, 0};
            const float t[4] = {1, 2, 9, 0};
            const float u[4] = {0, 1, 0, 0};
            std::memcpy(eye, e, sizeof e);
            std::memcpy(target, t, sizeof t);
            std::memcpy(up, u, sizeof u);
            *fov = 1.0f;
            return 1;
        }
        void set_view(vmk::s32 index, const float* v, const float* p) override {
            if (index == 1) {
                std::memcpy(static_cast<void*>(&view), v, sizeof view);
                std::memcpy(static_cast<void*>(&projection), p, sizeof projection);
            }
        }
        mat4 view;
        mat4 projection;
    } r;
    render::service* previous = render::install_seam(&r);
    plain_camera c;
    manager.current = &c;
    c.BuildView(0.0f);
    render::install_seam(previous);

    vmk::gs_set_look_at({1, 2, 3, 0}, {1, 2, 9, 0}, {0, 1, 0, 0});
    const mat4 v = vmk::gs_view_of(vmk::gs_current_context()).view;
    for (vmk::u32 i = 0; i < 4; ++i) {
        expect_vec_near(r.view.row[i], {-v.row[i].x, v.row[i].y, v.row[i].z, i == 3 ? 1.0f : 0.0f},
                        1e-6f, "mirrored row");
    }
    EXPECT_NEAR(r.projection.row[1].y, 1.0f / std::tan(0.5f), 1e-5f);
    EXPECT_NEAR(r.projection.row[3].z, 0.1f * 100.0f / 99.9f, 1e-6f);
}

TEST(camera_shared, the_camera_sits_on_the_player_head) {
    struct head final : fighter::service {
        CEntity* player() override { return subject; }
        bool head_bone(CEntity*, float* m) override {
            // Side, up (upside down when asked), forward (length 2), position.
            const float rows[16] = {1, 0, 0, 0, 0, up_y, 0, 0, 0, 0, 2, 0, 1, 1.6f, 2, 1};
            std::memcpy(m, rows, sizeof rows);
            return has_bone;
        }
        bool looks_along_heading(CEntity*) override { return along_heading; }
        CEntity* subject = nullptr;
        bool has_bone = true;
        bool along_heading = false;
        float up_y = 1.0f;
    } h;
    fighter::service* previous = fighter::install_seam(&h);
    CEntity subject;
    subject.SetYaw(0x4000);  // facing +x
    struct row {
        const char* what;
        bool has_subject, has_bone, along_heading;
        float up_y;
        vec4 eye, target, up;
    };
    const vec4 home_eye{0, 2, 10, 0};
    const vec4 home_up{0, 1, 0, 0};
    const row rows[] = {
        {"along the head", true, true, false, 1.0f, {1, 1.6f, 2, 0}, {1, 1.6f, 3, 0}, home_up},
        {"along the heading", true, true, true, 1.0f, {1, 1.6f, 2, 0}, {2, 1.6f, 2, 0}, home_up},
        {"upside down", true, true, false, -0.5f, {1, 1.6f, 2, 0}, {1, 1.6f, 3, 0}, {0, -1, 0, 0}},
        {"no head bone", true, false, false, 1.0f, home_eye, {}, home_up},
        {"no player", false, true, false, 1.0f, home_eye, {}, home_up},
    };
    for (const row& r : rows) {
        h.subject = r.has_subject ? &subject : nullptr;
        h.has_bone = r.has_bone;
        h.along_heading = r.along_heading;
        h.up_y = r.up_y;
        plain_camera c;
        c.AttachToPlayerHead();
        expect_vec_near(c.eye, r.eye, 1e-6f, r.what);
        expect_vec_near(c.target, r.target, 1e-6f, r.what);
        expect_vec_near(c.up, r.up, 0, r.what);
    }
    fighter::install_seam(previous);
}

struct stick_world final : input::service, fighter::service, seq::service {
    // input
    vmk::s32 active_device() override { return device; }
    input::camera_mouse camera_mouse_input() override { return mouse; }
    // fighters
    CEntity* player() override { return subject; }
    vmk::s32 control_mode(CEntity*) override { return mode; }
    vmk::u32 right_stick(CEntity*, float* x, float* y) override {
        *x = stick_x;
        *y = stick_y;
        return present;
    }
    // system options
    vmk::s32 system_option(vmk::s32 index) override {
        return index == 10 ? option_10 : index == 11 ? option_11 : 0;
    }

    vmk::s32 device = 0;
    input::camera_mouse mouse;
    CEntity* subject = nullptr;
    vmk::s32 mode = 2;
    float stick_x = 0.0f;
    float stick_y = 0.0f;
    vmk::u32 present = 0;
    vmk::s32 option_10 = 0;
    vmk::s32 option_11 = 0;
};

TEST(camera_shared, camera_sticks) {
    stick_world w;
    input::service* previous_input = input::install_seam(&w);
    fighter::service* previous_fighters = fighter::install_seam(&w);
    seq::service* previous_story = seq::install_seam(&w);
    struct char_camera final : CCameraCharBase {
    } c;

    EXPECT_EQ(c.GetStickX(), 0.0f) << "no subject";
    EXPECT_EQ(c.GetStickY(), 0.0f) << "no subject";
    CEntity subject;
    w.subject = &subject;

    struct row {
        const char* what;
        vmk::s32 device;
        bool override_set;
        float mouse_x, mouse_y;
        vmk::u32 present;
        vmk::s32 mode;
        float stick_x, stick_y;
        vmk::s32 option_10, option_11;
        float x, y;
    };
    // Sensitivity 50: the mouse's vertical motion counts x 4 / 20.
    const row rows[] = {
        {"pad", 0, false, 9, 9, 12, 0, 0.5f, -0.25f, 0, 0, -0.5f, 0.25f},
        {"pad, options set", 0, false, 0, 0, 12, 0, 0.5f, -0.25f, 1, 1, 0.5f, -0.25f},
        {"pad, axes absent", 0, false, 0, 0, 0, 2, 0.5f, -0.25f, 0, 0, 0, 0},
        {"pad limited", 0, false, 0, 0, 12, 2, 3.0f, -3.0f, 1, 1, 1.0f, -1.0f},
        {"mouse", 1, false, 2.5f, 1.0f, 0, 2, 0, 0, 1, 1, 2.5f, 0.2f},
        {"mouse and stick", 1, false, 2.5f, 0.5f, 12, 3, 0.5f, 0.5f, 1, 1, 3.0f, 0.2f},
        {"stick ignored outside modes 2 and 3", 1, false, 0, 0, 12, 1, 0.5f, 0.5f, 1, 1, 0, 0},
        {"mouse override with a pad", 0, true, -2.0f, 0, 0, 2, 0, 0, 0, 0, 2.0f, 0},
    };
    for (const row& r : rows) {
        w.device = r.device;
        w.mouse = {r.mouse_x, r.mouse_y, 50.0f, r.override_set};
        w.present = r.present;
        w.mode = r.mode;
        w.stick_x = r.stick_x;
        w.stick_y = r.stick_y;
        w.option_10 = r.option_10;
        w.option_11 = r.option_11;
        // A pad frame first restarts the mouse's kept vertical input.
        const vmk::s32 device = w.device;
        w.device = 0;
        w.mouse.override_set = false;
        w.present = 0;
        c.GetStickY();
        w.device = device;
        w.mouse.override_set = r.override_set;
        w.present = r.present;
        EXPECT_FLOAT_EQ(c.GetStickX(), r.x) << r.what;
        EXPECT_FLOAT_EQ(c.GetStickY(), r.y) << r.what;
    }

    // The mouse's vertical input adds up over frames and stays within 1.
    w.device = 1;
    w.mouse = {0, 1.0f, 50.0f, false};
    w.present = 0;
    w.option_10 = 1;
    float y = 0.0f;
    for (int i = 0; i < 8; ++i) {
        y = c.GetStickY();
    }
    EXPECT_FLOAT_EQ(y, 1.0f);

    w.subject = nullptr;
    seq::install_seam(previous_story);
    fighter::install_seam(previous_fighters);
    input::install_seam(previous_input);
}

}  // namespace
}  // namespace camera_test
