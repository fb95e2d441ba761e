// The sound definition table (`data/sound/sound_def.bin`): which cue sheets
// exist and how their cues may play. Cue-sheet rows (banks; row 47 is the
// shared bank), the sorted sheet index, cue-sheet groups, voice kinds, one
// cue table per sheet number with its per-voice-kind variation maps, random
// lists, stream entries, integer lists, BGM sets and the scene matrix.
//
// The file is loaded whole and read in place. Byte 5 of the header tells the
// byte order: 0 = native (little-endian here), anything else = big-endian,
// swapped in place at load. Every offset field holds a byte offset from the
// start of the file (0 = none) and is rewritten at load into a self-relative
// offset (target minus the field's own address; 0 stays 0).
//
// Safety: after the swap and the relocation the whole table is walked again
// and every count, offset and name is checked against the loaded size
// (`sound_def_prepare`); a table that fails reads as empty (every count 0,
// every lookup the all-zero record) and one refusal line names the check.
// Every lookup bounds its indices, so callers may pass indices read from
// other tables (a sheet's row, a bank redirect, a stream's mix row) as they
// come: out of range they get the zero record, null or -1.
//
// Threads: the table is prepared once (by the thread that ends the file's
// request) and only read afterwards; reads are safe from any thread. The
// run-time companions (flag bits, shuffle state, counters, scene state) are
// owned by the sound layer's threads as their users say.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "engine/core/types.h"
#include "src/file/file_base.h"

class CSoundSceneState;

namespace snd {

// ---- Layout ----------------------------------------------------------------

inline constexpr vmk::u32 k_def_header_bytes = 0x230;   // the sheet index follows
inline constexpr vmk::u32 k_def_cue_table_slots = 111;  // sheet numbers with a cue table
inline constexpr vmk::u32 k_def_row_bytes = 64;
inline constexpr vmk::u32 k_def_group_bytes = 16;
inline constexpr vmk::u32 k_def_voice_kind_bytes = 48;
inline constexpr vmk::u32 k_def_stream_bytes = 16;
inline constexpr vmk::u32 k_def_bgm_set_bytes = 80;
inline constexpr vmk::u32 k_def_scene_cell_bytes = 16;
inline constexpr vmk::u32 k_def_scene_name_bytes = 16;
// The shared bank (the dynamic cue-sheet row).
inline constexpr vmk::s32 k_def_shared_bank = 47;
// A sheet index entry's row when the sheet has none.
inline constexpr vmk::u16 k_def_no_row = 0xFFFF;
// Sheet index flags.
inline constexpr vmk::u32 k_sheet_wave_bank = 1u << 0;   // "se:%04x.awb" beside the cue sheet
inline constexpr vmk::u32 k_sheet_companion = 1u << 1;   // "data/sound/%s.mfb" beside the .acb
inline constexpr vmk::u32 k_sheet_dynamic_ok = 1u << 2;  // may load into a dynamic entry of bank 47
inline constexpr vmk::u32 k_sheet_shared_size_shift =
    8;  // bits 8-31: size when loaded into bank 47
// Variation values: high half 0xFFFF = nothing to play, 0xFFFE = random list
// (low half = list number); otherwise a cue id (sheet << 16 | cue).
inline constexpr vmk::u32 k_variation_none = 0xFFFFu;
inline constexpr vmk::u32 k_variation_random = 0xFFFEu;
// Sheet numbers above this report no cues through `cue_count`.
inline constexpr vmk::u32 k_def_cue_count_last_sheet = 64;
// The row-name search variant looks at this many rows at most.
inline constexpr vmk::u32 k_def_row_find_first = 147;
// The shuffle table's slots: list lengths 0 .. 166 have a shared permutation.
inline constexpr vmk::u32 k_shuffle_slots = 167;

// ---- Records, in native order after the load ---------------------------------
// Offset fields are self-relative; read them through the table's accessors.

struct def_sheet_entry {
    vmk::u16 sheet;  // cue-sheet number (high half of a cue id)
    vmk::u16 row;    // cue-sheet row, k_def_no_row = none
    vmk::u32 flags;  // k_sheet_*; bits 8-31 the shared-bank size
};

struct def_row {
    vmk::u32 memory_size;  // bytes allocated for the loaded cue sheet
    vmk::s32 voice_limit;  // a cue starts while the row's counter is below this
    vmk::u32 unused_08;
    vmk::s32 instance_limit;  // 0 and -1: none; else per cue id
    vmk::s32 name;            // self-relative offset of the row's name
    vmk::s32 channel_count;
    vmk::u32 unused_18;
    vmk::s32 bank_redirect;  // -1 none; else the row a load without a bank uses
    float reverb_level;      // negative: not set
    float reverb_offset;     // negative: not set
    vmk::u32 unused_28[2];
    float near_dist;  // the four distance defaults: negative = not set
    float near_vol;
    float far_dist;
    float far_vol;
};
static_assert(sizeof(def_row) == k_def_row_bytes);

struct def_group_entry {
    vmk::s32 bank;  // a cue-sheet row
    vmk::s32 entries;
    vmk::s32 resident_sheet;  // used for bank 47
    vmk::s32 extra;
};

struct def_group {
    vmk::u32 count;  // sub-records
    vmk::s32 list;   // self-relative offset of `count` def_group_entry
    vmk::u32 extra[2];
};
static_assert(sizeof(def_group) == k_def_group_bytes);

struct def_voice_kind {
    vmk::s32 priority;
    vmk::s32 group;
    vmk::u32 extra[10];
};
static_assert(sizeof(def_voice_kind) == k_def_voice_kind_bytes);

struct def_cue {
    vmk::s32 instance_limit;  // 0: none
    vmk::s32 priority_rank;
};

struct def_stream {
    vmk::u32 word0;
    vmk::s32 name;   // self-relative offset of the file name with its extension
    vmk::s32 row;    // mix row; -1 = the stream port's default
    vmk::u32 flags;  // bit 0: the plain stream play call may start it
};
static_assert(sizeof(def_stream) == k_def_stream_bytes);

struct def_bgm_slot {
    vmk::s32 list;    // integer-list index (stream-entry indices); -1 empty
    vmk::s32 tracks;  // tracks to play from this slot
    vmk::u32 extra[2];
};

struct def_bgm_set {
    def_bgm_slot slots[4];
    vmk::s32 slot_count;
    vmk::u32 flags;  // bit 0: the first track starts at a random position
    vmk::s32 name;   // self-relative offset of the set's name
    vmk::u32 raw;    // neither swapped nor read
};
static_assert(sizeof(def_bgm_set) == k_def_bgm_set_bytes);

struct def_scene_cell {
    vmk::u16 a;
    vmk::u16 b;
    float volume;       // target volume
    vmk::s32 fade_in;   // fader updates
    vmk::s32 fade_out;  // fader updates
};
static_assert(sizeof(def_scene_cell) == k_def_scene_cell_bytes);

// A word list (random list or integer list): `count` words at `words`.
struct def_list {
    vmk::u32 count = 0;
    const vmk::u32* words = nullptr;
};

// ---- The table in a block ------------------------------------------------------

// How refusal lines name this loader.
inline constexpr const char* k_def_what = "sound: definition table";

// Brings the table in `data` (`size` bytes, 4-byte aligned) into native order,
// relocates its offsets and checks it. k_ok, or k_fail with the check in
// `*reason` (when given) and one refusal line naming `name` (null: the block).
// After a failure the block is partly rewritten and must not be read.
vmk::result sound_def_prepare(void* data, vmk::u32 size, const char** reason = nullptr,
                              const char* name = nullptr);

// Reads of a prepared table. A default-made (or failed) view is the empty
// table: every count 0, every lookup the zero record, null or -1.
class sound_def_view {
public:
    sound_def_view() = default;
    // `data` must have passed sound_def_prepare (null: the empty table).
    sound_def_view(const void* data, vmk::u32 size);

    bool empty() const { return base_ == nullptr; }
    const vmk::u8* base() const { return base_; }
    vmk::u32 size() const { return size_; }

    // Counts (0x010, 0x014, 0x018, 0x01C, 0x020, 0x1F0, 0x1F8, 0x200, 0x208,
    // 0x210, 0x218, 0x220).
    vmk::u32 sheet_entry_count() const;
    vmk::u32 row_count() const;
    vmk::u32 group_count() const;
    vmk::u32 voice_kind_count() const;
    vmk::u32 cue_table_count() const;  // S: sheet numbers below it may have a table
    vmk::u32 flag_count() const;
    vmk::u32 random_list_count() const;
    vmk::u32 stream_count() const;
    vmk::u32 int_list_count() const;
    vmk::u32 bgm_set_count() const;
    vmk::u32 scene_count() const;
    vmk::u32 fixed_layer_count() const;  // K
    // Cue tables resolved at load: the list ends at its first 0 or after 111.
    vmk::u32 resolved_cue_tables() const { return resolved_tables_; }

    // Sheet index: binary search on the sheet number; null when absent.
    const def_sheet_entry* find_sheet(vmk::u32 sheet) const;
    // The sheet's row; -1 when absent or its row is k_def_no_row.
    vmk::s32 sheet_row(vmk::u32 sheet) const;
    // The sheet's flags; 0 when absent.
    vmk::u32 sheet_flags(vmk::u32 sheet) const;
    const def_sheet_entry* sheet_entry(vmk::u32 index) const;  // null when out of range

    // Cue-sheet rows.
    const def_row& row(vmk::s32 index) const;
    const char* row_name(vmk::s32 index) const;  // null when out of range or unnamed
    // Exact name match; -1 when none. `row_find_first` looks at the first
    // k_def_row_find_first rows only.
    vmk::s32 row_find(const char* name) const;
    vmk::s32 row_find_first(const char* name) const;

    const def_group& group(vmk::s32 index) const;
    // Sub-record `n` of group `index`; the zero record when out of range.
    const def_group_entry& group_entry(vmk::s32 index, vmk::s32 n) const;
    const def_voice_kind& voice_kind(vmk::s32 index) const;

    // Cues.
    const def_cue& cue(vmk::u32 sheet, vmk::u32 cue) const;
    // Cues of the sheet's table; 0 for sheets above k_def_cue_count_last_sheet,
    // without a table, or not below S.
    vmk::u32 cue_count(vmk::u32 sheet) const;
    // Variation value of (voice kind, sheet, cue); -1 when the kind is not
    // below V, the sheet has no table, the kind has no map (offset -1 or 0)
    // or the cue is not below the sheet's cue count.
    vmk::s32 variation(vmk::s32 kind, vmk::u32 sheet, vmk::u32 cue) const;
    // Candidate `n` of a variation value: the n-th word of its random list,
    // or the value itself for n = 0 when it is a cue id; -1 otherwise.
    vmk::s32 variation_candidate(vmk::s32 value, vmk::u32 n) const;
    // Flat index of (sheet, cue) over all cue tables; -1 when not valid.
    vmk::s32 flat_cue_index(vmk::u32 sheet, vmk::u32 cue) const;
    // Cues of all resolved tables (the per-cue counters' size).
    vmk::u32 total_cues() const { return cue_starts_.empty() ? 0 : cue_starts_.back(); }

    // Lists (empty when out of range or the list has no data).
    def_list random_list(vmk::s32 index) const;
    def_list int_list(vmk::s32 index) const;
    // Item `n` of integer list `index`; -1 when out of range.
    vmk::s32 int_list_item(vmk::s32 index, vmk::s32 n) const;

    // Streams.
    const def_stream& stream(vmk::s32 index) const;
    const char* stream_name(vmk::s32 index) const;  // null when out of range or unnamed
    // First stream whose stored name is `name` plus a 4-character extension;
    // -1 when none.
    vmk::s32 stream_find(const char* name) const;

    // BGM sets.
    const def_bgm_set& bgm_set(vmk::s32 index) const;
    const char* bgm_set_name(vmk::s32 index) const;
    vmk::s32 bgm_set_find(const char* name) const;  // exact; -1 when none

    // Scenes.
    const char* scene_name(vmk::s32 index) const;
    vmk::s32 scene_find(const char* name) const;  // exact; -1 when none
    // Cell (scene, column): column c < K is fixed layer c, K + r is row r.
    // The zero cell outside the matrix.
    const def_scene_cell& scene_cell(vmk::s32 scene, vmk::s32 column) const;
    const def_scene_cell& scene_row_cell(vmk::s32 scene, vmk::s32 row) const;

private:
    vmk::u32 header_word(vmk::u32 offset) const;
    // Target of the self-relative offset field at `field` (null when 0).
    const vmk::u8* resolve(const void* field) const;
    const vmk::u8* section(vmk::u32 field_offset) const;
    const vmk::u8* cue_table(vmk::u32 sheet) const;
    const char* name_at(const void* field) const;

    const vmk::u8* base_ = nullptr;
    vmk::u32 size_ = 0;
    vmk::u32 resolved_tables_ = 0;
    std::vector<vmk::u32> cue_starts_;  // flat index of each table's first cue, then the total
};

// ---- Run-time companions -------------------------------------------------------

// One shared permutation per random-list length below k_shuffle_slots, and a
// two-byte play state per random list.
class CSoundShuffleTable {
public:
    struct play_state {
        vmk::u8 direction = 0;
        vmk::u8 position = 0;
    };

    // Frees any permutations, then, with an MT19937 seeded with `seed`, fills
    // the slot of each list length (once per length) with a shuffled 0 .. L-1.
    void Build(const sound_def_view& def, vmk::u32 seed);
    // The permutation of lists of `length`, or null.
    const vmk::u8* Permutation(vmk::u32 length) const;

    std::vector<vmk::u8> slots[k_shuffle_slots];  // empty = no permutation
    std::vector<play_state> states;               // one per random list
};

// One byte per cue of all cue tables.
struct CSoundCueCounters {
    std::vector<vmk::u8> counts;
};

// ---- The data file -----------------------------------------------------------

class CFileSoundDef : public CFileBase {
public:
    explicit CFileSoundDef(const char* path = "data/sound/sound_def.bin");
    // Frees the companions in reverse order of creation, then the base.
    ~CFileSoundDef() override;

    // Slot 3: on a successful read prepares the table and builds the
    // companions; on a failed read or a refused table leaves it empty.
    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;

    // Prepares `data` as this table's contents (the work of OnLoaded after a
    // successful read). False when refused; the table then reads as empty.
    bool Parse(void* data, vmk::u32 size);

    const sound_def_view& view() const { return view_; }

    // Flag bits: flag n is bit n % 32 of word n / 32; false out of range.
    bool TestFlag(vmk::u32 flag) const;
    void SetFlag(vmk::u32 flag);
    void ClearFlags();

    // Companions (null / empty until a table has been prepared).
    std::vector<vmk::u32> flag_bits;
    std::unique_ptr<CSoundShuffleTable> shuffle;
    std::unique_ptr<CSoundCueCounters> cue_counters;
    std::unique_ptr<CSoundSceneState> scene_state;
    std::vector<vmk::s32> row_counters;  // cues of each row now playing

private:
    void FreeCompanions();

    sound_def_view view_;
};

// The table of the run (created by the resident load; null before).
extern constinit CFileSoundDef* g_sound_def;
// The run's table, or the empty table.
const sound_def_view& sound_def();
// The seed the shuffle table is built with: the application generator's next
// value when there is one, else a fixed value. Chosen once per table load.
vmk::u32 shuffle_seed();

}  // namespace snd

// Name lookups of the run's table; -1 when absent (or no table).
vmk::s32 snd_stream_find(const char* name);
vmk::s32 snd_bgm_set_find(const char* name);
vmk::s32 snd_scene_find(const char* name);
