// Stand-ins for the sound engine's cue sheets and players, and for the data
// files of cue sheets, so the cue-sheet manager and the SE port run without
// a sound system. Files are opened by path from a table the test fills; a
// file ends when the test says so.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "src/sound/cue_player.h"
#include "src/sound/cue_sheets.h"
#include "src/sound/se_port.h"
#include "src/sound/sound_system.h"
#include "tests/src/sound/sound_test_support.h"

namespace sndtest {

struct fake_world {
    int free_players = 64;
    std::set<int> streamed_cues;  // cue ids whose waveform is streamed
    std::set<int> aisac_cues;     // cue ids with game AISAC control 1
    std::map<int, std::string> user_data;
    // Files: path -> {finished, ok, bytes}.
    struct file_state {
        bool finished = false;
        bool ok = true;
        std::vector<vmk::u8> bytes;
    };
    std::map<std::string, std::shared_ptr<file_state>> files;
    std::vector<std::string> loads;  // "sheet-size-awb" per holder load

    std::shared_ptr<file_state> file(const std::string& path, std::size_t size, bool finished) {
        auto& f = files[path];
        if (f == nullptr) {
            f = std::make_shared<file_state>();
        }
        f->finished = finished;
        f->bytes.assign(size, 0x5A);
        return f;
    }
};

inline fake_world* g_world = nullptr;

class fake_player final : public snd::cue_player {
public:
    explicit fake_player(int cue) : cue_(cue) { --g_world->free_players; }
    ~fake_player() override { ++g_world->free_players; }

    void release_player() override {}
    void update() override { ++updates; }
    void set_start_offset(vmk::u32 ms) override { offset = ms; }
    bool has_player() override { return true; }
    bool start() override {
        playing = true;
        ++starts;
        return true;
    }
    void stop(int) override { playing = false; }
    void pause() override { paused = true; }
    void resume() override { paused = false; }
    bool is_paused() override { return paused; }
    void clear_paths() override {}
    void add_path(const char* text) override { path = text; }
    bool get_state(int*, int*) override { return false; }
    void set_volume(float g) override { volume = g; }
    void set_pitch(float c) override { pitch = c; }
    void set_pan(int, float) override {}
    void set_pan3d_volume(float g) override { pan3d_volume = g; }
    void set_pan3d_angle(float d) override { angle = d; }
    void set_interior_distance(float d) override { interior = d; }
    bool has_aisac(int control) override {
        return control == 1 && g_world->aisac_cues.count(cue_) != 0;
    }
    void set_aisac(int control, float value) override { aisac[control] = value; }
    float get_aisac(int control) override { return aisac[control]; }
    void set_send_a(int, float level) override { send_a = level; }
    void set_send_b(int, float level) override { send_b = level; }
    void set_filter(float, float) override {}
    bool is_preparing() override { return false; }
    bool is_playing() override { return playing; }
    int played_samples() override { return 4800; }
    int playback_time() override { return 100; }
    int sample_count() override { return 48000; }
    int sampling_rate() override { return 48000; }
    bool is_streamed() override { return g_world->streamed_cues.count(cue_) != 0; }
    const char* user_data() override {
        auto it = g_world->user_data.find(cue_);
        return it == g_world->user_data.end() ? "" : it->second.c_str();
    }

    int cue_;
    bool playing = false;
    bool paused = false;
    int starts = 0;
    int updates = 0;
    vmk::u32 offset = 0;
    float volume = -1.0f, pitch = -1.0f, pan3d_volume = -1.0f, angle = -1.0f, interior = -1.0f;
    float send_a = -1.0f, send_b = -1.0f;
    std::map<int, float> aisac;
    std::string path;
};

class fake_holder final : public snd::acb_holder {
public:
    void release() override {}
    void load(const void*, vmk::u32 size, const char* awb) override {
        g_world->loads.push_back(std::to_string(size) +
                                 (awb != nullptr ? std::string(" ") + awb : ""));
    }
    bool has_cue(int) override { return true; }
    bool has_free_player() override { return g_world->free_players > 0; }
    snd::cue_player* create_player(int, int cue) override { return new fake_player(cue); }
    bool cue_loops(int index) override { return index == 1; }
    int cue_length(int index) override { return index * 10; }
};

class fake_impl final : public snd::audio_port_manager_impl {
public:
    void update() override {}
    bool is_acf_registered() override { return true; }
    snd::acb_holder* create_acb_holder() override { return new fake_holder(); }
    vmk::u16 get_aisac_control_id(int) override { return 0xFFFF; }
    void suspend() override {}
    void resume() override {}
};

class fake_file final : public snd::sheet_file {
public:
    explicit fake_file(std::shared_ptr<fake_world::file_state> s) : s_(std::move(s)) {}
    bool finished() override { return s_->finished; }
    bool succeeded() override { return s_->finished && s_->ok; }
    const void* data() override { return s_->bytes.data(); }
    vmk::u32 size() override { return static_cast<vmk::u32>(s_->bytes.size()); }
    void poll() override {}

private:
    std::shared_ptr<fake_world::file_state> s_;
};

// A file the test did not list never ends.
inline std::unique_ptr<snd::sheet_file> open_fake(const char* path, int) {
    auto& slot = g_world->files[path];
    if (slot == nullptr) {
        slot = std::make_shared<fake_world::file_state>();
    }
    return std::make_unique<fake_file>(slot);
}

// A cue id (or voice id): sheet << 16 | index.
inline vmk::u32 cue_id(int sheet, int index) {
    return static_cast<vmk::u32>(sheet) << 16 | static_cast<vmk::u32>(index);
}

// A table of 48 rows of 64 bytes with a voice limit of 8 each (names to fill
// in), the start of the voice tests' tables.
inline fixtures::sound_def::content voice_rows() {
    fixtures::sound_def::content c;
    c.rows.resize(48);
    for (auto& r : c.rows) {
        r.memory_size = 64;
        r.voice_limit = 8;
    }
    return c;
}

// Rows: 1 (two entries, voice limit 3, retrigger limit 1), 2 (voice limit
// 40), 3 (no entries: dynamic sheets), 5 named "12", 47 the shared bank.
// Sheets: 10, 11, 14 in row 1; 12, 653 in row 2; 20 (row 3, may load
// dynamically, 256-byte buffer); 30 (row 2, a resident sheet of group 0);
// 1000-1300 in row 3 (for the position limit). Group 0: bank 1 x2, bank 2 x1,
// bank 47 x1 with resident 30.
inline fixtures::sound_def::content port_table() {
    namespace sd = fixtures::sound_def;
    sd::content c;
    c.rows.resize(48);
    for (int i = 0; i < 48; ++i) {
        c.rows[static_cast<std::size_t>(i)].memory_size = 256;
        c.rows[static_cast<std::size_t>(i)].voice_limit = 40;
    }
    c.rows[1].voice_limit = 3;
    c.rows[1].instance_limit = 1;
    c.rows[1].name = "bank one";
    c.rows[2].name = "bank two";
    c.rows[2].near_dist = 2.0f;
    c.rows[2].far_dist = 12.0f;
    c.rows[5].name = "12";
    c.rows[47].name = "shared";
    c.sheets = {{10, 1, 0},
                {11, 1, 0},
                {12, 2, 0},
                {14, 1, 0},
                {20, 3, snd::k_sheet_dynamic_ok | (256u << 8)},
                {30, 2, snd::k_sheet_wave_bank}};
    c.sheets.push_back({653, 2, 0});
    for (int s = 1000; s <= 1300; ++s) {
        c.sheets.push_back({static_cast<std::uint16_t>(s), 3, 0});
    }
    c.groups = {{{1, 2, -1, 0}, {2, 1, -1, 0}, {47, 1, 30, 0}}, {{1, 1, -1, 0}}};
    c.voice_kinds = {{1, 0}};
    return c;
}

}  // namespace sndtest
