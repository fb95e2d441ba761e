#include "src/file/dedit_color.h"

#include <cstring>

#include "engine/core/rand15.h"
#include "engine/file/refusal.h"
#include "src/memory/alloc.h"

using vmk::u32;
using vmk::u64;
using vmk::u8;

namespace {

constexpr const char* k_what = "edit colours";

u32 color_at(const u8* p) { return 0xFF000000u | u32{p[2]} << 16 | u32{p[1]} << 8 | p[0]; }

}  // namespace

bool dedit_color_check(const void* image, u32 size, const char* source) {
    const auto* b = static_cast<const u8*>(image);
    vmk::refusal why;
    if (b == nullptr || size < 1) {
        why = {"the group count does not fit", 0};
    } else if (u64{1} + b[0] > size) {
        why = {"the colour counts do not fit", 1};
    } else {
        u64 records = 0;
        for (u32 g = 0; g < b[0]; ++g) {
            records += b[1 + g];
        }
        if (u64{1} + b[0] + records * k_dedit_color_record > size) {
            why = {"the colour records do not fit", u64{1} + b[0]};
        }
    }
    if (why) {
        vmk::report_refusal(k_what, why, size, source, image);
        return false;
    }
    return true;
}

CFileDeditColor::CFileDeditColor(const char* file_path)
    : CFileBase(file_path, k_heap_chara, FILE_MODE_READ_HIGH) {}

CFileDeditColor::~CFileDeditColor() {
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
    delete[] groups;
    delete[] counts;
    groups = nullptr;
    counts = nullptr;
    group_count = 0;
}

void CFileDeditColor::OnLoaded(u32 loaded_size, u8 result, u32) {
    if (result != FILE_STATUS_OK || data == nullptr ||
        !dedit_color_check(data, loaded_size, path)) {
        return;
    }
    const u32 g = static_cast<const u8*>(data)[0];
    mem_push_heap(k_heap_chara, 0, 1);
    const u8** table = new const u8*[g == 0 ? 1 : g];
    u8* copy = new u8[g == 0 ? 1 : g];
    mem_pop_heap();
    dedit_color_index(data, table, copy);
    groups = table;
    counts = copy;
    group_count = g;
}

u32 CFileDeditColor::GetColors(u8 group, u8 index, u32* c0, u32* c1, u32* c2, u32 seed) {
    return dedit_color_pick(groups, counts, group_count, group, index, c0, c1, c2, seed);
}

void dedit_color_index(const void* image, const u8** groups, u8* counts) {
    const u8* b = static_cast<const u8*>(image);
    const u32 g = b[0];
    std::memcpy(counts, b + 1, g);
    const u8* next = b + 1 + g;
    for (u32 i = 0; i < g; ++i) {
        groups[i] = next;
        next += std::size_t{counts[i]} * k_dedit_color_record;
    }
}

u32 dedit_color_pick(const u8* const* groups, const u8* counts, u32 group_count, u8 group, u8 index,
                     u32* c0, u32* c1, u32* c2, u32 seed) {
    const u32 saved = vmk::rand15_state();
    if (groups == nullptr || counts == nullptr || group_count == 0) {
        return saved;
    }
    const u32 g = group < group_count ? group : 0;
    const u32 count = counts[g];
    if (count == 0 || (index != k_dedit_color_random && index >= count)) {
        return saved;
    }
    const bool shared = (seed & 0xFFFFFFu) == k_dedit_color_shared_seed;
    u32 record = index;
    if (index == k_dedit_color_random) {
        u32 state = shared ? saved : (seed & 0xFFFFFFu);
        state = vmk::rand15_step(state);
        record = state % count;
        if (shared) {
            vmk::rand15_set_state(state);
        }
    }
    const u8* r = groups[g] + std::size_t{record} * k_dedit_color_record;
    if (c0 != nullptr) {
        *c0 = color_at(r);
    }
    if (c1 != nullptr) {
        *c1 = color_at(r + 3);
    }
    if (c2 != nullptr) {
        *c2 = color_at(r + 6);
    }
    return vmk::rand15_state();
}
