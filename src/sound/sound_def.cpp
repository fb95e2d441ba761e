#include "src/sound/sound_def.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <immintrin.h>
#include <tmmintrin.h>

#include "engine/core/bytes.h"
#include "engine/file/refusal.h"
#include "src/memory/alloc.h"
#include "src/sound/sound_scene.h"
#include "src/util/random.h"

using vmk::s32;
using vmk::s64;
using vmk::u16;
using vmk::u32;
using vmk::u64;
using vmk::u8;

namespace snd {

namespace {

// Header fields.
constexpr u32 k_order_byte = 0x005;
constexpr u32 k_swapped_first = 0x008;
constexpr u32 k_swapped_words = (k_def_header_bytes - k_swapped_first) / 4;  // 138
constexpr u32 k_sheet_entries = 0x010;
constexpr u32 k_rows = 0x014;
constexpr u32 k_groups = 0x018;
constexpr u32 k_voice_kinds = 0x01C;
constexpr u32 k_cue_tables = 0x020;
constexpr u32 k_cue_table_offsets = 0x024;
constexpr u32 k_rows_at = 0x1E0;
constexpr u32 k_groups_at = 0x1E4;
constexpr u32 k_voice_kinds_at = 0x1EC;
constexpr u32 k_flags = 0x1F0;
constexpr u32 k_random_lists = 0x1F8;
constexpr u32 k_random_lists_at = 0x1FC;
constexpr u32 k_streams = 0x200;
constexpr u32 k_streams_at = 0x204;
constexpr u32 k_int_lists = 0x208;
constexpr u32 k_int_lists_at = 0x20C;
constexpr u32 k_bgm_sets = 0x210;
constexpr u32 k_bgm_sets_at = 0x214;
constexpr u32 k_scenes = 0x218;
constexpr u32 k_matrix_at = 0x21C;
constexpr u32 k_fixed_layers = 0x220;
constexpr u32 k_scene_names_at = 0x224;

constexpr u32 k_cue_head_bytes = 16;
constexpr u32 k_bgm_swapped_words = 19;
constexpr u32 k_no_map = 0xFFFFFFFFu;

// Offsets are rewritten as 32-bit self-relative values, so a table must stay
// below 2 GiB.
constexpr u32 k_max_size = 0x7FFFFFFFu;

// Byte orders of one 16-byte group: four words; two records of two 16-bit
// fields and a word; one record of two 16-bit fields and three words.
const __m128i k_words_order = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
const __m128i k_pairs_order = _mm_setr_epi8(1, 0, 3, 2, 7, 6, 5, 4, 9, 8, 11, 10, 15, 14, 13, 12);
const __m128i k_cells_order = _mm_setr_epi8(1, 0, 3, 2, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);

// Two groups a step where the processor has 32-byte shuffles.
__attribute__((target("avx2"))) u64 shuffle_group_pairs_avx2(u8* p, u64 groups, __m128i order) {
    const __m256i both = _mm256_broadcastsi128_si256(order);
    u64 g = 0;
    for (; g + 4 <= groups; g += 4, p += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_shuffle_epi8(a, both));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), _mm256_shuffle_epi8(b, both));
    }
    for (; g + 2 <= groups; g += 2, p += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_shuffle_epi8(v, both));
    }
    return g;
}

const bool k_have_avx2 = __builtin_cpu_supports("avx2");

// Rearranges `groups` 16-byte groups at `p` by `order`.
void shuffle_groups(u8* p, u64 groups, __m128i order) {
    u64 g = 0;
    if (k_have_avx2) {
        g = shuffle_group_pairs_avx2(p, groups, order);
        p += g * 16;
    }
    for (; g < groups; ++g, p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_shuffle_epi8(v, order));
    }
}

void swap_words(u8* p, u64 count) {
    shuffle_groups(p, count / 4, k_words_order);
    for (u64 i = count & ~u64{3}; i < count; ++i) {
        vmk::store_u32(p + i * 4, vmk::byte_swap(vmk::load_u32(p + i * 4)));
    }
}

// One walk over the table serves two passes. `transform` swaps a big-endian
// table into native order and rewrites file offsets as self-relative ones;
// it checks every region, count, offset and name before it writes or uses
// them. What it checked is what the lookups read unless one region it swaps
// or rewrites shares words with another it walks; `transform` notes whether
// every region lies past all before it (as a table written section by
// section does), which rules that out. Otherwise `check` reads the rewritten
// table exactly as the lookups will and checks it all again, so what passes
// is what the lookups read even when corrupt sections overlap.
enum class pass { transform, check };

// One past the last NUL of `size` bytes at `base`; 0 when there is none.
u32 last_terminator(const u8* base, u32 size) {
    const void* const last = memrchr(base, 0, size);
    return last == nullptr ? 0 : static_cast<u32>(static_cast<const u8*>(last) - base) + 1;
}

template <pass Mode>
class walker {
public:
    walker(u8* base, u32 size, bool swap)
        : base_(base), size_(size), swap_(swap && Mode == pass::transform) {}

    const vmk::refusal& why() const { return why_; }
    // After a transform walk: every region lay past the ones before it.
    bool in_order() const { return in_order_; }

    bool walk();

private:
    bool fail(const char* check, u64 at) {
        if (!why_) {
            why_ = {check, at};
        }
        return false;
    }
    bool fits(u64 at, u64 bytes) const { return at <= size_ && bytes <= size_ - at; }
    u32 word(u32 at) const { return vmk::load_u32(base_ + at); }

    // `count` 32-bit words at `at`: aligned and inside the table; swapped in
    // a big-endian transform.
    [[gnu::always_inline]] bool words(u64 at, u64 count, const char* check);
    // `count` records of `stride` words (2 or 4) whose first word holds two
    // 16-bit fields and the rest 32-bit ones (sheet index entries, scene
    // cells), swapped in place; the caller has checked the region.
    void swap_records(u32 at, u64 count, u32 stride);
    // The offset field at `field` (in the table, aligned): the target's file
    // offset in `*out` (0 = none) after checking that `need` bytes with
    // alignment `align` fit there.
    [[gnu::always_inline]] bool offset(u32 field, u64 need, u32 align, const char* check, u32* out);
    // A name offset field: none, or a NUL-terminated text inside the table.
    [[gnu::always_inline]] bool name(u32 field, const char* check);
    // A list offset field of a random or integer list: none, or a count word
    // followed by that many words.
    bool list(u32 field, const char* check);

    u8* base_;
    u32 size_;
    bool swap_;
    // Notes the region of `bytes` at `at` the walk swaps or reads.
    void note(u64 at, u64 bytes) {
        in_order_ = in_order_ && at >= high_;
        high_ = std::max(high_, at + bytes);
    }

    // One past the last NUL of the table (0: none): a name that starts below
    // it is terminated inside the table. The name that starts last is
    // checked again once the walk is done, against the table as it leaves it.
    u32 names_end_ = 0;
    u32 last_name_ = 0;
    u32 last_name_field_ = 0;
    const char* last_name_check_ = nullptr;
    // The end of the regions walked so far, and whether each lay past it.
    u64 high_ = 0;
    bool in_order_ = true;
    vmk::refusal why_{};
};

template <pass Mode>
inline bool walker<Mode>::words(u64 at, u64 count, const char* check) {
    if (at % 4 != 0 || !fits(at, count * 4)) {
        return fail(check, at);
    }
    if constexpr (Mode == pass::transform) {
        note(at, count * 4);
    }
    if (swap_) {
        swap_words(base_ + at, count);
    }
    return true;
}

template <pass Mode>
void walker<Mode>::swap_records(u32 at, u64 count, u32 stride) {
    u8* const p = base_ + at;
    if (stride == 4) {
        shuffle_groups(p, count, k_cells_order);
        return;
    }
    shuffle_groups(p, count / 2, k_pairs_order);
    if (count % 2 != 0) {
        u8* const last = p + (count - 1) * 8;
        vmk::store_u16(last, vmk::byte_swap(vmk::load_u16(last)));
        vmk::store_u16(last + 2, vmk::byte_swap(vmk::load_u16(last + 2)));
        vmk::store_u32(last + 4, vmk::byte_swap(vmk::load_u32(last + 4)));
    }
}

template <pass Mode>
inline bool walker<Mode>::offset(u32 field, u64 need, u32 align, const char* check, u32* out) {
    *out = 0;
    u64 target = 0;
    if constexpr (Mode == pass::transform) {
        const u32 v = word(field);
        if (v == 0) {
            return true;
        }
        target = v;
        vmk::store_u32(base_ + field, v - field);
    } else {
        const s32 rel = static_cast<s32>(word(field));
        if (rel == 0) {
            return true;
        }
        const s64 t = s64{field} + rel;
        if (t < 0) {
            return fail(check, field);
        }
        target = static_cast<u64>(t);
    }
    if (target % align != 0 || !fits(target, need)) {
        return fail(check, field);
    }
    *out = static_cast<u32>(target);
    return true;
}

template <pass Mode>
inline bool walker<Mode>::name(u32 field, const char* check) {
    u32 at = 0;
    if (!offset(field, 1, 1, check, &at)) {
        return false;
    }
    if (at != 0 && at >= names_end_) {
        return fail(check, field);
    }
    if (at != 0 && at >= last_name_) {
        last_name_ = at;
        last_name_field_ = field;
        last_name_check_ = check;
    }
    return true;
}

template <pass Mode>
bool walker<Mode>::list(u32 field, const char* check) {
    u32 at = 0;
    if (!offset(field, 4, 4, check, &at)) {
        return false;
    }
    if (at == 0) {
        return true;
    }
    if (!words(at, 1, check)) {
        return false;
    }
    return words(u64{at} + 4, word(at), check);
}

template <pass Mode>
bool walker<Mode>::walk() {
    if (size_ < k_def_header_bytes) {
        return fail("header past the end", 0);
    }
    names_end_ = last_terminator(base_, size_);
    if (!words(k_swapped_first, k_swapped_words, "header")) {
        return false;
    }

    // Sheet index.
    const u32 entries = word(k_sheet_entries);
    if (!fits(k_def_header_bytes, u64{entries} * sizeof(def_sheet_entry))) {
        return fail("sheet index past the end", k_sheet_entries);
    }
    note(k_def_header_bytes, u64{entries} * sizeof(def_sheet_entry));
    if (swap_) {
        swap_records(k_def_header_bytes, entries, 2);
    }

    // Cue-sheet rows.
    const u32 rows = word(k_rows);
    u32 at = 0;
    if (!offset(k_rows_at, u64{rows} * k_def_row_bytes, 4, "rows past the end", &at)) {
        return false;
    }
    if (at != 0) {
        if (!words(at, u64{rows} * 16, "rows past the end")) {
            return false;
        }
        for (u32 r = 0; r < rows; ++r) {
            if (!name(at + r * k_def_row_bytes + offsetof(def_row, name), "row name")) {
                return false;
            }
        }
    }

    // Cue-sheet groups.
    const u32 groups = word(k_groups);
    if (!offset(k_groups_at, u64{groups} * k_def_group_bytes, 4, "groups past the end", &at)) {
        return false;
    }
    if (at != 0) {
        if (!words(at, u64{groups} * 4, "groups past the end")) {
            return false;
        }
        for (u32 g = 0; g < groups; ++g) {
            const u32 record = at + g * k_def_group_bytes;
            u32 list_at = 0;
            const u32 n = word(record);
            if (!offset(record + 4, u64{n} * sizeof(def_group_entry), 4, "group entries",
                        &list_at)) {
                return false;
            }
            if (list_at != 0 && !words(list_at, u64{n} * 4, "group entries")) {
                return false;
            }
        }
    }

    // Voice kinds.
    const u32 kinds = word(k_voice_kinds);
    if (!offset(k_voice_kinds_at, u64{kinds} * k_def_voice_kind_bytes, 4,
                "voice kinds past the end", &at)) {
        return false;
    }
    if (at != 0 && !words(at, u64{kinds} * 12, "voice kinds past the end")) {
        return false;
    }

    // Cue tables: the list ends at its first 0 or after 111 entries. All
    // offsets are resolved first, then each table is brought into order.
    u32 tables[k_def_cue_table_slots];
    u32 table_count = 0;
    while (table_count < k_def_cue_table_slots) {
        const u32 field = k_cue_table_offsets + table_count * 4;
        if (word(field) == 0) {
            break;
        }
        if (!offset(field, k_cue_head_bytes, 4, "cue table past the end", &tables[table_count])) {
            return false;
        }
        if (tables[table_count] == 0) {
            break;  // an offset that pointed at itself: the list ends here
        }
        ++table_count;
    }
    for (u32 t = 0; t < table_count; ++t) {
        const u32 table = tables[t];
        if (!words(table, 4, "cue table past the end")) {
            return false;
        }
        const u32 cues = word(table);
        const u64 records = u64{table} + k_cue_head_bytes;
        const u64 maps = records + u64{cues} * sizeof(def_cue);
        if (!words(records, u64{cues} * 2, "cue records past the end") ||
            !words(maps, kinds, "variation maps past the end")) {
            return false;
        }
        for (u32 k = 0; k < kinds; ++k) {
            const u32 field = static_cast<u32>(maps) + k * 4;
            if (word(field) == k_no_map) {
                continue;
            }
            u32 map = 0;
            if (!offset(field, u64{cues} * 4, 4, "variation map past the end", &map)) {
                return false;
            }
            if (map != 0 && !words(map, cues, "variation map past the end")) {
                return false;
            }
        }
    }

    // Random lists.
    const u32 randoms = word(k_random_lists);
    if (!offset(k_random_lists_at, u64{randoms} * 4, 4, "random lists past the end", &at)) {
        return false;
    }
    if (at != 0) {
        if (!words(at, randoms, "random lists past the end")) {
            return false;
        }
        for (u32 i = 0; i < randoms; ++i) {
            if (!list(at + i * 4, "random list past the end")) {
                return false;
            }
        }
    }

    // Stream entries.
    const u32 streams = word(k_streams);
    if (!offset(k_streams_at, u64{streams} * k_def_stream_bytes, 4, "streams past the end", &at)) {
        return false;
    }
    if (at != 0) {
        if (!words(at, u64{streams} * 4, "streams past the end")) {
            return false;
        }
        for (u32 i = 0; i < streams; ++i) {
            if (!name(at + i * k_def_stream_bytes + offsetof(def_stream, name), "stream name")) {
                return false;
            }
        }
    }

    // Integer lists.
    const u32 ints = word(k_int_lists);
    if (!offset(k_int_lists_at, u64{ints} * 4, 4, "integer lists past the end", &at)) {
        return false;
    }
    if (at != 0) {
        if (!words(at, ints, "integer lists past the end")) {
            return false;
        }
        for (u32 i = 0; i < ints; ++i) {
            if (!list(at + i * 4, "integer list past the end")) {
                return false;
            }
        }
    }

    // BGM sets: 19 words swapped, the 20th left as stored.
    const u32 sets = word(k_bgm_sets);
    if (!offset(k_bgm_sets_at, u64{sets} * k_def_bgm_set_bytes, 4, "BGM sets past the end", &at)) {
        return false;
    }
    if (at != 0) {
        for (u32 i = 0; i < sets; ++i) {
            const u32 set = at + i * k_def_bgm_set_bytes;
            if (!words(set, k_bgm_swapped_words, "BGM sets past the end") ||
                !name(set + offsetof(def_bgm_set, name), "BGM set name")) {
                return false;
            }
        }
    }

    // Scene matrix: N x (K + R) cells.
    const u32 scenes = word(k_scenes);
    const u64 columns = u64{word(k_fixed_layers)} + rows;
    if (scenes != 0 && columns > size_ / k_def_scene_cell_bytes / scenes) {
        return fail("scene matrix past the end", k_scenes);
    }
    const u64 cells = u64{scenes} * columns;
    if (!offset(k_matrix_at, cells * k_def_scene_cell_bytes, 4, "scene matrix past the end", &at)) {
        return false;
    }
    if (at != 0) {
        note(at, cells * k_def_scene_cell_bytes);
    }
    if (at != 0 && swap_) {
        swap_records(at, cells, k_def_scene_cell_bytes / 4);
    }

    // Scene names.
    if (!offset(k_scene_names_at, u64{scenes} * k_def_scene_name_bytes, 4,
                "scene names past the end", &at)) {
        return false;
    }
    if (at != 0) {
        if (!words(at, u64{scenes} * 4, "scene names past the end")) {
            return false;
        }
        for (u32 i = 0; i < scenes; ++i) {
            if (!name(at + i * k_def_scene_name_bytes, "scene name")) {
                return false;
            }
        }
    }

    // The name that starts last is still terminated in the table as the
    // walk left it (a swap may have taken a terminator).
    if (last_name_check_ != nullptr && last_name_ >= last_terminator(base_, size_)) {
        return fail(last_name_check_, last_name_field_);
    }
    {
        // The run-time companions are sized by these counts, present section
        // or not: no count may claim more records than the table could hold.
        // (The flag bits: no more flags than bytes.)
        if (word(k_flags) > size_) {
            return fail("flag count past the size", k_flags);
        }
        if (!fits(0, u64{rows} * k_def_row_bytes)) {
            return fail("row count past the size", k_rows);
        }
        if (!fits(0, u64{randoms} * 4)) {
            return fail("random list count past the size", k_random_lists);
        }
        u64 cues = 0;
        for (u32 t = 0; t < table_count; ++t) {
            cues += word(tables[t]);
        }
        if (!fits(0, cues * sizeof(def_cue))) {
            return fail("cue count past the size", k_cue_table_offsets);
        }
    }
    return true;
}

const def_row k_zero_row{};
const def_group k_zero_group{};
const def_group_entry k_zero_group_entry{};
const def_voice_kind k_zero_voice_kind{};
const def_cue k_zero_cue{};
const def_stream k_zero_stream{};
const def_bgm_set k_zero_bgm_set{};
const def_scene_cell k_zero_cell{};

bool same(const char* a, const char* b) { return a != nullptr && std::strcmp(a, b) == 0; }

}  // namespace

vmk::result sound_def_prepare(void* data, u32 size, const char** reason, const char* name) {
    u8* const base = static_cast<u8*>(data);
    vmk::refusal why{};
    if (data == nullptr) {
        why = {"no data", 0};
    } else if (reinterpret_cast<std::uintptr_t>(data) % 4 != 0) {
        why = {"block not aligned", 0};
    } else if (size > k_max_size) {
        why = {"table larger than 2 GiB", 0};
    } else if (size < k_def_header_bytes) {
        why = {"header past the end", 0};
    } else {
        const bool swap = base[k_order_byte] != 0;
        walker<pass::transform> transform(base, size, swap);
        walker<pass::check> check(base, size, false);
        if (!transform.walk()) {
            why = transform.why();
        } else if (!transform.in_order() && !check.walk()) {
            why = check.why();
        }
    }
    if (why) {
        if (reason != nullptr) {
            *reason = why.check;
        }
        vmk::report_refusal(k_def_what, why, size, name, data);
        return vmk::k_fail;
    }
    return vmk::k_ok;
}

// ---- sound_def_view ------------------------------------------------------------

sound_def_view::sound_def_view(const void* data, u32 size)
    : base_(static_cast<const u8*>(data)), size_(data != nullptr ? size : 0) {
    if (base_ == nullptr) {
        return;
    }
    while (resolved_tables_ < k_def_cue_table_slots &&
           header_word(k_cue_table_offsets + resolved_tables_ * 4) != 0) {
        ++resolved_tables_;
    }
    cue_starts_.resize(resolved_tables_ + 1);
    u32 total = 0;
    for (u32 s = 0; s < resolved_tables_; ++s) {
        cue_starts_[s] = total;
        total += vmk::load_u32(resolve(base_ + k_cue_table_offsets + s * 4));
    }
    cue_starts_[resolved_tables_] = total;
}

u32 sound_def_view::header_word(u32 offset) const {
    return base_ == nullptr ? 0 : vmk::load_u32(base_ + offset);
}

const u8* sound_def_view::resolve(const void* field) const {
    const s32 rel = static_cast<s32>(vmk::load_u32(field));
    return rel == 0 ? nullptr : static_cast<const u8*>(field) + rel;
}

const u8* sound_def_view::section(u32 field_offset) const {
    return base_ == nullptr ? nullptr : resolve(base_ + field_offset);
}

const char* sound_def_view::name_at(const void* field) const {
    return reinterpret_cast<const char*>(resolve(field));
}

u32 sound_def_view::sheet_entry_count() const { return header_word(k_sheet_entries); }
u32 sound_def_view::row_count() const { return header_word(k_rows); }
u32 sound_def_view::group_count() const { return header_word(k_groups); }
u32 sound_def_view::voice_kind_count() const { return header_word(k_voice_kinds); }
u32 sound_def_view::cue_table_count() const { return header_word(k_cue_tables); }
u32 sound_def_view::flag_count() const { return header_word(k_flags); }
u32 sound_def_view::random_list_count() const { return header_word(k_random_lists); }
u32 sound_def_view::stream_count() const { return header_word(k_streams); }
u32 sound_def_view::int_list_count() const { return header_word(k_int_lists); }
u32 sound_def_view::bgm_set_count() const { return header_word(k_bgm_sets); }
u32 sound_def_view::scene_count() const { return header_word(k_scenes); }
u32 sound_def_view::fixed_layer_count() const { return header_word(k_fixed_layers); }

const def_sheet_entry* sound_def_view::sheet_entry(u32 index) const {
    if (base_ == nullptr || index >= sheet_entry_count()) {
        return nullptr;
    }
    return reinterpret_cast<const def_sheet_entry*>(base_ + k_def_header_bytes) + index;
}

const def_sheet_entry* sound_def_view::find_sheet(u32 sheet) const {
    if (base_ == nullptr || sheet > 0xFFFFu) {
        return nullptr;
    }
    const auto* const first = reinterpret_cast<const def_sheet_entry*>(base_ + k_def_header_bytes);
    u32 lo = 0;
    u32 n = sheet_entry_count();
    // Branch-free halving: the compiler turns the step into a conditional move.
    while (n > 1) {
        const u32 half = n / 2;
        lo = first[lo + half - 1].sheet < sheet ? lo + half : lo;
        n -= half;
    }
    if (n == 1 && first[lo].sheet < sheet) {
        ++lo;
    }
    if (lo < sheet_entry_count() && first[lo].sheet == sheet) {
        return first + lo;
    }
    return nullptr;
}

s32 sound_def_view::sheet_row(u32 sheet) const {
    const def_sheet_entry* const e = find_sheet(sheet);
    return e == nullptr || e->row == k_def_no_row ? -1 : e->row;
}

u32 sound_def_view::sheet_flags(u32 sheet) const {
    const def_sheet_entry* const e = find_sheet(sheet);
    return e == nullptr ? 0 : e->flags;
}

const def_row& sound_def_view::row(s32 index) const {
    const u8* const rows = section(k_rows_at);
    if (rows == nullptr || index < 0 || static_cast<u32>(index) >= row_count()) {
        return k_zero_row;
    }
    return reinterpret_cast<const def_row*>(rows)[index];
}

const char* sound_def_view::row_name(s32 index) const {
    const def_row& r = row(index);
    return &r == &k_zero_row ? nullptr : name_at(&r.name);
}

s32 sound_def_view::row_find(const char* name) const {
    const u32 n = row_count();
    for (u32 r = 0; name != nullptr && r < n; ++r) {
        if (same(row_name(static_cast<s32>(r)), name)) {
            return static_cast<s32>(r);
        }
    }
    return -1;
}

s32 sound_def_view::row_find_first(const char* name) const {
    const u32 n = std::min(row_count(), k_def_row_find_first);
    for (u32 r = 0; name != nullptr && r < n; ++r) {
        if (same(row_name(static_cast<s32>(r)), name)) {
            return static_cast<s32>(r);
        }
    }
    return -1;
}

const def_group& sound_def_view::group(s32 index) const {
    const u8* const groups = section(k_groups_at);
    if (groups == nullptr || index < 0 || static_cast<u32>(index) >= group_count()) {
        return k_zero_group;
    }
    return reinterpret_cast<const def_group*>(groups)[index];
}

const def_group_entry& sound_def_view::group_entry(s32 index, s32 n) const {
    const def_group& g = group(index);
    const u8* const list = &g == &k_zero_group ? nullptr : resolve(&g.list);
    if (list == nullptr || n < 0 || static_cast<u32>(n) >= g.count) {
        return k_zero_group_entry;
    }
    return reinterpret_cast<const def_group_entry*>(list)[n];
}

const def_voice_kind& sound_def_view::voice_kind(s32 index) const {
    const u8* const kinds = section(k_voice_kinds_at);
    if (kinds == nullptr || index < 0 || static_cast<u32>(index) >= voice_kind_count()) {
        return k_zero_voice_kind;
    }
    return reinterpret_cast<const def_voice_kind*>(kinds)[index];
}

const u8* sound_def_view::cue_table(u32 sheet) const {
    if (sheet >= resolved_tables_ || sheet >= cue_table_count()) {
        return nullptr;
    }
    return resolve(base_ + k_cue_table_offsets + sheet * 4);
}

const def_cue& sound_def_view::cue(u32 sheet, u32 cue) const {
    const u8* const table = cue_table(sheet);
    if (table == nullptr || cue >= vmk::load_u32(table)) {
        return k_zero_cue;
    }
    return reinterpret_cast<const def_cue*>(table + k_cue_head_bytes)[cue];
}

u32 sound_def_view::cue_count(u32 sheet) const {
    const u8* const table = sheet > k_def_cue_count_last_sheet ? nullptr : cue_table(sheet);
    return table == nullptr ? 0 : vmk::load_u32(table);
}

s32 sound_def_view::variation(s32 kind, u32 sheet, u32 cue) const {
    const u8* const table = cue_table(sheet);
    if (table == nullptr || kind < 0 || static_cast<u32>(kind) >= voice_kind_count()) {
        return -1;
    }
    const u32 cues = vmk::load_u32(table);
    if (cue >= cues) {
        return -1;
    }
    const u8* const field = table + k_cue_head_bytes + u64{cues} * sizeof(def_cue) + u64(kind) * 4;
    if (vmk::load_u32(field) == k_no_map) {
        return -1;
    }
    const u8* const map = resolve(field);
    return map == nullptr ? -1 : static_cast<s32>(vmk::load_u32(map + u64{cue} * 4));
}

s32 sound_def_view::variation_candidate(s32 value, u32 n) const {
    const u32 high = static_cast<u32>(value) >> 16;
    if (high == k_variation_random) {
        const def_list list = random_list(static_cast<s32>(value & 0xFFFF));
        return n < list.count ? static_cast<s32>(list.words[n]) : -1;
    }
    if (high == k_variation_none) {
        return -1;
    }
    return n == 0 ? value : -1;
}

s32 sound_def_view::flat_cue_index(u32 sheet, u32 cue) const {
    if (sheet >= resolved_tables_ || sheet >= cue_table_count()) {
        return -1;
    }
    const u32 first = cue_starts_[sheet];
    if (cue >= cue_starts_[sheet + 1] - first) {
        return -1;
    }
    return static_cast<s32>(first + cue);
}

namespace {
def_list list_at(const u8* target) {
    if (target == nullptr) {
        return {};
    }
    return {vmk::load_u32(target), reinterpret_cast<const u32*>(target + 4)};
}
}  // namespace

def_list sound_def_view::random_list(s32 index) const {
    const u8* const lists = section(k_random_lists_at);
    if (lists == nullptr || index < 0 || static_cast<u32>(index) >= random_list_count()) {
        return {};
    }
    return list_at(resolve(lists + u64(index) * 4));
}

def_list sound_def_view::int_list(s32 index) const {
    const u8* const lists = section(k_int_lists_at);
    if (lists == nullptr || index < 0 || static_cast<u32>(index) >= int_list_count()) {
        return {};
    }
    return list_at(resolve(lists + u64(index) * 4));
}

s32 sound_def_view::int_list_item(s32 index, s32 n) const {
    const def_list list = int_list(index);
    return n < 0 || static_cast<u32>(n) >= list.count ? -1 : static_cast<s32>(list.words[n]);
}

const def_stream& sound_def_view::stream(s32 index) const {
    const u8* const streams = section(k_streams_at);
    if (streams == nullptr || index < 0 || static_cast<u32>(index) >= stream_count()) {
        return k_zero_stream;
    }
    return reinterpret_cast<const def_stream*>(streams)[index];
}

const char* sound_def_view::stream_name(s32 index) const {
    const def_stream& s = stream(index);
    return &s == &k_zero_stream ? nullptr : name_at(&s.name);
}

s32 sound_def_view::stream_find(const char* name) const {
    if (name == nullptr) {
        return -1;
    }
    const std::size_t length = std::strlen(name);
    const u32 n = stream_count();
    for (u32 i = 0; i < n; ++i) {
        const char* const stored = stream_name(static_cast<s32>(i));
        if (stored != nullptr && std::strlen(stored) == length + 4 &&
            std::memcmp(stored, name, length) == 0) {
            return static_cast<s32>(i);
        }
    }
    return -1;
}

const def_bgm_set& sound_def_view::bgm_set(s32 index) const {
    const u8* const sets = section(k_bgm_sets_at);
    if (sets == nullptr || index < 0 || static_cast<u32>(index) >= bgm_set_count()) {
        return k_zero_bgm_set;
    }
    return reinterpret_cast<const def_bgm_set*>(sets)[index];
}

const char* sound_def_view::bgm_set_name(s32 index) const {
    const def_bgm_set& s = bgm_set(index);
    return &s == &k_zero_bgm_set ? nullptr : name_at(&s.name);
}

s32 sound_def_view::bgm_set_find(const char* name) const {
    const u32 n = bgm_set_count();
    for (u32 i = 0; name != nullptr && i < n; ++i) {
        if (same(bgm_set_name(static_cast<s32>(i)), name)) {
            return static_cast<s32>(i);
        }
    }
    return -1;
}

const char* sound_def_view::scene_name(s32 index) const {
    const u8* const names = section(k_scene_names_at);
    if (names == nullptr || index < 0 || static_cast<u32>(index) >= scene_count()) {
        return nullptr;
    }
    return name_at(names + u64(index) * k_def_scene_name_bytes);
}

s32 sound_def_view::scene_find(const char* name) const {
    const u32 n = scene_count();
    for (u32 i = 0; name != nullptr && i < n; ++i) {
        if (same(scene_name(static_cast<s32>(i)), name)) {
            return static_cast<s32>(i);
        }
    }
    return -1;
}

const def_scene_cell& sound_def_view::scene_cell(s32 scene, s32 column) const {
    const u8* const matrix = section(k_matrix_at);
    const u64 columns = u64{fixed_layer_count()} + row_count();
    if (matrix == nullptr || scene < 0 || column < 0 || static_cast<u32>(scene) >= scene_count() ||
        static_cast<u64>(column) >= columns) {
        return k_zero_cell;
    }
    return reinterpret_cast<const def_scene_cell*>(matrix)[u64(scene) * columns + u64(column)];
}

const def_scene_cell& sound_def_view::scene_row_cell(s32 scene, s32 row) const {
    const s64 column = s64{fixed_layer_count()} + row;
    if (row < 0 || column > 0x7FFFFFFF) {
        return k_zero_cell;
    }
    return scene_cell(scene, static_cast<s32>(column));
}

// ---- CSoundShuffleTable --------------------------------------------------------

void CSoundShuffleTable::Build(const sound_def_view& def, u32 seed) {
    for (std::vector<u8>& slot : slots) {
        slot = {};
    }
    CRandom random(seed);
    const u32 lists = def.random_list_count();
    for (u32 i = 0; i < lists; ++i) {
        const u32 length = def.random_list(static_cast<s32>(i)).count;
        if (length >= k_shuffle_slots || !slots[length].empty()) {
            continue;
        }
        std::vector<u8>& p = slots[length];
        p.resize(length);
        for (u32 e = 0; e < length; ++e) {
            p[e] = static_cast<u8>(e);
        }
        for (u32 e = 0; e < length; ++e) {
            std::swap(p[e], p[random_next(&random) % length]);
        }
    }
    states.assign(lists, play_state{});
}

const u8* CSoundShuffleTable::Permutation(u32 length) const {
    return length < k_shuffle_slots && !slots[length].empty() ? slots[length].data() : nullptr;
}

// ---- CFileSoundDef ---------------------------------------------------------------

constinit CFileSoundDef* g_sound_def = nullptr;

CFileSoundDef::CFileSoundDef(const char* path) : CFileBase(path, k_heap_sound, FILE_MODE_READ) {}

CFileSoundDef::~CFileSoundDef() {
    // The completion must not reach a half-destroyed object.
    CancelAndWait();
    FreeCompanions();
}

void CFileSoundDef::FreeCompanions() {
    row_counters = {};
    scene_state.reset();
    cue_counters.reset();
    shuffle.reset();
    flag_bits = {};
    view_ = {};
}

void CFileSoundDef::OnLoaded(u32 loaded_size, u8 load_status, u32 /*handle*/) {
    if (load_status != FILE_STATUS_OK || data == nullptr) {
        return;
    }
    Parse(data, loaded_size);
}

bool CFileSoundDef::Parse(void* block, u32 block_size) {
    FreeCompanions();
    if (sound_def_prepare(block, block_size, nullptr, path[0] != '\0' ? path : nullptr) !=
        vmk::k_ok) {
        return false;
    }
    view_ = sound_def_view(block, block_size);
    {
        const mem_heap_scope scope(k_heap_instance);
        flag_bits.assign(view_.flag_count() / 4 + 1, 0);
    }
    {
        const mem_heap_scope scope(k_heap_sound);
        shuffle = std::make_unique<CSoundShuffleTable>();
        shuffle->Build(view_, shuffle_seed());
        cue_counters = std::make_unique<CSoundCueCounters>();
        cue_counters->counts.assign(view_.total_cues(), 0);
        scene_state = std::make_unique<CSoundSceneState>(&view_);
    }
    {
        const mem_heap_scope scope(k_heap_instance);
        row_counters.assign(view_.row_count(), 0);
    }
    return true;
}

bool CFileSoundDef::TestFlag(u32 flag) const {
    const u32 w = flag / 32;
    return w < flag_bits.size() && (flag_bits[w] >> (flag % 32) & 1u) != 0;
}

void CFileSoundDef::SetFlag(u32 flag) {
    const u32 w = flag / 32;
    if (w < flag_bits.size()) {
        flag_bits[w] |= 1u << (flag % 32);
    }
}

void CFileSoundDef::ClearFlags() { std::fill(flag_bits.begin(), flag_bits.end(), 0u); }

const sound_def_view& sound_def() {
    static const sound_def_view k_empty{};
    return g_sound_def != nullptr ? g_sound_def->view() : k_empty;
}

u32 shuffle_seed() { return g_random != nullptr ? random_next(g_random) : CRandom::k_default_seed; }

}  // namespace snd

s32 snd_stream_find(const char* name) { return snd::sound_def().stream_find(name); }
s32 snd_bgm_set_find(const char* name) { return snd::sound_def().bgm_set_find(name); }
s32 snd_scene_find(const char* name) { return snd::sound_def().scene_find(name); }
