#include "src/file/human_info.h"

#include <cstring>
#include <new>

#include "engine/core/bytes.h"
#include "engine/file/refusal.h"
#include "src/human/human_service.h"
#include "src/memory/alloc.h"

using vmk::u16;
using vmk::u32;
using vmk::u64;
using vmk::u8;

namespace {

constexpr const char* k_what = "human info";
constexpr const char* k_tag = "src/file/human_info";
constexpr u32 k_byte_order = 5;
constexpr u32 k_entry_count = 16;
constexpr u32 k_group_count = 20;
constexpr u32 k_groups_field = 24;
constexpr u32 k_entry_table_field = 28;
constexpr u32 k_counts_field = 32;
constexpr u32 k_value_table_field = 36;
constexpr u32 k_entry_swapped_words = 5;

void store_self_relative(u8* field, const u8* target) {
    vmk::store_u32(field, static_cast<u32>(static_cast<vmk::s32>(target - field)));
}

void swap16_at(u8* p) { vmk::store_u16(p, vmk::byte_swap(vmk::load_u16(p))); }
void swap32_at(u8* p) { vmk::store_u32(p, vmk::byte_swap(vmk::load_u32(p))); }

// Where the parts of an image lie; `why` empty when they fit.
struct layout {
    vmk::refusal why;
    u32 entries = 0;
    u32 groups = 0;
    u32 counts = 0;
    u32 values = 0;
};

layout check(const u8* b, u32 size, bool big) {
    layout l;
    if (size < k_human_info_header) {
        l.why = {"the header does not fit", 0};
        return l;
    }
    const vmk::byte_order order = big ? vmk::byte_order::big : vmk::byte_order::little;
    const u64 n = vmk::load_u32(b + k_entry_count, order);
    const u64 m = vmk::load_u32(b + k_group_count, order);
    const u64 groups = k_human_info_header + n * k_human_info_entry;
    if (groups > size) {
        l.why = {"the entry records do not fit", k_entry_count};
        return l;
    }
    const u64 counts = groups + m * k_human_info_group;
    if (counts > size) {
        l.why = {"the group records do not fit", k_group_count};
        return l;
    }
    const u64 values = counts + m;
    if (values > size) {
        l.why = {"the value counts do not fit", counts};
        return l;
    }
    u64 total = 0;
    for (u64 i = 0; i < m; ++i) {
        total += b[counts + i];
    }
    if (values + total * 4 > size) {
        l.why = {"the group values do not fit", values};
        return l;
    }
    l.entries = k_human_info_header;
    l.groups = static_cast<u32>(groups);
    l.counts = static_cast<u32>(counts);
    l.values = static_cast<u32>(values);
    return l;
}

}  // namespace

void* human_info_fix(void* image, u32 size, human_info_tables* out, const char* source) {
    if (out == nullptr) {
        return nullptr;
    }
    *out = {};
    if (image == nullptr || size == 0) {
        return nullptr;
    }
    u8* b = static_cast<u8*>(image);
    const bool big = size > k_byte_order && b[k_byte_order] != 0;
    const layout l = check(b, size, big);
    if (l.why) {
        vmk::report_refusal(k_what, l.why, size, source, image);
        return nullptr;
    }
    if (big) {
        swap32_at(b + k_entry_count);
        swap32_at(b + k_group_count);
    }
    const u32 n = vmk::load_u32(b + k_entry_count);
    const u32 m = vmk::load_u32(b + k_group_count);

    mem_push_heap(k_heap_chara, 0, 1);
    const auto** values = static_cast<const u8**>(
        mem_alloc_aligned(std::size_t{m == 0 ? 1 : m} * sizeof(u8*), 16, k_tag, __LINE__));
    void** objects = static_cast<void**>(
        mem_alloc_aligned(std::size_t{n == 0 ? 1 : n} * sizeof(void*), 16, k_tag, __LINE__));
    if (values == nullptr || objects == nullptr) {
        mem_free(values);
        mem_free(objects);
        mem_pop_heap();
        vmk::report_refusal(k_what, {"no memory for the tables", 0}, size, source, image);
        if (big) {  // leave the image as it came
            swap32_at(b + k_entry_count);
            swap32_at(b + k_group_count);
        }
        return nullptr;
    }

    store_self_relative(b + k_groups_field, b + l.groups);
    vmk::store_u32(b + k_entry_table_field, 0);
    store_self_relative(b + k_counts_field, b + l.counts);
    vmk::store_u32(b + k_value_table_field, 0);
    u8* counts = b + l.counts;
    u8* next = b + l.values;
    for (u32 g = 0; g < m; ++g) {
        values[g] = counts[g] != 0 ? next : nullptr;
        next += std::size_t{counts[g]} * 4;
    }
    if (big) {
        for (u32 g = 0; g < m; ++g) {
            swap16_at(b + l.groups + std::size_t{g} * k_human_info_group);
            for (u32 v = 0; v < counts[g]; ++v) {
                swap32_at(const_cast<u8*>(values[g]) + std::size_t{v} * 4);
            }
        }
        for (u32 e = 0; e < n; ++e) {
            u8* record = b + l.entries + std::size_t{e} * k_human_info_entry;
            for (u32 w = 0; w < k_entry_swapped_words; ++w) {
                swap16_at(record + w * 2);
            }
        }
    }

    out->entry_count = n;
    out->group_count = m;
    out->entries = b + l.entries;
    out->groups = b + l.groups;
    out->counts = counts;
    out->values = values;
    out->entry_objects = objects;
    human::service& characters = human::seam();
    characters.info_register_groups(m, out->groups, counts, values);
    for (u32 e = 0; e < n; ++e) {
        objects[e] =
            characters.info_create_entry(out->entries + std::size_t{e} * k_human_info_entry);
    }
    mem_pop_heap();
    return image;
}

void human_info_release(human_info_tables& t) {
    human::service& characters = human::seam();
    if (t.values != nullptr) {
        characters.info_register_groups(0, nullptr, nullptr, nullptr);
    }
    for (u32 e = 0; t.entry_objects != nullptr && e < t.entry_count; ++e) {
        characters.info_destroy_entry(t.entry_objects[e]);
    }
    mem_free(t.entry_objects);
    mem_free(t.values);
    t = {};
}

CFileHumanInfo::CFileHumanInfo(const char* file_path)
    : CFileBase(file_path, k_heap_chara, FILE_MODE_READ_HIGH) {}

CFileHumanInfo::~CFileHumanInfo() {
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
    mem_heap_scope selection(k_heap_chara);
    human_info_release(tables);
}

void CFileHumanInfo::OnLoaded(u32 loaded_size, u8 result, u32) {
    if (result != FILE_STATUS_OK || data == nullptr) {
        return;
    }
    human_info_fix(data, loaded_size, &tables, path);
}
