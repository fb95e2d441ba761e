#include "src/file/file_tougijyo.h"

#include <cstring>

using vmk::s32;
using vmk::u32;

namespace {

constexpr int k_arena_heap = 11;

s32 find_id(const CFileCsv& t, u32 id) {
    if (t.table == nullptr) {
        return -1;
    }
    for (u32 r = 0; r < t.table->row_count; ++r) {
        if (t.GetInt(0, r) == id) {
            return static_cast<s32>(r);
        }
    }
    return -1;
}

u32 is_circle(const char* text) { return text != nullptr && std::strcmp(text, "○") == 0; }

}  // namespace

CFileTougijyoParticipant::CFileTougijyoParticipant()
    : CFileCsv("data/pause/tougijyo_Participant.bin", k_arena_heap, FILE_MODE_READ, 0) {}

s32 CFileTougijyoParticipant::FindRowById(u32 id) const { return find_id(*this, id); }

u32 CFileTougijyoParticipant::IsMark11(u32 row) const { return is_circle(GetString(11, row)); }
u32 CFileTougijyoParticipant::IsMark14(u32 row) const { return is_circle(GetString(14, row)); }
u32 CFileTougijyoParticipant::IsMark19(u32 row) const { return is_circle(GetString(19, row)); }

u32 CFileTougijyoParticipant::GetCountryIndex(u32 row) const {
    static constexpr const char* k_countries[] = {
        "日本", "アメリカ", "オランダ", "タイ", "ニュージーランド", "中国", "不詳"};
    const char* const text = GetString(4, row);
    for (u32 i = 0; text != nullptr && i < sizeof k_countries / sizeof k_countries[0]; ++i) {
        if (std::strcmp(text, k_countries[i]) == 0) {
            return i;
        }
    }
    return k_country_unknown;
}

CFileTougijyoTag::CFileTougijyoTag()
    : CFileCsv("data/pause/tougijyo_Tag.bin", k_arena_heap, FILE_MODE_READ, 0) {}

s32 CFileTougijyoTag::FindRowById(u32 id) const { return find_id(*this, id); }

CFileTougijyoMode::CFileTougijyoMode()
    : CFileCsv("data/pause/tougijyo_mode.bin", k_arena_heap, FILE_MODE_READ, 0) {}

u32 CFileTougijyoMode::BracketColumn(u32 n) {
    static constexpr u32 k_last[] = {15, 20, 25, 30, 60, 90, 150, 210, 270, 330};
    u32 column = 17;
    for (const u32 last : k_last) {
        if (n <= last) {
            return column;
        }
        ++column;
    }
    return column;  // above 330: 27
}
