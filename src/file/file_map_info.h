// The map screens' index, "data/map_par_hd/map_cmn.bin": one 80-byte entry per
// map sheet (its id, name, four groups of named items with their values, a
// linked sheet), a second table of word blocks, a table of categories with
// their colours and the number of common map records.
//
// The file is big-endian: header of 8 words {entry table, entry count, second
// table, its count, common record count, category table, category count, -},
// offsets from the file start (0 = none). On load every table the layout
// names is checked against the loaded bytes (inside the file, on a 4-byte
// boundary, claimed once; names terminated inside the file) and only then
// swapped in place, each offset becoming self-relative. A file failing a
// check loads as absent (header null) and one refusal line names the check.
//
// Groups: kind 254 is group 1 (the areas), 253 group 2, 13 group 3, 252 group
// 4. Queries of an unknown map id, a nameless entry or a file that did not
// load answer "missing": counts 0, lookups null, linked map 0xFFFFFFFF, scale
// 1.0, category count 1, colour 0xFFFFFFFF. An index past its group answers
// as missing too (0xFFFFFFFF for GetGroupValue, 1.0 for GetGroup1Scale,
// 0 for the other value reads, null for pairs and names).
//
// Threads: the parse hook runs where CFileBase runs it; queries after the
// load from one thread at a time (or several, as they only read).
#pragma once

#include "engine/core/types.h"
#include "src/file/file_base.h"

inline constexpr const char* FILE_MAP_INFO_PATH = "data/map_par_hd/map_cmn.bin";

// Group kind codes of the map screens.
inline constexpr vmk::u32 MAP_KIND_GROUP1 = 254;
inline constexpr vmk::u32 MAP_KIND_GROUP2 = 253;
inline constexpr vmk::u32 MAP_KIND_GROUP3 = 13;
inline constexpr vmk::u32 MAP_KIND_GROUP4 = 252;

inline constexpr vmk::u32 MAP_NONE = 0xFFFFFFFFu;

// One entry once loaded; offset words are self-relative (0 = none).
struct MapInfoEntry {
    vmk::u32 name;        // 0: sheet name
    vmk::u32 names1;      // 1: group-1 name offsets
    vmk::u32 count1;      // 2
    vmk::u32 names2;      // 3
    vmk::u32 count2;      // 4
    vmk::u32 names3;      // 5
    vmk::u32 count3;      // 6
    vmk::u32 scales1;     // 7: count1 floats
    vmk::u32 heights1;    // 8: count1 {low, high} float pairs
    vmk::u32 linked_map;  // 9
    vmk::u32 records;     // 10: the sheet archive's record capacity
    vmk::u32 areas;       // 11: area index of groups 3, 4, 2 items
    vmk::u32 names4;      // 12
    vmk::u32 count4;      // 13
    vmk::u32 map_id;      // 14
    vmk::u32 angle;       // 15: 16-bit angle in the low half
    vmk::u32 values;      // 16: values of groups 1, 2, 3, 4
    vmk::u32 unused17;    // 17
    vmk::u32 values3;     // 18: count3 words
    vmk::u32 unused19;    // 19

    vmk::u32 Count(vmk::u32 group) const;  // group 1..4; 0 otherwise
    // Item `index` of group 1..4; null past the count.
    const char* ItemName(vmk::u32 group, vmk::u32 index) const;
    const char* Name() const;
};
static_assert(sizeof(MapInfoEntry) == 80);

class CFileMapInfo : public CFileBase {
public:
    explicit CFileMapInfo(const char* path = FILE_MAP_INFO_PATH, int blocking = 0);
    ~CFileMapInfo() override;

    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;

    vmk::u32 IsMissing(vmk::u32 map_id) const;
    const MapInfoEntry* FindEntry(vmk::u32 map_id) const;
    const char* GetName(vmk::u32 map_id) const;
    vmk::u32 GetLinkedMap(vmk::u32 map_id) const;
    vmk::u32 GetGroup1Count(vmk::u32 map_id) const;
    vmk::u32 GetGroup2Count(vmk::u32 map_id) const;
    vmk::u32 GetGroup3Count(vmk::u32 map_id) const;
    vmk::u32 GetGroup4Count(vmk::u32 map_id) const;
    vmk::u32 GetSheetAngle(vmk::u32 map_id) const;
    // The sheet archive's record capacity (0 when missing).
    vmk::u32 GetRecordCount(vmk::u32 map_id) const;
    const float* GetGroup1Pair(vmk::u32 map_id, vmk::u32 index) const;
    float GetGroup1Scale(vmk::u32 map_id, vmk::u32 index) const;
    vmk::u32 GetGroup3Value(vmk::u32 map_id, vmk::u32 index) const;
    vmk::u32 GetGroupValue(vmk::u32 map_id, vmk::u32 kind, vmk::u32 index) const;
    vmk::u32 GetItemValue(vmk::u32 map_id, vmk::u32 kind, vmk::u32 index) const;
    vmk::u32 GetCategoryColor(vmk::u8 key) const;
    vmk::u32 GetCategoryCount() const;
    vmk::u32 GetCommonImbCount() const;

    // Record `index` of the second table (8 words; word 2 in file byte
    // order), null past the count; its word block (word 0) has word 1 words.
    const vmk::u32* GetSecondRecord(vmk::u32 index) const;

    // Fields, in order (after those of CFileBase).
    const vmk::u32* header = nullptr;  // null until loaded, and after a failed load
    vmk::u32 file_size = 0;

private:
    // FindEntry's entry (only named entries count) or null.
    const MapInfoEntry* Entry(vmk::u32 map_id) const;
    // One word of the entry, or `missing`.
    vmk::u32 Word(vmk::u32 map_id, vmk::u32 MapInfoEntry::*field, vmk::u32 missing = 0) const;
};
