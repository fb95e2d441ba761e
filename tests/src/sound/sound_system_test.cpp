#include "src/sound/sound_system.h"

#include <gtest/gtest.h>

#include <climits>

#include "src/sound/cue_player.h"
#include "tests/src/sound/sound_fixture.h"

namespace {

using namespace sound_test;

// A driver that counts what reaches the engine.
struct counting_driver final : snd::sound_driver {
    int locks = 0;
    int unlocks = 0;
    bool initialize(const snd::fs_config&) override { return true; }
    void finalize() override {}
    bool is_ready() override { return true; }
    void stop_output() override {}
    void setup() override {}
    void teardown() override {}
    void lock() override { ++locks; }
    void unlock() override { ++unlocks; }
    void server_and_yield() override {}
    void execute_server() override {}
    snd::audio_port_manager_impl* create_audio_port_manager_impl() override { return nullptr; }
};

TEST(SoundSystem, NestedLocksReachTheEngineOnce) {
    auto owned = std::make_unique<counting_driver>();
    counting_driver* d = owned.get();
    snd::sound_system s(std::move(owned));
    s.lock();
    s.lock();
    s.unlock();
    EXPECT_EQ(d->locks, 1);
    EXPECT_EQ(d->unlocks, 0);
    s.unlock();
    EXPECT_EQ(d->unlocks, 1);
    // An unlock without its lock releases nothing it does not hold.
    s.unlock();
    EXPECT_EQ(d->unlocks, 1);
    EXPECT_EQ(s.lock_depth(), 0);
}

TEST_F(SoundSystemTest, SetupFillsThePoolsAndTeardownEmptiesThem) {
    ASSERT_NE(snd::kit(), nullptr);
    EXPECT_EQ(snd::cue_player_pool().size(), snd::k_cue_players);
    for (int k = 0; k < snd::k_stream_kinds; ++k) {
        EXPECT_EQ(snd::stream_player_pool(k)->size(), snd::k_stream_players[k]) << k;
    }
    EXPECT_EQ(snd::stream_player_pool(3), nullptr);
    EXPECT_EQ(snd::stream_player_pool(-1), nullptr);

    system->teardown();
    EXPECT_EQ(snd::cue_player_pool().size(), 0);
    EXPECT_EQ(snd::stream_player_pool(1)->size(), 0);
    system->setup();  // for the fixture's own teardown
    system->shutdown();
    EXPECT_FALSE(system->initialized());
    EXPECT_EQ(snd::kit(), nullptr);
    EXPECT_EQ(snd::cue_player_pool().size(), 0);  // players go before the engine
}

TEST_F(SoundSystemTest, TeardownWaitsForAPlayingCueToStop) {
    fixtures::cue_plan looping;
    looping.loops = true;
    const auto files = fixtures::make_cue_sheet({looping});
    snd::acb_holder_impl_adx2 holder;
    holder.load(files.sheet.data(), vmk::u32(files.sheet.size()), nullptr);
    std::unique_ptr<snd::cue_player> p(holder.create_player(0, 0));
    ASSERT_TRUE(p->start());
    ASSERT_TRUE(run_until([&] { return p->is_playing(); }));
    p->release_player();  // the port gave the player back while it played
    system->teardown();
    EXPECT_EQ(snd::cue_player_pool().size(), 0);
}

TEST_F(SoundSystemTest, AisacControlsOutsideTheTableHaveNoId) {
    register_settings(game_project());
    ASSERT_TRUE(settings->is_acf_registered());
    EXPECT_EQ(settings->get_aisac_control_id(1), 11);
    EXPECT_EQ(settings->get_aisac_control_id(7), 17);
    EXPECT_EQ(settings->get_aisac_control_id(0), snd::k_no_aisac);  // not in these settings
    for (int index : {-1, 24, 25, 1000, INT_MIN, INT_MAX}) {
        EXPECT_EQ(settings->get_aisac_control_id(index), snd::k_no_aisac) << index;
    }
}

TEST_F(SoundSystemTest, SettingsRegisterOnceLoadedAndSurviveSuspend) {
    // A source still loading: nothing registers until it has ended.
    struct late_source final : snd::acf_source {
        explicit late_source(fixtures::bytes b) : bytes(std::move(b)) {}
        bool finished() override { return ready; }
        const void* data() override { return ++reads, bytes.data(); }
        std::size_t size() override { return bytes.size(); }
        fixtures::bytes bytes;
        bool ready = false;
        int reads = 0;
    };
    auto owned = std::make_unique<late_source>(game_project());
    late_source* source = owned.get();
    snd::audio_port_manager_impl_adx2 h(std::move(owned));
    h.update();
    EXPECT_FALSE(h.is_acf_registered());
    EXPECT_FALSE(snd::aisac_table_valid());
    source->ready = true;
    h.update();
    ASSERT_TRUE(h.is_acf_registered());
    EXPECT_TRUE(h.dsp_bus_attached());
    EXPECT_TRUE(snd::kit()->bus_setting_attached());

    h.suspend();
    EXPECT_FALSE(h.is_acf_registered());
    EXPECT_FALSE(snd::kit()->project_registered());
    EXPECT_FALSE(h.dsp_bus_attached());
    const int reads = source->reads;
    h.update();  // nothing while suspended
    EXPECT_FALSE(h.is_acf_registered());
    h.resume();
    EXPECT_TRUE(h.is_acf_registered());
    EXPECT_TRUE(h.dsp_bus_attached());
    EXPECT_TRUE(snd::kit()->bus_setting_attached());
    EXPECT_EQ(source->reads, reads);  // from the kept bytes, not the file
    EXPECT_EQ(h.get_aisac_control_id(1), 11);
}

TEST_F(SoundSystemTest, RefusedSettingsLeaveTheEngineWithout) {
    fixtures::bytes broken = game_project();
    broken.resize(broken.size() / 2);
    register_settings(broken);
    EXPECT_FALSE(settings->is_acf_registered());
    settings->update();
    EXPECT_FALSE(snd::kit()->project_registered());

    // Without the bus setting the settings register but no AISAC resolves.
    register_settings(game_project(false));
    EXPECT_TRUE(settings->is_acf_registered());
    EXPECT_FALSE(settings->dsp_bus_attached());
}

}  // namespace
