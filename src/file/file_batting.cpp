#include "src/file/file_batting.h"

#include <cstring>
#include <new>

#include "engine/core/format.h"
#include "engine/core/parse.h"
#include "src/file/file_services.h"
#include "src/file/file_words.h"
#include "src/item/item_service.h"

using vmk::s32;
using vmk::u16;
using vmk::u32;

namespace {

constexpr file_word k_difficulties[] = {{"EASY", 0}, {"NORMAL", 1}, {"HARD", 2}, {"EXHARD", 3}};
constexpr file_word k_zones[] = {{"LT", 0}, {"CT", 1}, {"RT", 2}, {"LC", 3}, {"CC", 4},
                                 {"RC", 5}, {"LB", 6}, {"CB", 7}, {"RB", 8}};

struct batting_path {
    explicit batting_path(const char* file) {
        vmk::str_nprintf(text, sizeof text, "data/minigame%s/batting/%s",
                         file_services()->GetLanguageSuffix(), file);
    }
    char text[256];
};

bool row_is(const CFileCsv& t, u32 row, const char* word) {
    const char* cell = t.GetString(0, row);
    return cell != nullptr && std::strcmp(cell, word) == 0;
}

u32 rows_of(const CFileCsv& t) { return t.table != nullptr ? t.table->row_count : 0; }

// A random entry among `list` (the first `count`), as the game draws.
u32 draw(u32 count) { return file_services()->NextRandom() % count; }

}  // namespace

CFileBatting::CFileBatting(const char* file)
    : CFileCsv(batting_path(file).text, 2, FILE_MODE_READ, 0) {}

// ---- courses ---------------------------------------------------------------

void CFileBattingPellid::OnTableLoaded() {
    course_count = 0;
    for (u32 r = 0; r < rows_of(*this) && course_count < k_batting_courses; ++r) {
        if (!row_is(*this, r, "HARD")) {
            continue;
        }
        batting_course& c = courses[course_count++];
        c.name = GetString(1, r);
        c.zone = 0;
        file_find_word(GetString(2, r), k_zones, &c.zone);
        for (u32 i = 0; i < 10; ++i) {
            c.values[i] = vmk::str_to_int(GetString(3 + i, r));
        }
    }
}

// ---- pictures --------------------------------------------------------------

void CFileBattingPellidPic::OnTableLoaded() {
    static constexpr u32 k_text_columns[8] = {1, 3, 2, 4, 5, 6, 7, 8};
    picture_count = 0;
    extra_count = 0;
    for (u32 r = 0; r < rows_of(*this); ++r) {
        if (row_is(*this, r, "HARD") && picture_count < k_batting_pictures) {
            batting_picture& p = pictures[picture_count++];
            for (u32 i = 0; i < 8; ++i) {
                p.texts[i] = GetString(k_text_columns[i], r);
            }
            for (u32 i = 0; i < 5; ++i) {
                p.values[i] = GetInt11(9 + i, r);
            }
        } else if (row_is(*this, r, "EXHARD") && extra_count < k_batting_pictures) {
            extras[extra_count++] = {GetString(4, r), GetInt11(9, r), 0, GetString(1, r)};
        }
    }
}

u32 CFileBattingPellidPic::PickExtra() const {
    if (extra_count == 0) {
        return 0;
    }
    u32 lacking[k_batting_pictures];
    u32 n = 0;
    for (u32 i = 0; i < extra_count; ++i) {
        if (!item::seam().is_held(extras[i].item)) {
            lacking[n++] = i;
        }
    }
    return n != 0 ? lacking[draw(n)] : draw(extra_count);
}

u32 CFileBattingPellidPic::PickPicture() const {
    if (picture_count == 0) {
        return 0;
    }
    u32 lacking[k_batting_pictures];
    u32 n = 0;
    for (u32 i = 0; i < picture_count; ++i) {
        if (!item::seam().is_held(pictures[i].values[0] & 0xFFFFu)) {
            lacking[n++] = i;
        }
    }
    return n != 0 ? lacking[draw(n)] >> 1 : draw(picture_count);
}

// ---- panels ----------------------------------------------------------------

void CFileBattingPellidPannel::OnTableLoaded() {
    std::memset(point_counts, 0, sizeof point_counts);
    for (u32 r = 0; r < rows_of(*this); ++r) {
        const u32 panel = vmk::str_to_uint(GetString(0, r));
        if (panel >= k_batting_panels || point_counts[panel] >= k_batting_panel_points) {
            continue;
        }
        points[panel][point_counts[panel]++] = {
            vmk::str_to_float(GetString(1, r)), vmk::str_to_float(GetString(2, r)),
            vmk::str_to_float(GetString(3, r)), vmk::str_to_uint(GetString(4, r)),
            vmk::str_to_uint(GetString(5, r))};
    }
}

const batting_point* CFileBattingPellidPannel::GetPoint(u32 panel, u32 i) const {
    return panel < k_batting_panels && i < point_counts[panel] ? &points[panel][i] : nullptr;
}

u32 CFileBattingPellidPannel::GetPointCount(u32 panel) const {
    return panel < k_batting_panels ? point_counts[panel] : 0;
}

// ---- pin-ups ---------------------------------------------------------------

CFileBattingPellidPinup::~CFileBattingPellidPinup() { delete[] records; }

void CFileBattingPellidPinup::OnTableLoaded() {
    const u32 rows = rows_of(*this);
    if (rows == 0 || records != nullptr) {
        return;
    }
    records = new (std::nothrow) batting_pinup[rows]();
    if (records == nullptr) {
        return;
    }
    record_count = rows;
    for (u32 r = 0; r < rows; ++r) {
        batting_pinup& p = records[r];
        p.name = GetString(0, r);
        for (u32 k = 0; k < 3; ++k) {
            if (GetString(1 + 3 * k, r) == nullptr) {
                continue;
            }
            for (u32 axis = 0; axis < 3; ++axis) {
                p.points[k][axis] = vmk::str_to_float(GetString(1 + 3 * k + axis, r));
            }
            ++p.point_count;
        }
    }
}

const batting_pinup* CFileBattingPellidPinup::GetRecord(s32 index) const {
    return index >= 0 && static_cast<u32>(index) < record_count ? &records[index] : nullptr;
}

s32 CFileBattingPellidPinup::FindIndex(const char* name) const {
    for (u32 i = 0; name != nullptr && i < record_count; ++i) {
        if (records[i].name != nullptr && std::strcmp(records[i].name, name) == 0) {
            return static_cast<s32>(i);
        }
    }
    return -1;
}

// ---- prizes ----------------------------------------------------------------

CFileBattingPellidPresent::~CFileBattingPellidPresent() { delete[] records; }

void CFileBattingPellidPresent::OnTableLoaded() {
    const u32 rows = rows_of(*this);
    if (rows == 0 || records != nullptr) {
        return;
    }
    records = new (std::nothrow) batting_prize[rows]();
    if (records == nullptr) {
        return;
    }
    record_count = rows;
    for (u32 r = 0; r < rows; ++r) {
        batting_prize& p = records[r];
        p.difficulty = 0;
        file_find_word(GetString(0, r), k_difficulties, &p.difficulty);
        for (u32 b = 0; b < 4; ++b) {
            p.items[b] = static_cast<u16>(GetInt11(1 + 2 * b, r));
            p.alt_items[b] = static_cast<u16>(GetInt11(2 + 2 * b, r));
            p.thresholds[b] = vmk::str_to_int(GetString(10 + b, r));
        }
        p.value9 = static_cast<u16>(GetInt11(9, r));
    }
}

const batting_prize* CFileBattingPellidPresent::Find(s32 difficulty, u32 n) const {
    if (record_count == 0) {
        return nullptr;
    }
    u32 seen = 0;
    for (u32 i = 0; i < record_count; ++i) {
        if (records[i].difficulty == difficulty && seen++ == n) {
            return &records[i];
        }
    }
    return &records[0];
}

s32 CFileBattingPellidPresent::GetBand(s32 difficulty, s32 score, u32 n) const {
    const batting_prize* p = Find(difficulty, n);
    if (p == nullptr) {
        return -1;
    }
    for (s32 band = 3; band >= 0; --band) {
        if (score >= p->thresholds[band]) {
            return band;
        }
    }
    return -1;
}

u32 CFileBattingPellidPresent::GetPrizeInBand(s32 difficulty, s32 band, u32 n) const {
    const batting_prize* p = Find(difficulty, n);
    if (p == nullptr || band < 0 || band > 3) {
        return 0;
    }
    const u16 id = p->items[band];
    if (id == 0) {
        return 0;
    }
    return item::seam().is_flag12(id) && item::seam().is_held(id) ? p->alt_items[band] : id;
}

u32 CFileBattingPellidPresent::GetPrize(s32 difficulty, s32 score, u32 n) const {
    return GetPrizeInBand(difficulty, GetBand(difficulty, score, n), n);
}

s32 CFileBattingPellidPresent::GetTopThreshold(s32 difficulty, u32 n) const {
    const batting_prize* p = Find(difficulty, n);
    return p != nullptr ? p->thresholds[3] : 0;
}

u32 CFileBattingPellidPresent::IsUniqueItem(s32 difficulty, u32 k, u32 n) const {
    const batting_prize* p = Find(difficulty, n);
    if (p == nullptr || k > 7) {
        return 0;
    }
    return item::seam().is_flag12(k < 4 ? p->items[k] : p->alt_items[k - 4]) ? 1 : 0;
}

u32 CFileBattingPellidPresent::GetValue9(s32 difficulty, u32 n) const {
    const batting_prize* p = Find(difficulty, n);
    return p != nullptr ? p->value9 : 0;
}
