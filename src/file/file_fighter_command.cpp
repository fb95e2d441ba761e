#include "src/file/file_fighter_command.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/core/bytes.h"
#include "src/fighter/fighter_service.h"
#include "src/human/human_service.h"
#include "src/memory/alloc.h"

using vmk::u16;
using vmk::u32;
using vmk::u8;

namespace {

// One entry's values while they are collected.
struct collected_values {
    u32 count = 0;
    u32 values[FIGHTER_COMMAND_MAX_VALUES];
};

// Heap 6, taken from the top of its first area, for the built lists.
class high_chara_heap {
public:
    high_chara_heap() { mem_push_heap(k_heap_chara, 0, 1); }
    ~high_chara_heap() { mem_pop_heap(); }
    high_chara_heap(const high_chara_heap&) = delete;
    high_chara_heap& operator=(const high_chara_heap&) = delete;
};

}  // namespace

// ---- CFileFighterCommand ----

CFileFighterCommand::CFileFighterCommand(const char* file_path, int heap_id, int kind,
                                         int synchronous)
    : CFileTableList(file_path, heap_id, kind, synchronous) {}

void CFileFighterCommand::OnLoaded(u32 loaded_size, u8 loaded_status, u32 file_handle) {
    CFileTableList::OnLoaded(loaded_size, loaded_status, file_handle);
    if (container != nullptr) {
        fighter::seam().command_file_loaded(this);
    }
}

bool CFileFighterCommand::RelocateEntry(vmk::table_reloc& reloc, u32 entry) {
    if (!reloc.words(entry, 6)) {
        return false;
    }
    reloc.resolve(entry + 0, 1);
    reloc.resolve(entry + 4, 1);
    fighter::service& fighters = fighter::seam();
    return reloc.ok() &&
           reloc.list(entry + 12, reloc.word(entry + 8), 4,
                      [&](u32, u32 at) {
                          return fighters.relocate_command_record(reloc, at,
                                                                  fighter::command_record::entry);
                      }) &&
           reloc.list(entry + 20, reloc.word(entry + 16), FIGHTER_COMMAND_SUB_ENTRY_BYTES,
                      [&](u32, u32 at) { return RelocateSubEntry(reloc, at); });
}

bool CFileFighterCommand::RelocateSubEntry(vmk::table_reloc& reloc, u32 sub_entry) {
    if (!reloc.words(sub_entry, 2)) {
        return false;
    }
    reloc.resolve(sub_entry + 4, 1);
    const u32 block = reloc.resolve(sub_entry, FIGHTER_COMMAND_BLOCK_BYTES);
    if (!reloc.ok() || block == vmk::k_table_none) {
        return reloc.ok();
    }
    if (!reloc.halves(block, 2) || !reloc.words(block + 4, 1)) {
        return false;
    }
    fighter::service& fighters = fighter::seam();
    return reloc.list(block + 4, reloc.half(block), 4, [&](u32, u32 at) {
        return fighters.relocate_command_record(reloc, at, fighter::command_record::sub_entry);
    });
}

void CFileFighterCommand::AddUnique(void* list, u32 v) {
    auto* c = static_cast<collected_values*>(list);
    for (u32 i = 0; i < c->count; ++i) {
        if (c->values[i] == v) {
            return;
        }
    }
    if (c->count < FIGHTER_COMMAND_MAX_VALUES) {
        c->values[c->count++] = v;
    }
}

void CFileFighterCommand::BuildValueLists() {
    value_lists.clear();
    values.clear();
    if (root == nullptr) {
        return;
    }
    fighter::seam().prepare_command_root(root);
    // Entry indices are 16-bit, and 0xFFFF names the default entry.
    const u32 count = EntryCount() < 0xFFFF ? EntryCount() : 0xFFFF;
    std::vector<collected_values> collected;
    try {
        collected.resize(count);
        human::service& characters = human::seam();
        std::size_t total = 0;
        for (u32 i = 0; i < count; ++i) {
            characters.walk_command_values(static_cast<u16>(i), &AddUnique, &collected[i]);
            total += collected[i].count;
        }
        high_chara_heap heap;
        values.resize(total);
        value_lists.resize(count);
        std::size_t at = 0;
        for (u32 i = 0; i < count; ++i) {
            std::copy_n(collected[i].values, collected[i].count, values.begin() + at);
            value_lists[i] = {collected[i].count, values.data() + at};
            at += collected[i].count;
        }
    } catch (const std::bad_alloc&) {
        value_lists.clear();
        values.clear();
    }
}

const CFileFighterCommand::value_list* CFileFighterCommand::GetValueList(u32 id) const {
    u32 entry = id & 0xFFFF;
    if (entry == 0xFFFF || id > 0xFFFEFFFFu) {
        entry = fighter::seam().default_command_entry();
    }
    return entry < value_lists.size() ? &value_lists[entry] : nullptr;
}

// ---- CFileQormCommand ----

CFileQormCommand::CFileQormCommand(const char* file_path, int heap_id, int kind)
    : CFileTableTree(file_path, heap_id, kind, 0) {}

bool CFileQormCommand::NameLess(const char* a, const char* b) {
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    while (*x != 0 && *x == *y) {
        ++x;
        ++y;
    }
    return *x < *y;
}

void CFileQormCommand::BuildIndex() {
    records.clear();
    names.clear();
    const u32 count = GroupCount();
    if (count == 0) {
        return;
    }
    if (!fixed_) {
        // Counts and lists were checked by the load, so the walk stays inside.
        fighter::service& fighters = fighter::seam();
        for (u32 g = 0; g < count; ++g) {
            u8* group = const_cast<u8*>(Group(g));
            if (group == nullptr) {
                continue;
            }
            fighters.fix_finishing_record(group, 0);
            const u8* steps = vmk::table_target(group + 8);
            for (u32 s = 0, n = vmk::load_u32(group + 4); steps != nullptr && s < n; ++s) {
                u8* step = const_cast<u8*>(vmk::table_target(steps + s * 4));
                if (step == nullptr) {
                    continue;
                }
                fighters.fix_finishing_record(step, 1);
                const u8* commands = vmk::table_target(step + 16);
                for (u32 c = 0, m = vmk::load_u32(step + 12); commands != nullptr && c < m; ++c) {
                    if (u8* command = const_cast<u8*>(vmk::table_target(commands + c * 4))) {
                        fighters.fix_finishing_record(command, 2);
                    }
                }
            }
        }
        fixed_ = true;
    }
    try {
        high_chara_heap heap;
        records.resize(count, nullptr);
        for (u32 g = 0; g < count; ++g) {
            const u8* group = Group(g);
            records[g] = group == nullptr ? nullptr : vmk::table_target(group);
            if (records[g] != nullptr) {
                // The first of equal names keeps its place.
                names.emplace(reinterpret_cast<const char*>(records[g]), g);
            }
        }
    } catch (const std::bad_alloc&) {
        records.clear();
        names.clear();
    }
}

vmk::s32 CFileQormCommand::FindIndex(const vmk::HashedName& name) const {
    // The name fills up to 30 bytes without a terminator of its own.
    char key[vmk::HashedName::k_name_bytes + 1];
    std::memcpy(key, name.name, vmk::HashedName::k_name_bytes);
    key[vmk::HashedName::k_name_bytes] = 0;
    const auto found = names.find(key);
    return found == names.end() ? -1 : static_cast<vmk::s32>(found->second);
}

const u8* CFileQormCommand::FindEntry(const vmk::HashedName& name) const {
    const vmk::s32 index = FindIndex(name);
    return index < 0 ? nullptr : Group(static_cast<u32>(index));
}
