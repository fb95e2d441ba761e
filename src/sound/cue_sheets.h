// Cue sheets and the audio port manager: the list of cue-sheet entries,
// loading and unloading sheets on request, sharing them by reference count,
// placing them into banks (cue-sheet rows of the definition table; bank 47 is
// the pool of dynamic entries) and reading their files every frame.
//
// Entry states: 0 empty, 1 requested (files open at the next update), 2
// loading, 3 released but still loaded in the engine (bank entries only), 4
// loaded. A load handle is position | bank << 16 | generation << 24 and is
// current only while it equals the handle stored at its position; a stale or
// out-of-range handle is ignored by every release and counts as finished.
//
// Safety: a list holds at most 256 positions (the handle keeps one byte of
// the position); a load that would need a 257th entry is refused (-1). Data
// files whose read is still running are never deleted at once: they go on a
// pending list that every update walks.
//
// Threads: main thread (the SE port's own operations take the port's lock).
#pragma once

#include <climits>
#include <memory>
#include <vector>

#include "engine/core/types.h"

namespace snd {

class acb_holder;
class audio_port;
class audio_port_manager;
class audio_port_manager_impl;

inline constexpr int k_sheet_state_empty = 0;
inline constexpr int k_sheet_state_requested = 1;
inline constexpr int k_sheet_state_loading = 2;
inline constexpr int k_sheet_state_released = 3;
inline constexpr int k_sheet_state_loaded = 4;

inline constexpr int k_sheet_mode_bank = 0;
inline constexpr int k_sheet_mode_default = 1;
inline constexpr int k_sheet_mode_streamed = 2;

// The handle keeps the low byte of the position.
inline constexpr int k_sheet_positions = 256;

// One data file being read for a cue sheet. The default opens it through the
// file manager; tests give their own.
class sheet_file {
public:
    virtual ~sheet_file() = default;
    // The read has ended, either way.
    virtual bool finished() = 0;
    // The read has ended with success.
    virtual bool succeeded() = 0;
    virtual const void* data() = 0;
    virtual vmk::u32 size() = 0;
    // One poll of the read's progress.
    virtual void poll() = 0;
};

using sheet_file_opener = std::unique_ptr<sheet_file> (*)(const char* path, int heap);
std::unique_ptr<sheet_file> open_sheet_file(const char* path, int heap);

// Deferred deletion of data files: a finished file is deleted at once, any
// other is polled once and kept on the pending list until its read ends.
void sheet_file_drop(std::unique_ptr<sheet_file>& file);
// Deletes the pending files whose read has ended (order kept for the rest).
void sheet_files_collect();
// Shutdown: one more walk, then every remaining file is deleted in order.
void sheet_files_shutdown();
// True while no deletion is pending.
bool seq_sound_data_idle();

class cue_sheet {
public:
    cue_sheet(audio_port_manager* owner, int position, int bank, int key, int mode);
    ~cue_sheet();
    cue_sheet(const cue_sheet&) = delete;
    cue_sheet& operator=(const cue_sheet&) = delete;

    // Takes (or shares) `sheet`; the load handle.
    vmk::s32 acquire(int sheet);
    void release();
    // Unloads the engine sheet and drops both data files (state 0).
    void drop_data();

    bool cue_loops(int cue);
    int cue_length(int cue);

    // Fields.
    struct aligned_free {
        void operator()(vmk::u8* p) const;
    };
    std::unique_ptr<vmk::u8[], aligned_free> buffer;  // 64-byte aligned, zero-filled
    vmk::u32 capacity = 0;
    audio_port_manager* owner;
    std::unique_ptr<acb_holder> holder;
    int position;
    int bank;
    int key;
    int mode;
    int sheet = -1;
    int spare = 0;
    int references = 0;
    int state = k_sheet_state_empty;
    vmk::s32 handle = -1;
    std::unique_ptr<sheet_file> acb;
    char name[260] = {};
    int busy = 0;
    std::unique_ptr<sheet_file> mfb;
    int voice_kind = INT_MAX;
    int voice_sheet = -1;

    void free_buffer();
    bool allocate_buffer(vmk::u32 bytes);
};

class stage_load_set {
public:
    explicit stage_load_set(audio_port_manager* owner) : owner_(owner) {}
    void add(vmk::s32 handle) { handles_.push_back(handle); }
    void remove(vmk::s32 handle);
    void release_all();
    bool releasing() const { return releasing_ != 0; }
    const std::vector<vmk::s32>& handles() const { return handles_; }

    vmk::s32 voice_preload_handle = -1;
    vmk::s32 voice_preload_cue = -1;

private:
    audio_port_manager* owner_;
    std::vector<vmk::s32> handles_;
    int releasing_ = 0;
};

class audio_port_manager {
public:
    // `impl` makes the engine-side cue-sheet holders (null: sheets load
    // nowhere, which tests and a run without sound use).
    explicit audio_port_manager(std::unique_ptr<audio_port_manager_impl> impl,
                                sheet_file_opener opener = &open_sheet_file);
    virtual ~audio_port_manager();
    audio_port_manager(const audio_port_manager&) = delete;
    audio_port_manager& operator=(const audio_port_manager&) = delete;

    vmk::s32 load_cue_sheet(int sheet, int mode, int bank);
    cue_sheet* find_sheet(int sheet);
    bool can_load(int sheet, int bank);
    bool load_cue_sheet_group(int group);
    // Loads the cue sheet that holds `kind`'s voices of `voice_sheet` and
    // tags its entry with (kind, voice sheet); when the bank is full, makes
    // room from a voice of lower priority or shares a voice of the same
    // group. -1 when nothing loads.
    vmk::s32 load_voice_sheet(int kind, int voice_sheet, int mode);
    void update();

    // The entry a current handle designates, or null.
    cue_sheet* entry_of(vmk::s32 handle);
    bool is_loaded(vmk::s32 handle, bool fallback);
    void release_handle(vmk::s32 handle);
    // Releases the first entry (list order) holding `sheet` in `bank` (-1 any).
    void release_sheet(int sheet, int bank);

    int count() const { return static_cast<int>(entries_.size()); }
    cue_sheet* at(int position) { return entries_[static_cast<std::size_t>(position)].get(); }
    int current_group() const { return group_; }
    audio_port_manager_impl* impl() { return impl_.get(); }
    audio_port* port() { return port_.get(); }
    // Replaces the default port with a new one.
    void reset_port();
    stage_load_set& load_set() { return load_set_; }
    acb_holder* make_holder();

    // The generation counter of fresh acquisitions.
    vmk::u32 generation = 0;

private:
    friend class cue_sheet;
    cue_sheet* create_entry(int bank, int key, int mode);
    void destroy_entry(cue_sheet* e);

    std::unique_ptr<audio_port_manager_impl> impl_;
    sheet_file_opener opener_;
    std::vector<std::unique_ptr<cue_sheet>> entries_;
    int group_ = -1;
    std::unique_ptr<audio_port> port_;
    stage_load_set load_set_{this};
};

// The manager of the run (null before the SE manager made it).
extern audio_port_manager* g_audio_port_manager;

}  // namespace snd

// Free functions over the run's manager; -1, false or nothing without it.
vmk::s32 cuesheet_load(int sheet, int bank);
vmk::s32 cuesheet_load_default(int sheet);
void cuesheet_unload(int sheet, int bank);
void cuesheet_unload_handle(vmk::s32 handle);
bool cuesheet_is_ready(int sheet, int bank);
bool cuesheet_is_loaded_handle(vmk::s32 handle);
bool cuesheet_cue_is_loaded(vmk::s32 cue_id);
bool cuesheet_can_load(int sheet, int bank);
// Voice sheets: the sheet of `kind`'s voices, the city's (the running stage's
// city kind first, then the default kind), their release, and whether the
// bank named like the voice sheet has room or is used.
vmk::s32 cuesheet_load_group(int kind, int voice_sheet);
vmk::s32 cuesheet_load_city_voice_sheet(int voice_sheet);
void cuesheet_unload_group(int kind, int voice_sheet);
bool cuesheet_voice_bank_free(int voice_sheet);
bool cuesheet_voice_bank_used(int voice_sheet);
// Sequence hooks over the stage load set's voice preload.
void seq_voice_preload(int mode);
bool seq_voice_is_ready();
void seq_voice_release();
// Copies a load handle.
void cuesheet_handle_assign(vmk::s32* destination, const vmk::s32* source);
