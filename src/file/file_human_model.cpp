#include "src/file/file_human_model.h"

#include <cstring>

#include "src/sequence/sequence_service.h"
#include "src/stage/stage_service.h"

using vmk::s32;
using vmk::u32;

const human_character_name k_human_character_table[k_human_character_names] = {
    {"TORVA", 0}, {"DELLMOR", 1}, {"BORQUEN", 2}, {"VASKORT", 3}, {"MELISU", 4}};

namespace {

constexpr u32 k_condition_column = 0;
constexpr u32 k_id_column = 1;
constexpr u32 k_first_class_column = 2;
constexpr u32 k_class_columns = 6;
constexpr u32 k_character_column = 9;

}  // namespace

s32 CFileHumanModelTable::ClassOf(s32 human) {
    u32 flags = 0;
    if (human == -1 || !stage::seam().character_flags(human, &flags)) {
        return k_human_class_none;
    }
    for (s32 c = 0; c < 5; ++c) {
        if ((flags & (0x80000000u >> c)) != 0) {
            return c;
        }
    }
    return 5;
}

s32 CFileHumanModelTable::PickRow(s32 human) const {
    if (table == nullptr) {
        return -1;
    }
    const s32 cls = ClassOf(human);
    for (u32 row = table->row_count; row-- > 0;) {
        bool empty = true;
        csv_find_list(table, k_condition_column, row, &empty);
        const bool has_condition = !empty && (EvalCondition(k_condition_column, row, 0) != 0 ||
                                              EvalCondition(k_condition_column, row, 1) != 1);
        const s32 id = GetStageId(k_id_column, row);
        bool any_class = false;
        for (u32 c = 0; c < k_class_columns; ++c) {
            any_class = any_class || GetString(k_first_class_column + c, row) != nullptr;
        }
        const bool marked = cls != k_human_class_none &&
                            GetString(k_first_class_column + static_cast<u32>(cls), row) != nullptr;
        const bool bare = id == -1 && !any_class;
        const bool applies = id == human || marked;
        if (has_condition) {
            if (EvalCondition(k_condition_column, row, 0) != 0 && (bare || applies)) {
                return static_cast<s32>(row);
            }
        } else if (!bare && applies) {
            return static_cast<s32>(row);
        }
    }
    return -1;
}

s32 CFileHumanModelTable::FindRow(s32 human) const {
    if (!seq::seam().has_scenario_state()) {
        return -1;
    }
    return PickRow(human);
}

const char* CFileHumanModelTable::GetColumnString(u32 column, s32 human) const {
    const s32 found = FindRow(human);
    if (found < 0) {
        return nullptr;
    }
    for (s32 row = found; row >= 0; --row) {
        const char* text = GetString(column, static_cast<u32>(row));
        if (text != nullptr) {
            return text;
        }
    }
    return nullptr;
}

u32 CFileHumanModelTable::GetCharacter(s32 human) const {
    const char* name = GetColumnString(k_character_column, human);
    if (name == nullptr) {
        return 0;
    }
    for (const human_character_name& entry : k_human_character_table) {
        if (std::strcmp(entry.name, name) == 0) {
            return entry.index;
        }
    }
    return 0;
}
