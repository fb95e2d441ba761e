// The frame step's four-lane measure against the one-record helpers: every
// distance, interior distance, attenuation, pan volume, angle and Doppler
// ratio must be bit for bit what the helpers give, over hand-picked edge
// positions and a spread of drawn ones; a lane that stands keeps its values
// until it is moved or the listener changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "engine/core/fast_math.h"
#include "src/sound/se_params.h"
#include "src/sound/se_port.h"

namespace {

constexpr int k_lanes = snd::se_lanes::k_count;
constexpr float k_min_normal = 1.1754944e-38f;

bool same(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof(float)) == 0;
}

struct lane_case {
    vmk::vec4 position;
    vmk::vec4 velocity;
    float near_dist, near_vol, far_dist, far_vol;
};

// Places `c` in lane `n` as a positional record with Doppler on.
void place(snd::se_lanes& l, int n, const lane_case& c) {
    l.px[n] = c.position.x;
    l.py[n] = c.position.y;
    l.pz[n] = c.position.z;
    l.vx[n] = c.velocity.x;
    l.vy[n] = c.velocity.y;
    l.vz[n] = c.velocity.z;
    l.near_dist[n] = c.near_dist;
    l.near_vol[n] = c.near_vol;
    l.far_dist[n] = c.far_dist;
    l.far_vol[n] = c.far_vol;
    l.flags[n] = snd::k_se_positional | snd::k_se_doppler;
    l.volume_factor[n] = 1.0f;
    l.row[n] = -1;
    l.aisac1[n] = 0;
    l.moved[n] = 1;
}

snd::se_frame frame_for(const snd::se_listener& listener) {
    snd::se_frame f;
    f.listener = listener;
    f.forward_yaw = vmk::fast_atan2_angle16(listener.forward.z, listener.forward.x);
    return f;
}

// Checks lane `n` against the helpers.
void expect_lane(const snd::se_lanes& l, int n, const lane_case& c, const snd::se_listener& L) {
    const vmk::vec4 d{c.position.x - L.position.x, c.position.y - L.position.y,
                      c.position.z - L.position.z, 0.0f};
    const float dist = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    SCOPED_TRACE(testing::Message() << "lane " << n << " at " << c.position.x << "," << c.position.y
                                    << "," << c.position.z);
    EXPECT_TRUE(same(l.dist[n], dist)) << l.dist[n] << " vs " << dist;
    if (c.near_dist > dist) {
        const float interior = dist < 1.0f ? 0.0f : std::clamp(dist / c.near_dist, 0.0f, 1.0f);
        EXPECT_TRUE(same(l.interior[n], interior)) << l.interior[n] << " vs " << interior;
    }
    const float t = snd::se_attenuation(dist, c.near_dist, c.far_dist);
    EXPECT_TRUE(same(l.t[n], t)) << l.t[n] << " vs " << t;
    const float gain = std::min(std::max(1.0f - t, c.far_vol), c.near_vol);
    EXPECT_TRUE(same(l.gain[n], gain)) << l.gain[n] << " vs " << gain;
    const float angle = dist < k_min_normal ? 0.0f : snd::se_angle(d, L.forward);
    EXPECT_TRUE(same(l.angle[n], angle)) << l.angle[n] << " vs " << angle;
    if (dist >= k_min_normal) {
        const vmk::vec4 u{-d.x / dist, -d.y / dist, -d.z / dist, 0.0f};
        const float ratio = snd::se_doppler_ratio(u, c.velocity, L.velocity);
        EXPECT_TRUE(same(l.ratio[n], ratio)) << l.ratio[n] << " vs " << ratio;
    }
}

TEST(SeMeasure, LanesMatchTheOneRecordHelpers) {
    const lane_case edges[] = {
        {{0.0f, 0.0f, 0.0f, 0.0f}, {}, 4.0f, 1.0f, 40.0f, 0.01f},    // at the listener
        {{1e-39f, 0.0f, 0.0f, 0.0f}, {}, 4.0f, 1.0f, 40.0f, 0.01f},  // below the normals
        {{3.0f, 0.0f, 3.0f, 0.0f}, {}, 4.0f, 1.0f, 40.0f, 0.01f},    // |x| = |z|
        {{-3.0f, 1.0f, 3.0f, 0.0f}, {}, 4.0f, 1.0f, 40.0f, 0.01f},
        {{3.0f, 0.0f, -3.0f, 0.0f}, {}, 4.0f, 1.0f, 40.0f, 0.01f},
        {{-3.0f, 0.0f, -3.0f, 0.0f}, {}, 4.0f, 1.0f, 40.0f, 0.01f},
        {{0.0f, 0.0f, 5.0f, 0.0f}, {}, 4.0f, 1.0f, 40.0f, 0.01f},  // on the axes
        {{0.0f, 0.0f, -5.0f, 0.0f}, {}, 4.0f, 1.0f, 40.0f, 0.01f},
        {{5.0f, 0.0f, 0.0f, 0.0f}, {}, 4.0f, 1.0f, 40.0f, 0.01f},
        {{-5.0f, 0.0f, 0.0f, 0.0f}, {}, 4.0f, 1.0f, 40.0f, 0.01f},
        {{-0.0f, 2.0f, -0.0f, 0.0f}, {}, 4.0f, 1.0f, 40.0f, 0.01f},    // straight above
        {{0.5f, 0.0f, 0.2f, 0.0f}, {}, 4.0f, 1.0f, 40.0f, 0.01f},      // inside 1 unit
        {{1.5f, 0.0f, 0.5f, 0.0f}, {}, 4.0f, 1.0f, 40.0f, 0.01f},      // inside near
        {{100.0f, 2.0f, -40.0f, 0.0f}, {}, 4.0f, 1.0f, 40.0f, 0.01f},  // past far
        {{7.0f, 0.0f, 0.0f, 0.0f}, {}, 3.0f, 1.0f, 3.0f, 0.01f},       // empty range
        {{7.0f, 0.0f, 0.0f, 0.0f}, {}, 9.0f, 1.0f, 2.0f, 0.01f},       // far below near
        {{7.0f, 0.0f, 0.0f, 0.0f}, {}, 0.0f, 0.5f, 10.0f, 0.2f},       // no near distance
        {{6.0f, 0.0f, 1.0f, 0.0f}, {0.0005f, 0.0f, 0.0f, 0.0f}, 4.0f, 1.0f, 40.0f, 0.01f},  // still
        {{6.0f, 0.0f, 1.0f, 0.0f}, {-1.0f, 0.0f, 0.0f, 0.0f}, 4.0f, 1.0f, 40.0f, 0.01f},  // closing
        {{6.0f, 0.0f, 1.0f, 0.0f}, {2.0f, 0.5f, 0.0f, 0.0f}, 4.0f, 1.0f, 40.0f, 0.01f},   // leaving
        {{10.0f, 0.0f, 0.0f, 0.0f}, {-5.6666665f, 0.0f, 0.0f, 0.0f}, 4.0f, 1.0f, 40.0f, 0.01f},
    };
    const snd::se_listener listeners[] = {
        {},  // the default listener
        {{1.0f, 0.5f, -2.0f, 0.0f}, {0.3f, 0.0f, -1.0f, 0.0f}, {0.2f, 0.0f, 0.1f, 0.0f}},
        {{-4.0f, 0.0f, 7.0f, 0.0f}, {-1.0f, 0.0f, 0.0f, 0.0f}, {}},
    };
    vmk::u32 seed = 2024;
    auto draw = [&seed](float scale) {
        seed = seed * 1664525u + 1013904223u;
        return (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * scale;
    };
    for (const snd::se_listener& listener : listeners) {
        const snd::se_frame frame = frame_for(listener);
        // The edge cases around the listener, then drawn records.
        for (int round = 0; round < 12; ++round) {
            auto lanes = std::make_unique<snd::se_lanes>();
            lane_case cases[k_lanes];
            for (int n = 0; n < k_lanes; ++n) {
                const int e = round * k_lanes + n;
                if (e < static_cast<int>(std::size(edges))) {
                    cases[n] = edges[e];
                    cases[n].position.x += listener.position.x;
                    cases[n].position.y += listener.position.y;
                    cases[n].position.z += listener.position.z;
                } else {
                    cases[n] = {{draw(120.0f), draw(8.0f), draw(120.0f), 0.0f},
                                {draw(4.0f), draw(1.0f), draw(4.0f), 0.0f},
                                std::abs(draw(20.0f)),
                                std::abs(draw(2.0f)),
                                std::abs(draw(100.0f)),
                                std::abs(draw(0.5f))};
                }
                place(*lanes, n, cases[n]);
            }
            snd::se_measure(*lanes, frame, (1u << k_lanes) - 1);
            for (int n = 0; n < k_lanes; ++n) {
                expect_lane(*lanes, n, cases[n], listener);
            }
        }
    }
}

// A lane that stands keeps its values; moving it, or a new listener,
// measures it again. Lanes outside the mask are left alone.
TEST(SeMeasure, StandingLanesKeepTheirValues) {
    auto lanes = std::make_unique<snd::se_lanes>();
    const lane_case near_case{{2.0f, 0.0f, 1.0f, 0.0f}, {}, 4.0f, 1.0f, 40.0f, 0.01f};
    const lane_case far_case{{30.0f, 0.0f, -9.0f, 0.0f}, {}, 4.0f, 1.0f, 40.0f, 0.01f};
    place(*lanes, 0, near_case);
    place(*lanes, 5, far_case);
    snd::se_listener listener;
    snd::se_measure(*lanes, frame_for(listener), 1u);
    expect_lane(*lanes, 0, near_case, listener);
    EXPECT_EQ(lanes->moved[5], 1);  // not measured yet
    EXPECT_EQ(lanes->angle[5], 0.0f);

    // A position written without the setter is not seen while the lane stands.
    const float kept = lanes->dist[0];
    lanes->px[0] = 3.0f;
    snd::se_measure(*lanes, frame_for(listener), 1u);
    EXPECT_EQ(lanes->dist[0], kept);
    lanes->moved[0] = 1;  // what the record's setters do
    snd::se_measure(*lanes, frame_for(listener), 1u);
    expect_lane(*lanes, 0, {{3.0f, 0.0f, 1.0f, 0.0f}, {}, 4.0f, 1.0f, 40.0f, 0.01f}, listener);

    // A new listener measures every lane again.
    listener.position = {-2.0f, 0.0f, 4.0f, 0.0f};
    listener.forward = {1.0f, 0.0f, 0.0f, 0.0f};
    snd::se_measure(*lanes, frame_for(listener), 1u | 1u << 5);
    expect_lane(*lanes, 0, {{3.0f, 0.0f, 1.0f, 0.0f}, {}, 4.0f, 1.0f, 40.0f, 0.01f}, listener);
    expect_lane(*lanes, 5, far_case, listener);
}

}  // namespace
