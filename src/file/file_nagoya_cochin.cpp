#include "src/file/file_nagoya_cochin.h"

#include <initializer_list>
#include <utility>

#include "engine/core/format.h"
#include "engine/core/parse.h"
#include "src/file/file_services.h"
#include "src/file/file_words.h"

using vmk::s32;
using vmk::u32;

namespace {

constexpr file_word k_running_styles[] = {{"NORMAL", 0}, {"SENKOU", 1}, {"SASHI", 2}};
constexpr file_word k_personalities[] = {
    {"MAJIME", 0}, {"HURYOU", 1}, {"OTYOUSIMONO", 2}, {"MURAKKE", 3}};
constexpr file_word k_colours[] = {{"RED", 0}, {"ORANGE", 1}, {"WHITE", 2}, {"BLACK", 3}};
constexpr file_word k_skills[] = {
    {"NONE", 0},        {"KOUTEI", 1},      {"TEIOU", 2},       {"OUJA", 3},     {"TAIKI", 4},
    {"TYO_IKAKU", 5},   {"IKAKU", 6},       {"ANTEIKAN", 7},    {"MUTUU", 8},    {"GEKIDO", 9},
    {"KONJOU", 10},     {"SUNATOKUI", 11},  {"YAMITOKUI", 12},  {"KAIMAKU", 13}, {"KOUYOU", 14},
    {"KIBUNYA", 15},    {"TYOKKAN", 16},    {"MUTYOUKAKU", 17}, {"OKUBYOU", 18}, {"SUNANIGATE", 19},
    {"YAMINIGATE", 20}, {"GEKINIGATE", 21}, {"UTUBYOU", 22}};
constexpr file_word k_tile_kinds[] = {
    {"START", 0}, {"GROUND", 1}, {"DART", 2}, {"DARK", 3}, {"GOAL", 4}};

constexpr s32 k_bird_kind = 2;
constexpr s32 k_rival_colour = 4;
constexpr u32 k_course_tiles = 7;

// "data/minigame<language>/nagoya_cochin/<file>".
struct cochin_path {
    explicit cochin_path(const char* file) {
        vmk::str_nprintf(text, sizeof text, "data/minigame%s/nagoya_cochin/%s",
                         file_services()->GetLanguageSuffix(), file);
    }
    char text[256];
};

// Columns `first`.. as values 0..count-1 of the record.
void read_values(const CFileCsv& t, NagoyaCochinBirdParams* out, u32 row,
                 std::initializer_list<std::pair<u32, u32>> field_columns) {
    for (const auto& [field, column] : field_columns) {
        out->values[field] = static_cast<s32>(t.GetInt(column, row));
    }
}

}  // namespace

CFileNagoyaCochin::CFileNagoyaCochin(const char* file, u32 id_column)
    : CFileCsv(cochin_path(file).text, 2, FILE_MODE_READ, 0), id_column_(id_column) {}

bool CFileNagoyaCochin::RowCarries(u32 id) const {
    return table != nullptr && id < table->row_count && GetInt(id_column_, id) == id;
}

// ---- breeders --------------------------------------------------------------

CFileNagoyaCochinBreeder::CFileNagoyaCochinBreeder()
    : CFileNagoyaCochin("NagoyaCochinBreeder.bin", 2) {}

s32 CFileNagoyaCochinBreeder::GetEntry(NagoyaCochinBreederEntry* out, u32 id) const {
    const s32 carried = static_cast<s32>(GetInt(id_column_, id));
    if (!RowCarries(id)) {
        return carried;
    }
    for (u32 i = 0; i < 4; ++i) {
        const char* cell = GetString(3 + i, id);
        if (cell != nullptr && cell[0] != '\0') {
            out->fields[i] = vmk::str_to_int(cell);
        }
    }
    out->fields[4] = static_cast<s32>(GetInt(7, id));
    return static_cast<s32>(GetInt(7, id));
}

// ---- birds -----------------------------------------------------------------

CFileNagoyaCochinBirdMine::CFileNagoyaCochinBirdMine()
    : CFileNagoyaCochin("NagoyaCochinBirdMine.bin", 1) {}

void CFileNagoyaCochinBirdMine::GetParams(NagoyaCochinBirdParams* out, u32 id) const {
    if (!RowCarries(id)) {
        return;
    }
    read_values(*this, out, id, {{0, 2}, {1, 3}, {2, 4}, {3, 5}, {4, 6}, {5, 7}, {6, 8}, {7, 9}});
    file_find_word(GetString(10, id), k_running_styles, &out->running_style);
    file_find_word(GetString(11, id), k_personalities, &out->personality);
    out->kind = k_bird_kind;
    file_find_word(GetString(12, id), k_colours, &out->colour);
}

CFileNagoyaCochinBirdMesu::CFileNagoyaCochinBirdMesu()
    : CFileNagoyaCochin("NagoyaCochinBirdMesu.bin", 1) {}

void CFileNagoyaCochinBirdMesu::GetParams(NagoyaCochinBirdParams* out, u32 id) const {
    if (!RowCarries(id)) {
        return;
    }
    read_values(*this, out, id, {{0, 3}, {1, 4}, {2, 5}, {3, 6}, {4, 7}, {6, 8}});
    file_find_word(GetString(9, id), k_running_styles, &out->running_style);
    file_find_word(GetString(10, id), k_personalities, &out->personality);
    out->kind = k_bird_kind;
    file_find_word(GetString(12, id), k_skills, &out->skills[0]);
    file_find_word(GetString(11, id), k_colours, &out->colour);
}

const char* CFileNagoyaCochinBirdMesu::GetName(u32 id) const {
    return GetString(0, RowCarries(id) ? id : 0);
}

CFileNagoyaCochinBirdEnemy::CFileNagoyaCochinBirdEnemy()
    : CFileNagoyaCochin("NagoyaCochinBirdEnemy.bin", 2) {}

void CFileNagoyaCochinBirdEnemy::GetParams(NagoyaCochinBirdParams* out, u32 id) const {
    if (!RowCarries(id)) {
        return;
    }
    read_values(*this, out, id, {{0, 3}, {1, 4}, {2, 5}, {3, 6}, {4, 7}, {6, 8}});
    file_find_word(GetString(9, id), k_running_styles, &out->running_style);
    file_find_word(GetString(10, id), k_personalities, &out->personality);
    out->kind = k_bird_kind;
    for (u32 s = 0; s < 5; ++s) {
        file_find_word(GetString(11 + s, id), k_skills, &out->skills[s]);
    }
    out->colour = k_rival_colour;
}

const char* CFileNagoyaCochinBirdEnemy::GetName(u32 id) const {
    return GetString(0, RowCarries(id) ? id : 0);
}

// ---- courses ---------------------------------------------------------------

CFileNagoyaCochinCourse::CFileNagoyaCochinCourse()
    : CFileNagoyaCochin("NagoyaCochinCourse.bin", 1) {}

s32 CFileNagoyaCochinCourse::GetValue2(u32 course) const {
    return RowCarries(course) ? static_cast<s32>(GetInt(2, course)) : 5;
}

s32 CFileNagoyaCochinCourse::GetTileKind(u32 course, u32 tile) const {
    if (!RowCarries(course)) {
        return 0;
    }
    s32 kind = 0;
    file_find_word(GetString(3 + (tile < k_course_tiles ? tile : 0), course), k_tile_kinds, &kind);
    return kind;
}

s32 CFileNagoyaCochinCourse::GetValue10(u32 course) const {
    return RowCarries(course) ? static_cast<s32>(GetInt(10, course)) : 0;
}
