#include "src/file/file_explanation.h"

#include <cstring>

#include "src/memory/alloc.h"
#include "src/sequence/sequence_service.h"
#include "src/string_tbl/text_db_service.h"

using vmk::s32;
using vmk::u32;

namespace {

// Marks of a done entry and the up-arrow, per encoding.
constexpr const char* k_sjis_ended = "\x8f\x49";
constexpr const char* k_sjis_cleared = "\x8d\xcf";
constexpr const char* k_sjis_complete = "\x8a\xae";
constexpr const char* k_sjis_up = "\x81\xaa";
constexpr const char* k_sjis_space = "\x81\x40";
constexpr const char* k_utf8_ended = "終";
constexpr const char* k_utf8_cleared = "済";
constexpr const char* k_utf8_complete = "完";
constexpr const char* k_utf8_up = "↑";
constexpr const char* k_one_space = " ";
constexpr u32 k_status_selector = 26;

// Per-character premium-adventure explanations.
constexpr const char* k_premium_text[k_story_characters] = {
    "プレミアムアドベンチャー：街を自由に巡れます。",
    "プレミアムアドベンチャー：街を自由に巡れます。",
    "プレミアムアドベンチャー：街を自由に巡れます。",
    "プレミアムアドベンチャー：街を自由に巡れます。",
    "プレミアムアドベンチャー：街を自由に巡れます。",
};

bool same(const char* text, const char* mark) {
    return text != nullptr && std::strcmp(text, mark) == 0;
}

bool done_mark(const char* text, const char* ended, const char* cleared, const char* complete) {
    return same(text, ended) || same(text, cleared) || same(text, complete);
}

bool has_text(const char* text) { return text != nullptr && text[0] != '\0'; }

// Columns of one story table.
struct story_columns {
    u32 id;
    u32 condition;
    u32 mark;
    const char* up;
};

constexpr story_columns k_chapter_columns{1, 4, 5, k_sjis_up};
constexpr story_columns k_substory_columns{2, 5, 6, k_utf8_up};

// The last row at or above `from` for `id` whose condition holds, or -1.
s32 find_applying(const CFileCsv& t, const story_columns& c, u32 id, s32 from) {
    if (t.table == nullptr) {
        return -1;
    }
    for (s32 r = from; r >= 0; --r) {
        const u32 row = static_cast<u32>(r);
        if (t.GetInt6(c.id, row) == id && t.EvalCondition(c.condition, row, 0) != 0) {
            return r;
        }
    }
    return -1;
}

s32 last_row(const CFileCsv& t) {
    return t.table == nullptr ? -1 : static_cast<s32>(t.table->row_count) - 1;
}

s32 find_first(const CFileCsv& t, const story_columns& c, u32 id) {
    if (t.table == nullptr) {
        return -1;
    }
    for (u32 r = 0; r < t.table->row_count; ++r) {
        if (t.GetInt6(c.id, r) == id) {
            return static_cast<s32>(r);
        }
    }
    return -1;
}

// The mark of the applying row, following up-arrows to earlier applying rows.
const char* resolve_mark(const CFileCsv& t, const story_columns& c, u32 id) {
    s32 row = find_applying(t, c, id, last_row(t));
    if (row < 0) {
        return nullptr;
    }
    const char* text = t.GetString(c.mark, static_cast<u32>(row));
    while (same(text, c.up)) {
        row = find_applying(t, c, id, row - 1);
        if (row < 0) {
            return nullptr;
        }
        text = t.GetString(c.mark, static_cast<u32>(row));
    }
    return text;
}

// The text of `column` on `row` or the nearest row above that has one.
const char* inherited(const CFileCsv& t, u32 column, s32 row) {
    for (; row >= 0; --row) {
        const char* const text = t.GetString(column, static_cast<u32>(row));
        if (has_text(text)) {
            return text;
        }
    }
    return nullptr;
}

void* alloc_zeroed(std::size_t bytes, const char* file, u32 line) {
    mem_push_heap(k_heap_instance, 0, 0);
    void* const p = mem_alloc(bytes, file, line);
    mem_pop_heap();
    if (p != nullptr) {
        std::memset(p, 0, bytes);
    }
    return p;
}

u32 scn(u32 offset) { return seq::seam().scenario_u16(offset); }

bool scn_flag(u32 group_offset, u32 bit_offset) {
    return seq::seam().IsFlag(scn(group_offset), scn(bit_offset), 1) != 0;
}

// The highest chapter whose flag (chapter, 0) is set, or 0.
u32 current_chapter() {
    u32 first = 0;
    u32 last = 0;
    CFileExplanation::GetChapterRange(&first, &last);
    for (u32 c = last + 1; c-- > first;) {
        if (seq::seam().IsFlag(c, 0, 1) != 0) {
            return c;
        }
    }
    return 0;
}

}  // namespace

void substory_range(u32 character, u32* first, u32* end) {
    static constexpr u32 k_first[k_story_characters] = {0x1b4, 0x1cc, 0x1bc, 0x12c0, 0x1c4};
    *first = 0;
    *end = 0;
    if (character < k_story_characters) {
        *first = scn(k_first[character]);
        *end = scn(k_first[character] + 4);
    }
}

// ---- CFileExplanation -------------------------------------------------------

CFileExplanation::CFileExplanation(const char* path, s32 kind, int heap_id, int file_mode)
    : CFileCsv(path, heap_id, file_mode, 1), chapter_kind(kind) {}

CFileExplanation::~CFileExplanation() { FreeList(); }

void CFileExplanation::FreeList() {
    mem_free(chapter_list);
    chapter_list = nullptr;
    chapter_count = 0;
    chapter_done = 0;
}

void CFileExplanation::OnTableLoaded() {
    if (chapter_kind != 1) {
        return;
    }
    FreeList();
    u32 first = 0;
    u32 end = 0;
    substory_range(0, &first, &end);
    // An id goes in unless its applying row has no explanation.
    const auto listed = [&](u32 id) {
        const s32 row = FindChapterRow(id);
        return row < 0 || has_text(GetString(2, static_cast<u32>(row)));
    };
    u32 count = 0;
    for (u32 id = first; id < end; ++id) {
        count += listed(id) ? 1u : 0u;
    }
    if (count == 0) {
        return;
    }
    chapter_list = static_cast<explanation_chapter*>(
        alloc_zeroed(sizeof(explanation_chapter) * count, "src\\file\\file_explanation", 117));
    if (chapter_list == nullptr) {
        return;
    }
    u32 n = 0;
    for (u32 id = first; id < end && n < count; ++id) {
        if (!listed(id)) {
            continue;
        }
        const s32 row = FindChapterRow(id);
        explanation_chapter& e = chapter_list[n++];
        e.title = GetChapterTitle(id);
        e.text = row < 0 ? k_chapter_text_missing : GetString(2, static_cast<u32>(row));
        const char* const mark = GetChapterStatus(id);
        if (mark == nullptr) {
            e.mark = k_sjis_space;
        } else if (done_mark(mark, k_sjis_ended, k_sjis_cleared, k_sjis_complete)) {
            e.mark = mark;
            ++chapter_done;
        }
    }
    chapter_count = n;
}

s32 CFileExplanation::FindChapterRow(u32 chapter) const {
    return find_applying(*this, k_chapter_columns, chapter, last_row(*this));
}

s32 CFileExplanation::FindFirstChapterRow(u32 chapter) const {
    return find_first(*this, k_chapter_columns, chapter);
}

const char* CFileExplanation::GetChapterText(u32 chapter, bool alternative) const {
    const s32 row = FindChapterRow(chapter);
    if (row < 0) {
        return k_chapter_text_missing;
    }
    const char* const alt = alternative ? GetString(3, static_cast<u32>(row)) : nullptr;
    return has_text(alt) ? alt : GetString(2, static_cast<u32>(row));
}

const char* CFileExplanation::GetChapterTitle(u32 chapter) const {
    if (table == nullptr) {
        return nullptr;
    }
    const s32 row = FindChapterRow(chapter);
    return row < 0 ? k_chapter_title_missing : inherited(*this, 0, row);
}

const char* CFileExplanation::GetChapterStatus(u32 chapter) const {
    return resolve_mark(*this, k_chapter_columns, chapter);
}

const char* CFileExplanation::GetCurrentText(bool alternative) const {
    seq::service& s = seq::seam();
    if (!s.has_scenario_state()) {
        return nullptr;
    }
    if (scn_flag(k_scn_premium_a_group, k_scn_premium_a_bit)) {
        const u32 chara = static_cast<u32>(s.get_chara());  // negative: past the table
        return chara < k_story_characters ? k_premium_text[chara] : nullptr;
    }
    const u32 chapter = current_chapter();
    return chapter == 0 ? nullptr : GetChapterText(chapter, alternative);
}

const char* CFileExplanation::GetCurrentTitle() const {
    seq::service& s = seq::seam();
    if (!s.has_scenario_state()) {
        return nullptr;
    }
    if (scn_flag(k_scn_premium_b_group, k_scn_premium_b_bit) ||
        s.IsNamedFlag(k_named_flag_premium, 1) != 0) {
        return k_premium_title;
    }
    const u32 chapter = current_chapter();
    return chapter == 0 ? nullptr : GetChapterTitle(chapter);
}

void CFileExplanation::GetChapterRange(u32* first, u32* last) {
    *first = scn(k_scn_first_chapter);
    *last = scn(k_scn_last_chapter);
}

// ---- CFileExplanationSubstory -----------------------------------------------

CFileExplanationSubstory::CFileExplanationSubstory(const char* path, int heap_id, int file_mode)
    : CFileCsv(path, heap_id, file_mode, 0) {}

CFileExplanationSubstory::~CFileExplanationSubstory() { FreeLists(); }

void CFileExplanationSubstory::FreeLists() {
    for (u32 c = 0; c < k_story_characters; ++c) {
        mem_free(substory_lists[c]);
        substory_lists[c] = nullptr;
        substory_total[c] = 0;
        substory_done[c] = 0;
    }
}

void CFileExplanationSubstory::OnTableLoaded() {
    static constexpr u32 k_order[k_story_characters] = {0, 2, 4, 1, 3};
    for (const u32 c : k_order) {
        substory_total[c] = 0;
        substory_done[c] = 0;
        u32 first = 0;
        u32 end = 0;
        substory_range(c, &first, &end);
        const auto listed = [&](u32 id) {
            const s32 row = FindSubstoryRow(id);
            return row >= 0 && has_text(GetString(3, static_cast<u32>(row)));
        };
        u32 count = 0;
        for (u32 id = first; id < end; ++id) {
            count += listed(id) ? 1u : 0u;
        }
        mem_free(substory_lists[c]);
        substory_lists[c] = nullptr;
        if (count == 0) {
            continue;
        }
        auto* const list = static_cast<explanation_substory*>(alloc_zeroed(
            sizeof(explanation_substory) * count, "src\\file\\file_explanation_substory", 165));
        if (list == nullptr) {
            continue;
        }
        substory_lists[c] = list;
        u32 n = 0;
        for (u32 id = first; id < end && n < count; ++id) {
            if (!listed(id)) {
                continue;
            }
            explanation_substory& e = list[n++];
            e.index = id - first;
            e.group = GetGroupName(id);
            e.title = GetSubstoryName(id);
            e.text = GetString(3, static_cast<u32>(FindSubstoryRow(id)));
            const char* const mark = GetStatus(id);
            if (done_mark(mark, k_utf8_ended, k_utf8_cleared, k_utf8_complete)) {
                e.mark = mark;
                ++substory_done[c];
            } else {
                e.mark = "";
            }
        }
        substory_total[c] = n;
    }
}

s32 CFileExplanationSubstory::FindSubstoryRow(u32 id) const {
    return find_applying(*this, k_substory_columns, id, last_row(*this));
}

s32 CFileExplanationSubstory::FindFirstSubstoryRow(u32 id) const {
    return find_first(*this, k_substory_columns, id);
}

const char* CFileExplanationSubstory::GetText(u32 id, bool alternative) const {
    const s32 row = FindSubstoryRow(id);
    if (row < 0) {
        return nullptr;
    }
    const char* const alt = alternative ? GetString(4, static_cast<u32>(row)) : nullptr;
    return has_text(alt) ? alt : GetString(3, static_cast<u32>(row));
}

const char* CFileExplanationSubstory::GetStatus(u32 id) const {
    return resolve_mark(*this, k_substory_columns, id);
}

const char* CFileExplanationSubstory::Inherited(u32 column, u32 id) const {
    const s32 row = FindSubstoryRow(id);
    return row < 0 ? nullptr : inherited(*this, column, row);
}

const char* CFileExplanationSubstory::GetSubstoryName(u32 id) const { return Inherited(1, id); }

const char* CFileExplanationSubstory::GetGroupName(u32 id) const { return Inherited(0, id); }

u32 CFileExplanationSubstory::GetListedCount(u32 character) const {
    if (character == k_story_characters) {
        u32 sum = 0;
        for (const u32 n : substory_total) {
            sum += n;
        }
        return sum;
    }
    return character < k_story_characters ? substory_total[character] : 0;
}

u32 CFileExplanationSubstory::GetDoneCount(u32 character) const {
    if (character == k_story_characters) {
        u32 sum = 0;
        for (const u32 n : substory_done) {
            sum += n;
        }
        return sum;
    }
    return character < k_story_characters ? substory_done[character] : 0;
}

u32 CFileExplanationSubstory::GetSubstoryCount(u32 character) const {
    const auto size = [](u32 c) {
        u32 first = 0;
        u32 end = 0;
        substory_range(c, &first, &end);
        return end > first ? end - first : 0u;
    };
    if (character < k_story_characters) {
        const u32 n = size(character);
        return n > 0 ? n - 1 : 0;
    }
    u32 sum = 0;
    for (u32 c = 0; c < k_story_characters; ++c) {
        sum += size(c);
    }
    return sum > k_story_characters ? sum - k_story_characters : 0;
}

const explanation_substory* CFileExplanationSubstory::GetRecord(u32 i, u32 character) const {
    if (character >= k_story_characters || substory_lists[character] == nullptr ||
        i >= substory_total[character]) {
        return nullptr;
    }
    return &substory_lists[character][i];
}

const char* CFileExplanationSubstory::GetEntryText(u32 i, u32 character) const {
    const explanation_substory* const e = GetRecord(i, character);
    return e != nullptr ? e->text : k_one_space;
}

const char* CFileExplanationSubstory::GetEntryGroup(u32 i, u32 character) const {
    const explanation_substory* const e = GetRecord(i, character);
    return e != nullptr ? e->group : k_one_space;
}

const char* CFileExplanationSubstory::GetEntryName(u32 i, u32 character) const {
    const explanation_substory* const e = GetRecord(i, character);
    return e != nullptr ? e->title : k_one_space;
}

const char* CFileExplanationSubstory::GetEntryStatusText(u32 i, u32 character) const {
    const explanation_substory* const e = GetRecord(i, character);
    return e != nullptr ? db::seam().lookup_text(k_status_selector, e->mark, k_one_space)
                        : k_one_space;
}

u32 CFileExplanationSubstory::IsEntryDone(u32 i, u32 character) const {
    const explanation_substory* const e = GetRecord(i, character);
    return e != nullptr && done_mark(e->mark, k_utf8_ended, k_utf8_cleared, k_utf8_complete);
}

u32 CFileExplanationSubstory::IsEntryComplete(u32 i, u32 character) const {
    const explanation_substory* const e = GetRecord(i, character);
    return e != nullptr && same(e->mark, k_utf8_complete);
}

u32 CFileExplanationSubstory::IsEntryEnded(u32 i, u32 character) const {
    const explanation_substory* const e = GetRecord(i, character);
    return e != nullptr && same(e->mark, k_utf8_ended);
}

u32 CFileExplanationSubstory::IsEntryCleared(u32 i, u32 character) const {
    const explanation_substory* const e = GetRecord(i, character);
    return e != nullptr && same(e->mark, k_utf8_cleared);
}

u32 CFileExplanationSubstory::IsIndexDone(u32 index, u32 character) const {
    for (u32 i = 0; GetRecord(i, character) != nullptr; ++i) {
        if (GetRecord(i, character)->index == index) {
            return IsEntryDone(i, character);
        }
    }
    return 0;
}
