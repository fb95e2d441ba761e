#include "src/file/file_tips.h"

#include <new>

#include "src/memory/alloc.h"
#include "src/sequence/sequence_service.h"

using vmk::u32;
using vmk::u8;

namespace {

constexpr u32 k_title = 0;
constexpr u32 k_subtitle = 1;
constexpr u32 k_text = 2;
constexpr u32 k_show = 3;
constexpr u32 k_hide = 4;
constexpr u32 k_second = 5;
constexpr u32 k_third = 6;

constexpr const char* k_tips_tag = "src\\file\\file_tips";
constexpr int k_heap_entries = 2;

const char* text_or_empty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

// ---- CFileTipsTable ----

bool CFileTipsTable::IsRowVisible(u32 row) const {
    if (table == nullptr || row >= table->row_count) {
        return false;
    }
    if (EvalCondition(k_hide, row, 0) != 0) {
        return false;
    }
    return EvalCondition(k_show, row, 1) != 0;
}

u32 CFileTipsTable::RowCount() const { return table != nullptr ? table->row_count : 0; }

u32 CFileTipsTable::VisibleRowCount() const {
    u32 count = 0;
    for (u32 row = 0; row < RowCount(); ++row) {
        count += IsRowVisible(row) ? 1 : 0;
    }
    return count;
}

const char* CFileTipsTable::EntryTitle(u32 entry) const {
    TipsRowRun run;
    u32 index = 0;
    return EntryRun(entry, &run, &index) ? text_or_empty(GetString(k_title, run.first_row)) : "";
}

const char* CFileTipsTable::EntrySubtitle(u32 entry) const {
    TipsRowRun run;
    u32 index = 0;
    return EntryRun(entry, &run, &index) ? text_or_empty(GetString(k_subtitle, run.first_row)) : "";
}

u32 CFileTipsTable::VisiblePageCount(u32 entry) const {
    TipsRowRun run;
    u32 index = 0;
    u32 count = 0;
    for (u32 i = 0; EntryRun(entry, &run, &index) && i < run.row_count; ++i) {
        count += IsRowVisible(run.first_row + i) ? 1 : 0;
    }
    return count;
}

bool CFileTipsTable::Page(u32 entry, u32 page, u32* index, u32* first, u32* row) const {
    TipsRowRun run;
    if (!EntryRun(entry, &run, index)) {
        return false;
    }
    *first = run.first_row;
    for (u32 i = 0; i < run.row_count; ++i) {
        if (IsRowVisible(run.first_row + i) && page-- == 0) {
            *row = run.first_row + i;
            return true;
        }
    }
    return false;
}

const char* CFileTipsTable::PageCell(u32 entry, u32 page, u32 column, const char* missing) const {
    u32 index = 0;
    u32 first = 0;
    u32 row = 0;
    if (!Page(entry, page, &index, &first, &row)) {
        return missing;
    }
    const char* text = GetString(column, row);
    return text != nullptr ? text : missing;
}

const char* CFileTipsTable::PageText(u32 entry, u32 page) const {
    return PageCell(entry, page, k_text, "");
}

const char* CFileTipsTable::SecondPageText(u32 entry, u32 page) const {
    return PageCell(entry, page, k_second, "");
}

const char* CFileTipsTable::ThirdPageText(u32 entry, u32 page) const {
    return PageCell(entry, page, k_third, nullptr);
}

bool CFileTipsTable::IsPageSeen(u32 entry, u32 page) const {
    u32 index = 0;
    u32 first = 0;
    u32 row = 0;
    return Page(entry, page, &index, &first, &row) && PageSeen(index, first, row, false);
}

void CFileTipsTable::MarkPageSeen(u32 entry, u32 page) {
    u32 index = 0;
    u32 first = 0;
    u32 row = 0;
    if (Page(entry, page, &index, &first, &row)) {
        PageSeen(index, first, row, true);
    }
}

// ---- CFileTips ----

CFileTips::CFileTips(const char* file_path, int heap_id, int file_mode)
    : CFileTipsTable(file_path, heap_id, file_mode) {}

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

bool CFileTips::EntryRun(u32 entry, TipsRowRun* run, u32* index) const {
    if (entries == nullptr || entry >= entry_count) {
        return false;
    }
    *run = entries[entry];
    *index = entry;
    return true;
}

bool CFileTips::PageSeen(u32, u32, u32 row, bool mark) const {
    u32 count = 0;
    u8* seen = seq::seam().tips_seen_bytes(&count);
    if (seen == nullptr || row >= count) {
        return false;
    }
    if (mark) {
        seen[row] = 1;
    }
    return seen[row] != 0;
}
