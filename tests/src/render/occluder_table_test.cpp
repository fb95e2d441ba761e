#include "src/render/occluder_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/debug_output/debug_output.h"
#include "tests/src/render/cull_fixture.h"

namespace {

using culltest::mat4;
using culltest::vec4;
using vmk::s32;
using vmk::u32;

class Occluders : public ::testing::Test {
protected:
    Occluders() : volume(culltest::volume()), frame(culltest::frame()) {}

    // Registers the quads (their bounds computed) and runs one update and the
    // culling phase's jobs.
    void run(std::vector<occluder_quad> list) {
        quads = std::move(list);
        for (occluder_quad& q : quads) {
            q.compute_bounds();
        }
        ASSERT_TRUE(manager->set_occluders(quads.data(), static_cast<u32>(quads.size()), "test"));
        update();
    }
    void update() {
        manager->update(volume, frame);
        manager->software().run_jobs();
    }
    std::vector<s32> selected() const {
        return {manager->selected_list, manager->selected_list + manager->selected_count};
    }

    culltest::aligned_block work{culltest::k_work_bytes};
    std::unique_ptr<cocclusion_manager> manager =
        std::make_unique<cocclusion_manager>(work.data, work.bytes, 4);
    cview_volume volume;
    occlusion_frame frame;
    std::vector<occluder_quad> quads;
};

TEST_F(Occluders, RecordsWithoutASoundPlaneAreNeverSelected) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct bad_case {
        const char* name;
        occluder_quad q;
    };
    occluder_quad zero_area = culltest::quad(-1, -1, 1, 1, -10);
    zero_area.world1 = zero_area.world0;
    zero_area.world2 = zero_area.world0;
    zero_area.world3 = zero_area.world0;
    occluder_quad collinear = culltest::quad(-1, -1, 1, 1, -10);
    collinear.world1 = {0, 0, -10, 1};
    collinear.world2 = {1, 1, -10, 1};
    occluder_quad with_nan = culltest::quad(-1, -1, 1, 1, -10);
    with_nan.world2.y = nan;
    occluder_quad with_inf = culltest::quad(-1, -1, 1, 1, -10);
    with_inf.world0.x = -inf;
    occluder_quad huge = culltest::quad(-1, -1, 1, 1, -10);
    huge.world3 = {3e38f, -3e38f, 3e38f, 1};
    // A corner at the eye (the 0.02 bias moves it there): its edges pass
    // through the eye and give no edge plane.
    occluder_quad eye_corner = culltest::quad(-1, -1, 1, 1, -10);
    eye_corner.world3 = {0, 0, 0.02f, 1};
    const bad_case cases[] = {
        {"facing away", culltest::quad(-1, -1, 1, 1, -10, false)},
        {"zero area", zero_area},
        {"three corners on a line", collinear},
        {"NaN corner", with_nan},
        {"infinite corner", with_inf},
        {"overflowing corner", huge},
        {"corner at the eye", eye_corner},
    };
    const bool culling_states[] = {true, false};
    for (bool culling_on : culling_states) {
        culling::g_enabled.store(culling_on ? 1 : 0);
        for (const bad_case& c : cases) {
            // One good quad beside the bad one.
            run({culltest::quad(3, -1, 5, 1, -10), c.q});
            EXPECT_EQ(selected(), std::vector<s32>{0}) << c.name << " culling " << culling_on;
            EXPECT_EQ(quads[1].usable, 0) << c.name;
            EXPECT_EQ(quads[1].plane, vec4{}) << c.name << ": no plane";
            EXPECT_EQ(manager->selected_flags[1], 0) << c.name;
            EXPECT_EQ(manager->table().count, 1u) << c.name;
            EXPECT_EQ(manager->software().vertex_count(), 6u) << c.name;
        }
    }
    culling::g_enabled.store(1);
    // A plane exactly through the eye (w = 0) is still usable.
    occluder_quad edge_on;
    edge_on.world0 = {0, -1, -5, 1};
    edge_on.world1 = {0, -1, -10, 1};
    edge_on.world2 = {0, 1, -10, 1};
    edge_on.world3 = {0, 1, -5, 1};
    run({edge_on});
    EXPECT_EQ(quads[0].plane.w, 0.0f);
    EXPECT_EQ(quads[0].usable, 1);
}

TEST_F(Occluders, PrepareFillsThePlaneEdgesMaskAndKey) {
    occluder_quad q = culltest::quad(-2, -1, 3, 2, -10);
    q.prepare(mat4::identity());
    EXPECT_EQ(q.usable, 1);
    EXPECT_NEAR(q.plane.z, 1.0f, 1e-6f);
    EXPECT_NEAR(q.plane.w, 10.02f, 1e-4f);
    EXPECT_EQ(q.key, static_cast<s32>(1024.0f * -10.02f));
    EXPECT_EQ(q.mask, 0xFu);
    // Points inside the occlusion volume give positive edge values.
    const vec4 in{0.1f, 0.1f, -20, 1};
    for (u32 k = 0; k < 4; ++k) {
        const float e = q.edge_x[k] * in.x + q.edge_y[k] * in.y + q.edge_z[k] * in.z;
        EXPECT_GT(e, 0.0f) << k;
    }
    EXPECT_EQ(culltest::quad(1, 1, 2, 2, -10).mask, 0u) << "set by prepare only";
    occluder_quad upper_right = culltest::quad(1, 1, 2, 2, -10);
    upper_right.prepare(mat4::identity());
    EXPECT_EQ(upper_right.mask, 8u);
}

TEST_F(Occluders, HideBoundsBehindAnOccluderOnly) {
    run({culltest::quad(-5, -5, 5, 5, -10)});
    ASSERT_TRUE(manager->software().merged());
    const vec4 ax{0.5f, 0, 0, 0}, ay{0, 0.5f, 0, 0}, az{0, 0, 0.5f, 0};
    const mat4 id = mat4::identity();
    struct query {
        const char* name;
        s32 got;
        s32 want;
    };
    const query queries[] = {
        {"box behind", manager->test_box_visible({0, 0, -20, 1}, ax, ay, az), 0},
        {"box in front", manager->test_box_visible({0, 0, -5, 1}, ax, ay, az), 1},
        {"box beside", manager->test_box_visible({12, 0, -20, 1}, ax, ay, az), 1},
        {"box straddling the plane", manager->test_box_visible({0, 0, -10.2f, 1}, ax, ay, az), 1},
        {"sphere behind", manager->test_sphere_visible({1, 1, -30, 1}, 1.0f), 0},
        {"sphere past an edge", manager->test_sphere_visible({9, 0, -18, 1}, 1.0f), 1},
        {"point behind", manager->test_point_visible({1, -1, -11, 1}), 0},
        {"point in front", manager->test_point_visible({1, -1, -9, 1}), 1},
        {"box record behind", manager->test_box_record_visible({{0, 0, -20, 1}, {1, 1, 1, 0}}, id),
         0},
        {"box record2 behind",
         manager->test_box_record2_visible(
             {{0, 0, 0, 1}, {1, 1, 1, 0}}, id,
             {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, -20, 1}}}),
         0},
        {"sphere record2 beside", manager->test_sphere_record2_visible({12, 0, -20, 1.0f}, id, id),
         1},
        {"sphere2 behind", manager->test_sphere2_visible({0, 0, -20, 1}, 1.0f, id, id), 0},
        {"box axes2 behind", manager->test_box_axes2_visible({0, 0, -20, 1}, ax, ay, az, id, id),
         0},
    };
    for (const query& q : queries) {
        EXPECT_EQ(q.got, q.want) << q.name;
    }
    // The table alone: a box behind the occluder but wider than its edges.
    const coccluder_table& t = manager->table();
    EXPECT_EQ(t.test_box({0, 0, -20, 1}, ax, ay, az), 0);
    EXPECT_EQ(t.test_box({0, 0, -20, 1}, {20, 0, 0, 0}, ay, az), 1);
    EXPECT_EQ(t.test_sphere({0, 0, -10.5f, 1}, 1.0f), 1) << "reaches past the plane";
    // The global queries use the installed manager, and answer 1 without one.
    EXPECT_EQ(culling::test_box_visible({0, 0, -20, 1}, ax, ay, az), 1);
    culling::g_occlusion_manager = manager.get();
    EXPECT_EQ(culling::test_box_visible({0, 0, -20, 1}, ax, ay, az), 0);
    culling::g_occlusion_manager = nullptr;
}

TEST_F(Occluders, ViewTestsOfTheTableAreStrict) {
    run({});
    const coccluder_table& t = manager->table();
    const vec4 none{};
    struct view_case {
        const char* name;
        s32 got;
        s32 want;
    };
    const view_case cases[] = {
        {"ahead", t.test_view_sphere({0, 0, -20, 1}, 1, -100), 1},
        {"touching the far bound", t.test_view_sphere({0, 0, -101, 1}, 1, -100), 0},
        {"past the far bound", t.test_view_box({0, 0, -150, 1}, none, none, {0, 0, 1, 0}, -100), 0},
        {"touching the near bound", t.test_view_sphere({0, 0, 0, 1}, 0.5f, -100), 0},
        {"reaching past the near bound", t.test_view_sphere({0, 0, -0.1f, 1}, 0.5f, -100), 1},
        {"box ahead", t.test_view_box({0, 0, -20, 1}, {1, 0, 0, 0}, none, none, -100), 1},
        {"box far right", t.test_view_box({80, 0, -20, 1}, {1, 0, 0, 0}, none, none, -100), 0},
    };
    for (const view_case& c : cases) {
        EXPECT_EQ(c.got, c.want) << c.name;
    }
}

TEST_F(Occluders, EqualKeysKeepTheirRegistrationOrder) {
    // Side by side, none hiding another; depths given by registration.
    const float depths[] = {-20, -10, -20, -10, -30, -20, -10};
    std::vector<occluder_quad> list;
    for (u32 i = 0; i < 7; ++i) {
        const float x = (static_cast<float>(i) - 3.0f) * 0.12f * -depths[i];
        list.push_back(culltest::quad(x, -0.5f, x + 0.05f * -depths[i], 0.5f, depths[i]));
    }
    run(list);
    EXPECT_EQ(selected(), (std::vector<s32>{1, 3, 6, 0, 2, 5, 4}));
    EXPECT_EQ(manager->table().count, 7u);
    for (u32 i = 0; i < 7; ++i) {
        EXPECT_EQ(manager->table().entries[i].key, quads[selected()[i]].key + 10);
    }
}

TEST_F(Occluders, AnOccluderInsideANearerOnesVolumeIsDropped) {
    run({culltest::quad(-1, -1, 1, 1, -30), culltest::quad(-5, -5, 5, 5, -10)});
    EXPECT_EQ(selected(), std::vector<s32>{1});
    EXPECT_EQ(quads[0].usable, 0);
    EXPECT_EQ(manager->software().vertex_count(), 6u);
    EXPECT_NEAR(manager->selected_depth[1], -10.02f, 1e-4f);
    // Peeking out past the nearer one's edge keeps it.
    run({culltest::quad(-1, -1, 20, 1, -30), culltest::quad(-5, -5, 5, 5, -10)});
    EXPECT_EQ(selected(), (std::vector<s32>{1, 0}));
}

TEST_F(Occluders, TheTableHoldsTheNearest128OfTwoHundred) {
    std::vector<occluder_quad> list;
    for (u32 i = 0; i < 200; ++i) {
        // A 20 x 10 grid on screen, each cell at its own depth.
        const float z = -20.0f - static_cast<float>((i * 37) % 200) * 0.25f;
        const float sx = (static_cast<float>(i % 20) - 10.0f) * 0.035f * -z;
        const float sy = (static_cast<float>(i / 20) - 5.0f) * 0.035f * -z;
        list.push_back(culltest::quad(sx, sy, sx + 0.02f * -z, sy + 0.02f * -z, z));
    }
    run(list);
    ASSERT_EQ(manager->selected_count, 200u);
    EXPECT_EQ(manager->table().count, 128u);
    EXPECT_EQ(manager->software().vertex_count(), 1200u);
    for (u32 i = 0; i < 128; ++i) {
        EXPECT_EQ(manager->table().planes[i].w, quads[manager->selected_list[i]].plane.w);
    }
    for (u32 i = 1; i < 200; ++i) {
        EXPECT_GE(quads[manager->selected_list[i - 1]].key, quads[manager->selected_list[i]].key);
    }
}

TEST_F(Occluders, StoryEventsKeepNearOccludersOutAndSkipInTheirPhase) {
    const std::vector<occluder_quad> list = {culltest::quad(-3, -1, -2, 1, -5),
                                             culltest::quad(-1, -1, 0, 1, -15),
                                             culltest::quad(1, -1, 2, 1, -30)};
    struct event_case {
        const char* name;
        bool event;
        s32 finishing;
        s32 position;
        std::vector<s32> want;
    };
    const event_case cases[] = {
        {"no event", false, 0, -1, {0, 1, 2}},
        {"story event", true, 0, 5, {1, 2}},
        {"finishing move", false, 1, 5, {1, 2}},
        {"event at the far position", true, 0, 0x10D0014, {2}},
    };
    for (const event_case& c : cases) {
        frame.story_event = c.event;
        frame.finishing_move_mode = c.finishing;
        frame.scenario_position = c.position;
        run(list);
        EXPECT_EQ(selected(), c.want) << c.name;
    }
    // During the after-camera phase the event's update skips: the table is
    // empty and the buffer keeps its contents.
    frame.phase = 8;
    update();
    EXPECT_EQ(manager->table().count, 0u);
    EXPECT_TRUE(manager->software().valid());
    EXPECT_EQ(manager->skip, 0);
    // Outside code's skip is consumed the same way.
    frame = culltest::frame();
    update();
    EXPECT_EQ(manager->table().count, 3u);
    manager->skip_next_update();
    update();
    EXPECT_EQ(manager->table().count, 0u);
    EXPECT_EQ(manager->skip, 0);
}

TEST_F(Occluders, AnInactiveManagerAnswersVisible) {
    const vec4 ax{0.5f, 0, 0, 0};
    EXPECT_EQ(manager->test_box_visible({0, 0, -20, 1}, ax, ax, ax), 1);
    run({culltest::quad(-5, -5, 5, 5, -10)});
    EXPECT_EQ(manager->test_sphere_visible({0, 0, -20, 1}, 0.5f), 0);
    manager->forget_occluders(nullptr);  // not the registered array
    EXPECT_EQ(manager->active, 1);
    manager->forget_occluders(quads.data());
    EXPECT_EQ(manager->test_sphere_visible({0, 0, -20, 1}, 0.5f), 1);
    EXPECT_EQ(manager->test_point_visible({0, 0, -20, 1}), 1);
    manager->clear_occluders();
    EXPECT_EQ(manager->occluders, nullptr);
    update();
    EXPECT_FALSE(manager->software().valid());
}

std::string g_log;
void capture(const char* text, void*) { g_log += text; }

TEST(OccluderRegistration, RefusesCorruptBlocksWithOneLine) {
    culltest::aligned_block work(8 * 1024);  // room to sort 256 occluders
    cocclusion_manager manager(work.data, work.bytes, 1);
    culltest::aligned_block data(1100 * sizeof(occluder_quad) + 16);
    struct corrupt_case {
        const char* name;
        void* block;
        std::size_t size;
        const char* check;
    };
    const corrupt_case cases[] = {
        {"truncated record", data.data, 3 * 256 + 100, "whole number"},
        {"misaligned", data.data + 4, 256, "aligned"},
        {"too many records", data.data, 1025 * 256, "1,024"},
        {"more than the work buffer sorts", data.data, 257 * 256, "work buffer"},
        {"missing block", nullptr, 256, "missing"},
    };
    const auto previous = platform::debug_output::set_sink(capture, nullptr);
    for (const corrupt_case& c : cases) {
        g_log.clear();
        EXPECT_FALSE(culling::register_occluder_file(manager, c.block, c.size, "stage.occ"))
            << c.name;
        EXPECT_NE(g_log.find(c.check), std::string::npos) << c.name << ": " << g_log;
        EXPECT_NE(g_log.find("stage.occ"), std::string::npos) << c.name;
        EXPECT_EQ(g_log.find('\n'), g_log.size() - 1) << c.name << ": one line";
        EXPECT_EQ(manager.active, 0) << c.name;
    }
    g_log.clear();
    EXPECT_FALSE(manager.set_occluders(reinterpret_cast<occluder_quad*>(data.data), 2000, "x"));
    EXPECT_EQ(g_log.find('\n'), g_log.size() - 1);
    platform::debug_output::set_sink(previous, nullptr);
    // Sound blocks register.
    EXPECT_TRUE(culling::register_occluder_file(manager, data.data, 256 * 256, "stage.occ"));
    EXPECT_EQ(manager.occluder_count, 256u);
    EXPECT_TRUE(culling::register_occluder_file(manager, nullptr, 0, "empty.occ"));
    EXPECT_EQ(manager.occluder_count, 0u);
}

}  // namespace
