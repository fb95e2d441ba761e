#include "src/render/soft_raster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/debug_output/debug_output.h"
#include "tests/src/render/cull_fixture.h"

namespace {

using culltest::mat4;
using culltest::vec4;
using vmk::s32;
using vmk::u32;

constexpr u32 W = csoftware_occlusion::k_width;
constexpr u32 H = csoftware_occlusion::k_height;
constexpr float k_d = 0.1f;

// Screen position of a view-space point under the test camera.
vec4 screen(const vec4& p) {
    const mat4 m = culltest::projection();
    const float w = -p.z;
    return {128.0f + 128.0f * (p.x * m.row[0].x) / w, 56.0f - 56.0f * (p.y * m.row[1].y) / w,
            1.0f / w, 1.0f};
}

class SoftRaster : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(s.initialize(1, work.data, work.bytes)); }

    // Submits the quads (all selected) with an identity view.
    void submit(std::vector<occluder_quad> list) {
        quads = std::move(list);
        selected.clear();
        for (u32 i = 0; i < quads.size(); ++i) {
            quads[i].prepare(mat4::identity());
            selected.push_back(static_cast<s32>(i));
        }
        s.submit_occluders(quads.data(), selected.data(), static_cast<u32>(selected.size()), k_d,
                           mat4::identity(), culltest::projection());
    }
    float at(u32 x, u32 y) const { return s.depths()[y * W + x]; }

    culltest::aligned_block work{culltest::k_work_bytes};
    csoftware_occlusion s;
    std::vector<occluder_quad> quads;
    std::vector<s32> selected;
};

TEST_F(SoftRaster, RasterizesAQuadAtItsDepthOverExactlyItsPixels) {
    // Corners chosen so that no pixel centre lies on an edge.
    submit({culltest::quad(-2.03f, -1.07f, 3.01f, 2.05f, -10.0f)});
    s.job_rasterize(0);
    s.job_merge(0);
    ASSERT_TRUE(s.merged());
    // The bias moves occluders for the table only: the buffer sees z = -10.
    const vec4 lo = screen({-2.03f, 2.05f, -10, 1});
    const vec4 hi = screen({3.01f, -1.07f, -10, 1});
    u32 covered = 0;
    for (u32 y = 0; y < H; ++y) {
        for (u32 x = 0; x < W; ++x) {
            const bool inside = x >= lo.x && x <= hi.x && y >= lo.y && y <= hi.y;
            covered += inside ? 1 : 0;
            if (inside) {
                ASSERT_NEAR(at(x, y), 0.1f, 1e-6f) << x << "," << y;
            } else {
                ASSERT_EQ(at(x, y), 0.0f) << x << "," << y;
            }
        }
    }
    EXPECT_GT(covered, 100u);
}

TEST_F(SoftRaster, ATiltedQuadStoresTheInverseDepthOfItsPlaneAtEveryPixel) {
    // A wall leaning away: z from -6 at the bottom to -14 at the top.
    occluder_quad q;
    q.world0 = {-4, -2, -6, 1};
    q.world1 = {3, -2, -6, 1};
    q.world2 = {3, 2.5f, -14, 1};
    q.world3 = {-4, 2.5f, -14, 1};
    submit({q});
    s.job_rasterize(0);
    s.job_merge(0);
    // The plane through the corners, in double: n . p = k.
    const double ux = 7, uz = 0, vy = 4.5, vz = -8;  // corner1 - corner0, corner3 - corner0
    const double n[3] = {0 * vz - uz * vy, uz * 0 - ux * vz, ux * vy - 0 * 0};
    const double k = n[0] * -4 + n[1] * -2 + n[2] * -6;
    const mat4 m = culltest::projection();
    u32 compared = 0;
    for (u32 y = 0; y < H; ++y) {
        for (u32 x = 0; x < W; ++x) {
            if (at(x, y) == 0.0f) {
                continue;
            }
            // The view ray through the pixel, (dx, dy, -1) per unit of w.
            const double dx = (static_cast<double>(x) - 128.0) / 128.0 / m.row[0].x;
            const double dy = (56.0 - static_cast<double>(y)) / 56.0 / m.row[1].y;
            const double w = k / (n[0] * dx + n[1] * dy - n[2]);
            EXPECT_NEAR(at(x, y), 1.0 / w, 1e-5 / w) << x << "," << y;
            ++compared;
        }
    }
    EXPECT_GT(compared, 500u);
}

TEST_F(SoftRaster, QuadsSeenFromBehindDrawNothingAndOverlapsKeepTheNearer) {
    submit({culltest::quad(-3, -3, 3, 3, -10.0f), culltest::quad(-1, -1, 5, 5, -5.0f),
            culltest::quad(-9, -9, 9, 9, -4.0f, false)});
    s.job_rasterize(0);
    s.job_merge(0);
    const vec4 both = screen({0.1f, 0.1f, -10, 1});
    const vec4 far_only = screen({-2.5f, -2.5f, -10, 1});
    EXPECT_NEAR(at(static_cast<u32>(both.x), static_cast<u32>(both.y)), 0.2f, 1e-6f);
    EXPECT_NEAR(at(static_cast<u32>(far_only.x), static_cast<u32>(far_only.y)), 0.1f, 1e-6f);
    // The reversed quad would cover the centre at 1/4.
    for (u32 i = 0; i < W * H; ++i) {
        ASSERT_LE(s.depths()[i], 0.2f + 1e-6f);
    }
}

TEST_F(SoftRaster, TrianglesCutByTheOcclusionNearPlane) {
    struct cut_case {
        const char* name;
        vec4 t0, t1, t2;
        bool draws;
    };
    // Counter-clockwise seen from the eye; the near plane is z = -0.1.
    const cut_case cases[] = {
        {"all three in front of the near plane",
         {-1, -1, -0.05f, 1},
         {1, -1, -0.05f, 1},
         {0, 1, -0.05f, 1},
         false},
        {"one vertex in front: a four-sided polygon",
         {-4, -4, -8, 1},
         {4, -4, -8, 1},
         {0, 0.5f, 0.5f, 1},
         true},
        {"two vertices in front", {-4, -4, -8, 1}, {4, -4, 0.5f, 1}, {0, 4, 0.5f, 1}, true},
        {"none cut", {-4, -4, -8, 1}, {4, -4, -8, 1}, {0, 4, -8, 1}, true},
    };
    for (const cut_case& c : cases) {
        std::vector<float> target(W * H, 0.0f);
        submit({});  // sets the clip transform and d
        s.rasterize_triangle(target.data(), c.t0, c.t1, c.t2);
        float most = 0;
        for (float v : target) {
            most = std::fmax(most, v);
        }
        EXPECT_EQ(most > 0, c.draws) << c.name;
        // Nothing nearer than the near plane is ever stored.
        EXPECT_LE(most, 1.0f / k_d * 1.0001f) << c.name;
    }
}

TEST_F(SoftRaster, QueriesAnswerOneUntilTheMergeAndThenSeeTheBuffer) {
    submit({culltest::quad(-5, -5, 5, 5, -10.0f)});
    const vec4 ax{0.5f, 0, 0, 0}, ay{0, 0.5f, 0, 0}, az{0, 0, 0.5f, 0};
    const vec4 behind{0, 0, -20, 1};
    EXPECT_TRUE(s.valid());
    EXPECT_EQ(s.test_box(behind, ax, ay, az), 1) << "holds vertices, not depths";
    s.job_rasterize(0);
    EXPECT_EQ(s.test_sphere(behind, 0.5f), 1) << "rasterized, not merged";
    s.job_merge(0);
    struct query {
        const char* name;
        s32 got;
        s32 want;
    };
    const query queries[] = {
        {"box behind", s.test_box(behind, ax, ay, az), 0},
        {"sphere behind", s.test_sphere(behind, 0.5f), 0},
        {"box in front", s.test_box({0, 0, -5, 1}, ax, ay, az), 1},
        {"box beside", s.test_box({12, 0, -20, 1}, ax, ay, az), 1},
        {"box reaching the near plane", s.test_box({0, 0, -0.3f, 1}, ax, ay, az), 1},
        {"sphere reaching the near plane", s.test_sphere({0, 0, -0.3f, 1}, 0.25f), 1},
        {"rectangle off screen", s.test_rect({300, 10, 0, 0}, {310, 20, 5, 0}), 0},
        {"rectangle nearer than the buffer", s.test_rect({100, 40, 0, 0}, {110, 50, 0.5f, 0}), 1},
        {"rectangle behind the buffer", s.test_rect({100, 40, 0, 0}, {110, 50, 0.05f, 0}), 0},
        {"NaN rectangle", s.test_rect({std::nanf(""), 40, 0, 0}, {110, 50, 0.05f, 0}), 1},
    };
    for (const query& q : queries) {
        EXPECT_EQ(q.got, q.want) << q.name;
    }
    // Jobs run again without a new submission change nothing.
    s.job_rasterize(0);
    s.job_merge(0);
    EXPECT_EQ(s.test_box(behind, ax, ay, az), 0);
}

TEST_F(SoftRaster, AFrameWithoutOccludersLeavesTheBufferInvalid) {
    submit({culltest::quad(-5, -5, 5, 5, -10.0f)});
    s.job_rasterize(0);
    s.job_merge(0);
    submit({});
    EXPECT_FALSE(s.valid());
    EXPECT_EQ(s.test_sphere({0, 0, -20, 1}, 0.5f), 1);
}

TEST_F(SoftRaster, HoldKeepsThePreviousRasterizedState) {
    submit({culltest::quad(-5, -5, 5, 5, -10.0f)});
    s.job_rasterize(0);
    s.job_merge(0);
    const std::vector<float> before(s.depths(), s.depths() + W * H);
    s.set_hold(true);
    submit({culltest::quad(-1, -1, 1, 1, -3.0f)});
    s.job_rasterize(0);
    s.job_merge(0);
    EXPECT_EQ(std::vector<float>(s.depths(), s.depths() + W * H), before);
    s.set_hold(false);
}

std::string g_log;
void capture(const char* text, void*) { g_log += text; }

TEST(SoftRasterSetup, RefusesAWorkBufferTooSmallForItsThreads) {
    culltest::aligned_block small(3 * csoftware_occlusion::k_buffer_bytes);
    g_log.clear();
    const auto previous = platform::debug_output::set_sink(capture, nullptr);
    csoftware_occlusion s;
    const bool ok = s.initialize(4, small.data, small.bytes);
    platform::debug_output::set_sink(previous, nullptr);
    EXPECT_FALSE(ok);
    EXPECT_NE(g_log.find("refused"), std::string::npos);
    EXPECT_EQ(g_log.find('\n'), g_log.size() - 1) << "one line";
    // Nothing set up: nothing is submitted and every query answers 1.
    const occluder_quad q = culltest::quad(-5, -5, 5, 5, -10.0f);
    const s32 sel = 0;
    s.submit_occluders(&q, &sel, 1, k_d, mat4::identity(), culltest::projection());
    EXPECT_FALSE(s.valid());
    EXPECT_EQ(s.test_sphere({0, 0, -20, 1}, 0.5f), 1);

    culltest::aligned_block big(8 * csoftware_occlusion::k_buffer_bytes);
    EXPECT_TRUE(s.initialize(20, big.data, big.bytes));
    EXPECT_EQ(s.thread_count(), 8u);
}

}  // namespace
