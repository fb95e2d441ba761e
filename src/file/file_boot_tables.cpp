#include "src/file/file_boot_tables.h"

#include <cstring>
#include <new>

#include "src/sequence/sequence_service.h"

using vmk::u16;
using vmk::u32;

CFileBattleParam* g_battle_param = nullptr;

CFileBattleParam::CFileBattleParam(const char* path, int heap, int mode)
    : CFileCsv(path, heap, mode, 0) {
    g_battle_param = this;
}

CFileBattleParam::~CFileBattleParam() {
    // A table that is gone must not be read through the global.
    if (g_battle_param == this) {
        g_battle_param = nullptr;
    }
}

void csv_set_pair_flag(const CFileCsv& file, u32 column, u32 row) {
    if (file.table == nullptr) {
        return;
    }
    u16 group = 0xFFFF;
    u16 bit = 0xFFFF;
    file.GetPair(column, row, &group, &bit);
    if (group != 0xFFFF && bit != 0xFFFF) {
        seq::seam().SetFlag(group, bit, 1);
    }
}

// ---- captions ----------------------------------------------------------------

CFileCaption::~CFileCaption() {
    // The load hook may still be running on the serving thread.
    CancelAndWait();
    delete[] records;
    records = nullptr;
}

void CFileCaption::OnTableLoaded() {
    if (table == nullptr || table->row_count == 0 || records != nullptr) {
        return;
    }
    const u32 rows = table->row_count;
    records = new (std::nothrow) CaptionRecord[rows];
    if (records == nullptr) {
        return;
    }
    record_count = rows;
    static constexpr u32 k_text_columns[5] = {6, 0, 3, 4, 5};
    for (u32 row = 0; row < rows; ++row) {
        CaptionRecord& r = records[row];
        for (u32 i = 0; i < 5; ++i) {
            r.texts[i] = GetString(k_text_columns[i], row);
        }
        r.value7 = static_cast<float>(GetInt(7, row));
        r.value8 = static_cast<float>(GetInt(8, row));
    }
}

const CaptionRecord* CFileCaption::GetRecord(u32 i) const {
    return records != nullptr && i < record_count ? &records[i] : nullptr;
}

const CaptionRecord* CFileCaption::FindRecord(const char* name) const {
    if (records == nullptr || name == nullptr) {
        return nullptr;
    }
    for (u32 i = 0; i < record_count; ++i) {
        if (records[i].texts[1] != nullptr && std::strcmp(records[i].texts[1], name) == 0) {
            return &records[i];
        }
    }
    return nullptr;
}

u32 CFileCaption::FindFirstActive() const {
    if (records == nullptr) {
        return 0xFFFFFFFFu;
    }
    for (u32 row = 0; row < record_count; ++row) {
        if (EvalCondition(1, row, 0) != 0) {
            return row;
        }
    }
    return 0xFFFFFFFFu;
}

void CFileCaption::SetSeenFlag(u32 i) const {
    if (table != nullptr && i < table->row_count) {
        csv_set_pair_flag(*this, 2, i);
    }
}

void CFileCoinLocker::SetFlag(u32 row) const {
    if (table != nullptr && row < table->row_count) {
        csv_set_pair_flag(*this, 2, row);
    }
}

// ---- cabaret profiles ----------------------------------------------------------

const char* CFileCompleteCabaProfile::GetGroupText(u32 group, u32 column) {
    const char* text = group < group_count && groups != nullptr
                           ? GetString(column, groups[group].first_row)
                           : nullptr;
    if (column >= 1 && column <= 9) {
        return text != nullptr ? text : "";
    }
    if (column == 10 || column == 13) {
        return text;
    }
    return nullptr;
}
