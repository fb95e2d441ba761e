// Stage area files: the walkable town cut into numbered areas, each a
// four-cornered region of the ground plane with a vertical extent, a centre
// and a list of neighbouring areas in up to ten groups; and extra sets that
// replace the neighbour lists while keeping the geometry.
//
// Text form (CR LF or LF; keys are found by substring search, each area's
// lines follow each other, blank lines are skipped):
//   AreaNum: n                          areas in the file (at most 255)
//   then n times:
//   Area: id                            id modulo 256, ascending
//   Adjacent: 3, 5, -7, 9               "," between items; a "-" at the start
//                                       of an item opens the next group; 999
//                                       is a placeholder and not stored
//   position: x, y, z                   four lines: the corners
//   height: h                           optional: bottom = corner 0's y,
//                                       top = bottom + h (else -100 and 100)
//   [EX_AREA_DATA]                      optional extra sets:
//   [EXNUM: k]
//   [EX:name]                           k blocks; the name is cut to 32
//   ExAdj<id>: list                     characters at its last "]"; keys in
//                                       table order, a missing key keeps the
//                                       area's main neighbours
//
// The file is parsed in a NUL-terminated copy of the loaded bytes; nothing
// reads past them. No "AreaNum:" leaves the object empty. A file is refused
// (no table, one log line naming the check) when an area lacks a key the form
// requires, a corner line holds fewer than three values, a list holds more
// than 76 neighbours or more than 9 "-" separators, ids do not ascend, or it
// counts more extra sets than "[EX:" blocks.
//
// Queries use the current table: the main one, or an extra set's chosen by
// name (the name shared by all area objects, at most 32 characters; empty
// selects the main table) or index. Switching to the main table because of a
// reset, an unknown name or an index tells the stage (its areas-changed flag,
// through the stage seam).
//
// Threads: the parse hook runs where CFileBase runs it; queries, the shared
// extra-area name and the selections belong to the main thread.
#pragma once

#include <memory>

#include "engine/core/hashed_name.h"
#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "src/file/file_base.h"

inline constexpr vmk::u32 k_stage_area_neighbours = 76;
inline constexpr vmk::u32 k_stage_area_groups = 10;
inline constexpr vmk::u32 k_stage_area_extra_name = 32;  // characters of the shared name

struct StageArea {
    vmk::u32 id = 0;
    vmk::vec4 corners[4];
    vmk::vec4 planes[4];  // plane i bounds the edge from corner i to corner (i + 1) % 4
    vmk::vec4 centre;
    float top = 100.0f;
    float bottom = -100.0f;
    vmk::u8 neighbour_count = 0;
    // bounds[g] is the first neighbour of group g, bounds[g + 1] ends it.
    vmk::u8 bounds[k_stage_area_groups + 1] = {};
    vmk::u8 neighbours[k_stage_area_neighbours] = {};

    // Whether `p` lies strictly inside the four planes and within bottom-top.
    bool Contains(const vmk::vec4& p) const;
    // Whether area `other` is a neighbour in group `group` (0-9).
    bool IsNeighbour(vmk::u32 other, vmk::u32 group) const;
};

struct StageAreaSet {
    vmk::HashedName name;
    StageArea* areas = nullptr;  // area_count records
};

class CFileStageArea : public CFileBase {
public:
    CFileStageArea(const char* path, int heap, int mode, int blocking);
    ~CFileStageArea() override;

    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;

    // The area of `id` in the current table; null before the load has ended,
    // without a table and for an unknown id.
    StageArea* FindArea(vmk::u32 id);

    // The shared extra-area name the next parse selects by: copied when it has
    // at most 32 characters (longer names change nothing); null or "" selects
    // the main table.
    static void SetExtraName(const char* name);
    static const char* ExtraName();

    void ResetExtra();
    void SelectExtra(const char* name);
    void SelectExtraByIndex(vmk::s32 index);

    // Fields, in order (after those of CFileBase).
    StageArea* main_table = nullptr;
    vmk::u32 set_count = 0;
    StageAreaSet* sets = nullptr;
    StageArea* current = nullptr;  // null until a parse succeeds
    vmk::u8 area_count = 0;

private:
    void Release();
    void UseMain();  // the main table, and the stage is told

    std::unique_ptr<StageArea[]> main_storage_;
    std::unique_ptr<StageAreaSet[]> set_storage_;
    std::unique_ptr<std::unique_ptr<StageArea[]>[]> set_tables_;
};
