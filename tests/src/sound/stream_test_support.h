// Stream players the tests steer (status, end, played and total samples),
// a player source with counted pools over them, and a stream manager whose
// port plays on those players, over a sound definition table made from a
// fixture with every scene layer and row at full level.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "src/sound/sound_actions.h"
#include "src/sound/sound_scene.h"
#include "src/sound/stage_sound.h"
#include "src/sound/stream_port.h"
#include "tests/src/action/manager_fixture.h"
#include "tests/src/sound/sound_test_support.h"

namespace strmtest {

struct fake_state {
    int status = snd::k_stream_status_preparing;
    bool paused = false;
    float volume = -1.0f;
    vmk::s64 played = -1;
    vmk::s32 total = -1;
    vmk::s32 rate = 48000;
    std::string file;
    vmk::u32 start_ms = 0;
    bool stopped = false;
    bool alive = true;
};

class fake_player final : public snd::stream_player {
public:
    explicit fake_player(std::shared_ptr<fake_state> s, int* free_count)
        : s_(std::move(s)), free_(free_count) {}
    ~fake_player() override {
        s_->alive = false;
        if (free_ != nullptr) {
            ++*free_;
        }
    }
    bool is_valid() override { return true; }
    void pause() override { s_->paused = true; }
    void resume() override { s_->paused = false; }
    bool is_paused() override { return s_->paused; }
    void set_start_position(vmk::u32 ms) override { s_->start_ms = ms; }
    vmk::s32 start_file(const char* path) override {
        s_->file = path;
        return 1;
    }
    vmk::s32 start_data(const void*, std::size_t) override { return 1; }
    vmk::s32 start_cue(const snd::se::cue_sheet*, int) override { return 1; }
    vmk::s32 start_file_in_binder(const snd::se::binder*, const char* name) override {
        s_->file = std::string("speech/") + name;
        return 1;
    }
    void stop() override { s_->stopped = true; }
    void set_volume(float v) override { s_->volume = v; }
    bool is_ended() override { return s_->status == snd::k_stream_status_ended; }
    int get_status() override { return s_->status; }
    bool is_ready() override { return s_->status != snd::k_stream_status_preparing; }
    float get_level(int channel) override { return channel == 0 ? 0.5f : 0.0f; }
    vmk::s64 get_played_samples() override { return s_->played; }
    float get_volume() override { return s_->volume; }
    vmk::s32 get_total_samples() override { return s_->total; }
    vmk::s32 get_sampling_rate() override { return s_->rate; }
    void set_bus_send(int, float) override {}
    void set_bus_send_offset(int, float) override {}
    void set_filter(float, float) override {}
    void tick() override {}
    void commit() override {}
    vmk::s32 get_playback_id() override { return 1; }
    void measure_level(int, int, const void* const*) override {}
    void reset_queue() override {}
    void queue_file(const char*) override {}
    int get_queue_counters(int out[2]) override {
        out[0] = 0;
        out[1] = 0;
        return 1;
    }
    void set_speaker_send(int, int, float) override {}

private:
    std::shared_ptr<fake_state> s_;
    int* free_;
};

// Pools of kinds 0-2 with `free` players each; kinds past 2 get the null
// player as the engine source gives it. Every player's state is kept.
class fake_source final : public snd::stream_player_source {
public:
    bool has_free(int kind) override { return kind >= 0 && kind <= 2 && free[kind] > 0; }
    snd::stream_player* make(int kind) override {
        if (kind < 0 || kind > 2) {
            return new snd::stream_player_null();
        }
        --free[kind];
        states.push_back(std::make_shared<fake_state>());
        states.back()->status =
            ready_at_once ? snd::k_stream_status_playing : snd::k_stream_status_preparing;
        states.back()->total = total;
        return new fake_player(states.back(), &free[kind]);
    }
    // The state of the newest player whose file ends with `name`.
    std::shared_ptr<fake_state> find(const std::string& name) const {
        for (auto it = states.rbegin(); it != states.rend(); ++it) {
            const std::string& f = (*it)->file;
            if ((*it)->alive && f.size() >= name.size() &&
                f.compare(f.size() - name.size(), name.size(), name) == 0) {
                return *it;
            }
        }
        return nullptr;
    }

    std::array<int, 3> free = {2, 4, 2};
    bool ready_at_once = false;
    vmk::s32 total = -1;  // every new player's total samples
    std::vector<std::shared_ptr<fake_state>> states;
};

// Every scene layer and row at level 1.0.
inline void full_levels(CSoundSceneState* state) {
    for (vmk::u32 i = 0; i < k_scene_layers; ++i) {
        state->Layer(i)->current = 1.0f;
    }
    for (vmk::u32 r = 0; r < state->RowCount(); ++r) {
        state->Row(vmk::s32(r))->current = 1.0f;
    }
}

// `rows` cue-sheet rows, `streams` playable streams "<prefix><i>.hca" on
// `row`, and scene 0, which gives that row its fade times.
inline fixtures::sound_def::content scene_table(int rows, int streams, const std::string& prefix,
                                                vmk::s32 row, vmk::s32 fade_in, vmk::s32 fade_out) {
    fixtures::sound_def::content c;
    for (int r = 0; r < rows; ++r) {
        c.rows.push_back({"r" + std::to_string(r)});
    }
    for (int i = 0; i < streams; ++i) {
        c.streams.push_back({prefix + std::to_string(i) + ".hca", row, 1});
    }
    fixtures::sound_def::scene s{"s0", {}};
    s.cells.resize(std::size_t(17 + rows));
    s.cells[std::size_t(17 + row)] = {1.0f, fade_in, fade_out};
    c.scenes.push_back(s);
    return c;
}

// An action manager with the sound actions, whose stream manager plays on
// fake players, the fake story layer and a run table of `content`.
class StreamManagerTest : public acttest::ActionTest {
protected:
    explicit StreamManagerTest(const fixtures::sound_def::content& content) : table_(content) {}
    void SetUp() override {
        with_phases_ = true;  // the sound manager registers a phase job
        ActionTest::SetUp();
        ASSERT_TRUE(table_.parsed());
        full_levels(table_.file().scene_state.get());
        snd::install_sound_actions();
        manager_->CreateActionById(snd::k_type_sound_manager, nullptr);
        streams = snd::stream_manager();
        ASSERT_NE(streams, nullptr);
        auto owned = std::make_unique<fake_source>();
        source = owned.get();
        streams->UsePort(std::make_unique<snd::stream_port>(std::move(owned)));
        port = streams->port();
    }
    void TearDown() override {
        manager_->DeleteAll();
        ActionTest::TearDown();
    }
    // Scene 0 on top, every level full again.
    void enter_scene0() {
        table_.file().scene_state->SetScene(0, true);
        full_levels(table_.file().scene_state.get());
    }
    // One frame of the sound service: the port, then the controller.
    void frame() { snd::stream_services_update(); }
    // The fake player behind a valid handle, null otherwise.
    std::shared_ptr<fake_state> player_of(vmk::s32 h) {
        return port->is_valid(h) ? source->find(port->get_name(h)) : nullptr;
    }

    sndtest::installed_fakes fakes;
    sndtest::run_table table_;
    CActionStreamManager* streams = nullptr;
    snd::stream_port* port = nullptr;
    fake_source* source = nullptr;
};

}  // namespace strmtest
