// Situation-keyed column tables: sound settings that depend on the game
// situation (which music plays, which SE port set is loaded, which voice kind
// the step sounds use, the drama scanner value, the sound scene). Every row
// begins with the same thirteen situation columns; at load each row becomes
// a situation key, and a lookup answers the first row, in file order, whose
// key matches the situation and whose condition list (column 2) holds.
//
// Columns: 0 category, 1 sequence type, 2 condition list, 3 character,
// 4 player model key, 5 stage, 6 time of day, 7 mode, 8 area kind,
// 9 screen kind, 10 BGM override flag, 11 place flag, 12 stage counter; the
// tables' own columns follow from 13. Names compare exactly (case matters).
//
// The tables resolve names against the sound definition table
// (src/sound/sound_def.h), which must be parsed before their hooks run: the
// resident load requests it first. Tables are read-only once loaded; any
// thread may look up.
#pragma once

#include <vector>

#include "engine/core/hashed_name.h"
#include "engine/core/types.h"
#include "src/file/file_csv.h"

namespace snd {

// Wildcards of the key's fields.
inline constexpr vmk::s32 k_any_category = 5;
inline constexpr vmk::s32 k_any_sequence = 0x7fffffff;
inline constexpr vmk::s32 k_no_sequence = 0x7ffffffe;
inline constexpr vmk::s32 k_any_chara = 5;
inline constexpr vmk::s32 k_any_stage = -1;
inline constexpr vmk::s32 k_any_time = 4;
inline constexpr vmk::s32 k_any_time_word = 5;
inline constexpr vmk::s32 k_any_area = 4;
inline constexpr vmk::s32 k_any_screen = 7;
inline constexpr vmk::s32 k_any_flag = -1;
inline constexpr vmk::s32 k_any_mode = 3;

struct situation_key {
    vmk::s32 valid = 0;
    vmk::s32 category = k_any_category;
    vmk::s32 sequence_type = k_any_sequence;
    vmk::s32 condition_override = 0;
    vmk::s32 chara = k_any_chara;
    vmk::HashedName model;  // all zero: any
    vmk::s32 stage = k_any_stage;
    vmk::s32 time_of_day = k_any_time;
    vmk::s32 time_word = k_any_time_word;
    vmk::s32 area_kind = k_any_area;
    vmk::s32 screen_kind = k_any_screen;
    vmk::s32 bgm_override = k_any_flag;
    vmk::s32 place = k_any_flag;
    vmk::s32 stage_counter = k_any_flag;
    vmk::s32 mode = k_any_mode;
};

// The key of row `row` of `table` (see the column list above).
situation_key situation_row_key(const CFileCsv& table, vmk::u32 row);
// The game's current situation, built from the story layer's seam and the
// situation inputs (src/sound/situation_inputs.h).
situation_key current_situation();
// Sequence-type id of a column-1 word: 0x7ffffffe for an unlisted word.
vmk::s32 sequence_type_of(const char* word);
// The SE port-set table: index of a name (-1 when not listed), and the name
// of an index (null out of range).
inline constexpr vmk::u32 k_port_set_count = 62;
vmk::s32 port_set_find(const char* name);
const char* port_set_name(vmk::s32 index);

}  // namespace snd

class CFileSituationCsv : public CFileCsv {
public:
    // A column table read from the top of heap 2.
    explicit CFileSituationCsv(const char* path);

    // Builds one key per row; derived tables call it first.
    void OnTableLoaded() override;
    // A failed or corrupt load leaves no keys (and no results): lookups miss.
    void OnTableFailed(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;

    // The first valid row whose key matches `situation` (the situation's own
    // valid field is not compared) and whose condition list does not give 0;
    // -1 when none.
    vmk::s32 FindRow(const snd::situation_key& situation) const;
    // The same for the current situation.
    vmk::s32 FindRowCurrent() const { return FindRow(snd::current_situation()); }

    std::vector<snd::situation_key> keys;
};

// Result tables: one result per row, in row order; the reads answer false
// and leave `*out` alone when no row matches.
template <class Result>
class CFileSituationResults : public CFileSituationCsv {
public:
    using CFileSituationCsv::CFileSituationCsv;

    bool Get(Result* out) const { return GetFor(snd::current_situation(), out); }
    bool GetFor(const snd::situation_key& situation, Result* out) const {
        const vmk::s32 row = FindRow(situation);
        if (row < 0 || static_cast<vmk::u32>(row) >= results.size()) {
            return false;
        }
        *out = results[static_cast<vmk::u32>(row)];
        return true;
    }
    void OnTableFailed(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override {
        CFileSituationCsv::OnTableFailed(size, status, handle);
        results.clear();
    }

    std::vector<Result> results;
};

// `data/boot/sound_bgm.bin`: three stream-entry indices (columns 13-15) and a
// BGM-set index (column 16); -1 for an empty cell; a name that is not found
// makes all four -1.
struct sound_bgm_choice {
    vmk::s32 streams[3] = {-1, -1, -1};
    vmk::s32 bgm_set = -1;
};

class CFileSoundBgm final : public CFileSituationResults<sound_bgm_choice> {
public:
    explicit CFileSoundBgm(const char* path = "data/boot/sound_bgm.bin");
    void OnTableLoaded() override;
};

// `data/boot/sound_se_port_set.bin`: column 13 a port-set name; its index in
// the port-set table (a cue-sheet group), -1 when empty or not listed.
class CFileSoundSePortSet final : public CFileSituationResults<vmk::s32> {
public:
    explicit CFileSoundSePortSet(const char* path = "data/boot/sound_se_port_set.bin");
    void OnTableLoaded() override;
};

// `data/boot/sound_step.bin`: column 13 a voice-kind name; its index, or
// 0x7fffffff when empty or not found.
class CFileSoundStep final : public CFileSituationResults<vmk::s32> {
public:
    explicit CFileSoundStep(const char* path = "data/boot/sound_step.bin");
    void OnTableLoaded() override;
};

// `data/boot/sound_drama_scanner.bin`: column 13 an unsigned decimal number.
class CFileSoundDramaScanner final : public CFileSituationResults<vmk::u32> {
public:
    explicit CFileSoundDramaScanner(const char* path = "data/boot/sound_drama_scanner.bin");
    void OnTableLoaded() override;
};

// `data/boot/sound_volume_preset.bin`: column 13 a scene name; the scene's
// index in the sound definition table, -1 when empty or not found.
class CFileSoundVolumePreset final : public CFileSituationResults<vmk::s32> {
public:
    explicit CFileSoundVolumePreset(const char* path = "data/boot/sound_volume_preset.bin");
    void OnTableLoaded() override;
};

// The run's volume preset table (created by the resident load; null before).
extern constinit CFileSoundVolumePreset* g_sound_volume_preset;
