// The fighter command file ("data/fighter/command/fighter_command.cfc") and
// the finishing-move file ("data/fighter/qorm.chp"), both relocatable table
// files (src/file/file_table.h).
//
// Command file: the root lists the command entries. Entry (6 words, offsets
// from the file start): 0 offset, 1 offset, 2 record count A, 3 offset of A
// record offsets (each record relocated by the fighter code), 4 sub-entry
// count B, 5 offset of B sub-entry offsets. Sub-entry (2 words): 0 offset of
// a block {16-bit count, 16-bit value, 32-bit offset of count record
// offsets}, each record relocated by the fighter code; 1 an offset. After a
// load the command manager's after-load step runs (fighter seam).
//
// Value lists: per command entry, the values the character data lists for
// it (human seam), each once, at most 1,024 (the excess is dropped).
//
// Finishing-move file: the group/step/command tree of CFileTableTree; each
// group's word 0 names a record that starts with its name text. BuildIndex
// keys the groups by that name (the first of equal names wins).
//
// Outside data: every count and offset is checked in the relocation pass
// (file_table.h); a refused file keeps no tables, its value lists and index
// stay empty and every look-up answers "none".
//
// Threads: as file_table.h; BuildValueLists and BuildIndex run on the thread
// that owns the object, after the load.
#pragma once

#include <map>
#include <vector>

#include "engine/core/hashed_name.h"
#include "engine/core/types.h"
#include "src/file/file_table.h"

inline constexpr vmk::u32 FIGHTER_COMMAND_ENTRY_BYTES = 24;
inline constexpr vmk::u32 FIGHTER_COMMAND_SUB_ENTRY_BYTES = 8;
inline constexpr vmk::u32 FIGHTER_COMMAND_BLOCK_BYTES = 8;
inline constexpr vmk::u32 FIGHTER_COMMAND_MAX_VALUES = 1024;

class CFileFighterCommand : public CFileTableList {
public:
    struct value_list {
        vmk::u32 count = 0;
        const vmk::u32* values = nullptr;
    };

    CFileFighterCommand(const char* path, int heap, int kind = FILE_MODE_READ, int synchronous = 0);
    // The parse hook; after a load that passed its checks, the command
    // manager's after-load step.
    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;
    void OnHeader(vmk::u8*) override {}

    // Builds (again) the value list of every entry; nothing without tables.
    void BuildValueLists();
    // The list of entry (id & 0xFFFF); the command manager's default entry
    // when that is 0xFFFF or id is above 0xFFFEFFFF. Null past the lists.
    const value_list* GetValueList(vmk::u32 id) const;
    // The character data's callback: appends `value` to the list at `list`
    // unless it holds it already or is full.
    static void AddUnique(void* list, vmk::u32 value);

    std::vector<value_list> value_lists;
    std::vector<vmk::u32> values;

protected:
    bool RelocateEntry(vmk::table_reloc& reloc, vmk::u32 entry) override;
    bool RelocateSubEntry(vmk::table_reloc& reloc, vmk::u32 sub_entry);
    const char* What() const override { return "fighter command: file"; }
};

class CFileQormCommand : public CFileTableTree {
public:
    CFileQormCommand(const char* path, int heap, int kind = FILE_MODE_READ);
    void OnHeader(vmk::u8*) override {}

    // Applies the fighter code's fix-up to every group, step and command
    // record (once per load), then keys the groups by their records' names.
    void BuildIndex();
    // The group whose record's name equals the name of `name` (its 30 name
    // bytes), or null.
    const vmk::u8* FindEntry(const vmk::HashedName& name) const;
    // The index of that group, or -1.
    vmk::s32 FindIndex(const vmk::HashedName& name) const;
    // Bytewise order of unsigned characters; a proper prefix sorts first.
    static bool NameLess(const char* a, const char* b);

    struct name_order {
        bool operator()(const char* a, const char* b) const { return NameLess(a, b); }
    };
    // Group i's record (its name first), null for a "none" group.
    std::vector<const vmk::u8*> records;
    std::map<const char*, vmk::u32, name_order> names;
    vmk::u32 value = 0;

protected:
    void OnTablesReady() override { fixed_ = false; }
    const char* What() const override { return "finishing move: file"; }

private:
    bool fixed_ = false;
};
