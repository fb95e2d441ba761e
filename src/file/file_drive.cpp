#include "src/file/file_drive.h"

#include <cstring>

#include "engine/core/parse.h"
#include "engine/core/text_convert.h"
#include "src/file/file_words.h"
#include "src/motion/motion_service.h"
#include "src/sequence/sequence_service.h"
#include "src/stage/stage_service.h"

using vmk::s32;
using vmk::u32;

namespace {

constexpr char k_mark[] = "\xE2\x97\x8B";  // U+25CB
constexpr const char* k_kinds[] = {"UNKNOWN", "CITY", "RACE", "TALK"};
constexpr const char* k_kinds_main[] = {"UNKNOWN", "CITY", "RACE_MAIN", "TALK"};
constexpr const char* k_voice_sets[] = {"SS1_M_NML", "SS1_F_NML", "SS1_M_YPR", "SS1_F_CTE",
                                        "SS1_F_OBA", "SS1_M_OKM", "SS1_M_CPR"};
constexpr file_word k_part_kinds[] = {{"TuneUp", 0},  {"Tire", 1},  {"Turbo", 2},
                                      {"Chassis", 3}, {"Wheel", 4}, {"BodyColor", 5},
                                      {"Sticker", 6}, {"Bgm", 7},   {"Default", 8}};
// UTF-8 forms of the pursuit and rival-class words (compared in Shift-JIS).
constexpr const char* k_chase_words[] = {"\xE8\xBF\xBD\xE8\xB7\xA1", "\xE9\x80\x83\xE4\xBA\xA1",
                                         "\xE5\xB0\xBE\xE8\xA1\x8C"};
constexpr const char* k_rival_classes[] = {
    "\xE3\x82\xB6\xE3\x82\xB3\xEF\xBC\x91",                          // ザコ１
    "\xE3\x82\xB6\xE3\x82\xB3\xEF\xBC\x92",                          // ザコ２
    "\xE3\x82\xB6\xE3\x82\xB3\xEF\xBC\x93",                          // ザコ３
    "\xE3\x82\xBF\xE3\x82\xAF\xE3\x82\xB7\xE3\x83\xBC\xEF\xBC\x91",  // タクシー１
    "\xE3\x82\xBF\xE3\x82\xAF\xE3\x82\xB7\xE3\x83\xBC\xEF\xBC\x92",  // タクシー２
    "\xE5\x9B\x9B\xE5\xA4\xA9\xE7\x8E\x8B\xEF\xBC\x91",              // 四天王１
    "\xE5\x9B\x9B\xE5\xA4\xA9\xE7\x8E\x8B\xEF\xBC\x92",              // 四天王２
    "\xE5\x9B\x9B\xE5\xA4\xA9\xE7\x8E\x8B\xEF\xBC\x93",              // 四天王３
    "\xE5\x9B\x9B\xE5\xA4\xA9\xE7\x8E\x8B\xEF\xBC\x94",              // 四天王４
    "\xE3\x83\x9C\xE3\x82\xB9",                                      // ボス
    "\xE3\x83\xAC\xE3\x82\xB8\xE3\x82\xA7\xE3\x83\xB3\xE3\x83\x89",  // レジェンド
    "\xE9\xBB\x92\xE3\x81\x84\xE3\x83\xAF\xE3\x82\xB4\xE3\x83\xB3",  // 黒いワゴン
    "\xE3\x83\xA9\xE3\x83\xA1\xE8\x89\xB2"};                         // ラメ色
constexpr char k_yankee_car[] =
    "\xE3\x83\xA4\xE3\x83\xB3\xE3\x82\xAD\xE3\x83\xBC\xE8\xBB\x8A";  // ヤンキー車
constexpr char k_fallback_player_model[] = "c_cm_torva_TX_on";

bool is_empty(const char* text) { return text == nullptr || text[0] == '\0'; }

// Index of the word equal to `text`, or -1.
template <std::size_t N>
s32 word_index(const char* text, const char* const (&words)[N]) {
    for (std::size_t i = 0; text != nullptr && i < N; ++i) {
        if (std::strcmp(text, words[i]) == 0) {
            return static_cast<s32>(i);
        }
    }
    return -1;
}

// Index of the word equal to `text` once both are in Shift-JIS, cut to
// `Capacity` bytes as the cell's conversion is; -1 for none or empty text.
template <std::size_t Capacity, std::size_t N>
s32 sjis_word_index(const char* text, const char* const (&words)[N]) {
    if (is_empty(text)) {
        return -1;
    }
    char cell[Capacity] = {};
    vmk::utf8_to_sjis(cell, sizeof cell, text);
    for (std::size_t i = 0; i < N; ++i) {
        char word[Capacity] = {};
        vmk::utf8_to_sjis(word, sizeof word, words[i]);
        if (std::strcmp(cell, word) == 0) {
            return static_cast<s32>(i);
        }
    }
    return -1;
}

void copy_cut(char* out, std::size_t size, const char* text) {
    if (size == 0) {
        return;
    }
    std::size_t n = text != nullptr ? std::strlen(text) : 0;
    n = n < size - 1 ? n : size - 1;
    if (n != 0) {
        std::memcpy(out, text, n);
    }
    out[n] = '\0';
}

}  // namespace

u32 CFileDriveBase::Marked(u32 column, u32 row) const {
    const char* cell = GetString(column, row);
    return cell != nullptr && std::strcmp(cell, k_mark) == 0 ? 1 : 0;
}

// ---- missions --------------------------------------------------------------

u32 CFileDriveMission::FindRow(u32 kind, s32 number) const {
    if (kind >= 4 || table == nullptr) {
        return 0;
    }
    const char* word = k_kinds[kind];
    for (u32 r = 0; r < table->row_count; ++r) {
        const char* cell = GetString(0, r);
        if (cell != nullptr && std::strncmp(cell, word, std::strlen(word)) == 0 &&
            GetNumber(r) == number) {
            return r;
        }
    }
    return 0;
}

s32 CFileDriveMission::GetKind(u32 row) const {
    const char* cell = GetString(0, row);
    s32 kind = word_index(cell, k_kinds);
    if (kind < 0) {
        kind = word_index(cell, k_kinds_main);
    }
    return kind < 0 ? 0 : kind;
}

s32 CFileDriveMission::GetCategory(u32 row) const {
    const u32 rows = table != nullptr ? table->row_count : 0;
    // Counted without wrapping for tables of fewer than three rows.
    if (rows >= 3 && row == rows - 3) {
        return 2;
    }
    if (rows >= 2 ? row >= rows - 2 : rows != 0) {
        return 3;
    }
    const char* cell = GetString(0, row);
    if (is_empty(cell)) {
        return 4;
    }
    if (word_index(cell, k_kinds) >= 0) {
        return 1;
    }
    return word_index(cell, k_kinds_main) >= 0 ? 0 : 4;
}

s32 CFileDriveMission::GetNumberAt(u32 column, u32 row) const {
    return vmk::str_to_int(GetString(column, row));
}

void CFileDriveMission::GetField(char* out, std::size_t size, u32 column, u32 row,
                                 u32 index) const {
    copy_cut(out, size, "");
    const char* cell = GetString(column, row);
    if (is_empty(cell)) {
        return;
    }
    char work[256] = {};
    copy_cut(work, sizeof work, cell);
    char* position = work;
    for (u32 i = 0; i < index; ++i) {
        char* comma = std::strchr(position, ',');
        if (comma == nullptr) {
            return;
        }
        position = comma + 1;
    }
    if (char* comma = std::strchr(position, ',')) {
        *comma = '\0';
    }
    copy_cut(out, size, position);
}

void CFileDriveMission::GetCastModel(char* out, std::size_t size, u32 row, u32 index) const {
    GetField(out, size, 14, row, index);
    if (size == 0 || std::strcmp(out, "Player") != 0) {
        return;
    }
    seq::service& story = seq::seam();
    const char* model = nullptr;
    if (story.get_chara_costume_model(story.get_chara()) != nullptr) {
        model = story.get_player_model(0);
    }
    copy_cut(out, size, model != nullptr ? model : k_fallback_player_model);
}

s32 CFileDriveMission::GetCastMotion(s32* voice_set, u32 row, u32 index) const {
    *voice_set = 7;
    char field[256];
    GetField(field, sizeof field, 15, row, index);
    if (field[0] == '\0') {
        return 0;
    }
    const s32 set = file_find_prefix(field, k_voice_sets);
    *voice_set = set < 0 ? 7 : set;
    return motion::seam().find_motion_property_id(field);
}

s32 CFileDriveMission::GetChaseKind(u32 row) const {
    const s32 kind = sjis_word_index<32>(GetString(32, row), k_chase_words);
    return kind < 0 ? 4 : kind;
}

void CFileDriveMission::ParseTime(const char* text, u32* first, u32* second) {
    if (is_empty(text)) {
        return;
    }
    char work[32] = {};
    copy_cut(work, sizeof work, text);
    if (char* colon = std::strchr(work, ':')) {
        *colon = '\0';
        *first = vmk::str_to_uint(work);
        *second = vmk::str_to_uint(colon + 1);
    } else {
        *first = 0;
        *second = vmk::str_to_uint(work);
    }
}

s32 CFileDriveMission::GetLimit(u32 row, u32 alternate) const {
    const u32 column = alternate != 0 ? 21 : 20;
    const char* kind = GetString(0, row);
    if (kind != nullptr &&
        (std::strcmp(kind, "RACE") == 0 || std::strcmp(kind, "RACE_MAIN") == 0)) {
        u32 first = 0;
        u32 second = 0;
        ParseTime(GetString(column, row), &first, &second);
        return static_cast<s32>(first * 3600 + second * 60);
    }
    return GetNumberAt(column, row);
}

s32 CFileDriveMission::GetStartTime(u32 row) const {
    u32 first = 0;
    u32 second = 0;
    ParseTime(GetString(17, row), &first, &second);
    return static_cast<s32>(first * 3600 + second * 60);
}

void CFileDriveMission::SplitStartTime(u32 row, u32* first, u32* second) const {
    ParseTime(GetString(17, row), first, second);
}

// ---- parts -----------------------------------------------------------------

void CFileDriveParts::OnTableLoaded() {
    default_row = -1;
    for (u32 r = 0; table != nullptr && r < table->row_count; ++r) {
        const char* cell = GetString(0, r);
        if (cell != nullptr && std::strcmp(cell, "Default") == 0 && GetInt(1, r) == 0) {
            default_row = static_cast<s32>(r);
            return;
        }
    }
}

s32 CFileDriveParts::GetKind(u32 row) const {
    s32 kind = 10;
    file_find_word(GetString(0, row), k_part_kinds, &kind);
    return kind;
}

s32 CFileDriveParts::FindRow(s32 kind, s32 id) const {
    for (u32 r = 0; table != nullptr && r < table->row_count; ++r) {
        if (GetKind(r) == kind && static_cast<s32>(GetInt(1, r)) == id) {
            return static_cast<s32>(r);
        }
    }
    return -1;
}

// ---- traffic sets ----------------------------------------------------------

s32 CFileDriveWanderer::GetSetIndex() const {
    const s32 stage_index = stage::seam().current_stage_index();
    if (stage_index >= 0 && stage_index <= 4) {
        return stage_index;
    }
    return stage_index == 70 ? 5 : 7;
}

// ---- camera ----------------------------------------------------------------

drive_vector* CFileDriveCamera::GetVectorA(drive_vector* out, u32 row) const {
    *out = {vmk::str_to_float(GetString(1, row)), vmk::str_to_float(GetString(2, row)),
            vmk::str_to_float(GetString(3, row)), 0.0f};
    return out;
}

drive_vector* CFileDriveCamera::GetVectorB(drive_vector* out, u32 row) const {
    *out = {vmk::str_to_float(GetString(4, row)), vmk::str_to_float(GetString(5, row)),
            vmk::str_to_float(GetString(6, row)), 0.0f};
    return out;
}

float CFileDriveCamera::GetValue7(u32 row) const { return vmk::str_to_float(GetString(7, row)); }
float CFileDriveCamera::GetValue11(u32 row) const { return vmk::str_to_float(GetString(11, row)); }

// ---- rivals ----------------------------------------------------------------

s32 CFileDriveRival::GetClassValue(u32 row) const {
    const s32 index = sjis_word_index<64>(GetString(18, row), k_rival_classes);
    return index < 0 ? 3 : 3 + index;
}

u32 CFileDriveRival::IsYankeeCar(u32 row) const {
    static constexpr const char* k_words[] = {k_yankee_car};
    return sjis_word_index<64>(GetString(16, row), k_words) == 0 ? 1 : 0;
}

// ---- tutorial --------------------------------------------------------------

s32 CFileDriveTutorial::FindRow(const char* name) const {
    for (u32 r = 0; name != nullptr && table != nullptr && r < table->row_count; ++r) {
        const char* cell = GetString(4, r);
        if (!is_empty(cell) && std::strcmp(cell, name) == 0) {
            return static_cast<s32>(r);
        }
    }
    return -1;
}
