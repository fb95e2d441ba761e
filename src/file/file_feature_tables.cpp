#include "src/file/file_feature_tables.h"

#include "engine/core/format.h"
#include "src/file/file_services.h"
#include "src/memory/alloc.h"
#include "src/sequence/sequence_service.h"

using vmk::s32;
using vmk::u16;
using vmk::u32;

u16 CFileSkillStatusTable::SumOwned(u32 column, u32 character) const {
    const csv_column* flags = csv_column_at(table, 1);
    if (character >= k_skill_status_characters || flags == nullptr || flags->type != k_csv_pair) {
        return 0;
    }
    const u32 first = character * k_skill_status_rows_per_character;
    u16 sum = 0;
    for (u32 row = first; row < first + k_skill_status_rows_per_character; ++row) {
        if (row >= table->row_count) {
            break;
        }
        u16 high = 0;
        u16 low = 0;
        GetPair(1, row, &high, &low);
        if (seq::seam().IsFlag(high & 0x7FFFu, low, 1) != 0) {
            sum = static_cast<u16>(sum + (GetInt(column, row) & 0xFFFFu));
        }
    }
    return sum;
}

namespace {

struct taiko_path {
    taiko_path() {
        vmk::str_nprintf(text, sizeof text, "data/minigame%s/taiko/taiko_tuning.bin",
                         file_services()->GetLanguageSuffix());
    }
    char text[256];
};

}  // namespace

CFileTaikoTuning::CFileTaikoTuning() : CFileCsv(taiko_path().text, 2, FILE_MODE_READ, 0) {}

CFileTaikoTuning::~CFileTaikoTuning() {
    mem_free(records);
    records = nullptr;
}

void CFileTaikoTuning::OnTableLoaded() {
    if (records != nullptr || table == nullptr || table->row_count == 0) {
        return;
    }
    const u32 rows = table->row_count;
    records =
        static_cast<taiko_tuning*>(mem_alloc(sizeof(taiko_tuning) * rows, __FILE__, __LINE__));
    if (records == nullptr) {
        return;
    }
    for (u32 row = 0; row < rows; ++row) {
        taiko_tuning& r = records[row];
        for (u32 i = 0; i < 3; ++i) {
            r.texts[i] = GetString(i, row);
        }
        for (u32 i = 0; i < 9; ++i) {
            r.values[i] = static_cast<s32>(GetInt(3 + i, row));
        }
    }
    record_count = rows;
}
