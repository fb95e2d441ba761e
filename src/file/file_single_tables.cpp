#include "src/file/file_single_tables.h"

#include <cstring>
#include <new>

#include "engine/core/bytes.h"
#include "engine/core/parse.h"
#include "engine/core/text_convert.h"
#include "src/file/effect_id.h"
#include "src/memory/alloc.h"
#include "src/sequence/sequence_service.h"

using vmk::s32;
using vmk::u32;

namespace {

bool has_text(const char* text) { return text != nullptr && text[0] != '\0'; }

const char* or_empty(const char* text) { return text != nullptr ? text : ""; }

// Lists a condition column stores (those whose end word lies in the column).
u32 stored_lists(const csv_column* c) {
    const vmk::u8* const p = csv_column_data(c);
    u32 n = 0;
    for (u32 at = 0; at + 4 <= c->size; at += 4) {
        n += vmk::load_u32(p + at) == k_csv_list_end ? 1u : 0u;
    }
    return n;
}

}  // namespace

// ---- CFileEnvironment -------------------------------------------------------

s32 CFileEnvironment::FindLastTrueRow(u32 column) const {
    const csv_column* const c = csv_column_at(table, column);
    if (c == nullptr || c->type != k_csv_conditions) {
        return -1;
    }
    // Lists past the stored ones read as empty and never hold.
    const u32 lists = c->count < stored_lists(c) ? c->count : stored_lists(c);
    for (u32 r = lists; r-- > 0;) {
        if (EvalCondition(column, r, 0) != 0) {
            return static_cast<s32>(r);
        }
    }
    return -1;
}

namespace {

const char* current_text(const CFileEnvironment& t, u32 column) {
    if (!seq::seam().has_scenario_state()) {
        return nullptr;
    }
    for (s32 r = t.FindLastTrueRow(0); r >= 0; --r) {
        const char* const text = t.GetString(column, static_cast<u32>(r));
        if (has_text(text)) {
            return text;
        }
    }
    return nullptr;
}

}  // namespace

const char* CFileEnvironment::GetCurrentName() const { return current_text(*this, 1); }

const char* CFileEnvironment::GetCurrentSetting() const { return current_text(*this, 2); }

// ---- CFileEffectLowList -----------------------------------------------------

CFileEffectLowList::~CFileEffectLowList() { delete[] effect_pairs; }

void CFileEffectLowList::OnTableLoaded() {
    delete[] effect_pairs;
    effect_pairs = nullptr;
    pair_count = 0;
    const u32 rows = table->row_count;
    if (rows != 0) {
        const mem_heap_scope scope(k_heap_instance);
        effect_pairs = new (std::nothrow) effect_pair[rows];
    }
    if (effect_pairs != nullptr) {
        for (u32 r = 0; r < rows; ++r) {
            effect_pairs[r] = {-1, -1};
            const char* const full = GetString(0, r);
            const char* const low = GetString(1, r);
            if (has_text(full) && has_text(low)) {
                effect_pairs[pair_count++] = {ptc::effect_id(full), ptc::effect_id(low)};
            }
        }
    }
    // Only the pairs are kept: the table goes, and cell reads answer no value.
    ReleaseCellCache();
    if (!HasFlag(FILE_FOREIGN_BUFFER)) {
        mem_free(data);
    }
    data = nullptr;
    table = nullptr;
}

s32 CFileEffectLowList::GetLowEffect(s32 id) const {
    for (u32 i = 0; i < pair_count; ++i) {
        if (effect_pairs[i].full == id) {
            return effect_pairs[i].low;
        }
    }
    return -1;
}

// ---- CFileExtra -------------------------------------------------------------

CFileExtra::~CFileExtra() { delete[] picture_counts; }

void CFileExtra::OnTableLoaded() {
    delete[] picture_counts;
    picture_counts = nullptr;
    counted_rows = 0;
    const u32 rows = table->row_count;
    if (rows == 0) {
        return;
    }
    {
        const mem_heap_scope scope(k_heap_instance);
        picture_counts = new (std::nothrow) u32[rows]();
    }
    if (picture_counts == nullptr) {
        return;
    }
    counted_rows = rows;
    for (u32 r = 0; r < rows; ++r) {
        u32 k = 0;
        while (k < k_extra_max_pictures && has_text(GetString(k_extra_first_picture + k, r))) {
            ++k;
        }
        picture_counts[r] = k;
    }
}

const char* CFileExtra::GetText(u32 column, u32 row) const {
    return column <= 6 ? or_empty(GetString(column, row)) : "";
}

const char* CFileExtra::GetPicture(u32 row, u32 k) const {
    return k < k_extra_max_pictures ? or_empty(GetString(k_extra_first_picture + k, row)) : "";
}

u32 CFileExtra::GetPictureCount(u32 row) const {
    return row < counted_rows ? picture_counts[row] : 0;
}

// ---- CFileDartsCustomize ----------------------------------------------------

void CFileDartsCustomize::OnTableLoaded() {
    static constexpr char k_arrow_parts[] =
        "\x96\xee\x83p\x81[\x83"
        "c";  // "矢パーツ"
    for (darts_list& list : lists) {
        list.count = 0;
    }
    u32 chosen = 0;
    for (u32 r = 0; r < table->row_count; ++r) {
        const char* const category = GetString(0, r);
        if (has_text(category)) {
            char converted[64];
            vmk::utf8_to_sjis(converted, sizeof converted, category);
            chosen = std::strcmp(converted, k_arrow_parts) == 0 ? 0 : 1;
        }
        darts_list& list = lists[chosen];
        if (list.count == k_darts_parts) {
            continue;
        }
        darts_part& part = list.parts[list.count++];
        part.value = static_cast<vmk::u16>(GetInt11(1, r));
        for (u32 i = 0; i < 4; ++i) {
            const char* const number = GetString(2 + i, r);
            part.numbers[i] = number != nullptr ? vmk::str_to_int(number) : 0;
        }
        part.text = GetString(6, r);
    }
}
