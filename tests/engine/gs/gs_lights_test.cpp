#include "engine/gs/gs_lights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "engine/gs/render_core.h"

namespace {

using namespace vmk;

class lights : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = gs_current_context();
        context = std::make_unique<cgs_render_context>();
        gs_set_current_context(context.get());
    }
    void TearDown() override { gs_set_current_context(previous_); }

    void clean() {
        context->dirty = 0;
        context->vs_const_dirty = 0;
        context->ps_const_dirty = 0;
    }
    const float* vs(u32 r) const {
        return reinterpret_cast<const float*>(context->vs_constants + 16 * r);
    }
    const float* ps(u32 r) const {
        return reinterpret_cast<const float*>(context->ps_constants + 16 * r);
    }
    static void expect_lanes(const float* got, const float (&want)[4], const char* what) {
        for (u32 i = 0; i < 4; ++i) {
            EXPECT_NEAR(got[i], want[i], 1e-6f * (1.0f + std::abs(want[i])))
                << what << " lane " << i;
        }
    }

    std::unique_ptr<cgs_render_context> context;

private:
    cgs_render_context* previous_ = nullptr;
};

TEST_F(lights, fog_modes_switch_flags_and_registers) {
    gs_fog_params fog;
    fog.colour[0] = 255;
    fog.colour[2] = 51;
    fog.near_value = 10.0f;
    fog.far_value = 110.0f;
    gs_set_fog(fog);
    EXPECT_EQ(context->vs_const_dirty | context->ps_const_dirty, 0u)
        << "not written outside mode 2";

    struct row {
        u32 mode;
        u32 flags_a, flags_b;
        bool range_written;
    };
    const row rows[] = {{1, 0x8000, 4, false}, {2, 0, 0, true}, {0, 0, 4, false}, {7, 0, 4, false}};
    for (const row& r : rows) {
        clean();
        gs_set_fog_mode(r.mode);
        EXPECT_EQ(context->triple[0] & 0x8000, r.flags_a) << r.mode;
        EXPECT_EQ(context->triple[1] & 4, r.flags_b) << r.mode;
        EXPECT_EQ(context->dirty, k_dirty_constant_triple);
        if (r.mode == 2) {
            expect_lanes(ps(62), {1.0f, 0.0f, 0.2f, 0.0f}, "fog colour");
            expect_lanes(vs(63), {10.0f, 110.0f, 0.01f, -0.1f}, "fog range");
            EXPECT_EQ(context->ps_const_dirty, u64{1} << 15);
        } else if (r.mode != 1) {
            expect_lanes(vs(63), {0, 0, 0, 0}, "fog range cleared");
        }
        EXPECT_EQ(context->vs_const_dirty, r.mode == 1 ? 0u : u64{1} << 15) << r.mode;
        clean();
        gs_set_fog_mode(r.mode);
        EXPECT_EQ(context->dirty | context->vs_const_dirty | context->ps_const_dirty, 0u)
            << "the same mode again marks nothing";
    }
}

TEST_F(lights, light_kinds_give_their_vectors) {
    struct row {
        u32 type;
        float range;
        float vector[4];
        float want_vector[4];
        float colour_w;
    };
    const row rows[] = {
        {0, 0, {0, -1, 0, 1}, {0, 10000000.0f, 0, 0}, 1},  // directional: a far point
        {1, 0, {1, 2, 3, 4}, {1, 2, 3, 4}, 1},             // unlimited point
        {1, 4, {1, 2, 3, 4}, {1, 2, 3, 0.125f}, 0},        // ranged point: w = 2 / r^2
    };
    u32 slot = 0;
    for (const row& r : rows) {
        gs_light l;
        l.type = r.type;
        l.range = r.range;
        l.intensity = 2.0f;
        l.colour[0] = 255;
        l.colour[1] = 51;
        std::memcpy(l.vector, r.vector, 16);
        clean();
        gs_set_light(slot, l);
        expect_lanes(vs(28 + slot), r.want_vector, "vector");
        expect_lanes(ps(20 + slot), {2.0f, 0.4f, 0.0f, r.colour_w}, "colour");
        EXPECT_NE(context->triple[0] & (1u << (11 + slot)), 0u);
        EXPECT_EQ(context->triple[1] & 1, 1u);
        EXPECT_EQ(context->dirty, k_dirty_constant_triple);
        EXPECT_EQ(context->vs_const_dirty,
                  u64{1} << ((20 + slot) / 4) | u64{1} << ((28 + slot) / 4));
        clean();
        gs_set_light(slot, l);
        EXPECT_EQ(context->vs_const_dirty | context->ps_const_dirty, 0u) << "unchanged values";
        ++slot;
    }
    gs_set_light(8, gs_light{});
    EXPECT_EQ(context->triple[0] >> 19, 0u) << "slot 8 does not exist";
}

TEST_F(lights, colour_setters_write_only_what_changed) {
    gs_light_colour_pair pair;
    pair.first[0] = 255;
    pair.second[3] = 255;
    gs_set_light_colors(3, pair);
    expect_lanes(vs(23), {1, 0, 0, 0}, "first colour");
    expect_lanes(ps(31), {0, 0, 0, 1}, "second colour");
    EXPECT_EQ(context->triple[0], 0u) << "flags untouched";

    clean();
    gs_light l;
    l.colour[1] = 255;
    l.intensity = 0.5f;
    l.vector[0] = 9;
    gs_set_light_raw(3, l);
    expect_lanes(vs(23), {0, 0.5f, 0, 1}, "raw colour");
    expect_lanes(vs(31), {9, 0, 0, 0}, "raw vector");
    EXPECT_EQ(context->triple[0], 0u);

    clean();
    gs_clear_light_color(3);
    expect_lanes(ps(23), {0, 0, 0, 0}, "cleared");
    EXPECT_EQ(context->ps_const_dirty, u64{1} << 5);
    clean();
    gs_clear_light_color(3);
    EXPECT_EQ(context->ps_const_dirty, 0u) << "already zero";
}

TEST_F(lights, scattering_terms) {
    // Expected terms from the scattering model, in double precision.
    const double pi = 3.14159265358979;
    struct row {
        float distance, g, intensity;
        float rayleigh[4], mie[4];
        u8 colour[4];
    };
    const row rows[] = {
        {1, 0, 1, {1, 1, 1, 0}, {0, 0, 0, 0}, {255, 255, 255, 255}},
        {4, 0.75f, 3, {0.5f, 1, 2, 0}, {2, 2, 1, 0}, {255, 128, 0, 255}},
    };
    for (const row& r : rows) {
        gs_scattering s;
        s.distance = r.distance;
        s.g = r.g;
        s.intensity = r.intensity;
        std::memcpy(s.rayleigh, r.rayleigh, 16);
        std::memcpy(s.mie, r.mie, 16);
        std::memcpy(s.colour, r.colour, 4);
        gs_set_scattering(s);
        float c[4][4];
        for (u32 i = 0; i < 3; ++i) {
            const double br = 0.01 / r.distance * r.rayleigh[i];
            const double bm = 0.01 / r.distance * r.mie[i];
            c[0][i] = static_cast<float>(-(br + bm));
            c[1][i] = static_cast<float>(br * 3.0 / (16.0 * pi));
            c[2][i] = static_cast<float>(bm * (1.0 - r.g) * (1.0 - r.g) / (4.0 * pi));
            c[3][i] = static_cast<float>(r.colour[i] / 255.0 * r.intensity / (br + bm));
        }
        c[0][3] = 0;
        c[1][3] = r.g * r.g + 1;
        c[2][3] = -2 * r.g;
        c[3][3] = 1;
        for (u32 k = 0; k < 4; ++k) {
            const float(&want)[4] = c[k];
            expect_lanes(vs(52 + k), want, "vertex stage");
            expect_lanes(ps(52 + k), want, "pixel stage");
        }
    }
}

TEST_F(lights, scattering_golden_and_rgb_form) {
    gs_scattering s;
    s.rayleigh[0] = s.rayleigh[1] = s.rayleigh[2] = 1;
    s.intensity = 1;
    std::memset(s.colour, 255, 4);
    gs_set_scattering(s);
    expect_lanes(vs(52), {-0.01f, -0.01f, -0.01f, 0}, "c0");
    expect_lanes(vs(53), {0.00059683f, 0.00059683f, 0.00059683f, 1}, "c1");
    expect_lanes(vs(54), {0, 0, 0, 0}, "c2");
    expect_lanes(ps(55), {100, 100, 100, 1}, "c3");

    gs_scattering_rgb rgb;
    rgb.rayleigh = 1;
    rgb.mie = 1;
    rgb.distance = 0.5f;
    rgb.intensity = 1;
    std::memset(rgb.colour, 255, 4);
    gs_set_scattering_rgb(rgb);
    // beta = 0.02 x (65, 55, 45) / 255 for both terms.
    const float e[3] = {2 * 0.02f * 65 / 255, 2 * 0.02f * 55 / 255, 2 * 0.02f * 45 / 255};
    expect_lanes(vs(52), {-e[0], -e[1], -e[2], 0}, "rgb c0");
    expect_lanes(ps(55), {1 / e[0], 1 / e[1], 1 / e[2], 1}, "rgb c3");
}

}  // namespace
