#include "src/file/file_map_info.h"

#include "engine/core/bytes.h"
#include "src/file/be_fixup.h"
#include "src/memory/alloc.h"

using vmk::u32;
using vmk::u64;
using vmk::u8;

namespace {

constexpr const char* k_what = "map: information file";
constexpr u32 k_header_words = 8;
constexpr u32 k_entry_words = 20;
constexpr u32 k_second_words = 8;

// Word `w` of the entry starting at byte `at`.
u64 field(u32 at, u32 w) { return u64{at} + 4 * w; }

// A list of `count` name offsets: the list word and each name.
bool plan_names(be_fixup_plan& plan, u32 entry, u32 list_word, u32 count) {
    if (count == 0) {
        return true;
    }
    u32 list = 0;
    if (!plan.offset(field(entry, list_word), u64{count} * 4, 4, "name list past the end", &list)) {
        return false;
    }
    if (list == 0) {
        return plan.fail("name list missing", field(entry, list_word));
    }
    for (u32 i = 0; i < count; ++i) {
        if (!plan.text(u64{list} + 4 * i, "item name past the end")) {
            return false;
        }
    }
    return true;
}

// A table of `words` words at the offset in word `w` (required or not).
bool plan_words(be_fixup_plan& plan, u32 entry, u32 w, u64 words, bool required,
                const char* check) {
    u32 at = 0;
    if (!plan.offset(field(entry, w), words * 4, 4, check, &at)) {
        return false;
    }
    if (at == 0) {
        return !required || words == 0 || plan.fail(check, field(entry, w));
    }
    return plan.swap(at, words, check);
}

bool plan_entry(be_fixup_plan& plan, u32 at) {
    const u64 c1 = plan.word(field(at, 2));
    const u64 c2 = plan.word(field(at, 4));
    const u64 c3 = plan.word(field(at, 6));
    const u64 c4 = plan.word(field(at, 13));
    return plan.text(field(at, 0), "sheet name past the end") &&
           plan_names(plan, at, 1, static_cast<u32>(c1)) &&
           plan_names(plan, at, 3, static_cast<u32>(c2)) &&
           plan_names(plan, at, 5, static_cast<u32>(c3)) &&
           plan_names(plan, at, 12, static_cast<u32>(c4)) &&
           plan_words(plan, at, 8, 2 * c1, c1 != 0, "height ranges past the end") &&
           plan_words(plan, at, 7, c1, c1 != 0, "scales past the end") &&
           plan_words(plan, at, 18, c3, false, "group-3 values past the end") &&
           plan_words(plan, at, 11, c2 + c3 + c4, false, "area table past the end") &&
           plan_words(plan, at, 16, c1 + c2 + c3 + c4, false, "value table past the end");
}

// The whole layout; the entry, second and category tables of a header.
void plan_file(be_fixup_plan& plan) {
    // The plain header words; the offset words 0, 2 and 5 are claimed below.
    if (!plan.inside(0, k_header_words * 4)) {
        plan.fail("shorter than the header", 0);
        return;
    }
    for (u32 w : {1u, 3u, 4u, 6u, 7u}) {
        plan.swap(4 * w, 1, "shorter than the header");
    }
    const u32 entries = plan.word(4);
    const u32 seconds = plan.word(12);
    const u32 categories = plan.word(24);
    u32 second_at = 0;
    if (!plan.offset(8, u64{seconds} * k_second_words * 4, 4, "second table past the end",
                     &second_at)) {
        return;
    }
    for (u32 i = 0; i < seconds && second_at != 0; ++i) {
        const u64 rec = second_at + u64{i} * k_second_words * 4;
        u32 block = 0;
        u32 unused = 0;
        // Word 2 keeps the file's byte order.
        if (!plan.swap(rec + 4, 1, "second table past the end") ||
            !plan.swap(rec + 12, 1, "second table past the end") ||
            !plan.swap(rec + 20, 3, "second table past the end") ||
            !plan.offset(rec + 16, 1, 1, "second-table offset past the end", &unused) ||
            !plan.offset(rec, u64{plan.word(rec + 4)} * 4, 4, "word block past the end", &block) ||
            !plan.swap(block, block == 0 ? 0 : plan.word(rec + 4), "word block past the end")) {
            return;
        }
    }
    u32 category_at = 0;
    if (!plan.offset(20, u64{categories} * 4, 1, "category table past the end", &category_at)) {
        return;
    }
    u32 entry_at = 0;
    if (!plan.offset(0, u64{entries} * k_entry_words * 4, 4, "entry table past the end",
                     &entry_at)) {
        return;
    }
    if (entries != 0 && entry_at == 0) {
        plan.fail("entry table missing", 0);
        return;
    }
    for (u32 i = 0; i < entries; ++i) {
        const u32 at = entry_at + i * k_entry_words * 4;
        // The entry's plain words; its offset words are claimed below.
        const u32 plain[] = {2, 4, 6, 9, 10, 13, 14, 15, 17, 19};
        for (u32 w : plain) {
            if (!plan.swap(field(at, w), 1, "entry table past the end")) {
                return;
            }
        }
        if (!plan_entry(plan, at)) {
            return;
        }
    }
}

template <class T>
const T* target(const u32& word) {
    return be_fixup_target<const T>(&word);
}

u32 table_word(const u32& table_word, u64 index) {
    const u32* table = target<u32>(table_word);
    return table == nullptr ? MAP_NONE : table[index];
}

}  // namespace

// ---- MapInfoEntry ----

u32 MapInfoEntry::Count(u32 group) const {
    switch (group) {
        case 1:
            return count1;
        case 2:
            return count2;
        case 3:
            return count3;
        case 4:
            return count4;
        default:
            return 0;
    }
}

const char* MapInfoEntry::ItemName(u32 group, u32 index) const {
    const u32* lists[] = {&names1, &names2, &names3, &names4};
    if (group < 1 || group > 4 || index >= Count(group)) {
        return nullptr;
    }
    const u32* list = target<u32>(*lists[group - 1]);
    return list == nullptr ? nullptr : target<char>(list[index]);
}

const char* MapInfoEntry::Name() const { return target<char>(name); }

// ---- CFileMapInfo ----

CFileMapInfo::CFileMapInfo(const char* file_path, int blocking)
    : CFileBase(file_path, k_heap_2d, FILE_MODE_READ, blocking) {}

CFileMapInfo::~CFileMapInfo() {
    // The parse hook must see the end of a request still running.
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
}

void CFileMapInfo::OnLoaded(u32 loaded_size, u8 loaded_status, u32) {
    header = nullptr;
    if (loaded_status != FILE_STATUS_OK || data == nullptr) {
        return;
    }
    be_fixup_plan plan(data, loaded_size);
    plan_file(plan);
    if (!be_fixup_finish(plan, data, loaded_size, k_what, path)) {
        return;
    }
    file_size = loaded_size;
    header = static_cast<const u32*>(data);
}

const MapInfoEntry* CFileMapInfo::Entry(u32 map_id) const {
    if (header == nullptr) {
        return nullptr;
    }
    const auto* entries = target<MapInfoEntry>(header[0]);
    for (u32 i = 0; entries != nullptr && i < header[1]; ++i) {
        if (entries[i].map_id == map_id) {
            return entries[i].name != 0 ? &entries[i] : nullptr;
        }
    }
    return nullptr;
}

u32 CFileMapInfo::IsMissing(u32 map_id) const { return Entry(map_id) == nullptr ? 1 : 0; }

const MapInfoEntry* CFileMapInfo::FindEntry(u32 map_id) const { return Entry(map_id); }

const char* CFileMapInfo::GetName(u32 map_id) const {
    const MapInfoEntry* e = Entry(map_id);
    return e == nullptr ? nullptr : e->Name();
}

u32 CFileMapInfo::Word(u32 map_id, u32 MapInfoEntry::*field, u32 missing) const {
    const MapInfoEntry* e = Entry(map_id);
    return e == nullptr ? missing : e->*field;
}

u32 CFileMapInfo::GetLinkedMap(u32 map_id) const {
    return Word(map_id, &MapInfoEntry::linked_map, MAP_NONE);
}
u32 CFileMapInfo::GetGroup1Count(u32 map_id) const { return Word(map_id, &MapInfoEntry::count1); }
u32 CFileMapInfo::GetGroup2Count(u32 map_id) const { return Word(map_id, &MapInfoEntry::count2); }
u32 CFileMapInfo::GetGroup3Count(u32 map_id) const { return Word(map_id, &MapInfoEntry::count3); }
u32 CFileMapInfo::GetGroup4Count(u32 map_id) const { return Word(map_id, &MapInfoEntry::count4); }
u32 CFileMapInfo::GetSheetAngle(u32 map_id) const { return Word(map_id, &MapInfoEntry::angle); }
u32 CFileMapInfo::GetRecordCount(u32 map_id) const { return Word(map_id, &MapInfoEntry::records); }

const float* CFileMapInfo::GetGroup1Pair(u32 map_id, u32 index) const {
    const MapInfoEntry* e = Entry(map_id);
    if (e == nullptr || index >= e->count1) {
        return nullptr;
    }
    const float* pairs = target<float>(e->heights1);
    return pairs == nullptr ? nullptr : pairs + 2 * u64{index};
}

float CFileMapInfo::GetGroup1Scale(u32 map_id, u32 index) const {
    const MapInfoEntry* e = Entry(map_id);
    const float* scales = e == nullptr ? nullptr : target<float>(e->scales1);
    return scales == nullptr || index >= e->count1 ? 1.0f : scales[index];
}

u32 CFileMapInfo::GetGroup3Value(u32 map_id, u32 index) const {
    const MapInfoEntry* e = Entry(map_id);
    const u32* values = e == nullptr ? nullptr : target<u32>(e->values3);
    return values == nullptr || index >= e->count3 ? 0 : values[index];
}

u32 CFileMapInfo::GetGroupValue(u32 map_id, u32 kind, u32 index) const {
    const MapInfoEntry* e = Entry(map_id);
    if (e == nullptr) {
        return MAP_NONE;
    }
    const u64 c2 = e->count2;
    const u64 c3 = e->count3;
    const u64 c4 = e->count4;
    if (kind == MAP_KIND_GROUP2) {
        return index < c2 ? table_word(e->areas, index + c3 + c4) : MAP_NONE;
    }
    if (c3 == 0) {
        return MAP_NONE;
    }
    if (kind == MAP_KIND_GROUP4) {
        return index < c4 ? table_word(e->areas, index + c3) : MAP_NONE;
    }
    return index < c3 ? table_word(e->areas, index) : MAP_NONE;
}

u32 CFileMapInfo::GetItemValue(u32 map_id, u32 kind, u32 index) const {
    const MapInfoEntry* e = Entry(map_id);
    if (e == nullptr || e->values == 0) {
        return 0;
    }
    u64 base = 0;
    u32 count = 0;
    switch (kind) {
        case MAP_KIND_GROUP2:
            base = e->count1, count = e->count2;
            break;
        case MAP_KIND_GROUP3:
            base = u64{e->count1} + e->count2, count = e->count3;
            break;
        case MAP_KIND_GROUP4:
            base = u64{e->count1} + e->count2 + e->count3, count = e->count4;
            break;
        default:
            return 0;
    }
    return index < count ? table_word(e->values, base + index) : 0;
}

u32 CFileMapInfo::GetCategoryColor(u8 key) const {
    const u8* categories = header == nullptr ? nullptr : target<u8>(header[5]);
    for (u32 i = 0; categories != nullptr && i < header[6]; ++i) {
        const u8* c = categories + 4 * u64{i};
        if (c[0] == key) {
            return 0xFF000000u | u32{c[3]} << 16 | u32{c[2]} << 8 | c[1];
        }
    }
    return MAP_NONE;
}

u32 CFileMapInfo::GetCategoryCount() const { return header == nullptr ? 1 : header[6]; }

u32 CFileMapInfo::GetCommonImbCount() const { return header == nullptr ? 0 : header[4]; }

const u32* CFileMapInfo::GetSecondRecord(u32 index) const {
    if (header == nullptr || index >= header[3]) {
        return nullptr;
    }
    const u32* records = target<u32>(header[2]);
    return records == nullptr ? nullptr : records + u64{index} * k_second_words;
}
