#include "src/file/file_stage_area.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "engine/core/parse.h"
#include "engine/file/refusal.h"
#include "src/memory/alloc.h"
#include "src/stage/stage_service.h"

using vmk::s32;
using vmk::u32;
using vmk::u8;
using vmk::vec4;

namespace {

constexpr const char* k_what = "stage: area file";
constexpr u32 k_max_areas = 255;  // the area count is 8-bit
constexpr u32 k_placeholder = 999;

// The shared extra-area name, NUL-terminated.
char g_extra_name[k_stage_area_extra_name + 1] = {};

// 1 / sqrt(x): the estimate refined by one Newton step, r' = 0.5 r (3 - x r^2).
float reciprocal_sqrt(float x) {
    const float r = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x)));
    return 0.5f * r * (3.0f - x * r * r);
}

void finish_geometry(StageArea& a) {
    for (u32 i = 0; i < 4; ++i) {
        const vec4& from = a.corners[i];
        const vec4 e = a.corners[(i + 1) % 4] - from;
        // cross(e, e + (0, -1, 0)) is the horizontal (e.z, 0, -e.x).
        const float length2 = e.z * e.z + e.x * e.x;
        if (!(length2 > 0.0f)) {
            a.planes[i] = {};  // a corner repeated: the area holds no point
            continue;
        }
        const float r = reciprocal_sqrt(length2);
        const vec4 n{e.z * r, 0.0f, -e.x * r, 0.0f};
        a.planes[i] = {n.x, n.y, n.z, -(n.x * from.x + n.y * from.y + n.z * from.z)};
    }
    a.centre = (a.corners[0] + a.corners[1] + a.corners[2] + a.corners[3]) * 0.25f;
}

struct parse_failure {
    const char* check;
    const char* at;
};

// The reader over the copy [begin, end): substring search, line steps and
// neighbour lists. A failed check is stored in a parse_failure (the check and
// where it failed) and the parse stops there.
class reader {
public:
    reader(const char* b, const char* e) : begin_(b), end_(e) {}

    const char* find(const char* from, std::string_view key) const {
        const std::string_view rest(from, static_cast<std::size_t>(end_ - from));
        const std::size_t at = rest.find(key);
        return at == std::string_view::npos ? nullptr : from + at;
    }
    const char* line_feed(const char* p) const {
        const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end_ - p));
        return lf != nullptr ? static_cast<const char*>(lf) : end_;
    }
    // The end of the line's content: its line feed, without a CR before it.
    const char* content_end(const char* p) const {
        const char* e = line_feed(p);
        return e > p && e[-1] == '\r' ? e - 1 : e;
    }
    // The start of the next line that is not blank.
    const char* next_line(const char* p) const {
        p = line_feed(p);
        while (p < end_ && (*p == '\n' || *p == '\r')) {
            ++p;
        }
        return p;
    }
    bool starts(const char* p, std::string_view key) const {
        return static_cast<std::size_t>(end_ - p) >= key.size() &&
               std::memcmp(p, key.data(), key.size()) == 0;
    }
    const char* end() const { return end_; }
    const char* begin() const { return begin_; }

    // The neighbour list in [p, end) into `a` (its earlier list replaced).
    bool list(const char* p, const char* end, StageArea& a, parse_failure& why) const {
        a.neighbour_count = 0;
        std::fill(std::begin(a.bounds), std::end(a.bounds), u8{0});
        u32 count = 0;
        u32 group = 1;
        const auto skip_blanks = [end](const char* q) {
            while (q < end && (*q == ' ' || *q == '\t')) {
                ++q;
            }
            return q;
        };
        p = skip_blanks(p);
        while (p < end) {
            if (*p == '-') {
                if (group >= k_stage_area_groups) {
                    why = {"more than 9 group separators in a neighbour list", p};
                    return false;
                }
                a.bounds[group++] = static_cast<u8>(count);
                ++p;
                if (p == end) {
                    break;  // a closing "-" opens an empty group, no item
                }
            }
            const s32 value =
                vmk::str_to_int(std::string_view(p, static_cast<std::size_t>(end - p)));
            if (value != static_cast<s32>(k_placeholder)) {
                if (count == k_stage_area_neighbours) {
                    why = {"more than 76 neighbours", p};
                    return false;
                }
                a.neighbours[count++] = static_cast<u8>(value);
            }
            const void* comma = std::memchr(p, ',', static_cast<std::size_t>(end - p));
            if (comma == nullptr) {
                break;
            }
            p = skip_blanks(static_cast<const char*>(comma) + 1);
        }
        for (; group <= k_stage_area_groups; ++group) {
            a.bounds[group] = static_cast<u8>(count);
        }
        a.neighbour_count = static_cast<u8>(count);
        return true;
    }

private:
    const char* begin_;
    const char* end_;
};

float float_at(const char* p, const char* end) {
    return p < end
               ? vmk::str_to_float(std::string_view(p, static_cast<std::size_t>(end - p)), nullptr)
               : 0.0f;
}

// One "position:" line's three values, separated by ",".
bool corner(const reader& r, const char* p, vec4& out, parse_failure& why) {
    const char* end = r.content_end(p);
    const char* x = p + 9;
    const auto* c1 =
        static_cast<const char*>(std::memchr(x, ',', static_cast<std::size_t>(end - x)));
    const char* c2 = c1 == nullptr ? nullptr
                                   : static_cast<const char*>(std::memchr(
                                         c1 + 1, ',', static_cast<std::size_t>(end - c1 - 1)));
    if (c2 == nullptr) {
        why = {"a corner line holds fewer than three values", p};
        return false;
    }
    out = {float_at(x, end), float_at(c1 + 1, end), float_at(c2 + 1, end), 0.0f};
    return true;
}

// The areas from the line after "AreaNum:"; the position after them.
const char* read_areas(const reader& r, const char* p, StageArea* areas, u32 count,
                       parse_failure& why) {
    for (u32 i = 0; i < count; ++i) {
        StageArea& a = areas[i];
        if (!r.starts(p, "Area:")) {
            why = {"an area without its \"Area:\" line", p};
            return nullptr;
        }
        const char* end = r.content_end(p);
        a.id =
            vmk::str_to_uint(std::string_view(p + 5, static_cast<std::size_t>(end - p - 5))) % 256;
        if (i > 0 && a.id <= areas[i - 1].id) {
            why = {"area ids not ascending", p};
            return nullptr;
        }
        p = r.next_line(p);
        if (!r.starts(p, "Adjacent:")) {
            why = {"an area without its \"Adjacent:\" line", p};
            return nullptr;
        }
        if (!r.list(p + 9, r.content_end(p), a, why)) {
            return nullptr;
        }
        p = r.next_line(p);
        for (vec4& c : a.corners) {
            if (!r.starts(p, "position:")) {
                why = {"an area without its four \"position:\" lines", p};
                return nullptr;
            }
            if (!corner(r, p, c, why)) {
                return nullptr;
            }
            p = r.next_line(p);
        }
        if (r.starts(p, "height:")) {
            a.bottom = a.corners[0].y;
            a.top = a.bottom + float_at(p + 7, r.content_end(p));
            p = r.next_line(p);
        }
        finish_geometry(a);
    }
    return p;
}

// The extra sets after "[EX_AREA_DATA]" at `p`.
bool read_sets(const reader& r, const char* p, CFileStageArea& file,
               std::unique_ptr<StageAreaSet[]>& sets,
               std::unique_ptr<std::unique_ptr<StageArea[]>[]>& tables, u32& made,
               parse_failure& why) {
    made = 0;
    const char* num = r.find(p, "[EXNUM:");
    if (num == nullptr) {
        return true;
    }
    const char* after = num + 7;
    const u32 wanted =
        vmk::str_to_uint(std::string_view(after, static_cast<std::size_t>(r.end() - after)));
    // Each set needs its own "[EX:" block: a count beyond them is refused
    // before anything is allocated.
    u32 blocks = 0;
    for (const char* b = r.find(after, "[EX:"); b != nullptr && blocks < wanted;
         b = r.find(b + 4, "[EX:")) {
        ++blocks;
    }
    if (blocks < wanted) {
        why = {"more extra sets than \"[EX:\" blocks", num};
        return false;
    }
    if (wanted == 0) {
        return true;
    }
    const u32 count = file.area_count;
    sets.reset(new (std::nothrow) StageAreaSet[wanted]);
    tables.reset(new (std::nothrow) std::unique_ptr<StageArea[]>[wanted]);
    if (sets == nullptr || tables == nullptr) {
        why = {"no memory for the extra sets", num};
        return false;
    }
    const char* start = after;
    for (u32 k = 0; k < wanted; ++k) {
        start = r.find(start, "[EX:");  // found: counted above
        const char* next = r.find(start + 4, "[EX:");
        const char* block_end = next != nullptr ? next : r.end();
        const char* name = start + 4;
        const char* name_end =
            std::min({name + k_stage_area_extra_name, r.content_end(name), block_end});
        const char* close = name_end;
        while (close > name && close[-1] != ']') {
            --close;
        }
        if (close > name) {
            name_end = close - 1;  // cut at the last "]"
        }
        sets[k].name.assign(std::string(name, name_end).c_str());

        tables[k].reset(new (std::nothrow) StageArea[count == 0 ? 1 : count]);
        if (tables[k] == nullptr) {
            why = {"no memory for the extra sets", start};
            return false;
        }
        StageArea* table = tables[k].get();
        std::copy(file.main_table, file.main_table + count, table);
        sets[k].areas = table;

        const char* search = start;
        for (u32 i = 0; i < count; ++i) {
            char key[16];
            std::snprintf(key, sizeof key, "ExAdj%u:", table[i].id);
            const char* at = r.find(search, key);
            if (at == nullptr || at >= block_end) {
                continue;
            }
            if (!r.list(at + std::strlen(key), r.content_end(at), table[i], why)) {
                return false;
            }
            search = at;
        }
        start += 4;
    }
    made = wanted;
    return true;
}

const StageArea* binary_find(const StageArea* table, u32 count, u32 id) {
    u32 low = 0;
    u32 high = count;
    while (low < high) {
        const u32 mid = (low + high) / 2;
        if (table[mid].id == id) {
            return &table[mid];
        }
        if (table[mid].id < id) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return nullptr;
}

}  // namespace

// ---- StageArea ----

bool StageArea::Contains(const vec4& p) const {
    for (const vec4& n : planes) {
        if (!(n.x * p.x + n.y * p.y + n.z * p.z + n.w > 0.0f)) {
            return false;
        }
    }
    return bottom <= p.y && p.y <= top;
}

bool StageArea::IsNeighbour(u32 other, u32 group) const {
    if (group >= k_stage_area_groups) {
        return false;
    }
    const u32 to = std::min<u32>(bounds[group + 1], neighbour_count);
    for (u32 i = bounds[group]; i < to; ++i) {
        if (neighbours[i] == other) {
            return true;
        }
    }
    return false;
}

// ---- CFileStageArea ----

CFileStageArea::CFileStageArea(const char* file_path, int heap_id, int file_mode, int blocking)
    : CFileBase(file_path, heap_id, file_mode, blocking) {}

CFileStageArea::~CFileStageArea() {
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
    g_extra_name[0] = '\0';
}

void CFileStageArea::Release() {
    main_table = nullptr;
    sets = nullptr;
    current = nullptr;
    set_count = 0;
    area_count = 0;
    set_tables_.reset();
    set_storage_.reset();
    main_storage_.reset();
}

void CFileStageArea::OnLoaded(u32 loaded_size, u8 loaded_status, u32) {
    Release();
    if (loaded_status != FILE_STATUS_OK || data == nullptr) {
        return;
    }
    // The text ends at the loaded size or at a NUL; the copy is terminated.
    const auto* bytes = static_cast<const char*>(data);
    const auto* nul = static_cast<const char*>(std::memchr(bytes, 0, loaded_size));
    const std::size_t length = nul != nullptr ? static_cast<std::size_t>(nul - bytes) : loaded_size;
    std::unique_ptr<char[]> copy(new (std::nothrow) char[length + 1]);
    if (copy == nullptr) {
        vmk::report_refusal(k_what, {"no memory for the parse", 0}, loaded_size, path, data);
        return;
    }
    std::memcpy(copy.get(), bytes, length);
    copy[length] = '\0';
    const reader r(copy.get(), copy.get() + length);

    const char* header = r.find(r.begin(), "AreaNum:");
    if (header == nullptr) {
        return;  // no areas: the object stays empty
    }
    parse_failure why{nullptr, nullptr};
    const u32 count = vmk::str_to_uint(
        std::string_view(header + 8, static_cast<std::size_t>(r.end() - header - 8)));
    mem_push_heap(k_heap_stage, 0, 1);
    if (count > k_max_areas) {
        why = {"more than 255 areas", header};
    } else {
        area_count = static_cast<u8>(count);
        main_storage_.reset(new (std::nothrow) StageArea[count == 0 ? 1 : count]);
        main_table = main_storage_.get();
        if (main_table == nullptr) {
            why = {"no memory for the areas", header};
        }
    }
    const char* p =
        why.check == nullptr ? read_areas(r, r.next_line(header), main_table, count, why) : nullptr;
    if (p != nullptr) {
        if (const char* extra = r.find(p, "[EX_AREA_DATA]")) {
            if (read_sets(r, extra, *this, set_storage_, set_tables_, set_count, why)) {
                sets = set_storage_.get();
            }
        }
    }
    mem_pop_heap();
    if (why.check != nullptr) {
        vmk::report_refusal(k_what, {why.check, static_cast<vmk::u64>(why.at - r.begin())},
                            loaded_size, path, data);
        Release();
        return;
    }
    if (g_extra_name[0] == '\0') {
        current = main_table;
    } else {
        SelectExtra(g_extra_name);
    }
}

StageArea* CFileStageArea::FindArea(u32 id) {
    if (!HasFlag(FILE_LOADED) || current == nullptr) {
        return nullptr;
    }
    return const_cast<StageArea*>(binary_find(current, area_count, id));
}

void CFileStageArea::SetExtraName(const char* name) {
    if (name == nullptr) {
        g_extra_name[0] = '\0';
        return;
    }
    const std::size_t length = strnlen(name, k_stage_area_extra_name + 1);
    if (length > k_stage_area_extra_name) {
        return;
    }
    std::memcpy(g_extra_name, name, length);
    g_extra_name[length] = '\0';
}

const char* CFileStageArea::ExtraName() { return g_extra_name; }

void CFileStageArea::UseMain() {
    current = main_table;
    stage::seam().areas_changed();
}

void CFileStageArea::ResetExtra() {
    g_extra_name[0] = '\0';
    UseMain();
}

void CFileStageArea::SelectExtra(const char* name) {
    if (name != nullptr) {
        const vmk::HashedName key(name);
        for (u32 k = 0; k < set_count; ++k) {
            if (sets[k].name == key) {
                current = sets[k].areas;
                return;
            }
        }
    }
    UseMain();
}

void CFileStageArea::SelectExtraByIndex(s32 index) {
    if (index >= 0 && static_cast<u32>(index) < set_count) {
        current = sets[index].areas;
        stage::seam().areas_changed();
        return;
    }
    UseMain();
}
