// The action type table: every action type id (0 to 405) bound to its class, its
// priority (the place in the manager's update order) and its heap category (the
// heap selected while the action is built, and stored in it).
//
// 375 rows of closed id ranges: 374 hold one id, one holds the ids 13 to 29 (one
// plain extended action per id). 391 ids have a row; the 15 ids 7, 61, 93, 107,
// 114, 115, 120, 121, 231, 238, 244, 246, 250, 377 and 402 have none, and the
// factory answers null for them.
//
// Each row has a builder slot. Until the subsystem that owns a row's class
// installs its builder (`set_type_builder`), the row builds a stand-in: a plain
// `CActionBase` with the row's priority in the row's heap, so it registers,
// orders and deletes like the real action but does nothing. Priorities and heap
// categories stay with the table; a builder only chooses the class.
#pragma once

#include "engine/core/types.h"

class CActionBase;

namespace action {

inline constexpr int k_type_row_count = 375;
inline constexpr int k_type_ids_with_class = 391;

// Allocates an object of the row's class and runs its constructor with
// (type id, priority, heap category, parent id); null when the allocation fails.
// The factory keeps the row's heap selected around the call; a builder must not
// leave a selection of its own behind.
using action_builder = CActionBase* (*)(int type_id, int priority, int heap, int parent_id);

struct type_row {
    vmk::s32 lowest;     // first id of the closed range
    vmk::s32 highest;    // last id of the closed range
    vmk::s32 priority;   // ascending update order
    vmk::s32 heap;       // heap category
    vmk::s32 subsystem;  // the subsystem that owns the class
    const char* class_name;
};

// Row `row` (0..374); rows are in ascending id order. Out of range: an empty
// row {-1, -1, ...} with no class name.
const type_row& type_row_at(int row);

// The row holding `type_id`, -1 for ids without a class and ids outside 0..405.
int find_type_row(int type_id);

// The row of `type_id`, or null.
const type_row* find_type(int type_id);

// The builder a creation of `type_id` uses: the installed one, else the row's
// own (the real class for the framework's own small actions, the stand-in for
// the rest). Null for ids without a row.
action_builder type_builder(int type_id);

// Installs the builder of the row holding `type_id` (for the range row 13..29,
// any of its ids). False, and nothing changes, for ids without a row or a null
// builder. Meant for start-up, before the first creation of that id.
bool set_type_builder(int type_id, action_builder builder);

// Puts the row's own builder back. False for ids without a row.
bool reset_type_builder(int type_id);

// True when creating `type_id` builds its real class, false for ids without a
// row and for rows still building the stand-in.
bool type_has_class(int type_id);

// The stand-in builder (the default of rows whose class is not built yet).
CActionBase* build_stand_in(int type_id, int priority, int heap, int parent_id);

// True for an action made by the stand-in builder.
bool is_stand_in(const CActionBase* action);

}  // namespace action
