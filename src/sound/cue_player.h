// Cue sheets as the sound engine holds them, and the cue players that play
// their cues on engine players borrowed from the cue pool (36).
//
// `acb_holder` keeps one loaded cue sheet. `load` with a path "se:<id>.awb"
// (the id up to four hex digits, "0x" allowed) reads the sheet together with
// wave bank <id> of the "se" archive; without such a path, or without the "se"
// archive, the sheet loads alone. A sheet the engine refuses leaves the
// holder empty.
//
// `cue_player` plays one cue (its id's low 16 bits index the sheet). It takes
// the first free engine player at construction (none: `has_player` and
// `start` answer false, everything else does nothing) and gives it back,
// stopped and reset, when destroyed or at `release_player`. AISAC controls
// are named by the game's index (0-23) and reach the engine only once the
// project settings are registered.
//
// Threads: the SE port calls these under its own lock; the pool and the
// paths take locks of their own (SE lock, then pool lock).
#pragma once

#include <memory>
#include <string>

#include "engine/core/types.h"
#include "platform/sound_engine/sound_engine.h"

namespace snd {

namespace se = platform::sound_engine;

class cue_player;

class acb_holder {
public:
    virtual ~acb_holder() = default;
    virtual void release() = 0;
    virtual void load(const void* data, vmk::u32 size, const char* awb_path) = 0;
    virtual bool has_cue(int index) = 0;
    virtual bool has_free_player() = 0;
    virtual cue_player* create_player(int row, int cue_id) = 0;
    virtual bool cue_loops(int index) = 0;
    // Milliseconds; -1 when the sheet has no information.
    virtual int cue_length(int index) = 0;
};

// The wave bank id of an AWB path "se:<hex>...", -1 when it has none.
int awb_id_from_path(const char* path);

class acb_holder_impl_adx2 final : public acb_holder {
public:
    acb_holder_impl_adx2() = default;
    ~acb_holder_impl_adx2() override { release(); }

    void release() override;
    void load(const void* data, vmk::u32 size, const char* awb_path) override;
    bool has_cue(int index) override;
    bool has_free_player() override;
    cue_player* create_player(int row, int cue_id) override;
    bool cue_loops(int index) override;
    int cue_length(int index) override;

    const se::cue_sheet* sheet() const { return sheet_.get(); }
    // The bank id the sheet was loaded with, -1 when alone.
    int bank_id() const { return bank_id_; }

private:
    std::unique_ptr<se::cue_sheet> sheet_;
    int bank_id_ = -1;
};

inline constexpr int k_cue_player_paths = 4;
inline constexpr int k_cue_player_path_bytes = 260;

class cue_player {
public:
    virtual ~cue_player() = default;
    virtual void release_player() = 0;
    virtual void update() = 0;
    virtual void set_start_offset(vmk::u32 ms) = 0;
    virtual bool has_player() = 0;
    virtual bool start() = 0;
    virtual void stop(int immediate) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual bool is_paused() = 0;
    virtual void clear_paths() = 0;
    virtual void add_path(const char* text) = 0;
    virtual bool get_state(int* state, int* path_count) = 0;
    virtual void set_volume(float gain) = 0;
    virtual void set_pitch(float cents) = 0;
    virtual void set_pan(int channel, float value) = 0;
    virtual void set_pan3d_volume(float gain) = 0;
    virtual void set_pan3d_angle(float degrees) = 0;
    virtual void set_interior_distance(float distance) = 0;
    virtual bool has_aisac(int control) = 0;
    virtual void set_aisac(int control, float value) = 0;
    virtual float get_aisac(int control) = 0;
    virtual void set_send_a(int bus, float level) = 0;
    virtual void set_send_b(int bus, float level) = 0;
    virtual void set_filter(float low, float high) = 0;
    virtual bool is_preparing() = 0;
    virtual bool is_playing() = 0;
    virtual int played_samples() = 0;
    virtual int playback_time() = 0;
    virtual int sample_count() = 0;
    virtual int sampling_rate() = 0;
    virtual bool is_streamed() = 0;
    // The cue's user text; empty when none.
    virtual const char* user_data() = 0;
};

class cue_player_impl_adx2 final : public cue_player {
public:
    cue_player_impl_adx2(acb_holder_impl_adx2* holder, int row, int cue_id);
    ~cue_player_impl_adx2() override;

    void release_player() override;
    void update() override;
    void set_start_offset(vmk::u32 ms) override;
    bool has_player() override { return player_ != nullptr; }
    bool start() override;
    void stop(int immediate) override;
    void pause() override;
    void resume() override;
    bool is_paused() override;
    void clear_paths() override;
    void add_path(const char* text) override;
    bool get_state(int* state, int* path_count) override;
    void set_volume(float gain) override;
    void set_pitch(float cents) override;
    void set_pan(int channel, float value) override;
    void set_pan3d_volume(float gain) override;
    void set_pan3d_angle(float degrees) override;
    void set_interior_distance(float distance) override;
    bool has_aisac(int control) override;
    void set_aisac(int control, float value) override;
    float get_aisac(int control) override;
    void set_send_a(int bus, float level) override;
    void set_send_b(int bus, float level) override;
    void set_filter(float low, float high) override;
    bool is_preparing() override;
    bool is_playing() override;
    int played_samples() override;
    int playback_time() override;
    int sample_count() override;
    int sampling_rate() override;
    bool is_streamed() override;
    const char* user_data() override;

    int row() const { return row_; }
    int cue_id() const { return cue_id_; }
    vmk::u32 playback_id() const { return playback_id_; }
    se::player* engine_player() const { return player_; }

private:
    int cue_index() const { return cue_id_ & 0xFFFF; }
    const se::cue_sheet* sheet() const { return holder_ != nullptr ? holder_->sheet() : nullptr; }

    acb_holder_impl_adx2* holder_;
    int row_;
    int cue_id_;
    se::player* player_ = nullptr;
    vmk::u32 playback_id_ = 0xFFFFFFFFu;
    int state_ = 0;
    char paths_[k_cue_player_paths][k_cue_player_path_bytes]{};
    int path_count_ = 0;
    std::string user_data_;
};

}  // namespace snd
