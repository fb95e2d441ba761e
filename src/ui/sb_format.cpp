// Checking and converting 2D scene files. Both walks are templates on the
// file's byte order so the per-field work is a plain load (and swap).
//
// The check claims every record it reaches in a bitmap of 4-byte units; a
// record that overlaps one already claimed is refused. That one rule refuses
// cycles and shared subtrees (a cast reached twice overlaps itself), shared
// key indexes and any two tables that would be converted twice.
#include "src/ui/sb_format.h"

#include <cstring>
#include <utility>
#include <vector>

#include "engine/file/refusal.h"

using vmk::s32;
using vmk::u16;
using vmk::u32;
using vmk::u64;
using vmk::u8;

namespace {

template <bool BE>
struct reader {
    const u8* d;
    u32 size;

    u32 r32(u64 at) const {
        u32 v;
        std::memcpy(&v, d + at, 4);
        return BE ? __builtin_bswap32(v) : v;
    }
    u16 r16(u64 at) const {
        u16 v;
        std::memcpy(&v, d + at, 2);
        return BE ? __builtin_bswap16(v) : v;
    }
};

// The check of one image: first failure wins.
template <bool BE>
class checker {
public:
    checker(const u8* data, u32 size) : in_{data, size}, claimed_((size / 4 + 63) / 64 + 1, 0) {}

    bool run();
    SbbRefusal why;

private:
    bool fail(const char* check, u64 at) {
        if (!why) {
            why = {check, at};
        }
        return false;
    }
    bool inside(u64 at, u64 bytes) const { return at <= in_.size && bytes <= in_.size - at; }
    // Claims [at, at + bytes) for one record (bytes a multiple of 4).
    inline bool claim(u64 at, u64 bytes, const char* check);
    // A table at the offset in header field `field` with `bytes` bytes; a
    // count of 0 needs no table.
    bool table(u32 field, u64 bytes, const char* check);
    bool cast_tree(u32 root, u32 anims, u64* budget);
    bool cast(u32 at, u32 anims);
    bool track(u32 at);

    reader<BE> in_;
    std::vector<u64> claimed_;
    std::vector<std::pair<u32, u32>> stack_;  // cast, depth
};

template <bool BE>
bool checker<BE>::claim(u64 at, u64 bytes, const char* check) {
    if (at % 4 != 0) {
        return fail(check, at);
    }
    if (!inside(at, bytes)) {
        return fail(check, at);
    }
    u64 first = at / 4;
    const u64 end = (at + bytes + 3) / 4;
    while (first < end) {
        const u64 word = first / 64;
        const u64 bit = first % 64;
        const u64 n = end - first < 64 - bit ? end - first : 64 - bit;
        const u64 mask = (n == 64 ? ~0ull : ((1ull << n) - 1)) << bit;
        if ((claimed_[word] & mask) != 0) {
            return fail("records overlap (cycle, shared subtree or shared table)", at);
        }
        claimed_[word] |= mask;
        first += n;
    }
    return true;
}

template <bool BE>
bool checker<BE>::table(u32 field, u64 bytes, const char* check) {
    if (bytes == 0) {
        return true;
    }
    const u32 at = in_.r32(field);
    if (at == 0) {
        return fail(check, field);
    }
    return claim(at, bytes, check);
}

template <bool BE>
bool checker<BE>::track(u32 at) {
    const u16 flags = in_.r16(at);
    if ((flags & k_sbb_track_constant) != 0) {
        return true;
    }
    const u16 keys = in_.r16(at + 4);
    const u32 index = in_.r32(at + 8);
    if (keys == 0 || index == 0) {
        return fail("keyed track without keys", at);
    }
    if (!inside(index, 4ull * keys)) {
        return fail("key index past the end", at + 8);
    }
    // The key index and its segments are claimed as runs: a segment that
    // starts where the run ends extends it (the usual layout).
    u64 start = index;
    u64 end = index + 4ull * keys;
    for (u32 k = 0; k < keys; ++k) {
        const u64 seg = index + 4ull * in_.r16(index + 4ull * k + 2);
        if (!inside(seg, 4)) {
            return fail("segment past the end", index + 4ull * k);
        }
        const u64 bytes = 4 + 4ull * sbb_segment_words(in_.d[seg + 2]);
        if (seg == end) {
            end += bytes;
            continue;
        }
        if (!claim(start, end - start, "segment past the end")) {
            return false;
        }
        start = seg;
        end = seg + bytes;
    }
    return claim(start, end - start, "segment past the end");
}

template <bool BE>
bool checker<BE>::cast(u32 at, u32 anims) {
    if (!inside(at, sizeof(SbbCast)) || at % 4 != 0) {
        return fail("cast past the end", at);
    }
    const u16 flags = in_.r16(at + 12);
    const auto anchor = static_cast<vmk::s8>(in_.d[at + 15]);
    if (anchor >= static_cast<int>(k_sbb_nine_cells)) {
        return fail("anchor cell past 8", at + 15);
    }
    const bool nine = (flags & k_sbb_cast_nine) != 0;
    const u64 tracks = nine ? k_sbb_nine_tracks : k_sbb_plain_tracks;
    u64 bytes = tracks + static_cast<u64>(k_sbb_track_block_size) * anims;
    u32 name_at = 0;
    if (!nine && (flags & k_sbb_cast_extra) != 0) {
        if (!inside(at, tracks) || in_.r16(at + 32) != anims) {
            return fail("extra block index differs from the animation count", at + 32);
        }
        const u64 extra = at + bytes;
        if (in_.r32(at + 28) != 0) {
            // An event cast's extra block is the target scene's name.
            u64 n = 0;
            while (n < k_sbb_scene_name_max && inside(extra + n, 1) && in_.d[extra + n] != 0) {
                ++n;
            }
            if (!inside(extra + n, 1) || n == k_sbb_scene_name_max) {
                return fail("target scene name not terminated", extra);
            }
            bytes += (n + 1 + 3) / 4 * 4;
            name_at = 1;
        } else {
            if (!inside(extra, sizeof(SbbExtraBlock))) {
                return fail("cast past the end", at);
            }
            const u16 layout = in_.r16(extra);
            if (layout > 8 && layout != 0xFFFF) {
                return fail("text layout index past 8", extra);
            }
            bytes += sizeof(SbbExtraBlock);
        }
    }
    (void)name_at;
    if (!claim(at, bytes, "cast past the end")) {
        return false;
    }
    if (nine && (in_.r16(at + 32) > 3 || in_.r16(at + 34) > 3)) {
        return fail("nine-slice grid larger than 3 x 3", at + 32);
    }
    for (u32 a = 0; a < anims; ++a) {
        const u64 block = at + tracks + static_cast<u64>(k_sbb_track_block_size) * a;
        for (u32 t = 0; t < k_sbb_track_count; ++t) {
            if (!track(static_cast<u32>(block + 16u * t))) {
                return false;
            }
        }
    }
    return true;
}

template <bool BE>
bool checker<BE>::cast_tree(u32 root, u32 anims, u64* budget) {
    stack_.clear();
    stack_.emplace_back(root, 1);
    while (!stack_.empty()) {
        const auto [at, depth] = stack_.back();
        stack_.pop_back();
        if (*budget == 0) {
            return fail("more casts than the file can hold", at);
        }
        --*budget;
        if (depth > k_sbb_max_depth) {
            return fail("cast tree deeper than the state stack", at);
        }
        if (!cast(at, anims)) {
            return false;
        }
        const u32 sibling = in_.r32(at + 4);
        const u32 child = in_.r32(at);
        if (sibling != 0) {
            stack_.emplace_back(sibling, depth);
        }
        if (child != 0) {
            stack_.emplace_back(child, depth + 1);
        }
    }
    return true;
}

template <bool BE>
bool checker<BE>::run() {
    const u32 size = in_.size;
    if (size < k_sbb_header_size) {
        return fail("shorter than the header", 0);
    }
    if (std::memcmp(in_.d, "SURB", 4) != 0) {
        return fail("bad magic", 0);
    }
    const u32 flags = in_.r32(16);
    if ((flags & k_sbb_converted) != 0) {
        return fail("already converted", 16);
    }
    claim(0, k_sbb_header_size, "header");
    const u32 groups = in_.r32(32);
    if (groups > k_sbb_max_groups) {
        return fail("more than 8 groups", 32);
    }
    if (!table(88, 4ull * in_.r32(92), "word table past the end") ||
        !table(96, 4ull * in_.r32(100), "key table past the end") ||
        !table(104, 4ull * in_.r32(108), "label table past the end") ||
        !table(112, 4ull * in_.r32(116), "id list past the end") ||
        !table(120, 32ull * in_.r32(124), "preset table past the end") ||
        !table(20, 16ull * groups, "group table past the end") ||
        !table(24, 16ull * in_.r32(36), "texture-cell table past the end")) {
        return false;
    }
    if (in_.r32(28) != 0 && !table(28, 4ull * in_.r16(86), "texture table past the end")) {
        return false;
    }
    if ((flags & k_sbb_flag_records) != 0) {
        const u32 records = in_.r32(52);
        if (!table(48, 32ull * records, "record table past the end")) {
            return false;
        }
        const u32 base = in_.r32(48);
        for (u32 r = 0; r < records * 4; ++r) {
            const u64 entry = base + 8ull * r;
            const u16 count = in_.r16(entry + 2);
            const u32 items = in_.r32(entry + 4);
            if (count != 0 &&
                (items == 0 || !claim(items, 8ull * count, "record items past the end"))) {
                return fail("record items past the end", entry);
            }
        }
    }
    u64 budget = size / k_sbb_min_cast_bytes;
    u64 classes = 0;
    const u32 table_at = in_.r32(20);
    for (u32 g = 0; g < groups; ++g) {
        const u64 rec = table_at + 16ull * g;
        const u8 class_count = in_.d[rec + 12];
        const u8 aux_count = in_.d[rec + 13];
        if (aux_count != 0 && !table(static_cast<u32>(rec + 4), 36ull * aux_count,
                                     "auxiliary records past the end")) {
            return false;
        }
        if (class_count == 0) {
            continue;
        }
        if (!table(static_cast<u32>(rec), 144ull * class_count, "class records past the end")) {
            return false;
        }
        const u32 class_at = in_.r32(static_cast<u32>(rec));
        for (u32 k = 0; k < class_count; ++k) {
            const u32 at = class_at + 144u * k;
            const u8 anims = in_.d[at + 5];
            if (anims == 0 || anims > k_sbb_max_animations) {
                return fail("animation count not 1 to 32", at + 5);
            }
            const u32 root = in_.r32(at);
            if (root == 0) {
                return fail("class without a root cast", at);
            }
            if (!cast_tree(root, anims, &budget)) {
                return false;
            }
        }
        classes += class_count;
    }
    if (classes != in_.r32(40)) {
        return fail("class count differs from the groups' sum", 40);
    }
    return true;
}

// ---- conversion ----

template <bool BE>
class converter {
public:
    converter(u8* data) : d_(data) {}
    void run();

private:
    void w32(u64 at) {
        if constexpr (BE) {
            u32 v;
            std::memcpy(&v, d_ + at, 4);
            v = __builtin_bswap32(v);
            std::memcpy(d_ + at, &v, 4);
        }
    }
    void w16(u64 at) {
        if constexpr (BE) {
            u16 v;
            std::memcpy(&v, d_ + at, 2);
            v = __builtin_bswap16(v);
            std::memcpy(d_ + at, &v, 2);
        }
    }
    // Four 16-bit fields at once.
    void w16x4(u64 at) {
        if constexpr (BE) {
            vmk::u64 v;
            std::memcpy(&v, d_ + at, 8);
            v = ((v & 0x00FF00FF00FF00FFull) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFull);
            std::memcpy(d_ + at, &v, 8);
        }
    }
    void words(u64 at, u64 n) {
        for (u64 i = 0; i < n; ++i) {
            w32(at + 4 * i);
        }
    }
    u32 get32(u64 at) const {
        u32 v;
        std::memcpy(&v, d_ + at, 4);
        return v;
    }
    u16 get16(u64 at) const {
        u16 v;
        std::memcpy(&v, d_ + at, 2);
        return v;
    }
    void put32(u64 at, u32 v) { std::memcpy(d_ + at, &v, 4); }
    // Converts the offset at `at` and makes it self-relative; the file
    // offset it held (0 none).
    u32 rel(u64 at, bool swap = true) {
        if (swap) {
            w32(at);
        }
        const u32 target = get32(at);
        put32(at, target == 0 ? 0 : static_cast<u32>(target - static_cast<u32>(at)));
        return target;
    }
    // An offset whose table is empty is cleared: nothing may follow it.
    u32 table(u64 at, u32 count, bool swap = true) {
        if (count == 0) {
            put32(at, 0);
            return 0;
        }
        return rel(at, swap);
    }
    void cast(u32 at, u32 anims);
    void track(u64 at, bool colour);

    u8* d_;
    std::vector<u32> stack_;
};

template <bool BE>
void converter<BE>::track(u64 at, bool colour) {
    w16x4(at);
    w32(at + 12);
    if ((get16(at) & k_sbb_track_constant) != 0) {
        if (!colour) {
            w32(at + 8);
        }
        return;
    }
    const u32 keys = get16(at + 4);
    const u64 index = rel(at + 8);
    for (u32 k = 0; k < keys; ++k) {
        w16(index + 4ull * k);
        w16(index + 4ull * k + 2);
        const u64 seg = index + 4ull * get16(index + 4ull * k + 2);
        w16(seg);
        const u8 kind = d_[seg + 2];
        const u32 n = sbb_segment_words(kind);
        if (colour) {
            // v0 (and a blend's v1) are colours: bytes. The rest are numbers.
            for (u32 i = 1; i < n; ++i) {
                if (!(kind == k_sbb_seg_blend && i == 2)) {
                    w32(seg + 4 + 4 * i);
                }
            }
        } else {
            words(seg + 4, n);
        }
    }
}

template <bool BE>
void converter<BE>::cast(u32 at, u32 anims) {
    words(at + 8, 1);
    w16(at + 12);
    w16(at + 16);
    w16(at + 18);
    words(at + 20, 3);
    w16(at + 32);
    w16(at + 34);
    const u16 flags = get16(at + 12);
    const bool nine = (flags & k_sbb_cast_nine) != 0;
    u64 tracks = k_sbb_plain_tracks;
    if (nine) {
        for (u32 c = 0; c < k_sbb_nine_cells; ++c) {
            w16x4(at + 36 + 28ull * c);
        }
        words(at + 288, 4);
        tracks = k_sbb_nine_tracks;
    } else {
        words(at + 36, 4);
    }
    for (u32 a = 0; a < anims; ++a) {
        const u64 block = at + tracks + static_cast<u64>(k_sbb_track_block_size) * a;
        for (u32 t = 0; t < k_sbb_track_count; ++t) {
            track(block + 16ull * t, sbb_is_colour_track(t));
        }
    }
    if (!nine && (flags & k_sbb_cast_extra) != 0 && get32(at + 28) == 0) {
        const u64 extra = at + tracks + static_cast<u64>(k_sbb_track_block_size) * anims;
        w16(extra);
        w16(extra + 4);
    }
}

template <bool BE>
void converter<BE>::run() {
    // Magic and the byte-order byte stay as bytes; the rest of 4-71 is words.
    w16(6);
    words(8, 16);
    w16(80);
    w16(82);
    w16(84);
    w16(86);
    words(88, 16);
    // The header is in host order now: its offsets need no second swap.
    const u32 word_fields[5] = {88, 96, 104, 112, 120};
    for (u32 i = 0; i < 5; ++i) {
        const u32 count = get32(word_fields[i] + 4);
        const u64 words_per = i == 4 ? 8 : 1;
        words(table(word_fields[i], count, false), words_per * count);
    }
    const u32 groups = get32(32);
    const u32 cells = get32(36);
    const u16 textures = get16(86);
    const u64 group_table = table(20, groups, false);
    const u64 cell_table = table(24, cells, false);
    const u64 texture_table = table(28, get32(28) == 0 ? 0 : textures, false);
    const u32 flags = get32(16);
    if ((flags & k_sbb_flag_records) != 0) {
        const u32 records = get32(52);
        const u64 base = table(48, records, false);
        for (u64 r = 0; r < 4ull * records; ++r) {
            const u64 entry = base + 8 * r;
            w16(entry);
            w16(entry + 2);
            const u32 count = get16(entry + 2);
            const u64 items = table(entry + 4, count);
            for (u32 i = 0; i < count; ++i) {
                w32(items + 8ull * i);
                w16(items + 8ull * i + 4);
                w16(items + 8ull * i + 6);
            }
        }
    } else {
        put32(48, 0);
    }
    for (u32 g = 0; g < groups; ++g) {
        const u64 rec = group_table + 16ull * g;
        const u8 class_count = d_[rec + 12];
        const u8 aux_count = d_[rec + 13];
        words(table(rec + 4, aux_count), 9ull * aux_count);
        const u64 classes = table(rec, class_count);
        for (u32 k = 0; k < class_count; ++k) {
            const u64 at = classes + 144ull * k;
            const u32 anims = d_[at + 5];
            words(at + 8, 10);
            for (u32 i = 0; i < 32; ++i) {
                w16(at + 80 + 2ull * i);
            }
            stack_.clear();
            stack_.push_back(rel(at));
            while (!stack_.empty()) {
                const u32 c = stack_.back();
                stack_.pop_back();
                cast(c, anims);
                const u32 sibling = rel(c + 4);
                const u32 child = rel(c);
                if (sibling != 0) {
                    stack_.push_back(sibling);
                }
                if (child != 0) {
                    stack_.push_back(child);
                }
            }
        }
    }
    words(cell_table, 4ull * cells);
    if (texture_table != 0) {
        for (u32 t = 0; t < textures; ++t) {
            w16(texture_table + 4ull * t);
        }
    }
    put32(16, get32(16) | k_sbb_converted);
}

bool is_big_endian(const void* data) { return static_cast<const u8*>(data)[5] != 0; }

}  // namespace

bool sbb_validate(const void* data, vmk::u32 size, SbbRefusal* why) {
    SbbRefusal found;
    bool ok = false;
    if (data == nullptr || size < k_sbb_header_size) {
        found = {"shorter than the header", 0};
    } else if (is_big_endian(data)) {
        checker<true> c(static_cast<const u8*>(data), size);
        ok = c.run();
        found = c.why;
    } else {
        checker<false> c(static_cast<const u8*>(data), size);
        ok = c.run();
        found = c.why;
    }
    if (why != nullptr) {
        *why = found;
    }
    return ok;
}

void sbb_convert(void* data, vmk::u32 /*size*/) {
    if (is_big_endian(data)) {
        converter<true>(static_cast<u8*>(data)).run();
    } else {
        converter<false>(static_cast<u8*>(data)).run();
    }
}

vmk::s32 sbb_load_image(void* data, vmk::u32 size, const char* name) {
    SbbRefusal why;
    if (!sbb_validate(data, size, &why)) {
        vmk::report_refusal("sbb: scene file", {why.check, why.offset}, size, name, data);
        return k_sbb_fail;
    }
    sbb_convert(data, size);
    return 0;
}
