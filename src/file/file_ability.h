// The resident ability tables:
//   data/boot/ability.bin               CFileAbility  the five characters' abilities
//   data/boot/ability_status_table.bin  CFileAbilityStatusTable per-level values
//   data/boot/action_set_sound.bin      CFileActionSetSound name-to-name lookup
//   data/boot/agito.bin                 CFileAgito    hideout places
//
// Abilities: each row is an entry of one character (column 0 names it; an
// unknown name files it under character 0), in one of four upgrade tracks
// (kinds 2 to 5) or outside them. A character holds at most 256 entries and
// 48 categories; rows past them are ignored. A category row naming no
// character adds no category.
//
// Character 5 means the running character where an operation says so.
#pragma once

#include "engine/core/types.h"
#include "src/file/file_csv.h"

inline constexpr vmk::u32 k_ability_characters = 5;
inline constexpr vmk::u32 k_ability_entries = 256;
inline constexpr vmk::u32 k_ability_categories = 48;
inline constexpr vmk::u32 k_ability_kind_none = 6;
inline constexpr vmk::u32 k_ability_current = 5;

struct ability_entry {
    vmk::u32 row;
    vmk::u32 category;
    vmk::s32 cost;  // column 5
    vmk::s32 kind;  // 0-6
    vmk::u64 reserved;
    vmk::s32 order;  // column 7
    // Columns 2, 4, 12, 14, 11, 15, 13, 16, 17, 15, 19, 18, 20.
    const char* texts[13];
    vmk::u32 flag;  // column 22 has text
};

struct ability_category {
    vmk::u32 category;
    const char* name;
    vmk::u64 reserved;
};

// A list with room for N elements held inline; appends past N are refused.
template <class T, vmk::u32 N>
struct ability_list {
    vmk::u64 count = 0;
    T items[N] = {};

    void clear() { count = 0; }
    bool push_back(const T& item) {
        if (count == N) {
            return false;
        }
        items[count++] = item;
        return true;
    }
};

using ability_entries = ability_list<ability_entry, k_ability_entries>;
using ability_categories = ability_list<ability_category, k_ability_categories>;

class CFileAbility : public CFileCsv {
public:
    CFileAbility(const char* path, int heap, int mode) : CFileCsv(path, heap, mode, 0) {}
    void OnTableLoaded() override;

    bool IsOwned(const ability_entry& e) const;
    bool IsAvailable(const ability_entry& e) const;
    bool IsRestricted(const ability_entry& e) const;
    void MarkOwned(const ability_entry& e) const;
    void MarkOwnedRow(vmk::u32 row) const;
    // First condition of column 10, resp. 9, of the row: (0, 0) when none.
    void GetOwnedFlag(vmk::u32 row, vmk::s32* group, vmk::s32* bit) const;
    void GetAvailFlag(vmk::u32 row, vmk::s32* group, vmk::s32* bit) const;
    vmk::u32 EvalAvail(vmk::u32 row) const { return EvalCondition(9, row, 0); }
    vmk::u32 EvalOwned(vmk::u32 row) const { return EvalCondition(10, row, 0); }
    // Marks owned every row whose availability list holds.
    void GrantAvailable() const;
    const ability_entry* FindByOwnedFlag(vmk::u32 character, vmk::s32 group, vmk::s32 bit) const;

    // Entries that are available and owned.
    vmk::u32 CountOwnedAvailable(vmk::u32 character) const;
    bool IsAllOwned(vmk::u32 character) const;
    bool IsAllOwnedAll() const;
    bool IsAllOwnedKind(vmk::s32 kind) const;

    // Cheapest usable next entry of the four tracks; 0xFFFFFFFF when none.
    vmk::u32 GetNextCost(vmk::u32 character) const;
    bool Acquire(vmk::u32 character, vmk::s32 kind, vmk::u32 cost, vmk::u32 base,
                 bool allow_restricted) const;
    // Buys the usable track entries by order value while the points last.
    void AutoAcquire(vmk::u32 character) const;
    // Unsigned decimal cell; 0xFFFFFFFF for an empty cell.
    vmk::u32 GetNumber(vmk::u32 column, vmk::u32 row) const;

    void CopyAll(ability_entries& list, vmk::u32 character) const;
    void CopyByCategory(ability_entries& list, vmk::u32 character, vmk::u32 category) const;
    // Kind 0: entries not owned and available; another kind: its entries.
    void CopyByKind(ability_entries& list, vmk::u32 character, vmk::s32 kind) const;
    void CopyCategories(ability_categories& list, vmk::u32 character) const;
    static vmk::u32 CurrentCharacter();

    // Index of the character's first kind-2 entry (the list length when none).
    vmk::u32 TrackBase(vmk::u32 character) const;
    // The next entry of track `kind` (2-5) at the character's level, or null.
    const ability_entry* Candidate(vmk::u32 character, vmk::s32 kind, vmk::u32 base) const;
    bool IsUsable(vmk::u32 character, vmk::s32 kind, const ability_entry* e) const;

    // Fields, in order.
    vmk::u32 reserved = 0;
    vmk::u32 track_counts[25] = {};  // [(kind - 2) * 5 + character]
    ability_entries abilities[k_ability_characters];
    ability_categories categories[k_ability_characters];
};

// The status values built from data/boot/ability_status_table.bin: one set
// for the whole program, per character and level.
struct ability_status_values {
    vmk::u32 rows = 0;
    float* floats[k_ability_characters] = {};
    vmk::u16* shorts_a[k_ability_characters] = {};
    vmk::u16* shorts_b[k_ability_characters] = {};
    vmk::u8* bytes[k_ability_characters] = {};
};

class CFileAbilityStatusTable : public CFileCsv {
public:
    CFileAbilityStatusTable(const char* path, int heap, int mode) : CFileCsv(path, heap, mode, 0) {}
    ~CFileAbilityStatusTable() override;
    // Slot 6: builds the values, then frees the table.
    void OnTableLoaded() override;

    // 0 while nothing is built, for a character above 4 or a level past the
    // rows.
    static float GetFloat(vmk::u32 character, vmk::u32 level);
    static vmk::u16 GetShortA(vmk::u32 character, vmk::u32 level);
    static vmk::u16 GetShortB(vmk::u32 character, vmk::u32 level);
    static vmk::u8 GetByte(vmk::u32 character, vmk::u32 level);
    // 8-bit sum of levels 0 to count - 1 (count clamped to the rows).
    static vmk::u8 SumBytes(vmk::u32 character, vmk::u32 count);

    static ability_status_values values;

private:
    static void FreeValues();
};

class CFileActionSetSound : public CFileCsv {
public:
    CFileActionSetSound(const char* path, int heap, int mode) : CFileCsv(path, heap, mode, 0) {}
    void OnTableLoaded() override {}
    // Column 1 of the first row whose column 0 is `name`; null when none.
    const char* Find(const char* name) const;
};

struct agito_place {
    float a[4];
    float b[4];
    vmk::s32 facing;  // 16-bit angle units
    vmk::s32 stage;
    vmk::u16 pair_high;
    vmk::u16 pair_low;
    float c[4];
    vmk::s32 extra;
};

// Degrees to 16-bit angle units: degrees x 182.04445f, truncated; 0 when the
// product is not a number or does not fit.
vmk::s32 agito_angle(vmk::s32 degrees);

class CFileAgito : public CFileCsv {
public:
    CFileAgito(const char* path, int heap, int mode) : CFileCsv(path, heap, mode, 0) {}
    ~CFileAgito() override;
    void OnTableLoaded() override;
    // The place of the stage nearest `position` (x, y, z); the later of equally
    // near ones; null when the stage has none within 10,000,000.
    const agito_place* FindNearest(vmk::s32 stage, const float* position) const;

    agito_place* places = nullptr;
    vmk::u32 place_count = 0;
};
