#include "src/file/file_tips.h"

#include <new>

#include "src/memory/alloc.h"
#include "src/sequence/sequence_service.h"

using vmk::u32;
using vmk::u8;

namespace tips_columns {

bool row_visible(const CFileCsv& table, u32 row) {
    if (table.table == nullptr || row >= table.table->row_count) {
        return false;
    }
    if (table.EvalCondition(k_hide, row, 0) != 0) {
        return false;
    }
    return table.EvalCondition(k_show, row, 1) != 0;
}

u32 visible_rows(const CFileCsv& table) {
    u32 count = 0;
    for (u32 row = 0; table.table != nullptr && row < table.table->row_count; ++row) {
        count += row_visible(table, row) ? 1 : 0;
    }
    return count;
}

bool nth_visible(const CFileCsv& table, const TipsRowRun& run, u32 n, u32* row) {
    for (u32 i = 0; i < run.row_count; ++i) {
        if (row_visible(table, run.first_row + i) && n-- == 0) {
            *row = run.first_row + i;
            return true;
        }
    }
    return false;
}

const char* page_cell(const CFileCsv& table, const TipsRowRun& run, u32 n, u32 column,
                      const char* missing) {
    u32 row = 0;
    if (!nth_visible(table, run, n, &row)) {
        return missing;
    }
    const char* text = table.GetString(column, row);
    return text != nullptr ? text : missing;
}

const char* text_or_empty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace tips_columns

namespace {

constexpr const char* k_tips_tag = "src\\file\\file_tips";
constexpr int k_heap_entries = 2;

}  // namespace

using namespace tips_columns;

CFileTips::CFileTips(const char* file_path, int heap_id, int file_mode)
    : CFileCsv(file_path, heap_id, file_mode, 0) {}

CFileTips::~CFileTips() {
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
    mem_free(entries);
}

void CFileTips::OnTableLoaded() {
    mem_free(entries);
    entries = nullptr;
    entry_count = 0;
    const u32 rows = table->row_count;
    u32 titled = 0;
    for (u32 row = 0; row < rows; ++row) {
        titled += GetString(k_title, row) != nullptr ? 1 : 0;
    }
    if (titled == 0) {
        return;
    }
    mem_push_heap(k_heap_entries, 0, 0);
    auto* made = static_cast<TipsRowRun*>(mem_alloc(sizeof(TipsRowRun) * titled, k_tips_tag, 60));
    mem_pop_heap();
    if (made == nullptr) {
        return;
    }
    for (u32 i = 0; i < titled; ++i) {
        new (made + i) TipsRowRun{};
    }
    u32 n = 0;
    for (u32 row = 0; row < rows; ++row) {
        if (GetString(k_title, row) == nullptr) {
            continue;
        }
        if (n != 0) {
            made[n - 1].row_count = row - made[n - 1].first_row;
        }
        made[n++].first_row = row;
    }
    made[n - 1].row_count = rows - made[n - 1].first_row;
    entries = made;
    entry_count = n;
}

const TipsRowRun* CFileTips::Entry(u32 entry) const {
    return entries != nullptr && entry < entry_count ? entries + entry : nullptr;
}

const char* CFileTips::EntryTitle(u32 entry) const {
    const TipsRowRun* e = Entry(entry);
    return e == nullptr ? "" : text_or_empty(GetString(k_title, e->first_row));
}

const char* CFileTips::EntrySubtitle(u32 entry) const {
    const TipsRowRun* e = Entry(entry);
    return e == nullptr ? "" : text_or_empty(GetString(k_subtitle, e->first_row));
}

u32 CFileTips::VisiblePageCount(u32 entry) const {
    const TipsRowRun* e = Entry(entry);
    u32 count = 0;
    for (u32 i = 0; e != nullptr && i < e->row_count; ++i) {
        count += row_visible(*this, e->first_row + i) ? 1 : 0;
    }
    return count;
}

const char* CFileTips::PageText(u32 entry, u32 page) const {
    const TipsRowRun* e = Entry(entry);
    return e == nullptr ? "" : page_cell(*this, *e, page, k_text, "");
}

const char* CFileTips::SecondPageText(u32 entry, u32 page) const {
    const TipsRowRun* e = Entry(entry);
    return e == nullptr ? "" : page_cell(*this, *e, page, k_second, "");
}

const char* CFileTips::ThirdPageText(u32 entry, u32 page) const {
    const TipsRowRun* e = Entry(entry);
    return e == nullptr ? nullptr : page_cell(*this, *e, page, k_third, nullptr);
}

u8* CFileTips::SeenByte(u32 entry, u32 page) const {
    const TipsRowRun* e = Entry(entry);
    u32 row = 0;
    if (e == nullptr || !nth_visible(*this, *e, page, &row)) {
        return nullptr;
    }
    u32 count = 0;
    u8* seen = seq::seam().tips_seen_bytes(&count);
    return seen != nullptr && row < count ? seen + row : nullptr;
}

bool CFileTips::IsPageSeen(u32 entry, u32 page) const {
    const u8* seen = SeenByte(entry, page);
    return seen != nullptr && *seen != 0;
}

void CFileTips::MarkPageSeen(u32 entry, u32 page) {
    if (u8* seen = SeenByte(entry, page)) {
        *seen = 1;
    }
}

bool CFileTips::IsRowVisible(u32 row) const { return row_visible(*this, row); }

u32 CFileTips::RowCount() const { return table != nullptr ? table->row_count : 0; }

u32 CFileTips::VisibleRowCount() const { return visible_rows(*this); }
