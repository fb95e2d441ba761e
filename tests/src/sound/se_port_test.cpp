#include "src/sound/se_port.h"

#include <gtest/gtest.h>

#include <cmath>

#include "src/sound/se_params.h"
#include "tests/src/sound/se_port_support.h"

namespace {

using namespace sndtest;

class SePortTest : public ::testing::Test {
public:
    SePortTest() : table(port_table()) {
        g_world = &world;
        manager =
            std::make_unique<snd::audio_port_manager>(std::make_unique<fake_impl>(), &open_fake);
        manager->load_cue_sheet_group(0);
        load(10, "000a");
        load(12, "000c");
    }
    ~SePortTest() override {
        manager.reset();
        snd::sheet_files_shutdown();
        g_world = nullptr;
    }

    void load(int sheet, const char* name) {
        ASSERT_NE(cuesheet_load(sheet, -1), -1);
        manager->update();
        world.file(std::string("data/sound/") + name + ".acb", 16, true);
        manager->update();
    }
    snd::audio_port& port() { return *manager->port(); }
    fake_player* player(vmk::u32 h) {
        snd::se_instance* r = port().find(h);
        return r != nullptr ? static_cast<fake_player*>(r->player) : nullptr;
    }

    fake_world world;
    run_table table;
    std::unique_ptr<snd::audio_port_manager> manager;
};

int cue(int sheet, int index) { return sheet << 16 | index; }

// Handles name slot, counter byte and sheet position; a handle kept after
// its slot was reused is rejected, also once the counter byte has wrapped.
TEST_F(SePortTest, HandlesAndStaleHandles) {
    const vmk::u32 h = port().play(cue(12, 1), -1, snd::k_se_no_kind, 0);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(h >> 24, 1u);
    EXPECT_EQ(h & 0xFFu, 0u);
    EXPECT_EQ(port().get_cue(h), cue(12, 1));
    player(h)->playing = false;  // the sound ends
    port().update();
    EXPECT_FALSE(port().is_valid(h));
    EXPECT_EQ(port().get_cue(h), -1);
    EXPECT_TRUE(port().is_ready(h));
    for (int i = 0; i < 300; ++i) {
        const vmk::u32 n = port().play(cue(12, 2), -1, snd::k_se_no_kind, 0);
        ASSERT_NE(n, 0u);
        EXPECT_FALSE(port().is_valid(h));
        EXPECT_TRUE(port().is_valid(n));
        port().stop(n, 1);
    }
    EXPECT_EQ(port().count(), 0);
    EXPECT_EQ(port().play(cue(11, 0), -1, snd::k_se_no_kind, 0), 0u);  // not loaded
}

// The port holds 28 records; the 29th is refused though its row allows more.
TEST_F(SePortTest, FullPortRefuses) {
    for (int i = 0; i < snd::k_se_slots; ++i) {
        ASSERT_NE(port().play(cue(12, i), -1, snd::k_se_no_kind, 0), 0u) << i;
    }
    EXPECT_EQ(port().play(cue(12, 99), -1, snd::k_se_no_kind, 0), 0u);
}

// Row 1 allows one start of a cue within three updates, and three records.
TEST_F(SePortTest, RowLimits) {
    ASSERT_NE(port().play(cue(10, 1), -1, snd::k_se_no_kind, 0), 0u);
    EXPECT_EQ(port().play(cue(10, 1), -1, snd::k_se_no_kind, 0), 0u);
    port().update();
    port().update();
    EXPECT_EQ(port().play(cue(10, 1), -1, snd::k_se_no_kind, 0), 0u);
    port().update();
    EXPECT_NE(port().play(cue(10, 1), -1, snd::k_se_no_kind, 0), 0u);
    EXPECT_NE(port().play(cue(10, 2), -1, snd::k_se_no_kind, 0), 0u);
    EXPECT_EQ(port().play(cue(10, 3), -1, snd::k_se_no_kind, 0), 0u);  // voice limit 3
}

// A fourth streamed cue gets a handle but waits until a streamed one ends.
TEST_F(SePortTest, FourthStreamedCueWaits) {
    vmk::u32 h[4];
    for (int i = 0; i < 4; ++i) {
        world.streamed_cues.insert(cue(12, i));
        h[i] = port().play(cue(12, i), -1, snd::k_se_no_kind, 0);
        ASSERT_NE(h[i], 0u);
    }
    EXPECT_EQ(snd::audio_port::streamed_count(), 3);
    EXPECT_EQ(player(h[3])->starts, 0);
    port().update();
    EXPECT_EQ(player(h[3])->starts, 0);
    player(h[0])->playing = false;
    port().update();  // frees the first
    port().update();  // starts the waiting one
    EXPECT_FALSE(port().is_valid(h[0]));
    EXPECT_EQ(player(h[3])->starts, 1);
    EXPECT_EQ(player(h[3])->offset, 0u);
    EXPECT_EQ(snd::audio_port::streamed_count(), 3);
}

// Pausing nests: pause_all, pause, resume_all leaves it paused until resume.
TEST_F(SePortTest, NestedPause) {
    const vmk::u32 h = port().play(cue(12, 0), -1, snd::k_se_no_kind, 0);
    port().pause_all();
    EXPECT_TRUE(port().kit_paused(h));
    port().pause(h);
    port().resume_all();
    EXPECT_TRUE(port().kit_paused(h));
    port().resume(h);
    EXPECT_FALSE(port().kit_paused(h));
}

// Unloading the sheet frees its records at once; AISAC ids past 23 and
// flag bits past 31 do nothing.
TEST_F(SePortTest, UnloadFreesAndBoundsHold) {
    const vmk::u32 h = port().play(cue(12, 0), -1, snd::k_se_no_kind, 0);
    port().set_aisac(h, 24, 0.5f);
    EXPECT_TRUE(player(h)->aisac.empty());
    port().set_aisac(h, 3, 0.5f);
    EXPECT_EQ(player(h)->aisac.size(), 1u);
    const vmk::u32 before = port().find(h)->flags;
    port().set_flag(h, 40, 1);
    EXPECT_EQ(port().find(h)->flags, before);
    EXPECT_EQ(port().play_time(h), 3.0f);
    cuesheet_unload(12, -1);
    EXPECT_FALSE(port().is_valid(h));
    EXPECT_EQ(port().count(), 0);
}

// Auto-load of a dynamic sheet: a handle at once, the start once loaded.
TEST_F(SePortTest, AutoloadStartsWhenLoaded) {
    const vmk::u32 h = port().play(cue(20, 0), -1, snd::k_se_no_kind, 0);
    ASSERT_NE(h, 0u);
    EXPECT_TRUE(port().is_playing(h));
    EXPECT_EQ(player(h)->starts, 0);
    manager->update();
    world.file("data/sound/0014.acb", 16, true);
    manager->update();  // the sheet loads after the port's step
    EXPECT_EQ(player(h)->starts, 0);
    manager->update();
    EXPECT_EQ(player(h)->starts, 1);
}

// Attenuation, angle, interior distance and Doppler against hand values.
TEST_F(SePortTest, PositionalParameters) {
    struct case_ {
        float x, z;
        float pan3d, angle, interior;
    };
    // Row 2: near 2, far 12, near volume 1, far volume 0.01.
    const case_ cases[] = {
        {2.0f, 0.0f, 1.0f, 90.0f, -1.0f},    // at near: t = 0
        {12.0f, 0.0f, 0.01f, 90.0f, -1.0f},  // at far: the far volume
        {7.0f, 0.0f, 0.5f, 90.0f, -1.0f},    // half way
        {0.0f, -0.5f, 1.0f, 0.0f, 0.0f},     // inside 1 unit: interior 0
        {-1.5f, 0.0f, 1.0f, 270.0f, 0.75f},  // inside near: 1.5 / 2
        {0.0f, 0.0f, 1.0f, 0.0f, 0.0f},      // at the listener: angle 0
    };
    for (const case_& c : cases) {
        const vmk::u32 h = port().play(cue(12, 5), -1, snd::k_se_no_kind, 0);
        port().set_position(h, {c.x, 0.0f, c.z, 0.0f});
        fake_player* p = player(h);
        EXPECT_NEAR(p->pan3d_volume, c.pan3d, 1e-5f) << c.x << "," << c.z;
        EXPECT_NEAR(p->angle, c.angle, 0.1f) << c.x << "," << c.z;
        EXPECT_NEAR(p->interior, c.interior, 1e-5f) << c.x << "," << c.z;
        port().stop(h, 1);
    }
    // With game AISAC control 1 the distance goes through the control.
    world.aisac_cues.insert(cue(12, 6));
    const vmk::u32 a = port().play(cue(12, 6), -1, snd::k_se_no_kind, 0);
    port().set_position(a, {7.0f, 0.0f, 0.0f, 0.0f});
    EXPECT_NEAR(player(a)->aisac[1], 0.5f, 1e-5f);
    EXPECT_EQ(player(a)->pan3d_volume, -1.0f);

    // Doppler: a source 10 units away closing at 1 unit per frame.
    float pitch = 0.0f;
    ASSERT_TRUE(
        snd::se_doppler_pitch({-1.0f, 0.0f, 0.0f, 0.0f}, {-1.0f, 0.0f, 0.0f, 0.0f}, {}, &pitch));
    const float expect = std::log(5.6666665f / 4.6666665f) * 0.4342945f * 1200.0f / 0.301f + 1.0f;
    EXPECT_NEAR(pitch, expect, 0.5f);
    ASSERT_TRUE(snd::se_doppler_pitch({1.0f, 0.0f, 0.0f, 0.0f}, {}, {}, &pitch));
    EXPECT_NEAR(pitch, 1.0f, 1e-4f);
    EXPECT_FALSE(
        snd::se_doppler_pitch({1.0f, 0.0f, 0.0f, 0.0f}, {6.0f, 0.0f, 0.0f, 0.0f}, {}, &pitch));
    EXPECT_EQ(snd::se_attenuation(5.0f, 3.0f, 3.0f), 0.0f);  // empty range
}

// The volume stays within 3.0 x boost; row 0 ignores the factor.
TEST_F(SePortTest, VolumeChainClamps) {
    const vmk::u32 h = port().play(cue(12, 0), -1, snd::k_se_no_kind, 0);
    port().set_volume(h, 1000.0f);
    EXPECT_LE(player(h)->volume, 3.0f * port().find(h)->boost);
    EXPECT_GE(player(h)->volume, 0.0f);
    port().set_volume(h, -5.0f);
    EXPECT_EQ(player(h)->volume, 0.0f);
    EXPECT_EQ(snd::se_row_boost(105), 0.35f);
    EXPECT_EQ(snd::se_row_boost(2), 1.0f);
}

// User data: distances, sends and a category by name (the integer 12 names
// the row called "12", row 5 here, not row 12).
TEST_F(SePortTest, UserDataParameters) {
    world.user_data[cue(12, 7)] =
        "near_dist = 3; far_vol=\"0.25\"; reverb_cue = 0.5; category = 12";
    world.user_data[cue(12, 8)] = "category = \"bank one\"; reverb_track = 0.75";
    world.user_data[cue(12, 9)] = "category = nothing";
    const vmk::u32 a = port().play(cue(12, 7), -1, snd::k_se_no_kind, 0);
    snd::se_instance* r = port().find(a);
    EXPECT_EQ(r->near_dist, 3.0f);
    EXPECT_EQ(r->far_vol, 0.25f);
    EXPECT_EQ(player(a)->send_a, 0.5f);
    EXPECT_EQ(r->row, 5);
    const vmk::u32 b = port().play(cue(12, 8), -1, snd::k_se_no_kind, 0);
    EXPECT_EQ(port().find(b)->row, 1);
    EXPECT_EQ(player(b)->send_b, 0.75f);
    const vmk::u32 c = port().play(cue(12, 9), -1, snd::k_se_no_kind, 0);
    EXPECT_EQ(port().find(c)->row, 2);
}

// The kit player keeps what it was sent: a frame that changes nothing sends
// nothing and skips its update, a change or a direct setting is sent with an
// update, and a restart sends everything again.
TEST_F(SePortTest, SendsOnlyChanges) {
    const vmk::u32 h = port().play(cue(12, 5), -1, snd::k_se_no_kind, 0);
    port().set_position(h, {7.0f, 0.0f, 0.0f, 0.0f});
    fake_player* p = player(h);
    port().update();
    const int updates = p->updates;
    p->volume = p->pan3d_volume = p->angle = -1.0f;  // forget what arrived
    port().update();
    EXPECT_EQ(p->updates, updates);
    EXPECT_EQ(p->volume, -1.0f);
    EXPECT_EQ(p->pan3d_volume, -1.0f);

    port().set_position(h, {12.0f, 0.0f, 0.0f, 0.0f});  // the distance changes
    EXPECT_NEAR(p->pan3d_volume, 0.01f, 1e-5f);
    EXPECT_EQ(p->angle, -1.0f);  // the angle did not
    EXPECT_GT(p->updates, updates);

    const int before = p->updates;
    port().set_aisac(h, 3, 0.5f);  // set outside the frame step
    port().update();
    EXPECT_EQ(p->updates, before + 1);

    port().start(h, 0);
    EXPECT_NEAR(p->angle, 90.0f, 0.1f);
    EXPECT_NEAR(p->pan3d_volume, 0.01f, 1e-5f);
    EXPECT_GE(p->volume, 0.0f);
}

// Texts that do not fit are cut at 255 bytes, never inside a character.
TEST(SeUserData, CutsOnCharacterBoundary) {
    char out[snd::k_se_user_data_bytes];
    const std::string fits(255, 'a');
    EXPECT_EQ(snd::se_user_data_copy(fits.c_str(), out), 255u);
    std::string multi(254, 'a');
    multi += "\xC3\xA9tail";  // a two-byte character across the cut
    EXPECT_EQ(snd::se_user_data_copy(multi.c_str(), out), 254u);
    EXPECT_EQ(out[254], '\0');
    EXPECT_EQ(snd::se_user_data_copy(nullptr, out), 0u);
}

}  // namespace
