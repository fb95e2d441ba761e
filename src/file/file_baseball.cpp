#include "src/file/file_baseball.h"

#include "src/file/file_words.h"

using vmk::s32;
using vmk::u32;

namespace {

constexpr file_word k_missions[] = {
    {"NONE", 0},        {"HITTING_FOUL", 1},    {"AVOID_WARNING_BALL", 2},
    {"HITTING_HIT", 3}, {"HITTING_HOMERUN", 4}, {"MAKYU_1", 5},
    {"MAKYU_2", 6},     {"MAKYU_3", 7},         {"DRUNK", 8},
    {"HIGHSPEED", 9}};
constexpr file_word k_equipment[] = {{"BAT", 0}, {"GLOVE", 1}, {"SPIKE", 2}};

u32 percent_of(s32 percent, u32 value) {
    return static_cast<u32>(static_cast<float>(percent) / 100.0f * static_cast<float>(value));
}

}  // namespace

void CFileBaseBallCommon::Read(baseball_params* params, baseball_growth* growth) const {
    for (u32 i = 0; i < k_baseball_growth_lines; ++i) {
        growth->base[i] = GetInt(3 * i, 0);
        growth->second[i] = percent_of(Int(3 * i + 1, 0), growth->base[i]);
        growth->third[i] = percent_of(Int(3 * i + 2, 0), growth->second[i]);
    }
    for (u32 i = 0; i < 12; ++i) {
        params->words[i] = Int(42 + i, 0);
    }
    for (u32 i = 0; i < 4; ++i) {
        params->words[252 + i] = Int(54 + i, 0);
    }
}

void CFileBaseBallCenterMission::Read(s32 missions[k_baseball_missions]) const {
    if (Rows() != 1) {
        return;
    }
    for (u32 column = 1; column <= k_baseball_missions; ++column) {
        s32 kind = 1;
        file_find_word(GetString(column, 0), k_missions, &kind);
        missions[column - 1] = kind;
    }
}

void CFileBaseBallCenterGrow::Read(baseball_grow_step* step, u32 row) const {
    if (step == nullptr || row >= Rows()) {
        return;
    }
    for (u32 i = 0; i < 6; ++i) {
        step->values[i] = Int(1 + i, row);
    }
    const u32 tenth_columns[4] = {9, 10, 8, 7};
    for (u32 i = 0; i < 4; ++i) {
        step->tenths[i] = static_cast<float>(Int(tenth_columns[i], row)) / 10.0f;
    }
    step->tail[0] = Int(11, row);
    step->tail[1] = Int(12, row);
}

void CFileBaseBallCoach::Read(baseball_coach* coach, u32 row, s32* first, s32* second) const {
    if (row >= Rows()) {
        return;
    }
    *first = Int(1, row);
    *second = Int(2, row);
    for (u32 i = 0; i < 14; ++i) {
        coach->a[i] = Int(2 * i + 3, row);
        coach->b[i] = Int(2 * i + 4, row);
    }
}

void CFileBaseBallArmItem::Read(baseball_equipment* equipment) const {
    static constexpr u32 k_value_columns[14] = {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 15, 17};
    for (u32 row = 0; row < Rows(); ++row) {
        s32 kind = 0;
        file_find_word(GetString(0, row), k_equipment, &kind);
        u32 level = GetInt(1, row);  // negative levels are out of range too
        baseball_equipment_record* records = equipment->bats;
        u32 capacity = k_baseball_bats;
        if (kind == 1) {
            records = equipment->gloves;
            capacity = k_baseball_gloves;
        } else if (kind == 2) {
            records = equipment->spikes;
            capacity = k_baseball_spikes;
        }
        if (level >= capacity) {
            level = 0;
        }
        baseball_equipment_record& r = records[level];
        r.item = static_cast<vmk::u16>(GetInt11(3, row) & 0xFFFFu);
        for (u32 i = 0; i < 14; ++i) {
            r.values[i] = Int(k_value_columns[i], row);
        }
    }
}

void CFileBaseBallPitcher::Read(u32 row, baseball_pitcher* p) const {
    if (row >= Rows()) {
        row = 0;
    }
    p->name = GetString(0, row);
    p->text1 = GetString(1, row);
    p->row = static_cast<s32>(row);
    for (u32 i = 0; i < 4; ++i) {
        p->values4[i] = Int(4 + i, row);
    }
    for (u32 i = 0; i < 10; ++i) {
        p->flags[i] = Int(8 + i, row) != 0 ? 1 : 0;
    }
    float ratio = static_cast<float>(Int(18, row)) / 100.0f;
    p->ratio = ratio < 0.0f ? 0.0f : ratio > 1.0f ? 1.0f : ratio;
    p->value2 = Int(2, row);
    p->value3 = Int(3, row);
    for (u32 i = 0; i < 14; ++i) {
        p->a[i] = Int(19 + 2 * i, row);
        p->b[i] = Int(20 + 2 * i, row);
        p->c[i] = Int(47 + 2 * i, row);
        p->d[i] = Int(48 + 2 * i, row);
    }
}
