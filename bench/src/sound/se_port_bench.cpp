// The SE port's per-frame step with all 28 records placed in the world
// (distance attenuation, interior distance, angle, Doppler, the volume chain
// and the engine calls, here into players that only store the values)
// against the bare arithmetic: 28 distances and gains into an array.
// Argument 1 = the records move (Doppler pitch on), 0 = they stand.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "src/sound/cue_player.h"
#include "src/sound/cue_sheets.h"
#include "src/sound/se_port.h"
#include "src/sound/sound_def.h"
#include "src/sound/sound_system.h"
#include "tools/fixtures/sound_def_writer.h"

namespace {

namespace sd = fixtures::sound_def;

class null_player final : public snd::cue_player {
public:
    void release_player() override {}
    void update() override {}
    void set_start_offset(vmk::u32) override {}
    bool has_player() override { return true; }
    bool start() override { return true; }
    void stop(int) override {}
    void pause() override {}
    void resume() override {}
    bool is_paused() override { return false; }
    void clear_paths() override {}
    void add_path(const char*) override {}
    bool get_state(int*, int*) override { return false; }
    void set_volume(float g) override { sink += g; }
    void set_pitch(float c) override { sink += c; }
    void set_pan(int, float) override {}
    void set_pan3d_volume(float g) override { sink += g; }
    void set_pan3d_angle(float d) override { sink += d; }
    void set_interior_distance(float d) override { sink += d; }
    bool has_aisac(int) override { return false; }
    void set_aisac(int, float) override {}
    float get_aisac(int) override { return 0.0f; }
    void set_send_a(int, float) override {}
    void set_send_b(int, float) override {}
    void set_filter(float, float) override {}
    bool is_preparing() override { return false; }
    bool is_playing() override { return true; }
    int played_samples() override { return 0; }
    int playback_time() override { return 0; }
    int sample_count() override { return 0; }
    int sampling_rate() override { return 48000; }
    bool is_streamed() override { return false; }
    const char* user_data() override { return ""; }
    float sink = 0.0f;
};

class null_holder final : public snd::acb_holder {
public:
    void release() override {}
    void load(const void*, vmk::u32, const char*) override {}
    bool has_cue(int) override { return true; }
    bool has_free_player() override { return true; }
    snd::cue_player* create_player(int, int) override { return new null_player(); }
    bool cue_loops(int) override { return false; }
    int cue_length(int) override { return 0; }
};

class null_impl final : public snd::audio_port_manager_impl {
public:
    void update() override {}
    bool is_acf_registered() override { return true; }
    snd::acb_holder* create_acb_holder() override { return new null_holder(); }
    vmk::u16 get_aisac_control_id(int) override { return 0xFFFF; }
    void suspend() override {}
    void resume() override {}
};

class done_file final : public snd::sheet_file {
public:
    bool finished() override { return true; }
    bool succeeded() override { return true; }
    const void* data() override { return bytes; }
    vmk::u32 size() override { return sizeof(bytes); }
    void poll() override {}
    vmk::u8 bytes[16]{};
};

std::unique_ptr<snd::sheet_file> open_done(const char*, int) {
    return std::make_unique<done_file>();
}

vmk::vec4 place(int i) {
    return {static_cast<float>(i % 7) * 3.0f - 9.0f, 1.0f, static_cast<float>(i) * 1.5f - 20.0f,
            0.0f};
}

void BM_SePortUpdate(benchmark::State& state) {
    sd::content c;
    c.rows.resize(48);
    for (auto& r : c.rows) {
        r.memory_size = 64;
        r.voice_limit = 64;
    }
    c.sheets = {{12, 2, 0}};
    c.groups = {{{2, 1, -1, 0}}};
    const fixtures::bytes image = sd::build(c);
    std::unique_ptr<vmk::u32[]> block(new vmk::u32[image.size() / 4 + 1]);
    std::memcpy(block.get(), image.data(), image.size());
    snd::CFileSoundDef def("");
    if (!def.Parse(block.get(), static_cast<vmk::u32>(image.size()))) {
        state.SkipWithError("table refused");
        return;
    }
    snd::CFileSoundDef* previous = snd::g_sound_def;
    snd::g_sound_def = &def;
    {
        snd::audio_port_manager m(std::make_unique<null_impl>(), &open_done);
        m.load_cue_sheet_group(0);
        cuesheet_load(12, -1);
        m.update();
        m.update();
        snd::audio_port& port = *m.port();
        for (int i = 0; i < snd::k_se_slots; ++i) {
            const vmk::u32 h = port.play(12 << 16 | i, -1, snd::k_se_no_kind, 0);
            snd::se_emitter_params e;
            e.position = place(i);
            e.velocity = {0.1f, 0.0f, -0.2f, 0.0f};
            e.flags = state.range(0) != 0 ? 0x2 : 0;
            port.set_emitter(h, e);
        }
        if (port.count() != snd::k_se_slots) {
            state.SkipWithError("port not full");
        }
        for (auto _ : state) {
            port.update();
        }
    }
    snd::g_sound_def = previous;
}
BENCHMARK(BM_SePortUpdate)->Arg(0)->Arg(1);

void BM_SePortUpdate_Baseline(benchmark::State& state) {
    vmk::vec4 positions[snd::k_se_slots];
    for (int i = 0; i < snd::k_se_slots; ++i) {
        positions[i] = place(i);
    }
    float distances[snd::k_se_slots];
    float gains[snd::k_se_slots];
    for (auto _ : state) {
        for (int i = 0; i < snd::k_se_slots; ++i) {
            const vmk::vec4& p = positions[i];
            const float d = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
            const float t = (std::clamp(d, 4.0f, 40.0f) - 4.0f) / 36.0f;
            distances[i] = d;
            gains[i] = std::min(std::max(1.0f - t, 0.01f), 1.0f);
        }
        benchmark::DoNotOptimize(distances);
        benchmark::DoNotOptimize(gains);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SePortUpdate_Baseline);

}  // namespace
