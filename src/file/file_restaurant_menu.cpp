#include "src/file/file_restaurant_menu.h"

#include <cmath>
#include <cstring>

#include "engine/core/parse.h"
#include "src/msg/msg_service.h"
#include "src/sequence/sequence_service.h"
#include "src/string_tbl/text_copies.h"
#include "src/ui/ui_service.h"

using vmk::s32;
using vmk::u16;
using vmk::u32;

namespace {

constexpr u32 k_name = 0;
constexpr u32 k_message = 1;
constexpr u32 k_flags = 3;
constexpr u32 k_speaker = 5;
constexpr u32 k_character_text = 6;
constexpr u32 k_camera = 11;
constexpr u32 k_yaw = 14;
constexpr u32 k_pitch = 15;
constexpr u32 k_message_digits_at = 3;

// Degrees to 65536 units a turn, sign reversed.
constexpr double k_degrees_to_units = -182.04445;

constexpr u32 k_colour_player = 6;
constexpr u32 k_colour_idol = 28;
constexpr u32 k_colour_other = 1;
constexpr u32 k_idol = 4;

// The running character, 0-4 (0 for anything else).
u32 running_character() {
    const s32 chara = seq::seam().get_chara();
    return chara >= 0 && static_cast<u32>(chara) < string_tbl::k_playable_characters
               ? static_cast<u32>(chara)
               : 0;
}

// int(degrees x -182.04445); `fallback` for an empty cell, 0 for a cell
// whose product is not a number or does not fit.
s32 angle(const char* cell, s32 fallback) {
    if (cell == nullptr || *cell == '\0') {
        return fallback;
    }
    const double units = static_cast<double>(vmk::str_to_float(cell)) * k_degrees_to_units;
    if (!std::isfinite(units) || units <= -2147483648.0 || units >= 2147483648.0) {
        return 0;
    }
    return static_cast<s32>(units);
}

float component(const CFileCsv& t, u32 column, u32 row) {
    const char* cell = t.GetString(column, row);
    return cell != nullptr ? vmk::str_to_float(cell) : 0.0f;
}

const s32 k_kind_rows[] = {94, 95, 93, 96, 97, 98, 100, 99, 101, 102};

}  // namespace

CFileRestaurantMenu::CFileRestaurantMenu(const char* file_path, int heap_id, int file_mode)
    : CFileCsv(file_path, heap_id, file_mode, 0) {}

bool CFileRestaurantMenu::MatchName(u32 row, const char* name) const {
    const char* cell = GetString(k_name, row);
    return cell != nullptr && name != nullptr && std::strcmp(cell, name) == 0;
}

u32 CFileRestaurantMenu::GetMessageId(u32 row) const {
    const char* cell = GetString(k_message, row);
    if (cell == nullptr) {
        return k_default_message;
    }
    // A cell of three characters or fewer has no digits.
    const u32 id = std::strlen(cell) > k_message_digits_at
                       ? vmk::str_parse_uint(cell + k_message_digits_at, nullptr, 16)
                       : 0;
    return id == 0 ? k_default_message : id;
}

const char* CFileRestaurantMenu::GetCharacterText(u32 row) const {
    return GetString(k_character_text + running_character(), row);
}

const char* CFileRestaurantMenu::GetSpeaker(u32 row, u32* colour, s32* voice) const {
    const char* cell = GetString(k_speaker, row);
    if (cell == nullptr) {
        return nullptr;
    }
    if (std::strcmp(cell, "Player") == 0) {
        const u32 chara = running_character();
        *colour = ui::seam().palette_color(chara == k_idol ? k_colour_idol : k_colour_player);
        *voice = msg::seam().player_voice(chara);
        return string_tbl::chara_name(chara);
    }
    *colour = ui::seam().palette_color(k_colour_other);
    *voice = msg::seam().first_speaker_voice();
    return cell;
}

RestaurantCamera CFileRestaurantMenu::GetCameraPosition(u32 row) const {
    return {component(*this, k_camera, row), component(*this, k_camera + 1, row),
            component(*this, k_camera + 2, row), 0.0f};
}

u16 CFileRestaurantMenu::GetCameraYaw(u32 row) const {
    return static_cast<u16>(angle(GetString(k_yaw, row), k_default_yaw));
}

s32 CFileRestaurantMenu::GetCameraPitch(u32 row) const {
    return angle(GetString(k_pitch, row), k_default_pitch);
}

void CFileRestaurantMenu::ApplyFlags(u32 row) const {
    ApplyConditions(k_flags, row, [](s32 group, s32 bit, s32) { NotifyTalk(group, bit); });
}

void CFileRestaurantMenu::NotifyTalk(s32 a, s32 b) { msg::seam().talk_notify(a, b); }

// ---- experience ----

CFileExp::CFileExp(const char* file_path, int heap_id, int file_mode)
    : CFileCsv(file_path, heap_id, file_mode, 0) {}

u32 CFileExp::FindRow(const char* name) const {
    for (u32 row = 0; name != nullptr && row < k_searched_rows; ++row) {
        const char* cell = GetString(0, row);
        if (cell != nullptr && std::strcmp(cell, name) == 0) {
            return row;
        }
    }
    return k_no_row;
}

bool CFileExp::Flag(u32 row, u32 character, u32* group, u32* bit) const {
    u16 high = 0xFFFF;
    u16 low = 0xFFFF;
    if (character < k_characters) {
        GetPair(1 + character, row, &high, &low);
    }
    *group = high;
    *bit = low;
    return high != 0xFFFF && low != 0xFFFF;
}

bool CFileExp::IsSet(u32 row) const { return IsSetFor(row, running_character()); }

bool CFileExp::IsSetFor(u32 row, u32 character) const {
    u32 group = 0;
    u32 bit = 0;
    return Flag(row, character, &group, &bit) && seq::seam().IsFlag(group, bit, 1) != 0;
}

bool CFileExp::Set(u32 row, u32 value) const { return SetFor(row, running_character(), value); }

bool CFileExp::SetFor(u32 row, u32 character, u32 value) const {
    u32 group = 0;
    u32 bit = 0;
    if (!Flag(row, character, &group, &bit) || (group == 0 && bit <= 1)) {
        return false;
    }
    seq::seam().SetFlag(group, bit, value);
    return true;
}

void CFileExp::SetAll() const {
    for (u32 character = 0; character < k_characters; ++character) {
        for (u32 row = 0; row < k_searched_rows; ++row) {
            SetFor(row, character, 1);
        }
    }
}

u32 CFileExp::RowOfKind(s32 kind) {
    return kind >= 0 && kind < 10 ? static_cast<u32>(k_kind_rows[kind]) : k_no_row;
}
