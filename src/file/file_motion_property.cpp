#include "src/file/file_motion_property.h"

#include <cstring>
#include <new>

#include "engine/core/bytes.h"
#include "engine/core/str.h"
#include "src/memory/alloc.h"

using vmk::u16;
using vmk::u32;
using vmk::u8;

namespace {

// Root words.
constexpr u32 k_sets = 0;
constexpr u32 k_set_names = 4;
constexpr u32 k_set_records = 8;
constexpr u32 k_motions = 12;
constexpr u32 k_motion_names = 16;
constexpr u32 k_third = 20;
constexpr u32 k_third_names = 24;
constexpr u32 k_banks = 28;
constexpr u32 k_bank_names = 32;
constexpr u32 k_bank_details = 36;

// Places inside a free set (self-relative words as the stored sets have).
constexpr u32 k_free_block = 16;
constexpr u32 k_free_block_bytes = 96;
constexpr u32 k_free_second = 80;
constexpr u32 k_free_events = 92;

// Places inside a motion block.
constexpr u32 k_block_count = 6;
constexpr u32 k_block_items = 16;

// Event slots.
constexpr u32 k_slot_bytes = 16;

bool relocate_events(vmk::table_reloc& r, u32 list) {
    if (!r.words(list, 1)) {
        return false;
    }
    const u32 slots = r.word(list);
    if (slots > r.size() / k_slot_bytes || slots * k_slot_bytes > r.size() - list) {
        return r.fail("event slots past the end of the file", list);
    }
    for (u32 i = 0; i < slots && r.ok(); ++i) {
        const u32 slot = list + i * k_slot_bytes;
        // 0xFFFF reads the same in both byte orders.
        if (r.half(slot + 4) == 0xFFFF) {
            continue;
        }
        if (!r.halves(slot + 4, 4) || !r.words(slot + 12, 1)) {
            return false;
        }
        const u16 kind = r.half(slot + 10);
        if (kind != 1 && kind != 2 && kind != 5) {
            continue;
        }
        if (!r.words(slot + 16, 1)) {
            return false;
        }
        const u32 payload = r.resolve(slot + 16, kind == 5 ? 10 : 20, list);
        if (payload == vmk::k_table_none) {
            continue;
        }
        if (kind != 5) {
            r.words(payload, 5);
        } else if (r.words(payload, 1) && r.halves(payload + 4, 1) &&
                   r.base()[payload + 9] == 0xFF) {
            r.words(payload + 12, 1);
        }
    }
    return r.ok();
}

bool relocate_set(vmk::table_reloc& r, u32 set) {
    if (!r.words(set, 4)) {
        return false;
    }
    const u32 block = r.resolve(set + 0, k_block_items, set);
    if (block != vmk::k_table_none) {
        const u32 items = r.base()[block + k_block_count];
        if (items * MOTION_PROPERTY_ITEM_BYTES > r.size() - block - k_block_items) {
            return r.fail("motion items past the end of the file", set);
        }
        if (!r.halves(block, 2) || !r.words(block + k_block_items, items * 4)) {
            return false;
        }
    }
    const u32 second = r.resolve(set + 8, 10, set);
    if (second != vmk::k_table_none && !r.halves(second + 8, 1)) {
        return false;
    }
    const u32 events = r.resolve(set + 12, 4, set);
    return r.ok() && (events == vmk::k_table_none || relocate_events(r, events));
}

const char* text_at(const u8* list, u32 index) {
    return list == nullptr ? nullptr
                           : reinterpret_cast<const char*>(vmk::table_target(list + index * 4));
}

}  // namespace

bool motion_property_walk(vmk::table_reloc& r, u32 root) {
    if (!r.words(root, 10)) {
        return false;
    }
    const u32 sets = r.word(root + k_sets);
    const u32 banks = r.word(root + k_banks);
    const auto pair = [&](u32, u32 at) { return r.words(at, 2) && (r.resolve(at, 1), r.ok()); };
    const auto detail = [&](u32, u32 at) {
        return r.words(at, 2) && r.list(at + 4, r.word(at), 8, pair);
    };
    return r.text_list(root + k_set_names, sets) &&
           r.list(root + k_set_records, sets, MOTION_PROPERTY_SET_BYTES,
                  [&](u32, u32 at) { return relocate_set(r, at); }) &&
           r.text_list(root + k_motion_names, r.word(root + k_motions)) &&
           r.text_list(root + k_third_names, r.word(root + k_third)) &&
           r.text_list(root + k_bank_names, banks) &&
           r.list(root + k_bank_details, banks, 8, detail);
}

CFileMotionProperty::CFileMotionProperty(const char* file_path, int heap_id)
    : CFileTableProperty(file_path, heap_id, FILE_MODE_READ_HIGH, 0) {
    ResetFreeSets();
}

void CFileMotionProperty::ResetFreeSets() {
    for (u8* set : free_sets) {
        std::memset(set, 0, MOTION_PROPERTY_FREE_SET_BYTES);
        vmk::store_u32(set + 0, k_free_block);
        vmk::store_u32(set + 4, 0xFFFFFFFFu);
        vmk::store_u32(set + 8, k_free_second - 8);
        vmk::store_u32(set + 12, k_free_events - 12);
    }
}

bool motion_property_relocate(vmk::table_reloc& r) {
    const u32 root = vmk::table_prologue(r, CFileTableProperty::k_root_bytes);
    return r.ok() && motion_property_walk(r, root) && r.finish();
}

bool CFileMotionProperty::Walk(vmk::table_reloc& reloc, u32 root_at) {
    return motion_property_walk(reloc, root_at);
}

const char* CFileMotionProperty::ListText(u32 list_word, u32 index) const {
    return root == nullptr ? nullptr : text_at(vmk::table_target(root + list_word), index);
}

void CFileMotionProperty::OnTablesReady() {
    ResetFreeSets();
    set_names.clear();
    name_store.clear();
    set_map.clear();
    motion_map.clear();
    lower_set_map.clear();
    default_bank = MOTION_PROPERTY_NO_BANK;
    const u32 sets = vmk::load_u32(root + k_sets);
    const u32 motions = vmk::load_u32(root + k_motions);
    const u32 banks = vmk::load_u32(root + k_banks);
    mem_heap_scope heap(k_heap_chara);
    try {
        std::size_t bytes = 0;
        for (u32 i = 0; i < sets; ++i) {
            const char* name = ListText(k_set_names, i);
            bytes += (name == nullptr ? 0 : std::strlen(name)) + 1;
        }
        name_store.resize(bytes);
        set_names.resize(sets);
        std::size_t at = 0;
        for (u32 i = 0; i < sets; ++i) {
            const char* name = ListText(k_set_names, i);
            const std::size_t length = name == nullptr ? 0 : std::strlen(name);
            std::memcpy(name_store.data() + at, name == nullptr ? "" : name, length + 1);
            set_names[i] = vmk::str_lower(name_store.data() + at);
            at += length + 1;
        }
        // Every map keeps the first of equal names.
        for (u32 i = 0; i < sets; ++i) {
            if (const char* name = ListText(k_set_names, i)) {
                set_map.emplace(name, i);
                lower_set_map.emplace(set_names[i], i);
            }
        }
        for (u32 i = 0; i < motions; ++i) {
            if (const char* name = ListText(k_motion_names, i)) {
                motion_map.emplace(name, i);
            }
        }
    } catch (const std::bad_alloc&) {
        set_names.clear();
        name_store.clear();
        set_map.clear();
        motion_map.clear();
        lower_set_map.clear();
        container = nullptr;
        root = nullptr;
        return;
    }
    set_count_ = sets;
    motion_count_ = motions;
    bank_count_ = banks;
    default_bank = FindBankByName("Default");
}

u32 CFileMotionProperty::FindIdByName(const char* name) const {
    const auto found = name == nullptr ? set_map.end() : set_map.find(name);
    return found == set_map.end() ? 0 : found->second;
}

u32 CFileMotionProperty::FindIdByLowerName(const char* name) const {
    const auto found = name == nullptr ? lower_set_map.end() : lower_set_map.find(name);
    return found == lower_set_map.end() ? MOTION_PROPERTY_NOT_FOUND : found->second;
}

u32 CFileMotionProperty::FindMotionByName(const char* name) const {
    const auto found = name == nullptr ? motion_map.end() : motion_map.find(name);
    return found == motion_map.end() ? MOTION_PROPERTY_NOT_FOUND : found->second;
}

u32 CFileMotionProperty::FindMotionOfSetName(const char* lower_name) const {
    const u32 set = FindIdByLowerName(lower_name);
    if (set == MOTION_PROPERTY_NOT_FOUND) {
        return MOTION_PROPERTY_NOT_FOUND;
    }
    return FindMotionByName(ListText(k_set_names, set));
}

vmk::u16 CFileMotionProperty::FindBankByName(const char* name) const {
    for (u32 i = 0; name != nullptr && i < bank_count_ && i < MOTION_PROPERTY_NO_BANK; ++i) {
        const char* bank = ListText(k_bank_names, i);
        if (bank != nullptr && std::strcmp(bank, name) == 0) {
            return static_cast<u16>(i);
        }
    }
    return MOTION_PROPERTY_NO_BANK;
}

const char* CFileMotionProperty::GetBankName(u32 bank) const {
    const char* name = bank < bank_count_ ? ListText(k_bank_names, bank) : nullptr;
    return name == nullptr ? "INVALID" : name;
}

const char* CFileMotionProperty::GetMotionName(u32 index) const {
    return index < motion_count_ ? ListText(k_motion_names, index) : nullptr;
}

const u8* CFileMotionProperty::StoredRecord(u32 id) const {
    if (root == nullptr || id >= set_count_) {
        return nullptr;
    }
    const u8* list = vmk::table_target(root + k_set_records);
    return list == nullptr ? nullptr : vmk::table_target(list + id * 4);
}

const u8* CFileMotionProperty::GetRecord(u32 id) const {
    if (id >= set_count_ && id - set_count_ < MOTION_PROPERTY_FREE_SETS) {
        return free_sets[id - set_count_];
    }
    return StoredRecord(id);
}

u32 CFileMotionProperty::GetEntryCode(u32 id) const {
    const u8* set = id == 0 ? nullptr : GetRecord(id);
    const u8* block = set == nullptr ? nullptr : vmk::table_target(set);
    if (block == nullptr || block[k_block_count] == 0) {
        return 0xFFFF;
    }
    return vmk::load_u32(block + k_block_items);
}

const u8* CFileMotionProperty::GetMotionBlock(u32 id) const {
    const u8* set = id == 0 ? nullptr : StoredRecord(id);
    return set == nullptr ? nullptr : vmk::table_target(set);
}

u8* CFileMotionProperty::GetFreeSetBlock(u32 id) {
    if (id < set_count_ || id - set_count_ >= MOTION_PROPERTY_FREE_SETS) {
        return nullptr;
    }
    return free_sets[id - set_count_] + k_free_block;
}

u8 CFileMotionProperty::InitFreeSet(u32 id, u32 motion, bool flag_a, bool flag_b, u16 value) {
    u8* block = GetFreeSetBlock(id);
    if (block == nullptr) {
        return 0;
    }
    u8* set = block - k_free_block;
    std::memset(block, 0, k_free_block_bytes);
    vmk::store_u32(set + 4, 0xFFFFFFFFu);
    block[k_block_count] = 1;
    vmk::store_u32(block + k_block_items, motion);
    vmk::store_u16(block + 0, value);
    vmk::store_u16(block + 2, 0);
    block[4] = value != 0 ? 1 : 0;
    u8* second = set + k_free_second;
    u8 flags = flag_a ? 38 : 4;
    if (flag_b) {
        vmk::store_u16(second + 4, 0x0101);
        flags = static_cast<u8>((flags & 0xFB) | 8);
    }
    second[0] = flags;
    return flags;
}
